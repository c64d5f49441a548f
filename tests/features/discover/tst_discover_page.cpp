// The discover page against the stand-in server: the category bar and its pages, taps that
// animate across pages without selecting the ones between, the picked-episode strip and its
// hand-off to the pager, minor mode, the chart's failure states, and the tab after an edit.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/discover/discover_controller.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_shared_views.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/discover/discover_nav_prefs_service.h"
#include "services/discover/podcast_categories_provider.h"
#include "support/minor_mode_switch.h"
#include "support/standin_server.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives each index its own show id, guid and title, so the strip gets distinct items. They are
// used for layout only.
CategoryEpisodeItem picked(int i)
{
    CategoryEpisodeItem e;
    e.showId = QStringLiteral("s%1").arg(i);
    e.rssGuid = QStringLiteral("g%1").arg(i);
    e.title = QStringLiteral("Episode %1").arg(i);
    e.showTitle = QStringLiteral("Show");
    e.audioUrl = QStringLiteral("http://127.0.0.1:1/a.mp3");
    return e;
}

// The id also serves as the English name, since only ids matter to the tab calculation.
PodcastCategory category(const QString &id)
{
    return PodcastCategory{id, {{QStringLiteral("en"), id}}};
}

} // namespace

// The server, the API object and the settings store last for the whole run, while the page and its
// controller are new for each test. A test first sets its faults or minor mode and then calls
// open(), because the page starts fetching when it is created.
class TestDiscoverPage : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<QWidget> m_window;
    // A child of m_window, so it is deleted when cleanup() resets the window.
    DiscoverPage *m_page = nullptr;

    // Kept out of init() so that a test can prepare the server first. A failed check in here
    // returns from this helper only, not from the test that called it.
    void open()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(420, 820);
        m_page = new DiscoverPage(m_window.get());
        m_page->setGeometry(m_window->rect());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Finds the view by the genre in its object name; the result is null when there is no such
    // view.
    CategoryView *view(const QString &genre)
    {
        return m_page->findChild<CategoryView *>(QStringLiteral("discover-category-") + genre);
    }
    // Waits until the chart and the picked episodes are idle and the chart has items. A chart that
    // failed with nothing to show therefore ends in a timeout and false.
    bool loaded(const QString &genre)
    {
        return QTest::qWaitFor([&] {
            auto *c = m_page->controller();
            return !c->sectionFor(genre).loading() && !c->episodeSectionFor(genre).loading &&
                   !c->sectionFor(genre).items().isEmpty();
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        auto &registry = qk::Registry::instance();
        // These stay registered for all tests, so each new page works with the same API object,
        // categories and preferences.
        registry.put<PodcastApi>(std::make_unique<PodcastApi>(client));
        registry.put<PodcastCategoriesProvider>(std::make_unique<PodcastCategoriesProvider>());
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("settings.json")));
        registry.put<DiscoverNavPrefsService>(std::make_unique<DiscoverNavPrefsService>(
            m_store.get(), [] { return std::optional<QString>(); }));
        QVERIFY(ensureMinorModeService());
    }
    void init()
    {
        m_server.reset();
        // Drops any saved category order or hidden category, so the bar starts from its default.
        m_store->clear();
        // A test that turns minor mode on does not turn it off again; this does.
        QVERIFY(switchMinorMode(false));
    }
    void cleanup()
    {
        // The page is deleted before the controller it uses. With the controller gone as well, the
        // next page begins with nothing loaded.
        m_window.reset();
        qk::Registry::instance().remove<DiscoverController>();
    }

    void theBarAndPagesFollowTheCategories()
    {
        open();
        QStringList labels;
        for (auto *label : m_page->topNav()->labels())
            labels << label->accessibleName();
        QCOMPARE(labels.join(u','),
                 QStringLiteral("Library,Language,Tech & Business,World,Culture,Entertainment"));
        // Six pages are the library plus five categories. The page opens on tab 1, the first
        // category, and the pager has to agree with the controller.
        QCOMPARE(m_page->pager()->pageCount(), 6);
        QCOMPARE(m_page->controller()->selectedTab(), 1);
        QCOMPARE(m_page->pager()->currentPage(), 1);
        QVERIFY(view(QStringLiteral("2001")));
        QVERIFY(m_page->topNav()->editEntry()->objectName() == u"discover-nav-edit-entry");
        QVERIFY(loaded(QStringLiteral("2001")));
        // The selected label is fully emphasised, the others not at all.
        QTRY_COMPARE(m_page->topNav()->labels()[1]->emphasis(), 1.0);
        QCOMPARE(m_page->topNav()->labels()[2]->emphasis(), 0.0);
        // Building six pages must not fetch six charts; only the selected category is requested.
        QCOMPARE(m_server.hits(QStringLiteral("GET /api/v1/podcast/charts")), 1);
    }

    void theBarFollowsTheInterfaceLanguage()
    {
        open();
        AppTranslator::instance().updateLocale(QLocale(QLocale::Japanese, QLocale::Japan));
        // The labels are given time to follow the switch. English is restored afterwards because
        // the other tests compare English names.
        QTRY_COMPARE(m_page->topNav()->labels()[1]->accessibleName(), QString::fromUtf8("語学"));
        AppTranslator::instance().updateLocale(QLocale(QLocale::English));
        QTRY_COMPARE(m_page->topNav()->labels()[1]->accessibleName(), QStringLiteral("Language"));
    }

    void aTapAnimatesAcrossWithoutSelectingTheTabsBetween()
    {
        open();
        QList<int> selected;
        // Records each change of the selection from here on, so the opening tab is not in the
        // list.
        m_page->controller()->selectedTab.listen(m_page, [&](const int &t) { selected << t; });
        // A tap on the tab that is already selected reports no change.
        m_page->onNavTap(1);
        QVERIFY(selected.isEmpty());
        // From tab 1 to tab 4 the pager slides over 2 and 3. The recorded list must hold just 4,
        // since selecting a tab on the way would also fetch its category.
        m_page->onNavTap(4);
        QVERIFY(m_page->pager()->isAnimating());
        QTRY_VERIFY(!m_page->pager()->isAnimating());
        QCOMPARE(m_page->pager()->currentPage(), 4);
        QCOMPARE(selected, QList<int>{4});
        QVERIFY(loaded(QStringLiteral("2006")));
        // Only the two categories shown were fetched.
        QCOMPARE(m_server.hits(QStringLiteral("GET /api/v1/podcast/charts")), 2);
    }

    // A column takes up to three episodes and each column is a page, so the page count is the item
    // count divided by three, rounded up: 7 gives 3 pages and 2 gives 1. The strip is as high as
    // its fullest column, so two episodes need only two rows.
    void theStripPagesInColumnsOfThree_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("rows");
        QTest::newRow("seven") << 7 << 3 << 3;
        QTest::newRow("two") << 2 << 1 << 2;
        QTest::newRow("three") << 3 << 1 << 3;
    }
    void theStripPagesInColumnsOfThree()
    {
        QFETCH(int, count);
        QList<CategoryEpisodeItem> items;
        for (int i = 0; i < count; ++i)
            items << picked(i);
        EpisodeStrip strip(items);
        // The strip is not shown or put in a layout, so it has to be given its preferred height by
        // hand.
        strip.resize(400, strip.sizeHint().height());
        QTEST(strip.pageCount(), "pages");
        QFETCH(int, rows);
        QCOMPARE(strip.height(), rows * episodeRowHeight());
        // A lower bound only, as the exact row height is taken from the function itself.
        QVERIFY(episodeRowHeight() >= 76);
    }

    void draggingTheStripPastItsEndMovesThePager()
    {
        open();
        QVERIFY(loaded(QStringLiteral("2001")));
        // The view builds its strip some time after the data has arrived, so being loaded does not
        // yet mean that it exists.
        QTRY_VERIFY(view(QStringLiteral("2001"))->findChild<EpisodeStrip *>());
        auto *strip = view(QStringLiteral("2001"))->findChild<EpisodeStrip *>();
        QVERIFY(strip->isVisible());
        QCOMPARE(strip->pageCount(), 3);
        // At its end the strip cannot scroll any further to the left, which leaves the whole drag
        // for the pager.
        strip->setOffset(strip->maxOffset());
        QWidget *card = strip->findChildren<EpisodeCard *>().last();
        const QPoint start = card->rect().center();
        // The start is kept in screen coordinates because the card itself moves during the drag; a
        // point fixed to the card would move along with it.
        const QPoint startGlobal = card->mapToGlobal(start);
        QTest::mousePress(card, Qt::LeftButton, {}, start);
        // The pointer moves over the screen while the card moves with the pages under it.
        for (int dx = 20; dx <= 260; dx += 20) {
            // Mouse events take widget coordinates, so the screen point is mapped back through the
            // card's present position at each step.
            QTest::mouseMove(card, card->mapFromGlobal(startGlobal - QPoint(dx, 0)));
            QTest::qWait(5);
        }
        // The strip was at its end: the drag moved the pager instead, by what the strip could not take.
        QVERIFY(m_page->pager()->position() > 1.4);
        // The drag covers 260 pixels in a window 420 wide, about 0.62 of a page. Starting from
        // page 1 the pager should stand near 1.62, between the two bounds.
        QVERIFY(m_page->pager()->position() < 1.8);
        QTest::mouseRelease(card, Qt::LeftButton, {}, card->mapFromGlobal(startGlobal - QPoint(260, 0)));
        // A quick release completes the change to the next category.
        QTRY_VERIFY(!m_page->pager()->isAnimating());
        QCOMPARE(m_page->pager()->currentPage(), 2);
        // The selection has to follow a swipe just as it follows a tap on the bar.
        QCOMPARE(m_page->controller()->selectedTab(), 2);
    }

    void minorModeLeavesOutExplicitItems()
    {
        // Switched on before the page opens, so the rows are filtered from the first build.
        QVERIFY(switchMinorMode(true));
        open();
        QVERIFY(loaded(QStringLiteral("2001")));
        auto *c = m_page->controller();
        int explicitItems = 0;
        // The controller's list still holds the explicit items; they are left out only when the
        // view makes its rows, so the number to expect can be counted here.
        for (const auto &item : c->sectionFor(QStringLiteral("2001")).items())
            explicitItems += item.isExplicit();
        // Without an explicit item in the chart the comparison below would prove nothing.
        QVERIFY(explicitItems > 0);
        QTRY_VERIFY(!view(QStringLiteral("2001"))->findChildren<DiscoverShowRow *>().isEmpty());
        QCOMPARE(view(QStringLiteral("2001"))->findChildren<DiscoverShowRow *>().size(),
                 c->sectionFor(QStringLiteral("2001")).items().size() - explicitItems);
    }

    void aFailedChartShowsRetryOnlyWithNothingToShow()
    {
        // Set before open(), so that the page's first chart request meets it. The retry below is
        // then answered normally.
        m_server.addFault(
            {{"path", "/api/v1/podcast/charts"}, {"status", 500}, {"code", 500}, {"message", "x"}});
        open();
        QTRY_VERIFY(
            view(QStringLiteral("2001"))->findChild<AppErrorState *>(QStringLiteral("discover-chart-error")));
        auto *error =
            view(QStringLiteral("2001"))->findChild<AppErrorState *>(QStringLiteral("discover-chart-error"));
        QTest::mouseClick(error->retryButton(), Qt::LeftButton);
        QTRY_VERIFY(!view(QStringLiteral("2001"))->findChildren<DiscoverShowRow *>().isEmpty());
        // A failed refresh keeps the chart on screen.
        m_server.addFault(
            {{"path", "/api/v1/podcast/charts"}, {"status", 500}, {"code", 500}, {"message", "x"}});
        // The future completes although the refresh fails, so the failure is checked on the
        // section. The error is set, but the rows stay and no error state takes their place.
        QVERIFY(waitReady(view(QStringLiteral("2001"))->refresh()));
        QVERIFY(m_page->controller()->sectionFor(QStringLiteral("2001")).error());
        QTRY_VERIFY(!view(QStringLiteral("2001"))->findChildren<DiscoverShowRow *>().isEmpty());
        QVERIFY(!view(QStringLiteral("2001"))
                     ->findChild<AppErrorState *>(QStringLiteral("discover-chart-error")));
    }

    // The tab is the category's place in the new list plus one, because the library holds tab 0.
    // In the second row 2002 is at index 2 and gets tab 3. In the third row 2003 is no longer in
    // the list, so the result is tab 1. A null previous id stands for the library.
    void theTabAfterAnEdit_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<int>("tab");
        QTest::newRow("library stays library") << QString() << QStringList{"2001", "2002"} << 0;
        QTest::newRow("moved keeps its category") << "2002" << QStringList{"2001", "2003", "2002"} << 3;
        QTest::newRow("hidden returns to the first") << "2003" << QStringList{"2001", "2002"} << 1;
    }
    void theTabAfterAnEdit()
    {
        QFETCH(QString, previous);
        QFETCH(QStringList, visible);
        QList<PodcastCategory> list;
        for (const QString &id : visible)
            list << category(id);
        // The calculation is static and works on the list it is given, so it needs neither page
        // nor server. The null string from the data row becomes an empty optional.
        QTEST(DiscoverPage::resolveTabAfterEdit(
                  previous.isNull() ? std::nullopt : std::optional<QString>(previous), list),
              "tab");
    }
};

// A full application object is needed for the widgets and their mouse events.
QTEST_MAIN(TestDiscoverPage)
#include "tst_discover_page.moc"
