/*
 * Drives the program's main shell end to end and checks what its tabs, panes, tab bar, player and
 * back handling do. Each test builds an App, which opens a top-level navigator over a temporary
 * settings store, and then waits until the bootstrap route has given way to the shell. From there
 * a test acts through AppNav, the registered ShellNavigation, the shell's state or synthetic
 * input, and reads the result from the tab navigators with ids 1 to 3. The registry and the
 * controllers in it outlive a single App, so state left there by one test is put back before the
 * next.
 */
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/nav/episode_detail_arguments.h"
#include "app/routes/app_pages.h"
#include "app/theme/app_theme.h"
#include "features/main/main_shell_page.h"
#include "features/main/player_expansion.h"
#include "features/main/shell_navigation.h"
#include "features/main/tab_bar_visibility_controller.h"
#include "features/main/wide_left_pane.h"
#include "features/settings/app_log_page.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/logger/app_logger.h"
#include "services/minor_mode/minor_mode_service.h"
#include "support/desktop_stand_ins.h"
#include "widgets/app_style.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/shared_controls.h"
#include "widgets/snackbar_pane_scope.h"

#include <QCursor>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The shell's navigation as the program registers it.
ShellNavigation *shellNav()
{
    // The install runs on every lookup, ahead of the search, so a test need not care whether an
    // earlier one has already registered the navigation.
    installShellNavigation();
    return qk::Registry::instance().tryFind<ShellNavigation>();
}

// Id 0 is the top-level navigator that App creates, and 1 to 3 are the shell's tabs. The result is
// null when no navigator holds the id, which is how the tests see that a shell has gone.
qk::Navigator *nav(int id)
{
    return qk::Navigator::byId(id);
}

// Searches the records of the whole process, including those of earlier tests. A needle must
// therefore be unique to its test row, as the differing addresses in webAddresses_data are.
bool logged(const QString &needle)
{
    for (const auto &record : AppLogger::instance().records())
        if (record.text().contains(needle))
            return true;
    return false;
}

// The top-level navigator as the window, started on "/" as the root view starts it.
struct App
{
    // Members are destroyed in reverse order, so the store goes before the folder that holds its
    // file. Keep the folder first and the navigator last.
    QTemporaryDir dir;
    qk::KeyValueStore store{dir.filePath("settings.json")};
    std::unique_ptr<qk::Navigator> root;

    // The default 800 pixels gives the compact layout; tests that need the two panes pass 1280.
    // The store is set before the navigator exists, so pages created by the first push already
    // find it.
    explicit App(QSize size = {800, 700})
    {
        qk::KeyValueStore::setSettings(&store);
        root = std::make_unique<qk::Navigator>(0, &AppPages::createRoute);
        root->resize(size);
        root->show();
        root->pushNamed(QStringLiteral("/"));
    }
    ~App()
    {
        // The pages go while the settings store is still set, as they may use it until the end.
        // The global pointer is cleared next, before the store it points to is destroyed as a
        // member.
        root.reset();
        qk::KeyValueStore::setSettings(nullptr);
    }
    // Looks at the present top route on each call and keeps no pointer, so it gives the new shell
    // after "/home" has been replaced. It is null while another route, such as the initial "/", is
    // on top.
    MainShellPage *shell() const
    {
        return root->top() && root->top()->name() == QLatin1String("/home")
                   ? qobject_cast<MainShellPage *>(root->top()->page())
                   : nullptr;
    }
    // Pumps until the bootstrap redirect has replaced the stack with the shell.
    MainShellPage *home()
    {
        // Waits at most 100 times 5 ms, about half a second. If the redirect has not come by then
        // the result is null, so a null shell here means a failed launch.
        for (int i = 0; i < 100 && !shell(); ++i)
            QTest::qWait(5);
        return shell();
    }
    // Changes the width only. Pending events are handled before returning, so posted layout work
    // is done when the caller compares sizes or parents.
    void resize(int w)
    {
        root->resize(w, root->height());
        QCoreApplication::processEvents();
    }
};

// Both lists are found by object name at any depth below the page. A page with neither gives null.
QScrollBar *scrollOf(QWidget *page)
{
    // The stand-in pages' list, or the settings tab's own.
    auto *area = page->findChild<QScrollArea *>(QStringLiteral("stand-in-scroll"));
    if (!area)
        area = page->findChild<QScrollArea *>(QStringLiteral("settings-tab-list"));
    return area ? area->verticalScrollBar() : nullptr;
}

// The navigator must exist and have at least one route; neither is checked here.
QWidget *topPage(int navId)
{
    return nav(navId)->top()->page();
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the test of the same name then runs once per row with a new App.
class TestMainShell : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Without transitions a push or pop has its full effect before the next statement, so
        // stacks can be compared directly. The fixed en-US locale keeps the texts independent of
        // the machine, and the style installed here is what standInListsUseTheProgramsScrollBars
        // looks for.
        qk::Navigator::setAnimationsEnabled(false);
        AppStyle::install();
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Runs before each test and each data row. The controllers stay registered between tests, so a
    // collapsed bar or an expanded player would carry over; maybe() gives null before their first
    // use, when there is nothing to put back.
    void init()
    {
        if (auto *v = TabBarVisibilityController::maybe())
            v->reset();
        if (auto *e = PlayerExpansion::maybe())
            e->collapse();
        // Minor mode is off the registry unless a test registers it (the launch prompt asks it).
        qk::Registry::instance().remove<MinorModeService>();
        (void)registerStandIn<StandInUrlOpener>();
    }

    void startsOnHomeAndTabsKeepTheirStacks()
    {
        App app;
        MainShellPage *shell = app.home();
        QVERIFY(shell);
        // The "/" that App pushed is gone: the redirect replaces the stack and does not push on
        // top of it.
        QCOMPARE(app.root->routeNames(), QStringList{"/home"});
        for (int id = 1; id <= 3; ++id) {
            QVERIFY(nav(id));
            QCOMPARE(nav(id)->routeNames(), QStringList{"/"});
            QVERIFY(nav(id)->property("quokkaNavigator").toBool());
        }
        // Navigator ids count from 1, while onTabSelected and activeIndex count from 0. Selecting
        // index 1 below therefore makes id 2 active.
        QCOMPARE(*shellNav()->activeNavId(), 1);
        // Controllers registered on first use, permanently.
        QVERIFY(TabBarVisibilityController::maybe() && PlayerExpansion::maybe() && MiniPlayerShrink::maybe());

        AppNav::pushInTab("/show", 1, QStringLiteral("s1"));
        // A QPointer turns null when its widget is destroyed, which lets the test tell a page that
        // is only hidden from one that has been deleted.
        QPointer<QWidget> showPage = topPage(1);
        QVERIFY(TabBarVisibilityController::to().collapsed.value() == false);
        shell->state()->onTabSelected(1);
        QCOMPARE(*shellNav()->activeNavId(), 2);
        QCOMPARE(AppNav::shellPaneContext(), nav(2));
        AppNav::pushInTab("/vocab", 2, QStringLiteral("w1"));
        shell->state()->onTabSelected(0);
        QCOMPARE(nav(1)->routeNames(), (QStringList{"/", "/show"}));
        QCOMPARE(nav(2)->routeNames(), (QStringList{"/", "/vocab"}));
        // The same widget is on top after the round trip through the other tab, so the page was
        // kept and not built again from its route.
        QCOMPARE(topPage(1), showPage.data());
        QVERIFY(showPage->isVisible());
        QVERIFY(!topPage(2)->isVisible()); // alive, offstage
        QCOMPARE(shell->state()->topRouteSettings(0).value()->name, QStringLiteral("/show"));

        // A second tap on the active tab pops it back to its root page.
        shell->state()->onTabSelected(0);
        QCOMPARE(nav(1)->routeNames(), QStringList{"/"});
        // Popping to the root destroys the covered pages at once, while the root page survives and
        // is shown.
        QVERIFY(showPage.isNull());
        QVERIFY(shell->state()->rootPage(1)->isVisible());
    }

    // A valid id from 1 to 3 selects the index one below it, so 3 gives 2. An id out of range, a
    // number given as text, an argument that is no map and no argument at all fall back to index
    // 0.
    void initialTab_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<int>("active");
        QTest::newRow("integer 3") << QVariant(QVariantMap{{"initialNavId", 3}}) << 2;
        QTest::newRow("integer 2") << QVariant(QVariantMap{{"initialNavId", 2}}) << 1;
        QTest::newRow("integer 7") << QVariant(QVariantMap{{"initialNavId", 7}}) << 0;
        QTest::newRow("text 2") << QVariant(QVariantMap{{"initialNavId", "2"}}) << 0;
        QTest::newRow("no map") << QVariant(3) << 0;
        QTest::newRow("none") << QVariant() << 0;
    }
    void initialTab()
    {
        QFETCH(QVariant, arguments);
        QFETCH(int, active);
        App app;
        QVERIFY(app.home());
        // The launch redirect must be over before this, or it could replace the stack afterwards.
        // The replacement builds a new shell, so the next line asks App for it again.
        app.root->replaceAllNamed("/home", arguments);
        QCOMPARE(app.shell()->state()->activeIndex(), active);
    }

    // ownPage tells whether the tab has a page of its own for the name. Where it is false the tab
    // answers with its root route, even for a name another tab knows: "/show" has a page in tab 1
    // but not in tab 2.
    void routeFactoryServesEachTabItsOwnPages_data()
    {
        QTest::addColumn<int>("navId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ownPage");
        QTest::newRow("show in discover") << 1 << "/show" << true;
        QTest::newRow("show in vocabulary") << 2 << "/show" << false;
        QTest::newRow("search in settings") << 3 << "/search" << true;
        QTest::newRow("about in settings") << 3 << "/about" << true;
        QTest::newRow("about in discover") << 1 << "/about" << false;
        QTest::newRow("log page in discover") << 1 << "/settings/app-log" << false;
        QTest::newRow("unknown") << 2 << "/nowhere" << false;
        QTest::newRow("root") << 3 << "/" << false;
    }
    void routeFactoryServesEachTabItsOwnPages()
    {
        QFETCH(int, navId);
        QFETCH(QString, name);
        QFETCH(bool, ownPage);
        App app;
        MainShellPage *shell = app.home();
        // A tab has one root page, which its TabRootHost routes take over from each other. The
        // guarded pointer shows whether it outlives the host that is popped.
        QPointer<QWidget> root = shell->state()->rootPage(navId);
        AppNav::pushInTab(name, navId);
        // An unknown name still adds a route and keeps the name it was asked for; only the page
        // inside falls back to the root.
        QCOMPARE(nav(navId)->depth(), 2);
        QCOMPARE(nav(navId)->top()->name(), name);
        // The tab's own page (a feature page or its stand-in), not a copy of the tab root.
        QCOMPARE(qobject_cast<TabRootHost *>(topPage(navId)) == nullptr, ownPage);
        if (!ownPage) {
            // A second copy of the tab root route: the root page moves up to it, and back.
            QVERIFY(qobject_cast<TabRootHost *>(topPage(navId)));
            QVERIFY(topPage(navId)->isAncestorOf(root));
            nav(navId)->pop();
            // The popped host is destroyed, so the root page must have moved back to the lower
            // host first or it would have been deleted along with its parent.
            QVERIFY(root);
            QVERIFY(topPage(navId)->isAncestorOf(root));
        } else if (auto *standIn = qobject_cast<ShellStandInPage *>(topPage(navId))) {
            QCOMPARE(standIn->routeName(), name);
        }
    }

    void settingsOpensTheLogPage()
    {
        App app;
        app.home();
        AppNav::pushInTab("/settings/app-log", 3);
        QVERIFY(qobject_cast<AppLogPage *>(topPage(3)));
    }

    void wideLayoutOpensPagesInTheRightPane()
    {
        App app({1280, 800});
        MainShellPage *shell = app.home();
        QVERIFY(shell->state()->isWide());
        QVERIFY(AppNav::isWide());
        QVERIFY(shell->wideBody()->isVisible());
        QVERIFY(!shell->compactBody()->isVisible());
        QVERIFY(SnackbarPaneScope::isScope(shell->leftPane()));
        QVERIFY(SnackbarPaneScope::isScope(shell->rightPane()));
        // The left column is the 400 wide pane plus the 14 wide handle, 414 in all, which leaves
        // 866 of the 1280 for the right pane.
        QCOMPARE(shell->leftPane()->width(), 400);
        QCOMPARE(shell->splitHandle()->width(), 14);
        QCOMPARE(shell->rightPane()->width(), 1280 - 414);
        // The root pages stand in the left pane; the right pane shows the placeholder root.
        QVERIFY(shell->leftPane()->isAncestorOf(shell->state()->rootPage(1)));
        QVERIFY(shell->state()->rootPage(1)->isVisible());
        QVERIFY(topPage(1)->findChild<WideDetailPlaceholder *>());

        AppNav::pushInTab("/show", 1, QStringLiteral("s1"));
        QVERIFY(shell->rightPane()->isAncestorOf(topPage(1)));
        QVERIFY(topPage(1)->isVisible());
        // Unlike in the compact layout, a pushed page does not cover the tab's root page, since
        // the two stand in different panes.
        QCOMPARE(shell->state()->rootPage(1)->isVisible(), true);
        // A tab's own master item pops the detail pane back first.
        AppNav::pushInTab("/author", 1, QStringLiteral("A"), true);
        // The last argument of pushInTab marks a push from the master list. "/show" is popped
        // before "/author" is added, so the stack has two entries, not three.
        QCOMPARE(nav(1)->routeNames(), (QStringList{"/", "/author"}));
        // Dictionary settings open in the active tab.
        AppNav::openDictionarySettings();
        QCOMPARE(nav(1)->top()->name(), QStringLiteral("/settings/local-dict"));
        // The settings page went on the tab's navigator; the top-level one still holds only the
        // shell.
        QCOMPARE(app.root->depth(), 1);

        // A modal route this build has no page for is refused with the argument error.
        auto modal = AppNav::pushModal("/nowhere");
        // The refusal comes through the returned future, not as an exception from pushModal
        // itself. Asking for the result rethrows it, which is what the block below catches.
        QVERIFY(modal.hasError());
        try {
            modal.result();
            QFAIL("no error");
        } catch (const std::invalid_argument &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unknown modal route: /nowhere"));
        }
    }

    void pushFromMasterWaitsForPagesThatRefuseToPop()
    {
        App app({1280, 800});
        app.home();
        AppNav::pushInTab("/show", 1);
        // The guard gets a copy of the promise that shares its state, so the test decides when the
        // page answers whether it may be popped.
        qk::Promise<bool> answer;
        nav(1)->top()->addPopGuard([answer] { return answer.future(); });
        auto pushed = AppNav::pushInTab("/author", 1, {}, true);
        QVERIFY(!pushed.isReady());
        answer.setValue(false);
        // A push from the master list waits for the pop to be settled. The refusal completes it at
        // once with an empty result, and the stack stays as it was.
        QVERIFY(pushed.isReady());
        QVERIFY(!pushed.result().has_value());
        QCOMPARE(nav(1)->routeNames(), (QStringList{"/", "/show"}));
    }

    // Builds stacks of different depth in the three tabs, goes from compact to wide and back, and
    // then checks that pages, route names, scroll positions and the active tab are the same as
    // before.
    void resizingAcrossTheThresholdKeepsEveryPage()
    {
        App app({800, 700});
        MainShellPage *shell = app.home();
        AppNav::pushInTab("/show", 1, QStringLiteral("s1"));
        AppNav::pushInTab("/episode", 1);
        AppNav::pushInTab("/vocab", 2, QStringLiteral("w1"));
        AppNav::pushInTab("/about", 3);
        QScrollBar *rootScroll = scrollOf(shell->state()->rootPage(2));
        QScrollBar *wordScroll = scrollOf(topPage(2));
        QVERIFY(rootScroll && wordScroll);
        // Scroll pages of a hidden tab, as the user left them.
        shell->state()->onTabSelected(1);
        // This pop uncovers the root list so that it can be scrolled. It also destroys the first
        // "/vocab" page, so wordScroll is fetched again after the second push.
        nav(2)->pop();
        rootScroll->setValue(230);
        AppNav::pushInTab("/vocab", 2, QStringLiteral("w1"));
        wordScroll = scrollOf(topPage(2));
        wordScroll->setValue(120);

        // Ten guarded pointers: the three root pages and the pages of the 3 + 2 + 2 routes on the
        // stacks. One that turns null shows a page deleted by a layout switch.
        QList<QPointer<QWidget>> pages;
        for (int id = 1; id <= 3; ++id) {
            pages << shell->state()->rootPage(id);
            for (int r = 0; r < nav(id)->depth(); ++r)
                pages << nav(id)->routeAt(r)->page();
        }
        const auto standIns = shell->findChildren<ShellStandInPage *>().size();
        const QStringList stacks = nav(1)->routeNames() + nav(2)->routeNames() + nav(3)->routeNames();

        app.resize(1280);
        QVERIFY(shell->state()->isWide());
        // Each crossing counts once: 800 to 1280 is the first switch and 1280 to 900 the second,
        // so 900 is still compact.
        QCOMPARE(shell->state()->layoutSwitches(), 1);
        QVERIFY(shell->rightPane()->isAncestorOf(nav(2)));
        QVERIFY(shell->leftPane()->isAncestorOf(shell->state()->rootPage(2)));
        QVERIFY(topPage(2)->isVisible());
        app.resize(900);
        QVERIFY(!shell->state()->isWide());
        QCOMPARE(shell->state()->layoutSwitches(), 2);

        for (const auto &p : pages)
            QVERIFY(!p.isNull());
        QCOMPARE(shell->findChildren<ShellStandInPage *>().size(), standIns);
        QCOMPARE(nav(1)->routeNames() + nav(2)->routeNames() + nav(3)->routeNames(), stacks);
        QCOMPARE(rootScroll->value(), 230);
        QCOMPARE(wordScroll->value(), 120);
        QVERIFY(topPage(2)->isVisible());
        QCOMPARE(shell->state()->activeIndex(), 1);
    }

    void compactTabBarFollowsScrolling()
    {
        App app;
        MainShellPage *shell = app.home();
        QScrollBar *bar = scrollOf(shell->state()->rootPage(1));
        // The list must be long enough for the positions set below, up to 300. On a shorter one
        // setValue would be clamped and the steps would shrink.
        QVERIFY(bar->maximum() > 300);
        // The bar follows changes of the scroll value, so the test moves in two steps. After the
        // second, from 45 down to 57, the small bar stands in for the full one.
        bar->setValue(45);
        bar->setValue(57);
        QVERIFY(TabBarVisibilityController::to().collapsed.value());
        QVERIFY(shell->findChild<QWidget *>("tabbar-collapsed")->isVisible());
        QVERIFY(!shell->findChild<QWidget *>("tabbar-full")->isVisible());
        // Pushing a page shows the full bar again.
        AppNav::pushInTab("/show", 1);
        QVERIFY(!TabBarVisibilityController::to().collapsed.value());
        QVERIFY(shell->findChild<QWidget *>("tabbar-full")->isVisible());
        nav(1)->pop();
        bar->setValue(200);
        bar->setValue(300);
        QVERIFY(TabBarVisibilityController::to().collapsed.value());
        // A tap on the active tab at its root scrolls the last list back and expands at once.
        shell->state()->onTabSelected(0);
        QVERIFY(!TabBarVisibilityController::to().collapsed.value());
        // Only the expansion is immediate. The list takes some time to scroll back, so the value
        // is polled until it reaches 0.
        QTRY_COMPARE(bar->value(), 0);

        // Search pages take the bottom bar.
        AppNav::pushInTab("/search", 1);
        QVERIFY(shell->compactSearchBar()->isVisible());
        QVERIFY(!shell->floatingTabBar()->isVisible());
        nav(1)->pop();
        QVERIFY(shell->floatingTabBar()->isVisible());

        // In the wide layout scrolling never collapses the bar.
        app.resize(1280);
        // These steps are larger than the ones that collapsed the bar at 800 wide, so it is the
        // layout that keeps it open here.
        bar->setValue(100);
        bar->setValue(400);
        QVERIFY(!TabBarVisibilityController::to().collapsed.value());
    }

    // staysExpanded marks the route names that may open without collapsing the player. The other
    // names in the table, "/show" and "/vocab", collapse it.
    void playerCoupling_data()
    {
        QTest::addColumn<QString>("pushed");
        QTest::addColumn<bool>("staysExpanded");
        QTest::newRow("login") << "/login" << true;
        QTest::newRow("local dictionary") << "/settings/local-dict" << true;
        QTest::newRow("episode") << "/episode" << true;
        QTest::newRow("show") << "/show" << false;
        QTest::newRow("vocabulary word") << "/vocab" << false;
    }
    // The routes are built by hand around an empty widget, so the route name alone decides the
    // outcome, and names that the tab's own factory may not know can be tried too.
    void playerCoupling()
    {
        QFETCH(QString, pushed);
        QFETCH(bool, staysExpanded);
        App app({1280, 800});
        MainShellPage *shell = app.home();
        PlayerExpansion &expansion = PlayerExpansion::to();
        expansion.expand();
        // Any tab, not only the active one.
        nav(2)->push(std::make_unique<qk::Route>(qk::RouteSettings{pushed, {}},
                                                 [](qk::Route &) { return new QWidget; }));
        QCOMPARE(expansion.expanded.value(), staysExpanded);
        // The push has collapsed the player in some rows. Expanding it again gives the pop below
        // something to collapse in each of them.
        expansion.expand();
        nav(2)->pop();
        QVERIFY(!expansion.expanded.value()); // back at the root "/"
        // The left column slides away while expanded and comes back.
        expansion.expand();
        // The width changes over time, so it is polled. The full value is again 400 for the pane
        // plus 14 for the handle.
        QTRY_COMPARE(shell->leftColumn()->width(), 0);
        expansion.collapse();
        QTRY_COMPARE(shell->leftColumn()->width(), 414);
    }

    void backRequestsAndTabSwitches()
    {
        App app;
        MainShellPage *shell = app.home();
        PlayerExpansion &expansion = PlayerExpansion::to();
        AppNav::pushInTab("/show", 1);
        expansion.expand();
        // The system's back request reaches the shell, which collapses the player first.
        QTest::keyClick(shell, Qt::Key_Back);
        // One back request does one thing: with the player expanded it only collapses it, and
        // "/show" stays on the stack. The next request pops the page.
        QVERIFY(!expansion.expanded.value());
        QCOMPARE(nav(1)->depth(), 2);
        shell->state()->onPopInvoked(false);
        QCOMPARE(nav(1)->depth(), 1);
        // At the root the back request changes nothing: the window keeps its shell.
        shell->state()->onPopInvoked(false);
        shell->state()->onPopInvoked(true);
        QCOMPARE(app.root->routeNames(), QStringList{"/home"});
        QCOMPARE(nav(1)->depth(), 1);
        QVERIFY(shell->isVisible());

        // Switching to the active tab or to an unknown id changes nothing.
        expansion.expand();
        shellNav()->switchTab(1);
        // The tabs have ids 1 to 3, so 4 names none. Neither this call nor the one for the tab
        // that is already active may collapse the player, whereas the real switch to 3 does.
        shellNav()->switchTab(4);
        QVERIFY(expansion.expanded.value());
        QCOMPARE(shell->state()->activeIndex(), 0);
        shellNav()->switchTab(3);
        QVERIFY(!expansion.expanded.value());
        QCOMPARE(shell->state()->activeIndex(), 2);

        // The settings tab's second tap at its root scrolls its list to the top.
        QScrollBar *settings = scrollOf(shell->state()->rootPage(3));
        // The range is set by hand so that 300 is a valid position however short the settings list
        // is at this window size.
        settings->setRange(0, 600);
        settings->setValue(300);
        shell->state()->onTabSelected(2);
        QTRY_COMPARE(settings->value(), 0);

        shellNav()->openAbout();
        QCOMPARE(nav(3)->routeNames(), (QStringList{"/", "/about"}));
    }

    void openSearchPushesOrRefocuses()
    {
        App app;
        MainShellPage *shell = app.home();
        // Qt gives keyboard focus only within the active window. Without this wait the hasFocus
        // checks below could fail for reasons outside the shell.
        app.root->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.root->window()));
        shellNav()->openSearch();
        QCOMPARE(nav(1)->routeNames(), (QStringList{"/", "/search"}));
        // Searching again while the search page is on top takes the focus back to its field, with
        // the text selected, and pushes nothing.
        QLineEdit *field = nullptr;
        // More than one widget may carry this name, so the one on screen is taken.
        for (auto *f : shell->findChildren<QLineEdit *>(QStringLiteral("search-field")))
            if (f->isVisible())
                field = f;
        QVERIFY(field);
        // The text starts unselected, and the focus is moved to another field, so that both the
        // focus and the selection checked below can only come from the second openSearch.
        field->setText(QStringLiteral("lighthouse"));
        field->deselect();
        auto *elsewhere = new QLineEdit(topPage(1));
        elsewhere->show();
        elsewhere->setFocus();
        QTRY_VERIFY(elsewhere->hasFocus());
        shellNav()->openSearch();
        QCOMPARE(nav(1)->depth(), 2);
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->selectedText(), QStringLiteral("lighthouse"));
        shell->state()->onTabSelected(2);
        shellNav()->openSearch();
        // The search opens in whichever tab is active: index 2 is navigator 3.
        QCOMPARE(nav(3)->top()->name(), QStringLiteral("/search"));
    }

    // Two shells are alive at once here, as can happen while one replaces the other. The ids and
    // the navigation hooks must follow the newer one, and the older one must not clear them when
    // it is destroyed.
    void navigationBelongsToTheNewestShell()
    {
        App app;
        QPointer<MainShellPage> first = app.home();
        auto *second = new MainShellPage(QVariantMap{{"initialNavId", 2}});
        QCOMPARE(*shellNav()->activeNavId(), 2);
        // Climbs three parents from the navigator to the shell, so this line depends on how deeply
        // the compact layout nests its navigators and has to change along with that.
        QCOMPARE(nav(1)->parentWidget()->parentWidget()->parentWidget(), second);
        // The older shell goes: the newer one's hooks and navigators stay.
        app.root->replaceAllNamed("/nowhere-else");
        app.root->pop();
        QVERIFY(first.isNull());
        QVERIFY(shellNav()->activeNavId());
        QVERIFY(nav(2));
        // The second shell was created without a parent, so the test owns it. Being the last one,
        // it takes the hooks and all three tab navigators with it.
        delete second;
        QVERIFY(!shellNav()->activeNavId());
        QVERIFY(!nav(1) && !nav(2) && !nav(3));
        QVERIFY(!AppNav::shellPaneContext());
    }

    void episodePlayerOpensInDiscover()
    {
        App app;
        MainShellPage *shell = app.home();
        // Starts away from the first tab, so the index 0 below shows that opening the player
        // switched tabs.
        shell->state()->onTabSelected(1);
        RssEpisode episode;
        episode.guid = "g1";
        auto opened = AppNav::openEpisodePlayer(episode, std::nullopt, "show1", QStringLiteral("Show"));
        QCOMPARE(shell->state()->activeIndex(), 0);
        QCOMPARE(nav(1)->top()->name(), QStringLiteral("/episode"));
        auto args = EpisodeDetailArguments::from(nav(1)->top()->arguments());
        QVERIFY(args && args->openedAsPlayer && args->autoplay && args->showId == "show1");
        QCOMPARE(args->episode.guid, QStringLiteral("g1"));

        // With replaceStack, a top page that refuses to pop keeps the stack: nothing opens.
        nav(1)->top()->addPopGuard([] { return qk::Future<bool>::ready(false); });
        AppNav::EpisodePlayerOptions options;
        options.replaceStack = true;
        // Replacing the stack has to pop the episode page first, and its guard says no. The future
        // is then ready with an empty result, and the root and the old episode page remain, a
        // depth of 2.
        auto refused = AppNav::openEpisodePlayer(episode, std::nullopt, "show1", std::nullopt, options);
        QVERIFY(refused.isReady() && !refused.result().has_value());
        QCOMPARE(nav(1)->depth(), 2);
        // Nothing playing: nothing opens.
        QVERIFY(!AppNav::openNowPlaying().result().has_value());
        // A top-level named push of the topmost top-level route is skipped.
        QVERIFY(!AppNav::pushInTab("/home", 1).result().has_value());
        QCOMPARE(nav(1)->depth(), 2);
    }

    // launched tells whether the address reaches the system's opener. The "file" and "javascript"
    // rows never get that far although the opener would accept them, and they log the same text as
    // a refusal. The program's own "quokka" scheme is passed on like a web address.
    void webAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("launcher"); // 0 opens, 1 refuses, 2 throws
        QTest::addColumn<bool>("launched");
        QTest::addColumn<QString>("warning");
        QTest::newRow("opened") << "https://example.org/a" << 0 << true << QString();
        QTest::newRow("refused") << "https://example.org/b" << 1 << true
                                 << "System browser did not open: https://example.org/b";
        QTest::newRow("throws") << "https://example.org/c" << 2 << true
                                << "System browser failed: https://example.org/c";
        QTest::newRow("own link") << "quokka://e/1?g=x" << 0 << true << QString();
        QTest::newRow("local file") << "file:///etc/passwd" << 0 << false
                                    << "System browser did not open: file:///etc/passwd";
        QTest::newRow("javascript") << "javascript:alert(1)" << 0 << false
                                    << "System browser did not open: javascript:alert(1)";
    }
    void webAddresses()
    {
        QFETCH(QString, address);
        QFETCH(int, launcher);
        QFETCH(bool, launched);
        QFETCH(QString, warning);
        App app;
        app.home();
        StandInUrlOpener &browser = registerStandIn<StandInUrlOpener>();
        // A reference, not a copy, so that requests made later show up in it.
        const QList<QUrl> &asked = browser.opened;
        browser.answer = [&](const QUrl &) {
            if (launcher == 2)
                throw std::runtime_error("no browser");
            return qk::Future<bool>::ready(launcher == 0);
        };
        auto done = AppNav::openWebView("title", address);
        // The call is complete at once in each row, even when the opener throws: that failure ends
        // up in the log and does not reach the caller as an exception.
        QVERIFY(done.isReady());
        QCOMPARE(!asked.isEmpty(), launched);
        // Only an expected warning is looked up. Rows without one say nothing about the log.
        if (!warning.isEmpty())
            QVERIFY(logged(warning));
    }

    // Enabling opens the minor-mode page in the settings tab, at index 2. "Never" stays on the
    // first tab and records the suppression, while "later" leaves no trace, so the prompt is not
    // suppressed afterwards.
    void minorModePrompt_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("activeIndex");
        QTest::addColumn<QStringList>("settingsStack");
        QTest::addColumn<int>("suppressed");
        QTest::newRow("enable") << "minor-mode-prompt-enable" << 2 << QStringList{"/", "/settings/minor-mode"}
                                << 0;
        QTest::newRow("never") << "minor-mode-prompt-never" << 0 << QStringList{"/"} << 1;
        QTest::newRow("later") << "minor-mode-prompt-later" << 0 << QStringList{"/"} << 0;
    }
    void minorModePrompt()
    {
        QFETCH(QString, button);
        QFETCH(int, activeIndex);
        QFETCH(QStringList, settingsStack);
        QFETCH(int, suppressed);
        // The registered minor-mode service asks for the prompt: off, and never suppressed.
        QTemporaryDir minorDir;
        // The service has its own store because it must be registered before App, whose settings
        // store does not exist yet. Registered later, it could miss the launch prompt that asks
        // for it.
        qk::KeyValueStore minorStore(minorDir.filePath("minor.json"));
        auto *minorMode =
            qk::Registry::instance().put<MinorModeService>(std::make_unique<MinorModeService>(&minorStore));
        minorMode->onInit();
        App app;
        MainShellPage *shell = app.home();
        QPushButton *b = nullptr;
        // The prompt comes up some time after the shell does, so the lookup is repeated until the
        // button exists; b keeps the last result for the click.
        QTRY_VERIFY((b = app.root->window()->findChild<QPushButton *>(button)));
        QVERIFY(shell->state()->minorModePromptShown());
        QTest::mouseClick(b, Qt::LeftButton);
        QTRY_COMPARE(nav(3)->routeNames(), settingsStack);
        QCOMPARE(shell->state()->activeIndex(), activeIndex);
        QCOMPARE(minorMode->isPromptSuppressed.value(), suppressed == 1);
        // The service was given a pointer to minorStore, which is local to this function, so it
        // has to leave the registry before the store goes out of scope.
        qk::Registry::instance().remove<MinorModeService>();
    }

    void arrowKeysStopAtTheNavigatorEdge()
    {
        App app;
        app.home();
        app.root->window()->activateWindow();
        AppNav::pushInTab("/about", 1);
        // findChildren lists siblings in the order they were added to their parent, which the test
        // takes as the order of the rows from top to bottom.
        auto rows = topPage(1)->findChildren<QPushButton *>("stand-in-row");
        QVERIFY(rows.size() > 3);
        rows[0]->setFocus();
        QTest::keyClick(rows[0], Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), rows[1]);
        QTest::keyClick(rows[1], Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), rows[0]);
        // The back button above is the edge of this navigator; nothing beyond it takes focus.
        QTest::keyClick(rows[0], Qt::Key_Up);
        // The next key goes to whatever has the focus now. Sending Up again and again from the
        // topmost widget shows that the focus cannot climb out into the shell's own controls.
        QWidget *edge = QApplication::focusWidget();
        QTest::keyClick(edge, Qt::Key_Up);
        QVERIFY(nav(1)->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QVERIFY(nav(1)->isAncestorOf(QApplication::focusWidget()));
    }

    // The pane starts at 400. Moving 200 right would give 600, which is cut to 560; 150 left would
    // give 250, which is raised to 320; 40 right gives 440, which lies within the limits and is
    // kept.
    void draggingTheHandleStoresTheClampedWidth_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<double>("width");
        QTest::newRow("200 right") << 200 << 560.0;
        QTest::newRow("150 left") << -150 << 320.0;
        QTest::newRow("40 right") << 40 << 440.0;
    }
    void draggingTheHandleStoresTheClampedWidth()
    {
        QFETCH(int, dx);
        QFETCH(double, width);
        App app({1280, 800});
        MainShellPage *shell = app.home();
        SplitDragHandle *handle = shell->splitHandle();
        // The pointer's screen position; the handle itself moves with the pane as it is dragged.
        const QPoint start(7, 300);
        // The start position is taken once in screen coordinates, before the drag. Offsets counted
        // from the handle itself would shift as it moves with the pane.
        const QPoint origin = handle->mapToGlobal(start);
        auto send = [&](QEvent::Type type, int offset, Qt::MouseButton button, Qt::MouseButtons buttons) {
            const QPoint global = origin + QPoint(offset, 0);
            // The local position is worked out anew for each event, since the handle has moved
            // since the last one.
            QMouseEvent e(type, handle->mapFromGlobal(global), global, button, buttons, {});
            QCoreApplication::sendEvent(handle, &e);
        };
        send(QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton);
        // Four even steps: a drag of 200 passes 50, 100 and 150. The last step is dx itself, so
        // rounding in the division, as with -150, does not change the end point.
        for (int step = 1; step <= 4; ++step)
            send(QEvent::MouseMove, dx * step / 4, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, dx, Qt::LeftButton, Qt::NoButton);
        // The width has to agree in three places: the shell's state, the pane on screen and the
        // settings store, from which a later start can read it.
        QCOMPARE(shell->state()->leftPaneWidth().value(), width);
        QCOMPARE(shell->leftPane()->width(), int(width));
        QCOMPARE(WideLeftPane::read(&app.store), width);
    }

    // Alt+Left and Esc go back from a pushed page; at a tab's root they do nothing (they never
    // leave the application), and Esc stays with a text field that has the focus.
    void keyboardBack_data()
    {
        // A key and its modifiers travel in one integer so that the table needs a single column.
        // The test separates them again with KeyboardModifierMask.
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("pushed");
        QTest::addColumn<bool>("inTextField");
        QTest::addColumn<int>("depthAfter");
        QTest::newRow("alt+left pops") << int(Qt::ALT | Qt::Key_Left) << true << false << 1;
        QTest::newRow("alt+left from a text field pops") << int(Qt::ALT | Qt::Key_Left) << true << true << 1;
        QTest::newRow("esc pops") << int(Qt::Key_Escape) << true << false << 1;
        QTest::newRow("esc in a text field stays") << int(Qt::Key_Escape) << true << true << 2;
        QTest::newRow("alt+left at the root stays") << int(Qt::ALT | Qt::Key_Left) << false << false << 1;
        QTest::newRow("esc at the root stays") << int(Qt::Key_Escape) << false << false << 1;
    }
    void keyboardBack()
    {
        QFETCH(int, key);
        QFETCH(bool, pushed);
        QFETCH(bool, inTextField);
        QFETCH(int, depthAfter);
        App app;
        app.home();
        app.root->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.root->window()));
        if (pushed)
            AppNav::pushInTab("/about", 1);
        QWidget *page = topPage(1);
        QWidget *target = page->findChild<QPushButton *>("stand-in-row");
        if (inTextField)
            target = new QLineEdit(page);
        target->show();
        target->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
        QCOMPARE(nav(1)->depth(), depthAfter);
        // The shell is still the only top-level route, so a key that finds nothing to pop in the
        // tab does not go on to pop the shell.
        QCOMPARE(app.root->routeNames(), QStringList{"/home"});
    }

    // The compact episode page, opened as the player from a row of another page, goes back by Esc
    // and by Alt+Left, as the wide one does, wherever the focus was left when the row's page was
    // covered.
    void episodePageGoesBackByKeyboard_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("key");
        QTest::newRow("compact esc") << QSize(800, 700) << int(Qt::Key_Escape);
        QTest::newRow("compact alt+left") << QSize(800, 700) << int(Qt::ALT | Qt::Key_Left);
    }
    void episodePageGoesBackByKeyboard()
    {
        QFETCH(QSize, size);
        QFETCH(int, key);
        App app(size);
        MainShellPage *shell = app.home();
        app.root->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.root->window()));
        AppNav::pushInTab("/about", 1);
        QTRY_COMPARE(nav(1)->depth(), 2);
        // The row that opens the player has the focus, then its page is covered.
        auto focusable = [] {
            // Takes the first visible widget that a click can focus. There may be none until the
            // page is laid out, so the caller polls.
            for (QWidget *w : topPage(1)->findChildren<QWidget *>())
                if ((w->focusPolicy() & Qt::ClickFocus) && w->isVisible())
                    return w;
            // The cast gives both return statements the same type, which a lambda with a deduced
            // return type requires.
            return static_cast<QWidget *>(nullptr);
        };
        QTRY_VERIFY(focusable());
        QWidget *row = focusable();
        row->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), row);
        RssEpisode episode;
        episode.guid = "g1";
        (void)AppNav::openEpisodePlayer(episode, std::nullopt, "show1", QStringLiteral("Show"));
        QTRY_COMPARE(nav(1)->top()->name(), QStringLiteral("/episode"));
        // Covering the row's page can move the focus through queued events, so they get a moment
        // to run before the focus widget is read.
        QTest::qWait(50);
        // Keys go where a user's would. The window is not below the shell, so if nothing has the
        // focus the next check fails and reports the window's name.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : app.root->window();
        QVERIFY2(shell->isAncestorOf(target), qPrintable(target->objectName()));
        QTest::keyClick(target, Qt::Key(key & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
        // The stack was "/", "/about", "/episode", so one step back leaves two entries with
        // "/about" on top.
        QTRY_COMPARE(nav(1)->depth(), 2);
        QCOMPARE(nav(1)->top()->name(), QStringLiteral("/about"));
    }

    // The tabs' lists draw the program's scroll bars, not a style sheet's bevelled ones.
    void standInListsUseTheProgramsScrollBars()
    {
        App app;
        MainShellPage *shell = app.home();
        for (int id = 1; id <= 3; ++id) {
            QScrollBar *bar = scrollOf(shell->state()->rootPage(id));
            QVERIFY(bar);
            // Qt wraps the style of a widget that has a style sheet in a style of its own, and the
            // cast would then fail. The message names the class that was found.
            QVERIFY2(qobject_cast<AppStyle *>(bar->style()), bar->style()->metaObject()->className());
        }
    }

    // The divider takes the pointer over its whole 14-wide strip, with the resize cursor there.
    void splitHandleTakesItsWholeStrip()
    {
        App app({1280, 800});
        MainShellPage *shell = app.home();
        SplitDragHandle *handle = shell->splitHandle();
        QCOMPARE(handle->width(), 14);
        QWidget *window = app.root->window();
        // Tries each of the 14 columns near the top, in the middle and near the bottom of the 800
        // high window, 42 points in all.
        for (int x = 0; x < 14; ++x) {
            for (int y : {40, 400, 760}) {
                const QPoint at = handle->mapTo(window, QPoint(x, y));
                // childAt gives the uppermost widget at a point, so a neighbouring pane that
                // overlaps even one column of the strip is found here.
                QWidget *hit = window->childAt(at);
                QVERIFY2(hit == handle,
                         qPrintable(QStringLiteral("x %1 y %2: %3")
                                        .arg(x)
                                        .arg(y)
                                        .arg(hit ? hit->objectName() : QStringLiteral("nothing"))));
                QCOMPARE(hit->cursor().shape(), Qt::SplitHCursor);
            }
        }
    }

    // Renders the shell for a look by eye: QUOKKA_SHELL_SHOTS names the folder.
    void renders()
    {
        const QString folder = qEnvironmentVariable("QUOKKA_SHELL_SHOTS");
        if (folder.isEmpty())
            QSKIP("set QUOKKA_SHELL_SHOTS to write the renders");
        // Each brightness gives four pictures: the wide shell, the compact one, and the compact
        // one with its bar collapsed and with rows under the full bar.
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            const QLocale en(QLocale::English, QLocale::UnitedStates);
            AppThemeHost::instance().setThemes(AppTheme::forPalette(AppPalette::coral, Brightness::light, en),
                                               AppTheme::forPalette(AppPalette::coral, Brightness::dark, en));
            AppThemeHost::instance().setThemeMode(b == Brightness::dark ? ThemeMode::dark : ThemeMode::light);
            for (int w : {430, 1280}) {
                App app({w, 800});
                MainShellPage *shell = app.home();
                AppNav::pushInTab("/show", 1);
                // Rows under the bars, to show what the glass lets through.
                scrollOf(topPage(1))->setValue(120);
                QCoreApplication::processEvents();
                const QString name =
                    QStringLiteral("%1/shell-%2-%3.png")
                        .arg(folder, w > 1000 ? "wide" : "compact", b == Brightness::dark ? "dark" : "light");
                QVERIFY(shell->grab().save(name));
                if (w < 1000) {
                    // Back to the root list, then two steps down, as in
                    // compactTabBarFollowsScrolling, to collapse the bar for the next picture.
                    nav(1)->pop();
                    scrollOf(shell->state()->rootPage(1))->setValue(200);
                    scrollOf(shell->state()->rootPage(1))->setValue(400);
                    // A row with the keyboard's focus, and the hovered button that brings the bar back.
                    auto rows = shell->state()->rootPage(1)->findChildren<QPushButton *>("stand-in-row");
                    if (rows.size() > 10)
                        rows[10]->setFocus(Qt::TabFocusReason);
                    if (auto *expand = shell->findChild<QWidget *>("tabbar-expand")) {
                        QCursor::setPos(expand->mapToGlobal(expand->rect().center()));
                        // The hover event is sent by hand as well, so the hovered look does not
                        // depend on the platform reporting the moved pointer in time.
                        QEvent enter(QEvent::HoverEnter);
                        QCoreApplication::sendEvent(expand, &enter);
                    }
                    QCoreApplication::processEvents();
                    // replace() changes the string it is called on, so a copy is used and the name
                    // stays whole for the last picture.
                    QVERIFY(shell->grab().save(QString(name).replace("compact", "compact-collapsed")));
                    // The full bar again, over the scrolled rows.
                    TabBarVisibilityController::maybe()->expand();
                    // A hovered tab and the search button with the keyboard's focus.
                    if (auto *tab = shell->findChild<QWidget *>("tab-item-1")) {
                        QEvent enter(QEvent::HoverEnter);
                        QCoreApplication::sendEvent(tab, &enter);
                    }
                    if (auto *search = shell->findChild<QWidget *>("tabbar-search"))
                        search->setFocus(Qt::TabFocusReason);
                    QCoreApplication::processEvents();
                    QVERIFY(shell->grab().save(QString(name).replace("compact", "compact-under-bar")));
                }
            }
        }
    }
};

// Supplies main(), which creates the application object and runs the slots above. The moc output
// is included below because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TestMainShell)
#include "tst_main_shell.moc"
