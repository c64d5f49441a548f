/*
 * Checks the asynchronous building blocks through their visible results: shared futures, frame
 * scheduling, stale-result counters, a hand-driven clock and worker threads. Cases that settle
 * inside one call compare at once, while the scheduler and worker cases poll with the QTRY macros
 * because they need the event loop to turn. Callbacks and coroutines report by writing into locals
 * of the running case.
 */
#include "platform/clock.h"
#include "platform/future.h"
#include "platform/scheduler.h"
#include "platform/worker.h"

#include <QCoroTask>
#include <QThread>
#include <QtTest>

class TestAsync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void manyAwaitersShareOneResult()
    {
        qk::Promise<int> promise;
        auto future = promise.future();
        QList<int> seen;
        // The coroutine captures nothing and takes what it needs as parameters. Parameters are
        // copied into the coroutine frame, while captures would stay in the lambda object.
        auto waiter = [](qk::Future<int> f, QList<int> *out, int tag) -> QCoro::Task<> {
            const int v = co_await f;
            out->append(v * 10 + tag);
        };
        auto t1 = waiter(future, &seen, 1);
        auto t2 = waiter(future, &seen, 2);
        future.onFinished([&] { seen.append(-1); });
        QVERIFY(seen.isEmpty());
        // Both waiters and the callback run before setValue returns, in the order they were
        // registered: 4 * 10 + 1 = 41, then 42, then -1.
        promise.setValue(4);
        promise.setValue(5); // the first outcome stays
        QCOMPARE(seen, (QList<int>{41, 42, -1}));
        QCOMPARE(future.result(), 4);
        // A late awaiter gets the value at once.
        auto t3 = waiter(future, &seen, 3);
        QCOMPARE(seen.last(), 43);
    }

    void errorsReachEveryAwaiter()
    {
        qk::Promise<void> promise;
        int caught = 0;
        auto waiter = [](qk::Future<void> f, int *count) -> QCoro::Task<> {
            try {
                co_await f;
            } catch (const std::runtime_error &) {
                ++*count;
            }
        };
        // Each waiter asks the promise for its own future, so the futures must share one outcome
        // for both to catch the exception.
        auto a = waiter(promise.future(), &caught);
        auto b = waiter(promise.future(), &caught);
        promise.setException(std::make_exception_ptr(std::runtime_error("boom")));
        QCOMPARE(caught, 2);
        QVERIFY(promise.future().hasError());
    }

    void toFutureCarriesTaskOutcome()
    {
        auto task = []() -> QCoro::Task<QString> { co_return QStringLiteral("done"); };
        auto f = qk::toFuture(task());
        QVERIFY(f.isReady());
        QCOMPARE(f.result(), QStringLiteral("done"));
        auto failing = []() -> QCoro::Task<int> {
            throw std::runtime_error("bad");
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself and toFuture would get no task.
            co_return 0;
        };
        QVERIFY(qk::toFuture(failing()).hasError());
    }

    void microtasksRunBeforePostFrameCallbacks()
    {
        auto &s = qk::Scheduler::instance();
        QStringList order;
        // Registered first, yet expected second: waiting microtasks run ahead of the frame's
        // callbacks, and a microtask queued by such a callback still runs without a second frame
        // being counted.
        s.addPostFrameCallback([&] {
            order << "frame";
            s.scheduleMicrotask([&] { order << "micro from frame"; });
        });
        s.scheduleMicrotask([&] { order << "micro"; });
        const int frames = s.frameCount();
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(order, (QStringList{"micro", "frame", "micro from frame"}));
        QCOMPARE(s.frameCount(), frames + 1);
    }

    void generationDropsStaleResults()
    {
        qk::Generation g;
        const int first = g.next();
        const int second = g.next();
        QVERIFY(!g.isCurrent(first));
        QVERIFY(g.isCurrent(second));
    }

    void fakeClockFiresTimersInOrder()
    {
        qk::FakeClock clock(1000);
        QStringList fired;
        QObject context;
        clock.singleShot(50, &context, [&] { fired << "b"; });
        clock.singleShot(10, &context, [&] {
            fired << "a";
            clock.singleShot(5, &context, [&] { fired << "a2"; });
        });
        auto cancelled = clock.singleShot(20, &context, [&] { fired << "never"; });
        cancelled.cancel();
        {
            // The context dies before the timer is due at 30, so the advance to 40 must pass over
            // it.
            QObject gone;
            clock.singleShot(30, &gone, [&] { fired << "dead"; });
        }
        // Time goes from 1000 to 1040. "a" fires at 1010 and asks for "a2" 5 ms later, which still
        // falls inside this same advance; "b" is due at 1050 and has to wait.
        clock.advance(40);
        QCOMPARE(fired, (QStringList{"a", "a2"}));
        QCOMPARE(clock.nowMs(), 1040);
        clock.advance(10);
        QCOMPARE(fired, (QStringList{"a", "a2", "b"}));
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void workerRunsOffTheUiThreadAndReturnsHere()
    {
        QThread *ui = QThread::currentThread();
        QThread *ranOn = nullptr;
        auto f = qk::runInWorker([&ranOn] {
            ranOn = QThread::currentThread();
            return 6 * 7;
        });
        QThread *continuedOn = nullptr;
        f.onFinished([&] { continuedOn = QThread::currentThread(); });
        QTRY_VERIFY(f.isReady());
        QCOMPARE(f.result(), 42);
        QVERIFY(ranOn != ui);
        // The continuation was registered on this thread and must run here, although the value was
        // computed on another one.
        QCOMPARE(continuedOn, ui);

        // The return type is spelled out because a body that only throws would be deduced as void.
        auto failing = qk::runInWorker([]() -> int { throw std::runtime_error("x"); });
        QTRY_VERIFY(failing.isReady());
        QVERIFY(failing.hasError());
    }
};

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
