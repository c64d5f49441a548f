// The speed ruler: clamped opening, reports only on a change (drags, taps, presets, buttons and
// arrows), the ends of the range, arrows only while the ruler has focus, and its look.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/player/speed_slider_sheet.h"
#include "support/view_renders.h"

#include <QDir>
#include <QTest>

// Opens the sheet at a chosen speed and records each value it passes to its callback, so most
// tests compare that list of reports with the expected one. Input arrives as clicks and drags on
// the ruler, clicks on the preset labels and step buttons, or key events sent to the ruler. Speeds
// run from 0.5 to 2.0 in steps of 0.1, and xOf() turns one into a place on the ruler. open()
// empties the list first, so a report made while the sheet is being built would show up too.
class TestSpeedSliderSheet : public QObject
{
    Q_OBJECT

    QList<double> m_reports;

    // The callback writes into this test object, which outlives the sheets, as they are locals of
    // the tests.
    std::unique_ptr<SpeedSliderSheet> open(double speed)
    {
        m_reports.clear();
        auto sheet = std::make_unique<SpeedSliderSheet>(QStringLiteral("Speed"), speed,
                                                        [this](double v) { m_reports << v; });
        sheet->resize(SpeedSliderSheet::kWidth, sheet->height());
        sheet->show();
        return sheet;
    }
    // The ruler's x of a speed.
    static int xOf(const QWidget *ruler, double speed)
    {
        // The track is inset 16 pixels on each side and spans 1.5, from 0.5 to 2.0. On a ruler 332
        // wide, a speed of 1.0 lies a third of the way along the 300 pixels of track: 16 + 100 =
        // 116.
        return int(std::lround(16 + (speed - 0.5) / 1.5 * (ruler->width() - 32)));
    }
    void applyTheme(bool dark) { ViewRenders::applyCoralTheme(dark); }

private Q_SLOTS:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
    }

    // A whole speed loses its decimal part and any other keeps the one digit it needs, so 1.0
    // becomes "1" while 1.5 stays "1.5".
    void labels_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1.0 << "1";
        QTest::newRow("two") << 2.0 << "2";
        QTest::newRow("half") << 0.5 << "0.5";
        QTest::newRow("one and a half") << 1.5 << "1.5";
        QTest::newRow("1.3") << 1.3 << "1.3";
    }
    void labels()
    {
        QFETCH(double, speed);
        QFETCH(QString, text);
        QCOMPARE(trimSpeedLabel(speed), text);
    }

    // 2.4 is brought down to 2.0 before the sheet shows it. That correction is not a change by the
    // user, so it must not reach the callback, and the faster button is already disabled.
    void opensClampedWithoutReport()
    {
        auto sheet = open(2.4);
        QCOMPARE(sheet->speed(), 2.0);
        QVERIFY(m_reports.isEmpty());
        QVERIFY(!sheet->fasterButton()->isEnabled());
        QVERIFY(sheet->slowerButton()->isEnabled());
    }

    void dragReportsEachNewValueOnce()
    {
        auto sheet = open(1.0);
        auto *ruler = sheet->ruler();
        const int y = ruler->height() / 2;
        QTest::mousePress(ruler, Qt::LeftButton, {}, QPoint(xOf(ruler, 1.0), y));
        // Small steps, then a leap that skips values.
        for (int x = xOf(ruler, 1.0) + 4; x < xOf(ruler, 1.6); x += 3)
            QTest::mouseMove(ruler, QPoint(x, y));
        // A drag position exists only between press and release; it is gone again after the
        // release below.
        QVERIFY(sheet->dragPosition().has_value());
        // 40 pixels past the right edge: the drag is clamped to 2.0, and the values jumped over do
        // not have to be reported.
        QTest::mouseMove(ruler, QPoint(ruler->width() + 40, y));
        QCOMPARE(sheet->dragPosition(), std::optional<double>(2.0));
        // Taken before the release, which happens at the same point: the last move already
        // reported 2.0, so letting go must add nothing.
        const int reported = m_reports.size();
        QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(ruler->width() + 40, y));
        QCOMPARE(m_reports.size(), reported);
        QVERIFY(!sheet->dragPosition());
        QCOMPARE(m_reports.last(), 2.0);
        // The drag only moves right, so the reports must rise strictly; an equal neighbour would
        // be a repeat.
        for (int i = 1; i < m_reports.size(); ++i)
            QVERIFY2(m_reports[i] > m_reports[i - 1], "a value was reported twice or went back");
        // contains() compares doubles exactly, so a reported value must be the very number the
        // literal gives, without leftovers from repeated additions of 0.1.
        QVERIFY(m_reports.contains(1.1) && m_reports.contains(1.5));
    }

    void tapsAndButtons_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QList<double>>("reports");
        // The number counts pixels beyond the end of the track: 16 - 10 gives x = 6, still on the
        // ruler but left of 0.5. The row after it mirrors this at the right end.
        QTest::newRow("tap left of the track") << 1.0 << "tap:-10" << QList<double>{0.5};
        QTest::newRow("tap right of the track") << 1.0 << "tap:+10" << QList<double>{2.0};
        // Choosing the value already set reports nothing; the same goes for stepping or pressing
        // an arrow at the end of the range.
        QTest::newRow("1x label at 1x") << 1.0 << "preset:1" << QList<double>{};
        QTest::newRow("1.5x label") << 1.0 << "preset:2" << QList<double>{1.5};
        QTest::newRow("slower at 0.5") << 0.5 << "slower" << QList<double>{};
        QTest::newRow("faster at 2.0") << 2.0 << "faster" << QList<double>{};
        QTest::newRow("faster") << 1.0 << "faster" << QList<double>{1.1};
        QTest::newRow("Left at 0.5, focused") << 0.5 << "key:left" << QList<double>{};
        QTest::newRow("Down, focused") << 1.0 << "key:down" << QList<double>{0.9};
        QTest::newRow("Right at 2.0, focused") << 2.0 << "key:right" << QList<double>{};
        QTest::newRow("Up, focused") << 1.4 << "key:up" << QList<double>{1.5};
    }
    void tapsAndButtons()
    {
        QFETCH(double, start);
        QFETCH(QString, action);
        QFETCH(QList<double>, reports);
        auto sheet = open(start);
        auto *ruler = sheet->ruler();
        const int y = ruler->height() / 2;
        if (action == QLatin1String("tap:-10"))
            QTest::mouseClick(ruler, Qt::LeftButton, {}, QPoint(6, y));
        else if (action == QLatin1String("tap:+10"))
            QTest::mouseClick(ruler, Qt::LeftButton, {}, QPoint(ruler->width() - 6, y));
        else if (action.startsWith(QLatin1String("preset:")))
            QTest::mouseClick(sheet.get(), Qt::LeftButton, {},
                              sheet->presetRect(action.mid(7).toInt()).center().toPoint());
        else if (action == QLatin1String("slower"))
            QTest::mouseClick(sheet->slowerButton(), Qt::LeftButton);
        else if (action == QLatin1String("faster"))
            QTest::mouseClick(sheet->fasterButton(), Qt::LeftButton);
        else {
            sheet->activateWindow();
            ruler->setFocus(Qt::TabFocusReason);
            // Drops the four characters of "key:"; the preset branch drops the seven of "preset:"
            // in the same way.
            const QString k = action.mid(4);
            const Qt::Key key = k == QLatin1String("left")    ? Qt::Key_Left
                                : k == QLatin1String("right") ? Qt::Key_Right
                                : k == QLatin1String("up")    ? Qt::Key_Up
                                                              : Qt::Key_Down;
            // Sent straight to the ruler, so the result does not depend on the window system
            // delivering the key.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(ruler, &press);
            // Must hold at the ends of the range too, where no report follows: Qt passes a key
            // press that is not accepted on to the parent widget.
            QVERIFY(press.isAccepted());
        }
        QCOMPARE(m_reports, reports);
    }

    // A click does not give the ruler focus, so the arrows stay with the application's shortcuts.
    void clickLeavesFocus()
    {
        auto sheet = open(1.0);
        // TabFocus leaves out focus by click, so checking the policy is enough and no click is
        // needed.
        QCOMPARE(sheet->ruler()->focusPolicy(), Qt::TabFocus);
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void renders()
    {
        QFETCH(bool, dark);
        applyTheme(dark);
        QWidget frame;
        frame.setStyleSheet(QStringLiteral("background: palette(base);"));
        // The callback is empty because nothing in this test changes the speed.
        auto *sheet = new SpeedSliderSheet(QStringLiteral("Speed"), 1.3, {}, &frame);
        // Lets the frame's background show through behind the sheet.
        sheet->setAutoFillBackground(false);
        frame.resize(SpeedSliderSheet::kWidth, sheet->height());
        sheet->resize(frame.size());
        frame.show();
        const QImage shot = frame.grab().toImage();
        QVERIFY(!shot.isNull());
        // The picture is written only when this variable names a directory; otherwise the test
        // just checks that the sheet renders.
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(dir + QStringLiteral("/speed-sheet-") + QString::fromLatin1(QTest::currentDataTag()) +
                      QStringLiteral(".png"));
        }
    }
};

QTEST_MAIN(TestSpeedSliderSheet)
#include "tst_speed_slider_sheet.moc"
