/*
 * Checks the scroll, layout and routing rules of the app shell through plain values, without
 * showing a window. Two tests feed offsets to a tab bar controller and read back whether it ended
 * up collapsed. Two more cover the left pane's width, first as a calculation from the chosen and
 * window widths, then as a value kept in a key-value store. The last drives a real navigator and
 * reads the route name its observer publishes.
 */
#include "app/routes/root_route_observer.h"
#include "features/main/tab_bar_visibility_controller.h"
#include "features/main/wide_left_pane.h"

#include <QTemporaryDir>
#include <QtTest>

class TestShellRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tabBarCollapsesOnScrollDown_data()
    {
        // Each list is one scroll, in order. Collapsing needs both a position past 50 and a step
        // down of more than 6: 45 to 57 is a step of 12, 45 to 51 only 6.
        QTest::addColumn<QList<double>>("offsets");
        QTest::addColumn<bool>("collapsed");
        QTest::newRow("small steps near the top") << QList<double>{4, 8} << false;
        QTest::newRow("past 50 by more than 6") << QList<double>{45, 57} << true;
        QTest::newRow("past 50 by 6 exactly") << QList<double>{45, 51} << false;
        QTest::newRow("back up by 7 expands") << QList<double>{100, 300, 293} << false;
        QTest::newRow("back up by 4 keeps it") << QList<double>{100, 300, 296} << true;
    }
    void tabBarCollapsesOnScrollDown()
    {
        QFETCH(QList<double>, offsets);
        QFETCH(bool, collapsed);
        TabBarVisibilityController c;
        // Each offset is judged against earlier ones, so the order matters; only the state after
        // the last is compared.
        for (double o : offsets)
            c.onVerticalOffset(o);
        QCOMPARE(c.collapsed.value(), collapsed);
    }

    void horizontalScrollsAndResets()
    {
        TabBarVisibilityController c;
        c.handleScroll(nullptr, Qt::Horizontal, 500);
        QVERIFY(!c.collapsed.value());
        QCOMPARE(c.lastOffset(), 0.0);
        c.handleScroll(nullptr, Qt::Vertical, 100);
        QVERIFY(c.collapsed.value());
        c.reset();
        QVERIFY(!c.collapsed.value());
        QCOMPARE(c.lastOffset(), 0.0);
        // After the reset this is a move from 0 to 200, which collapses the bar again and gives
        // scrollToTop something to undo.
        c.onVerticalOffset(200);
        c.scrollToTop(); // the last scrolled view is gone: it only expands
        QVERIFY(!c.collapsed.value());
    }

    void leftPaneWidths_data()
    {
        QTest::addColumn<double>("chosen");
        QTest::addColumn<double>("window");
        QTest::addColumn<double>("shown");
        // The rows fit a pane that leaves 560 for the rest of the window: 1024 - 560 = 464.
        QTest::newRow("1024 wide with 500") << 500.0 << 1024.0 << 464.0;
        QTest::newRow("1600 wide with 500") << 500.0 << 1600.0 << 500.0;
        QTest::newRow("1280 dragged to 600") << 600.0 << 1280.0 << 560.0;
        QTest::newRow("dragged to 250") << 250.0 << 1280.0 << 320.0;
        // Here 700 - 560 would leave 140, but the minimum of 320 wins.
        QTest::newRow("narrow window") << 400.0 << 700.0 << 320.0;
    }
    void leftPaneWidths()
    {
        QFETCH(double, chosen);
        QFETCH(double, window);
        QFETCH(double, shown);
        QCOMPARE(WideLeftPane::effective(chosen, window), shown);
    }

    void leftPaneStorage()
    {
        QTemporaryDir dir;
        qk::KeyValueStore store(dir.filePath("s.json"));
        QCOMPARE(WideLeftPane::read(&store), 400.0);
        store.setString(WideLeftPane::kKey, "600");
        // A number stored as text is parsed, then limited to 560; text that is no number gives the
        // default of 400.
        QCOMPARE(WideLeftPane::read(&store), 560.0);
        store.setString(WideLeftPane::kKey, "wide");
        QCOMPARE(WideLeftPane::read(&store), 400.0);
        store.setInt(WideLeftPane::kKey, 333);
        QCOMPARE(WideLeftPane::read(&store), 333.0);
        WideLeftPane::write(&store, 1000);
        // The limit applies on writing too, so the store itself holds 560 rather than 1000.
        QCOMPARE(store.getDouble(WideLeftPane::kKey), std::optional<double>(560.0));
        QCOMPARE(WideLeftPane::read(nullptr), 400.0);
    }

    void rootRouteObserverFollowsTheTop()
    {
        qk::Navigator::setAnimationsEnabled(false);
        qk::Navigator nav(0, [](const qk::RouteSettings &s) {
            return std::make_unique<qk::Route>(s, [](qk::Route &) { return new QWidget; });
        });
        RootRouteObserver observer;
        nav.addObserver(&observer);
        auto &name = RootRouteObserver::currentRouteName();
        nav.pushNamed("/");
        QCOMPARE(name.value(), std::optional<QString>("/"));
        nav.replaceAllNamed("/home");
        QCOMPARE(name.value(), std::optional<QString>("/home"));
        nav.pushNamed("/login");
        nav.pushNamed("/feedback");
        // Index 1 is /login, between /home and /feedback, so the next pop uncovers /home.
        nav.removeRoute(nav.routeAt(1)); // not on top: unchanged
        QCOMPARE(name.value(), std::optional<QString>("/feedback"));
        nav.pop();
        QCOMPARE(name.value(), std::optional<QString>("/home"));
        nav.pop();
        // Popping the last route leaves no name at all, not an empty one.
        QCOMPARE(name.value(), std::nullopt);
    }
};

QTEST_MAIN(TestShellRules)
#include "tst_shell_rules.moc"
