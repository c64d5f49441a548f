// The sleep timer on a fake clock: the countdown's bounds, its single pause at zero, the two modes
// excluding each other, and a countdown that follows elapsed time, not the wall clock.
#include "platform/clock.h"
#include "services/audio/sleep_timer_service.h"

#include <QTest>

// Qt Test calls init() before each data row, so a row starts with a new service and a zero pause
// count, while the fake clock runs on through the whole class.
class TstSleepTimerService : public QObject
{
    Q_OBJECT

    qk::FakeClock m_clock;
    std::unique_ptr<SleepTimerService> m_timer;
    int m_pauses = 0;

private slots:
    // The fake clock goes in before init() builds the first service.
    void initTestCase() { qk::Clock::setInstance(&m_clock); }
    void cleanupTestCase()
    {
        // The service goes first, so its destructor still runs with the fake clock installed.
        m_timer.reset();
        qk::Clock::setInstance(nullptr);
    }
    void init()
    {
        m_pauses = 0;
        // The callback counts pauses and returns a finished future, so a pause is complete as soon
        // as it is asked for.
        m_timer = std::make_unique<SleepTimerService>([this] {
            ++m_pauses;
            return qk::Future<void>::ready();
        });
    }

    void countdownBounds_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<std::optional<qint64>>("remaining");
        QTest::newRow("zero only cancels") << 0 << std::optional<qint64>();
        QTest::newRow("negative only cancels") << -5 << std::optional<qint64>();
        QTest::newRow("ten minutes") << 10 << std::optional<qint64>(600'000);
        QTest::newRow("capped at 120 minutes") << 500 << std::optional<qint64>(7'200'000);
    }
    void countdownBounds()
    {
        QFETCH(int, minutes);
        QFETCH(std::optional<qint64>, remaining);
        // Starting in the other mode shows that startCountdown() leaves it even when zero or
        // negative minutes start no countdown.
        m_timer->startEndOfEpisode();
        m_timer->startCountdown(minutes);
        QCOMPARE(m_timer->remaining(), remaining);
        QVERIFY(!m_timer->endOfEpisode());
        if (!remaining) {
            QCOMPARE(m_clock.pendingTimers(), 0);
            return;
        }
        // For ten minutes this advances 599'000 ms, leaving 1000 and no pause; the next 1000 reach
        // zero and pause once.
        m_clock.advance(*remaining - 1000);
        QCOMPARE(m_timer->remaining(), std::optional<qint64>(1000));
        QCOMPARE(m_pauses, 0);
        m_clock.advance(1000);
        QCOMPARE(m_pauses, 1);
        QVERIFY(!m_timer->remaining());
        m_clock.advance(600'000);
        QCOMPARE(m_pauses, 1);
        QCOMPARE(m_clock.pendingTimers(), 0);
    }

    void wallClockStepsDoNotMoveTheEnd_data()
    {
        QTest::addColumn<qint64>("stepMs");
        QTest::newRow("an hour forward") << qint64(3'600'000);
        QTest::newRow("an hour back") << qint64(-3'600'000);
    }
    void wallClockStepsDoNotMoveTheEnd()
    {
        QFETCH(qint64, stepMs);
        m_timer->startCountdown(30);
        m_clock.advance(60'000);
        m_clock.stepWallClock(stepMs);
        m_clock.advance(1000);
        // 61'000 ms have elapsed of 1'800'000, so 1'739'000 remain whichever way the wall clock
        // stepped.
        QCOMPARE(m_timer->remaining(), std::optional<qint64>(30 * 60'000 - 61'000));
        QCOMPARE(m_pauses, 0);
        m_clock.advance(30 * 60'000 - 61'000);
        QCOMPARE(m_pauses, 1);
    }

    void modesExcludeEachOther()
    {
        m_timer->startCountdown(5);
        m_timer->startEndOfEpisode();
        QVERIFY(m_timer->endOfEpisode());
        QVERIFY(!m_timer->remaining());
        // Twice the five minutes set above, so a surviving countdown would have paused by now.
        m_clock.advance(600'000);
        QCOMPARE(m_pauses, 0);
        // The flag is taken once.
        QVERIFY(m_timer->consumeEndOfEpisodeStop());
        QVERIFY(!m_timer->consumeEndOfEpisodeStop());
        QVERIFY(!m_timer->endOfEpisode());
        m_timer->startEndOfEpisode();
        m_timer->cancel();
        QVERIFY(!m_timer->consumeEndOfEpisodeStop());
    }

    void closingStopsTheTick()
    {
        m_timer->startCountdown(1);
        m_timer->onClose();
        m_clock.advance(120'000);
        QCOMPARE(m_pauses, 0);
        m_timer->startCountdown(1);
        // Destroying the service in mid-countdown must end its tick too, as a later one would
        // reach a dead object.
        m_timer.reset();
        m_clock.advance(120'000);
        QCOMPARE(m_pauses, 0);
    }
};

QTEST_GUILESS_MAIN(TstSleepTimerService)
#include "tst_sleep_timer_service.moc"
