/*
 * Pins down when an observable value tells its listeners about an assignment, and which of them
 * still hear it. A slot builds its own qk::Rx, attaches callbacks through listen or qk::ever under
 * a QObject owner, calls set, and compares what the callbacks recorded. No slot runs an event
 * loop, so the comparisons hold only if the callbacks have run by the time the outermost set
 * returns.
 */
#include "platform/observable.h"

#include <QtTest>

#include <memory>

struct Session
{
    QString userId;
};

class TestObservable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void notifiesOnChangeAndFirstAssignment()
    {
        qk::Rx<int> rx(0);
        QObject owner;
        QList<int> seen;
        rx.listen(&owner, [&](const int &v) { seen << v; });
        rx.set(0); // first assignment notifies even when equal
        rx.set(0);
        rx.set(1);
        rx.set(1);
        rx.set(2);
        // Five assignments leave three entries: the second 0 and the second 1 equal the held value
        // and are dropped.
        QCOMPARE(seen, (QList<int>{0, 1, 2}));
    }

    void sharedPointersCompareByIdentity()
    {
        qk::Rx<std::shared_ptr<const Session>> session;
        QObject owner;
        int calls = 0;
        qk::ever(session, &owner, [&] { ++calls; });
        auto a = std::make_shared<const Session>(Session{"u1"});
        session.set(a);
        session.set(a);
        session.set(std::make_shared<const Session>(Session{"u1"})); // equal contents, new object
        session.set(nullptr);
        // Four assignments, three calls: the repeated a is dropped, while a new address and the
        // change to null both count as changes.
        QCOMPARE(calls, 3);
    }

    void workersRunInStartOrderOnlyForLaterValues()
    {
        qk::Rx<QString> rx(QStringLiteral("held"));
        rx.set(QStringLiteral("held")); // the held value, before any worker exists
        QObject owner;
        QStringList log;
        qk::ever(rx, &owner, [&](const QString &v) { log << "W1:" + v; });
        qk::ever(rx, &owner, [&](const QString &v) { log << "W2:" + v; });
        // Starting a worker does not replay the held value.
        QVERIFY(log.isEmpty());
        rx.set(QStringLiteral("next"));
        QCOMPARE(log, (QStringList{"W1:next", "W2:next"}));
    }

    void cancelAndOwnerDeathDetach()
    {
        qk::Rx<int> rx(0);
        int a = 0, b = 0;
        auto owner = std::make_unique<QObject>();
        QObject other;
        qk::ever(rx, owner.get(), [&] { ++a; });
        auto worker = qk::ever(rx, &other, [&] { ++b; });
        rx.set(1);
        owner.reset();
        worker.cancel();
        QVERIFY(!worker.isActive());
        // A callback still attached here would bring its counter to 2.
        rx.set(2);
        QCOMPARE(a, 1);
        QCOMPARE(b, 1);
    }

    void aListenerThatAssignsAgainLeavesEveryoneTheirOwnValue()
    {
        qk::Rx<QString> rx;
        QObject owner;
        QStringList first, second;
        rx.listen(&owner, [&](const QString &v) {
            first << v;
            if (v == u"one")
                rx.set(QStringLiteral("two"));
            first << v; // still its own notification's value
        });
        rx.listen(&owner, [&](const QString &v) { second << v; });
        rx.set(QStringLiteral("one"));
        // Delivered inside the nested set, this would read one, two, two, one, and the second
        // listener would see two before one.
        QCOMPARE(first, (QStringList{"one", "one", "two", "two"}));
        QCOMPARE(second, (QStringList{"one", "two"}));
        QCOMPARE(rx(), QStringLiteral("two"));
    }

    void typesWithoutEqualityAlwaysNotify()
    {
        // Without operator== there is nothing to compare with, so an identical value notifies too.
        struct Opaque
        {
            int v;
        };
        qk::Rx<Opaque> rx(Opaque{1});
        QObject owner;
        int calls = 0;
        rx.listen(&owner, [&] { ++calls; });
        rx.set(Opaque{1});
        rx.set(Opaque{1});
        QCOMPARE(calls, 2);
    }
};

QTEST_GUILESS_MAIN(TestObservable)
#include "tst_observable.moc"
