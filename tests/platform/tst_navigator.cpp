/*
 * Drives navigators through pushes, pops, replacements and guarded pops, and compares their
 * stacks, results, observer events and page visibility. Routes come from one shared factory that
 * names each page after its route and refuses a single known name. Navigators carry an id, and the
 * top route of the one with id 0 limits what the others may push. Animations are switched off
 * before the first case, and most cases read the new state right after the call.
 */
#include "platform/navigator.h"
#include "platform/registry.h"

#include <QtTest>

namespace {
// Turns each observer call into one line of text, so that a case can compare kind, routes and
// order in a single list.
struct Recorder : qk::NavigatorObserver
{
    QStringList events;
    // A null route is written as "-", as when the first page is pushed with nothing below it.
    static QString n(qk::Route *r) { return r ? r->name() : QStringLiteral("-"); }
    void didPush(qk::Route *r, qk::Route *p) override { events << "push " + n(r) + " over " + n(p); }
    void didPop(qk::Route *r, qk::Route *p) override { events << "pop " + n(r) + " to " + n(p); }
    // The new route comes first in the arguments but last in the text, which reads "replace /a by
    // /b".
    void didReplace(qk::Route *r, qk::Route *o) override { events << "replace " + n(o) + " by " + n(r); }
    void didRemove(qk::Route *r, qk::Route *p) override { events << "remove " + n(r) + " above " + n(p); }
};

// Counts its live instances in an integer owned by the case, which shows when the registry
// destroys one. That integer must outlive the object.
struct ScopedThing
{
    explicit ScopedThing(int *alive)
        : alive(alive)
    {
        ++*alive;
    }
    ~ScopedThing() { --*alive; }
    int *alive;
};

// Returning null for "/unknown" makes the push fail. The flag applies to every route except "/",
// which is opaque in any case, so factory(false) gives translucent pages above a solid bottom one.
qk::Navigator::RouteFactory factory(bool opaque = true)
{
    return [opaque](const qk::RouteSettings &s) -> std::unique_ptr<qk::Route> {
        if (s.name == "/unknown")
            return nullptr;
        return std::make_unique<qk::Route>(
            s,
            [](qk::Route &r) {
                auto *page = new QWidget;
                page->setObjectName(r.name());
                return page;
            },
            qk::RouteTransition::None, opaque || s.name == "/");
    };
}
} // namespace

class TestNavigator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The setting is static and holds for every navigator in the process, so it is made once
    // before the cases.
    void initTestCase() { qk::Navigator::setAnimationsEnabled(false); }

    void pushPopAndResults()
    {
        qk::Navigator nav(0, factory());
        Recorder rec;
        nav.addObserver(&rec);
        nav.pushNamed("/");
        auto result = nav.pushNamed("/a", 5);
        QVERIFY(result);
        QCOMPARE(nav.top()->arguments().toInt(), 5);
        QVERIFY(!nav.pushNamed("/a")); // the topmost top-level route's name is skipped
        QVERIFY(!nav.pushNamed("/unknown"));
        QVERIFY(nav.pop(QStringLiteral("done")));
        QVERIFY(result->isReady());
        QCOMPARE(result->result().toString(), QStringLiteral("done"));
        // Just three events: the two refused pushes must not reach the observer.
        QCOMPARE(rec.events, (QStringList{"push / over -", "push /a over /", "pop /a to /"}));
        QCOMPARE(qk::Navigator::byId(0), &nav);
    }

    void nestedNavigatorsSkipTheTopLevelTopName()
    {
        qk::Navigator root(0, factory());
        root.pushNamed("/home");
        qk::Navigator tab(1, factory());
        tab.pushNamed("/");
        // The tab's own stack holds only "/", but the name matches the top route of the navigator
        // with id 0, so the push is refused there as well.
        QVERIFY(!tab.pushNamed("/home"));
        QVERIFY(tab.pushNamed("/show"));
        QCOMPARE(tab.routeNames(), (QStringList{"/", "/show"}));
    }

    void guardsCanRefuseAPolitePop()
    {
        qk::Navigator nav(5, factory());
        nav.pushNamed("/");
        nav.pushNamed("/editor");
        bool allow = false;
        // The guard reads the flag by reference each time it is asked, so flipping it below
        // changes the next answer. Its future is already settled, which lets maybePop finish
        // within the call.
        nav.top()->addPopGuard([&] { return qk::Future<bool>::ready(allow); });
        auto refused = nav.maybePop();
        QVERIFY(refused.isReady() && !refused.result());
        QCOMPARE(nav.depth(), 2);
        allow = true;
        auto accepted = nav.maybePop();
        QVERIFY(accepted.isReady() && accepted.result());
        QCOMPARE(nav.depth(), 1);
        // With one route left the polite pop answers false and keeps it, so the stack can't be
        // emptied this way.
        auto atRoot = nav.maybePop();
        QVERIFY(!atRoot.result());
    }

    // The guard's answer comes later; meanwhile the stack changes under it.
    void aWaitingGuardPopsOnlyTheRouteItAskedFor_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("popped");
        QTest::newRow("nothing") << "" << QStringList{"/"} << true;
        QTest::newRow("popped and a new route pushed") << "repush" << QStringList{"/", "/other"} << false;
        QTest::newRow("only route left") << "remove below" << QStringList{"/editor"} << false;
    }
    void aWaitingGuardPopsOnlyTheRouteItAskedFor()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, after);
        QFETCH(bool, popped);
        qk::Navigator nav(7, factory());
        nav.pushNamed("/");
        nav.pushNamed("/editor");
        int asked = 0;
        qk::Promise<bool> answer;
        auto guard = [&] {
            ++asked;
            return answer.future();
        };
        nav.top()->addPopGuard(guard);
        auto first = nav.maybePop();
        // The second request joins the open question instead of asking again, and both futures
        // later get the same outcome.
        auto second = nav.maybePop(); // a second back press while the question is open
        QCOMPARE(asked, 1);
        if (meanwhile == u"repush") {
            nav.pop();
            nav.pushNamed("/other");
            // The new top route gets the same guard, so asking it by mistake would raise the count
            // to two, and popping it would change the expected stack.
            nav.top()->addPopGuard(guard);
        } else if (meanwhile == u"remove below") {
            // Leaves "/editor" as the only route. The guard then agrees, but the pop is still
            // refused because nothing would remain.
            nav.removeRoute(nav.routeAt(0));
        }
        answer.setValue(true);
        QTRY_VERIFY(first.isReady() && second.isReady());
        QCOMPARE(first.result(), popped);
        QCOMPARE(second.result(), popped);
        QCOMPARE(nav.routeNames(), after);
        QCOMPARE(asked, 1);
    }

    void replaceAndReplaceAll()
    {
        qk::Navigator nav(6, factory());
        Recorder rec;
        nav.pushNamed("/");
        nav.pushNamed("/a");
        // Added after the first two pushes, so the recorded events begin with the replacement.
        nav.addObserver(&rec);
        // Taken while "/a" is still on the stack. Replacing a route has to settle its result, or
        // whoever waits for it would wait forever.
        auto old = nav.top()->result();
        nav.replaceNamed("/b");
        QVERIFY(old.isReady());
        QCOMPARE(nav.routeNames(), (QStringList{"/", "/b"}));
        nav.replaceAllNamed("/home");
        QCOMPARE(nav.routeNames(), (QStringList{"/home"}));
        // Replacing all removes the lower routes first and then swaps the top one, so "/" goes
        // before "/b" gives way to "/home".
        QCOMPARE(rec.events, (QStringList{"replace /a by /b", "remove / above -", "replace /b by /home"}));
    }

    void routeScopedRegistrationsGoWithTheirRoute()
    {
        qk::Navigator nav(7, factory());
        nav.pushNamed("/");
        int alive = 0;
        nav.pushNamed("/page");
        // Passing the route's scope ties the object's life to that route, so the pop below must
        // destroy it and clear its registration.
        qk::Registry::instance().put<ScopedThing>(std::make_unique<ScopedThing>(&alive), {},
                                                  nav.top()->scope());
        QCOMPARE(alive, 1);
        // QPointer turns null once the widget is destroyed, so the check after the pop shows that
        // the page is deleted at once and not on a later event loop turn.
        QPointer<QWidget> page = nav.top()->page();
        nav.pop();
        QCOMPARE(alive, 0);
        QVERIFY(!qk::Registry::instance().isRegistered<ScopedThing>());
        QVERIFY(page.isNull());
    }

    void translucentRoutesKeepThePageBelowVisible()
    {
        qk::Navigator nav(8, factory(false));
        nav.resize(400, 300);
        nav.show();
        nav.pushNamed("/");
        nav.pushNamed("/framed");
        QVERIFY(nav.routeAt(0)->page()->isVisible());
        QVERIFY(nav.routeAt(1)->page()->isVisible());
        // A translucent route still covers the navigator's whole area; only the page below stays
        // shown.
        QCOMPARE(nav.routeAt(1)->page()->geometry(), QRect(0, 0, 400, 300));
        // The counterpart: an opaque page hides the one below, and popping it must show that page
        // again.
        qk::Navigator opaque(9, factory(true));
        opaque.show();
        opaque.pushNamed("/");
        opaque.pushNamed("/page");
        QVERIFY(!opaque.routeAt(0)->page()->isVisible());
        opaque.pop();
        QVERIFY(opaque.routeAt(0)->page()->isVisible());
    }
};

// Widgets need a full QApplication, which the guiless variant of this macro does not create.
QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
