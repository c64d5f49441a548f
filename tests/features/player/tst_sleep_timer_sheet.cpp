// The sleep-timer sheet over the real sleep timer on a fake clock: the value it opens at, the
// remaining line, the steps at the ends, drags that apply only on release, tick labels, the
// end-of-episode switch, and its look in both themes.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/player/sleep_timer_sheet.h"
#include "platform/clock.h"
#include "services/audio/sleep_timer_service.h"
#include "support/view_shots.h"
#include "widgets/settings_rows.h"

#include <QTest>

// Drives the sheet with simulated mouse input and checks both what it shows and what reaches the
// service. init() gives each test a new service whose pause callback only counts, and open() shows
// a sheet over that service. The fake clock is installed before the first service is made and
// removed after the last one is gone; time passes for the countdown only when a test advances it.
// Clicks and drags find their place through xOf(), and countdownMinutes() reads the result back
// from the service rather than from the sheet.
class TestSleepTimerSheet : public QObject
{
    Q_OBJECT

    qk::FakeClock m_clock;
    // Sheets keep working with this object while they are open, so a test's sheet is a local that
    // ends before init() replaces the service.
    std::unique_ptr<SleepTimerService> m_timer;
    // Counts runs of the pause callback, which is how a test sees that a countdown reached its
    // end.
    int m_pauses = 0;

    // The sheet reads its opening value from the service, so a test starts the countdown and
    // advances the clock before calling this.
    std::unique_ptr<SleepTimerSheet> open()
    {
        auto sheet = std::make_unique<SleepTimerSheet>(*m_timer);
        sheet->resize(SleepTimerSheet::kWidth, sheet->height());
        sheet->show();
        return sheet;
    }
    // Maps minutes to a pixel on the ruler: 0 falls at the left inset, 120 at the right inset, and
    // 60 exactly halfway. Dividing by 120.0 keeps the fraction; integer division would send every
    // value below 120 to the left end.
    static int xOf(const QWidget *ruler, int minutes)
    {
        return int(std::lround(SleepTimerSheet::kInset +
                               minutes / 120.0 * (ruler->width() - 2 * SleepTimerSheet::kInset)));
    }
    // Whole minutes left in the service, rounded down, or nothing without a countdown. The result
    // equals the minutes set only while the clock has not moved: 25 minutes reads as 25, but one
    // millisecond later as 24.
    std::optional<int> countdownMinutes() const
    {
        if (const auto left = m_timer->remaining())
            return int(*left / 60000);
        return std::nullopt;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qk::Clock::setInstance(&m_clock);
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
    }
    void cleanupTestCase()
    {
        // The service goes first, while the fake clock is still installed.
        m_timer.reset();
        qk::Clock::setInstance(nullptr);
    }
    void init()
    {
        m_pauses = 0;
        // The callback returns a future that is already complete, so the pause has nothing to wait
        // for.
        m_timer = std::make_unique<SleepTimerService>([this] {
            ++m_pauses;
            return qk::Future<void>::ready();
        });
    }

    // Opens at the remaining minutes rounded up; the line shows total minutes and seconds.
    void opensAtRemaining_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("line");
        // Starting a countdown of 0 minutes leaves none running, so the sheet opens at 0 with an
        // empty line.
        QTest::newRow("none") << 0 << qint64(0) << 0 << QString();
        // 5 minutes less 50 seconds leaves 250 seconds: 4:10 on the line, and 5 once rounded up to
        // whole minutes.
        QTest::newRow("4:10 left opens at 5") << 5 << qint64(50'000) << 5 << "Pauses in 4:10";
        QTest::newRow("4:05 left") << 5 << qint64(55'000) << 5 << "Pauses in 4:05";
        // 500 is above the range, so the countdown is held to 120 minutes; the line keeps counting
        // in minutes and does not turn to hours.
        QTest::newRow("two hours") << 500 << qint64(0) << 120 << "Pauses in 120:00";
        // One second left still opens at 1, because 0 would read as off.
        QTest::newRow("under a minute") << 1 << qint64(59'000) << 1 << "Pauses in 0:01";
    }
    void opensAtRemaining()
    {
        QFETCH(int, start);
        QFETCH(qint64, elapsedMs);
        QFETCH(int, minutes);
        QFETCH(QString, line);
        m_timer->startCountdown(start);
        m_clock.advance(elapsedMs);
        auto sheet = open();
        QCOMPARE(sheet->minutes(), minutes);
        QCOMPARE(sheet->remainingText(), line);
    }

    // The two advances add up to exactly 60 seconds, so the countdown ends on the second one: the
    // callback has run once and the line, with nothing left to count, is empty.
    void remainingLineFollowsAndEnds()
    {
        m_timer->startCountdown(1);
        auto sheet = open();
        m_clock.advance(15'000);
        QCOMPARE(sheet->remainingText(), QStringLiteral("Pauses in 0:45"));
        m_clock.advance(45'000);
        QCOMPARE(m_pauses, 1);
        QVERIFY(sheet->remainingText().isEmpty());
    }

    // The steps: enabled from 1 and up to 119; they select (and apply) at once, clamped.
    void steps_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("increase");
        QTest::addColumn<std::optional<int>>("countdown");
        // One step is 5 minutes, so 3 - 5 is clamped to 0, which cancels the countdown instead of
        // starting one of zero length.
        QTest::newRow("decrease at 3 cancels") << 3 << false << std::optional<int>();
        // 118 + 5 would be 123; the upper clamp makes it 120.
        QTest::newRow("increase at 118 gives 120") << 118 << true << std::optional<int>(120);
        QTest::newRow("increase at off") << 0 << true << std::optional<int>(5);
        QTest::newRow("decrease at 30") << 30 << false << std::optional<int>(25);
    }
    void steps()
    {
        QFETCH(int, start);
        QFETCH(bool, increase);
        QFETCH(std::optional<int>, countdown);
        m_timer->startCountdown(start);
        auto sheet = open();
        QCOMPARE(sheet->minutes(), start);
        QWidget *button = increase ? sheet->increaseButton() : sheet->decreaseButton();
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // The clock stands still after the click, so the whole minutes match exactly. A cancelled
        // countdown has no value, which the sheet shows as 0.
        QCOMPARE(countdownMinutes(), countdown);
        QCOMPARE(sheet->minutes(), countdown.value_or(0));
    }
    // With no countdown the sheet opens at 0, where only increasing is possible. Going to 120 and
    // back to 119 shows that the button states are worked out again on each selection, not just
    // when the sheet opens.
    void stepsDisabledAtTheEnds()
    {
        auto off = open();
        QVERIFY(!off->decreaseButton()->isEnabled());
        QVERIFY(off->increaseButton()->isEnabled());
        off->select(120);
        QVERIFY(!off->increaseButton()->isEnabled());
        QVERIFY(off->decreaseButton()->isEnabled());
        off->select(119);
        QVERIFY(off->increaseButton()->isEnabled());
    }

    void dragAppliesOnlyOnRelease()
    {
        m_timer->startCountdown(40);
        auto sheet = open();
        auto *ruler = sheet->ruler();
        const int y = ruler->height() / 2;
        QTest::mousePress(ruler, Qt::LeftButton, {}, QPoint(xOf(ruler, 40), y));
        // Ten moves from 38 down to 20. The sheet follows each one while the service still holds
        // 40, so passing over a value does not restart the countdown.
        for (int m = 38; m >= 20; m -= 2)
            QTest::mouseMove(ruler, QPoint(xOf(ruler, m), y));
        QCOMPARE(sheet->minutes(), 20);
        QCOMPARE(countdownMinutes(), std::optional<int>(40));
        QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(xOf(ruler, 20), y));
        QCOMPARE(countdownMinutes(), std::optional<int>(20));
    }

    void dragToZeroCancelsBothModes()
    {
        m_timer->startCountdown(10);
        auto sheet = open();
        auto *ruler = sheet->ruler();
        const int y = ruler->height() / 2;
        QTest::mousePress(ruler, Qt::LeftButton, {}, QPoint(xOf(ruler, 10), y));
        QTest::mouseMove(ruler, QPoint(xOf(ruler, 5), y));
        // An x of -30 is outside the ruler; the drag goes on there and is clamped to 0.
        QTest::mouseMove(ruler, QPoint(-30, y));
        QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(-30, y));
        QCOMPARE(sheet->minutes(), 0);
        QVERIFY(!m_timer->remaining());
        QVERIFY(!m_timer->endOfEpisode());
        // Cancelling must leave nothing scheduled on the clock, or a timer left behind could still
        // fire later.
        QCOMPARE(m_clock.pendingTimers(), 0);
    }

    void tickLabelsSelectAndSpeak()
    {
        auto sheet = open();
        QCOMPARE(sheet->tickLabel(0)->accessibleName(), QStringLiteral("Off"));
        QCOMPARE(sheet->tickLabel(2)->accessibleName(), QStringLiteral("60 min"));
        // Each label sits over its value on the track.
        for (int i = 0; i < 5; ++i) {
            // The label's geometry is in the sheet's coordinates, while xOf() counts from the
            // ruler's left edge, so the ruler's x is subtracted. The one pixel of slack covers the
            // rounding of both centres.
            const int centre = sheet->tickLabel(i)->geometry().center().x() - sheet->ruler()->x();
            QVERIFY(std::abs(centre - xOf(sheet->ruler(), SleepTimerSheet::kTicks[i])) <= 1);
        }
        // The third label is the 60-minute one and the first is off, so these two clicks start a
        // countdown and then cancel it.
        QTest::mouseClick(sheet->tickLabel(2), Qt::LeftButton);
        QCOMPARE(countdownMinutes(), std::optional<int>(60));
        QTest::mouseClick(sheet->tickLabel(0), Qt::LeftButton);
        QVERIFY(!m_timer->remaining());
    }

    // The switch follows the service; turning it on clears the sheet's minutes and the countdown.
    void endOfEpisodeSwitch()
    {
        m_timer->startCountdown(25);
        auto sheet = open();
        auto *sw = sheet->endOfEpisodeSwitch();
        QVERIFY(!sw->isChecked());
        QTest::mouseClick(sw, Qt::LeftButton);
        QVERIFY(m_timer->endOfEpisode());
        QVERIFY(!m_timer->remaining());
        QVERIFY(sw->isChecked());
        QCOMPARE(sheet->minutes(), 0);
        // A countdown turns it off again.
        QTest::mouseClick(sheet->increaseButton(), Qt::LeftButton);
        QVERIFY(!m_timer->endOfEpisode());
        QVERIFY(!sw->isChecked());
        // The queue consuming the flag shows as off.
        m_timer->startEndOfEpisode();
        QVERIFY(sw->isChecked());
        // Consuming returns true when the flag was set and clears it, and the switch has to follow
        // although nobody clicked it.
        QVERIFY(m_timer->consumeEndOfEpisodeStop());
        QVERIFY(!sw->isChecked());
        // One click turns the mode on and the next turns it off, so the switch works in both
        // directions after the flag was consumed.
        QTest::mouseClick(sw, Qt::LeftButton);
        QTest::mouseClick(sw, Qt::LeftButton);
        QVERIFY(!m_timer->endOfEpisode());
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("width");
        QTest::newRow("light-counting") << false << 45 << SleepTimerSheet::kWidth;
        QTest::newRow("dark-counting") << true << 45 << SleepTimerSheet::kWidth;
        QTest::newRow("light-off-narrow") << false << 0 << 300;
        // -1 marks the row that uses the end-of-episode mode instead of a number of minutes; 0
        // means off.
        QTest::newRow("dark-end-of-episode") << true << -1 << SleepTimerSheet::kWidth;
    }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(int, minutes);
        QFETCH(int, width);
        applyCoralTheme(dark);
        if (minutes < 0)
            m_timer->startEndOfEpisode();
        else
            m_timer->startCountdown(minutes);
        QWidget frame;
        frame.setStyleSheet(QStringLiteral("background: palette(base);"));
        // The frame owns the sheet, so the sheet is deleted together with it.
        auto *sheet = new SleepTimerSheet(*m_timer, &frame);
        frame.resize(width, sheet->height());
        sheet->resize(frame.size());
        frame.show();
        // Focus given with the Tab reason lets the picture show the ruler as a keyboard user would
        // see it; the off and end-of-episode rows stay unfocused.
        if (minutes > 0)
            sheet->ruler()->setFocus(Qt::TabFocusReason);
        const QImage shot = frame.grab().toImage();
        QVERIFY(!shot.isNull());
        saveViewShot(shot,
                     QStringLiteral("sleep-timer-sheet-") + QString::fromLatin1(QTest::currentDataTag()));
    }
};

QTEST_MAIN(TestSleepTimerSheet)
#include "tst_sleep_timer_sheet.moc"
