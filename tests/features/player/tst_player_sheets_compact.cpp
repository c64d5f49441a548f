// The player's fixed-height sheets opened from a button of a compact window: each rises as a
// bottom sheet to its full height, inside the window (a sheet that hints no height would be
// placed below the window's bottom edge). In both themes, saved for a look.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/player/sleep_timer_sheet.h"
#include "features/player/speed_slider_sheet.h"
#include "services/audio/sleep_timer_service.h"
#include "support/view_shots.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"

#include <QPushButton>
#include <QTest>

#include <functional>

using SheetBuilder = std::function<QWidget *(SleepTimerService &)>;
// Test data tables hold their values through Qt's metatype system, so the builder type must be
// declared here before addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(SheetBuilder)

class TestPlayerSheetsCompact : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
    }

    void risesToItsFullHeight_data()
    {
        QTest::addColumn<SheetBuilder>("build");
        QTest::addColumn<bool>("dark");
        // The timer argument is unused; it is there so that both builders share one signature and
        // one test body.
        const SheetBuilder speed = [](SleepTimerService &) -> QWidget * {
            return new SpeedSliderSheet(QStringLiteral("Speed"), 1.0, [](double) {});
        };
        const SheetBuilder sleep = [](SleepTimerService &timer) -> QWidget * {
            return new SleepTimerSheet(timer);
        };
        QTest::newRow("speed-light") << speed << false;
        QTest::newRow("speed-dark") << speed << true;
        QTest::newRow("sleep-timer-light") << sleep << false;
        QTest::newRow("sleep-timer-dark") << sleep << true;
    }
    void risesToItsFullHeight()
    {
        QFETCH(SheetBuilder, build);
        QFETCH(bool, dark);
        applyCoralTheme(dark);
        // Declared before the window, so it is destroyed after the window and the window's
        // children.
        SleepTimerService timer([] { return qk::Future<void>::ready(); });
        QWidget window;
        window.resize(420, 760);
        auto *button = new QPushButton(QStringLiteral("open"), &window);
        // The button ends at y 740 in a window 760 high, so only 20 pixels are left beneath it.
        button->setGeometry(20, 700, 40, 40);
        window.show();
        OverlayHost::setMainWindow(&window);
        // The builder lambda assigns this pointer, so the check after the call proves both that
        // the builder ran and that the sheet is still alive.
        QPointer<QWidget> sheet;
        (void)showAdaptivePopover(
            button, [&](OverlayRoute &) { return sheet = build(timer); }, SpeedSliderSheet::kWidth);
        QVERIFY(sheet);
        // Translated into window coordinates, since the sheet's own position is relative to its
        // parent.
        const QRect placed(sheet->mapTo(&window, QPoint(0, 0)), sheet->size());
        QVERIFY2(window.rect().contains(placed),
                 qPrintable(QStringLiteral("placed at y %1").arg(placed.y())));
        // Lying inside the window is not enough: a squashed sheet would pass that check, so the
        // height is compared too.
        QCOMPARE(placed.height(), sheet->minimumHeight());
        // Past the barrier's fade-in.
        QTest::qWait(300);
        saveViewShot(
            window.grab().toImage(),
            QStringLiteral("player-sheet-compact-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
        // The window is a local of this test, so the host must let go of it before it is
        // destroyed.
        OverlayHost::setMainWindow(nullptr);
    }
};

QTEST_MAIN(TestPlayerSheetsCompact)
#include "tst_player_sheets_compact.moc"
