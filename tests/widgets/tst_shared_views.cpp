// The shared views: their rules, their callbacks, and an offscreen render of each in both themes
// and both layouts (QUOKKA_VIEW_PNG_DIR keeps the renders for a look by eye).
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "support/view_renders.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

class TestSharedViews : public QObject
{
    Q_OBJECT
private:
    void applyTheme(bool dark) { ViewRenders::applyCoralTheme(dark); }

private slots:
    void initTestCase()
    {
        // Fixes the language to English, whatever the machine uses, because errorStateRetries
        // compares the button with the word "Retry".
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void segmentWidth_data()
    {
        QTest::addColumn<double>("widest");
        QTest::addColumn<double>("available");
        QTest::addColumn<bool>("expand");
        QTest::addColumn<double>("width");
        // All rows use three segments. The natural width is the widest label plus 28, rounded up:
        // 40.2 + 28 = 68.2 gives 69, well under the 200 available to each.
        QTest::newRow("natural in wide space") << 40.2 << 600.0 << false << 69.0;
        // The natural width of 68 does not fit three times into 120, so each segment gets a third,
        // 40.
        QTest::newRow("shares narrow space") << 40.0 << 120.0 << false << 40.0;
        // Expanding divides the space evenly even when the labels need less: 600 / 3 = 200.
        QTest::newRow("expand fills") << 40.0 << 600.0 << true << 200.0;
        // Without a bound there is nothing to fill, so expand has no effect and the natural width
        // of 68 remains.
        QTest::newRow("unbounded") << 40.0 << -1.0 << true << 68.0;
    }
    void segmentWidth()
    {
        QFETCH(double, widest);
        QFETCH(double, available);
        QFETCH(bool, expand);
        QFETCH(double, width);
        // The data table writes -1 for "no bound", which the function itself takes as an empty
        // optional.
        const auto avail = available < 0 ? std::nullopt : std::optional<double>(available);
        QCOMPARE(segmentWidthFor(widest, avail, 3, expand), width);
    }

    void segmentedControlTaps()
    {
        QList<int> changes;
        AppSegmentedControl<int> control({{1, QStringLiteral("One"), {}}, {2, QStringLiteral("Two"), {}}}, 7,
                                         [&changes](int v) { changes << v; });
        control.resize(control.sizeHint());
        control.show();
        QCOMPARE(control.selectedIndex(), -1); // no segment matches: no thumb
        // Selects by value, which here is the segment at index 0. The empty list checked below
        // also shows that setting the selection from code does not call the callback.
        control.setSelected(1);
        QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(0).center().toPoint());
        QVERIFY(changes.isEmpty()); // the selected one does nothing
        QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(1).center().toPoint());
        // The callback gets the segment's value, 2, and not its index, 1. The list also holds
        // nothing from the earlier click.
        QCOMPARE(changes, QList<int>{2});
    }

    // Without a page position the selected tab, index 1, has emphasis 1 and the others 0. With
    // one, the emphasis falls by the distance between page and index: at 1.5 the tabs 1 and 2 both
    // get 1 - 0.5 = 0.5, and at 0 tab 2 would fall below zero and is held at 0.
    void pagedEmphasis_data()
    {
        QTest::addColumn<double>("page");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("emphasis");
        QTest::newRow("no page view, selected") << -1.0 << 1 << 1.0;
        QTest::newRow("no page view, other") << -1.0 << 2 << 0.0;
        QTest::newRow("halfway, left tab") << 1.5 << 1 << 0.5;
        QTest::newRow("halfway, right tab") << 1.5 << 2 << 0.5;
        QTest::newRow("far away") << 0.0 << 2 << 0.0;
    }
    void pagedEmphasis()
    {
        QFETCH(double, page);
        QFETCH(int, index);
        QFETCH(double, emphasis);
        QCOMPARE(pagedTabEmphasis(page < 0 ? std::nullopt : std::optional<double>(page), index, 1), emphasis);
    }

    // The shading is weakest, 0.15, for a flat device and reaches 1 at 90 degrees. A sharper fold
    // stays at 1, and an unknown angle counts as flat.
    void creaseDepth_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<double>("depth");
        QTest::newRow("no angle") << -1.0 << 0.15;
        QTest::newRow("flat") << 180.0 << 0.15;
        QTest::newRow("90") << 90.0 << 1.0;
        QTest::newRow("0 clamped") << 0.0 << 1.0;
    }
    void creaseDepth()
    {
        QFETCH(double, angle);
        QFETCH(double, depth);
        QCOMPARE(CreaseGutter::depthFor(angle < 0 ? std::nullopt : std::optional<double>(angle)), depth);
    }

    void errorStateRetries()
    {
        int retries = 0;
        // The message holds tags on purpose: the label must be set to plain text, so that an error
        // text from elsewhere shows as written and is not read as markup.
        AppErrorState state(QStringLiteral("<b>Failed</b>"), [&retries] { ++retries; });
        QCOMPARE(state.findChild<QLabel *>(QStringLiteral("state-message"))->textFormat(), Qt::PlainText);
        QCOMPARE(state.retryButton()->text(), QStringLiteral("Retry"));
        QTest::mouseClick(state.retryButton(), Qt::LeftButton);
        QTest::mouseClick(state.retryButton(), Qt::LeftButton);
        // The button has to stay usable after the first press, since a retry can fail as well.
        QCOMPARE(retries, 2);
    }

    void emptyStateAction()
    {
        auto *action = new QPushButton(QStringLiteral("Browse"));
        AppEmptyState state(QStringLiteral("Nothing here"), Glyphs::icon(AppIcons::Glyph::tray), action);
        // The button was made without a parent. The view takes it as its child, so it is deleted
        // together with the view.
        QCOMPARE(action->parentWidget(), &state);
        QCOMPARE(state.message(), QStringLiteral("Nothing here"));
    }

    void loadingDialogShowsOnce()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        const auto first = LoadingDialog::show(&window, QStringLiteral("Verifying…"));
        const auto second = LoadingDialog::show(&window, QStringLiteral("ignored"));
        // A second request while one is showing adds no route and its future is finished at once,
        // so its caller does not wait on a dialog it did not open. The first future stays pending
        // until the dialog closes.
        QVERIFY(second.isReady());
        QVERIFY(!first.isReady());
        QCOMPARE(OverlayRoute::routesOn(&window).size(), 1);
        LoadingDialog::hide(&window);
        // Checked straight after hide, without a retry: the future and the showing flag must not
        // wait for a closing animation.
        QVERIFY(first.isReady());
        QVERIFY(!LoadingDialog::isShowing());
        LoadingDialog::hide(&window); // nothing showing: nothing happens

        // A tap outside the card closes it and clears the flag; hide afterwards does nothing.
        const auto third = LoadingDialog::show(&window, QStringLiteral("again"));
        // The point lies in the corner of the 800 by 600 window, well away from the card.
        QTest::mouseClick(OverlayRoute::routesOn(&window).first(), Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(third.isReady());
        QVERIFY(!LoadingDialog::isShowing());
    }

    void splitHandleReportsMoves()
    {
        QList<double> moves;
        int ends = 0;
        SplitDragHandle handle([&moves](double dx) { moves << dx; }, [&ends] { ++ends; });
        handle.resize(14, 200);
        handle.show();
        QTest::mousePress(&handle, Qt::LeftButton, {}, QPoint(7, 100));
        QTest::mouseMove(&handle, QPoint(12, 100));
        QTest::mouseRelease(&handle, Qt::LeftButton, {}, QPoint(10, 100));
        // Each report is the step since the previous position, not the distance from the press: 7
        // to 12 gives 5, and the release at 10 gives -2. The release thus reports its own last
        // step, and the sum, 3, is the whole way from 7 to 10.
        QCOMPARE(moves, (QList<double>{5, -2}));
        QCOMPARE(ends, 1);
    }

    void pageBackBarKeepsCentre()
    {
        PageBackBar bar(nullptr, QStringLiteral("A title"), false);
        bar.resize(400, 52);
        bar.show();
        int backs = 0;
        connect(&bar, &PageBackBar::backRequested, this, [&backs] { ++backs; });
        // With no trailing widget, the placeholder balances the back button on the other side.
        // Without it the title would be centred in the space that is left and sit off the middle
        // of the bar.
        QVERIFY(bar.findChild<QWidget *>(QStringLiteral("page-back-bar-placeholder")));
        QCOMPARE(bar.titleLabel()->geometry().center().x(), bar.rect().center().x());
        QTest::mouseClick(bar.backButton(), Qt::LeftButton);
        QCOMPARE(backs, 1);
    }

    void rendersEachView_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wide");
        QTest::newRow("light compact") << false << false;
        QTest::newRow("light wide") << false << true;
        QTest::newRow("dark compact") << true << false;
        QTest::newRow("dark wide") << true << true;
    }
    void rendersEachView()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        // Has to come first: the page background, the ViewTheme copy and the widgets below are all
        // set up from the theme in force when they are made.
        applyTheme(dark);
        QWidget window;
        window.setObjectName(QStringLiteral("window"));
        window.resize(wide ? 1280 : 800, 720);
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, PodcastTokens::of().pageBackground);
        window.setPalette(pal);
        // The snackbar and the loading dialog below are opened with null instead of a widget, so
        // they depend on this window being registered as the main one.
        OverlayHost::setMainWindow(&window);
        auto *col = new QVBoxLayout(&window);
        auto *title = new QLabel(QStringLiteral("A very long page title that should be elided nicely"));
        // Kept in a variable because the popover and the confirm dialog are opened from it later.
        auto *trailing =
            new CircleNavButton(Glyphs::icon(AppIcons::Glyph::search), {}, QStringLiteral("Search"));
        col->addWidget(new PageBackBar(trailing, title->text(), true));
        auto *controls = new QHBoxLayout();
        controls->addWidget(new AppSegmentedControl<int>({{0, QStringLiteral("Words"), {}},
                                                          {1, QStringLiteral("Notes"), {}},
                                                          {2, QStringLiteral("Reviews"), {}}},
                                                         1, {}));
        auto *glassLabel = new QLabel(QStringLiteral("  Glass surface  "));
        auto *glass = new GlassSurface(glassLabel, 28);
        glass->setFixedSize(220, 56);
        controls->addWidget(glass);
        const ViewTheme t = ViewTheme::current();
        QFont sel = window.font();
        sel.setPixelSize(16);
        sel.setWeight(QFont::Bold);
        QFont unsel = sel;
        unsel.setWeight(QFont::Normal);
        unsel.setPixelSize(14);
        // One label at 1 and the next at 0.3 put a fully selected tab and one partway through a
        // swipe into the same picture.
        controls->addWidget(new PagedTabLabel(QStringLiteral("Shows"), 1, {sel, t.tokens.textPrimary},
                                              {unsel, t.tokens.textSecondary}, t.tokens.accent, 3, 4));
        controls->addWidget(new PagedTabLabel(QStringLiteral("Episodes"), 0.3, {sel, t.tokens.textPrimary},
                                              {unsel, t.tokens.textSecondary}, t.tokens.accent, 3, 4));
        controls->addWidget(new HoverHighlight(new QLabel(QStringLiteral("Hover row")), 12));
        controls->addStretch();
        col->addLayout(controls);
        auto *states = new QHBoxLayout();
        states->addWidget(new AppLoadingState());
        states->addWidget(new AppEmptyState(QStringLiteral("No downloads yet"),
                                            Glyphs::icon(AppIcons::Glyph::tray),
                                            new QPushButton(QStringLiteral("Browse"))));
        states->addWidget(new SplitDragHandle({}, {}));
        states->addWidget(new AppErrorState(QStringLiteral("Could not load this show."), [] {}));
        states->addWidget(new CreaseGutter(Qt::Vertical));
        // The stretch gives the state views all the height that the bar and the controls leave
        // over.
        col->addLayout(states, 1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const auto toast = showAppSnackbar(
            nullptr, QStringLiteral("Added to your vocabulary"),
            SnackbarOptions{QStringLiteral("Saved"), 3000, QMarginsF(16, 16, 16, 16), false, {}});
        showAdaptivePopover(
            trailing,
            [](OverlayRoute &) {
                auto *l = new QLabel(QStringLiteral("Popover content\nsecond line"));
                l->setMargin(16);
                return l;
            },
            300);
        // Let the entry transitions finish (real animation events, no fixed wait).
        const auto settled = [&window] {
            // A route that still has a graphics effect counts as being in transition. With no
            // routes at all the answer is true, so this shows that nothing is moving, not that
            // something has opened.
            for (auto *r : OverlayRoute::routesOn(&window))
                if (r->graphicsEffect())
                    return false;
            return true;
        };
        QTRY_VERIFY(settled());
        // The snackbar's own movement is waited for separately, since settled() looks only at
        // routes. It is at rest once its top is at 4.
        QTRY_COMPARE(toast->view()->y(), 4);
        const QImage shot = window.grab().toImage();
        QVERIFY(!shot.isNull());
        // The grab is in device pixels while the window size is logical: 1280 by 720 at ratio 2
        // gives 2560 by 1440.
        QCOMPARE(shot.size(), window.size() * window.devicePixelRatio());
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(QStringLiteral("%1/shared-%2-%3.png")
                          .arg(dir, dark ? "dark" : "light", wide ? "wide" : "compact"));
        }

        // The dialogs on their own.
        for (auto *r : OverlayRoute::routesOn(&window))
            r->dismiss();
        // The popover has been dismissed by now, so the second picture shows the confirm dialog
        // and the loading dialog stacked over the page.
        showConfirmDialog(trailing, QStringLiteral("Delete"),
                          QStringLiteral("Delete this note? This cannot be undone."),
                          ConfirmDialogOptions{QStringLiteral("Delete note"), std::nullopt, true});
        LoadingDialog::show(nullptr, QStringLiteral("Verifying…"));
        // Waits for the new routes to finish their entry; a grab before that would show them half
        // faded.
        QTRY_VERIFY(settled());
        const QImage dialogs = window.grab().toImage();
        QVERIFY(!dialogs.isNull());
        if (!dir.isEmpty())
            dialogs.save(QStringLiteral("%1/dialogs-%2-%3.png")
                             .arg(dir, dark ? "dark" : "light", wide ? "wide" : "compact"));
        // Called with null as well, so it must come while the window is still registered. It
        // clears the showing flag, without which the next data row's loading dialog would be
        // ignored.
        LoadingDialog::hide(nullptr);
        // The window is a local of this test, so its registration has to end before it is
        // destroyed, or the host would keep a pointer to a dead window.
        OverlayHost::setMainWindow(nullptr);
    }
};

QTEST_MAIN(TestSharedViews)
#include "tst_shared_views.moc"
