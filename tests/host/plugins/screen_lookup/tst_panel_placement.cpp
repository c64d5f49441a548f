// The lookup panel's and toast's places beside the pointer, over one and two monitors.
#include "host/plugins/screen_lookup/panel_placement.h"

#include <QTest>

using namespace PanelPlacement;

namespace {

const QRect kLeftMonitor(0, 0, 1920, 1040);     // a 40 px bar at the bottom
const QRect kRightMonitor(1920, 0, 1280, 1024); // beside it, shorter

} // namespace

class TstPanelPlacement : public QObject
{
    Q_OBJECT

private slots:
    void workAreaOfTheNearestScreen_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("inside left") << QPoint(100, 100) << kLeftMonitor;
        QTest::newRow("inside right") << QPoint(1920, 0) << kRightMonitor;
        QTest::newRow("last column of left") << QPoint(1919, 500) << kLeftMonitor;
        QTest::newRow("below the shorter right") << QPoint(2500, 1030) << kRightMonitor;
        QTest::newRow("on the left's taskbar") << QPoint(100, 1060) << kLeftMonitor;
        QTest::newRow("far outside right") << QPoint(9000, 300) << kRightMonitor;
    }
    void workAreaOfTheNearestScreen()
    {
        QFETCH(QPoint, point);
        QFETCH(QRect, expected);
        QCOMPARE(workAreaAt(point, {kLeftMonitor, kRightMonitor}), expected);
        QCOMPARE(workAreaAt(point, {}), QRect());
    }

    void panel_data()
    {
        QTest::addColumn<QPoint>("anchor");
        QTest::addColumn<double>("contentHeight");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<bool>("above");
        QTest::addColumn<QRect>("expected");
        // Before any reported height the panel is 120 high, right of and below the pointer.
        QTest::newRow("plain") << QPoint(500, 300) << 0.0 << 1.0 << kLeftMonitor << false
                               << QRect(512, 316, 400, 120);
        QTest::newRow("negative height")
            << QPoint(500, 300) << -5.0 << 1.0 << kLeftMonitor << false << QRect(512, 316, 400, 120);
        QTest::newRow("height capped")
            << QPoint(500, 300) << 1000.0 << 1.0 << kLeftMonitor << false << QRect(512, 316, 400, 480);
        QTest::newRow("reported height")
            << QPoint(500, 300) << 250.0 << 1.0 << kLeftMonitor << false << QRect(512, 316, 400, 250);
        // Near the right edge it flips to the left of the pointer.
        QTest::newRow("right edge") << QPoint(1700, 300) << 0.0 << 1.0 << kLeftMonitor << false
                                    << QRect(1288, 316, 400, 120);
        // On the right monitor the right monitor's edges hold.
        QTest::newRow("second monitor edge")
            << QPoint(3100, 300) << 0.0 << 1.0 << kRightMonitor << false << QRect(2688, 316, 400, 120);
        // Left of the pointer would leave the screen: the left margin holds.
        QTest::newRow("flipped past left") << QPoint(2300, 300) << 0.0 << 1.0 << QRect(1920, 0, 700, 600)
                                           << false << QRect(1924, 316, 400, 120);
        // Narrower than the panel: the right edge sits 4 inside, the left leaves the area.
        QTest::newRow("narrow work area")
            << QPoint(50, 300) << 0.0 << 1.0 << QRect(0, 0, 300, 800) << false << QRect(-104, 316, 400, 120);
        // Above the pointer: the bottom edge stays 16 above it, growing upwards.
        QTest::newRow("above") << QPoint(500, 1000) << 0.0 << 1.0 << kLeftMonitor << true
                               << QRect(512, 864, 400, 120);
        QTest::newRow("above grown") << QPoint(500, 1000) << 300.0 << 1.0 << kLeftMonitor << true
                                     << QRect(512, 684, 400, 300);
        // Above, but the top margin pushes it down over the pointer.
        QTest::newRow("above near top")
            << QPoint(500, 100) << 300.0 << 1.0 << kLeftMonitor << true << QRect(512, 4, 400, 300);
        // Below, grown past the bottom: the bottom margin pushes it up.
        QTest::newRow("below grown past bottom")
            << QPoint(500, 800) << 400.0 << 1.0 << kLeftMonitor << false << QRect(512, 636, 400, 400);
        // 144 DPI: 600 x 180 device pixels before any reported height.
        QTest::newRow("scale 1.5") << QPoint(300, 300) << 0.0 << 1.5 << QRect(0, 0, 2880, 1560) << false
                                   << QRect(318, 324, 600, 180);
        // The second monitor's top-left corner, anchored at its origin.
        QTest::newRow("second monitor origin")
            << QPoint(1920, 0) << 0.0 << 1.0 << kRightMonitor << false << QRect(1932, 16, 400, 120);
    }
    void panel()
    {
        QFETCH(QPoint, anchor);
        QFETCH(double, contentHeight);
        QFETCH(double, scale);
        QFETCH(QRect, workArea);
        QFETCH(bool, above);
        QFETCH(QRect, expected);
        QCOMPARE(panelRect(anchor, contentHeight, above, scale, workArea), expected);
    }

    void opensAboveWhenTheLastHeightWouldNotFit_data()
    {
        QTest::addColumn<QPoint>("anchor");
        QTest::addColumn<double>("lastHeight");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("above");
        // bottom of kLeftMonitor is 1040; 120 + 16 below the pointer must fit.
        QTest::newRow("fits") << QPoint(500, 904) << 0.0 << 1.0 << false;
        QTest::newRow("one too many") << QPoint(500, 905) << 0.0 << 1.0 << true;
        QTest::newRow("taller last entry") << QPoint(500, 700) << 400.0 << 1.0 << true;
        // The last height is not capped at 480 for this decision.
        QTest::newRow("uncapped last height") << QPoint(500, 400) << 700.0 << 1.0 << true;
        QTest::newRow("scaled") << QPoint(500, 837) << 0.0 << 1.5 << true;
        QTest::newRow("scaled fits") << QPoint(500, 836) << 0.0 << 1.5 << false;
    }
    void opensAboveWhenTheLastHeightWouldNotFit()
    {
        QFETCH(QPoint, anchor);
        QFETCH(double, lastHeight);
        QFETCH(double, scale);
        QFETCH(bool, above);
        QCOMPARE(opensAbove(anchor, lastHeight, scale, kLeftMonitor), above);
    }

    void toast_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QRect>("expected");
        const QSize text(100, 16); // gives 128 x 34
        QTest::newRow("plain") << QPoint(500, 300) << kLeftMonitor << QRect(512, 316, 128, 34);
        // Pushed inside, never flipped to the other side of the point.
        QTest::newRow("right edge") << QPoint(1900, 300) << kLeftMonitor << QRect(1788, 316, 128, 34);
        QTest::newRow("bottom edge") << QPoint(500, 1030) << kLeftMonitor << QRect(512, 1002, 128, 34);
        QTest::newRow("second monitor") << QPoint(3190, 1020) << kRightMonitor << QRect(3068, 986, 128, 34);
        QTest::newRow("left of the area") << QPoint(1800, 300) << kRightMonitor << QRect(1924, 316, 128, 34);
    }
    void toast()
    {
        QFETCH(QPoint, point);
        QFETCH(QRect, workArea);
        QFETCH(QRect, expected);
        QCOMPARE(toastRect(point, QSize(100, 16), 1.0, workArea), expected);
    }
};

QTEST_APPLESS_MAIN(TstPanelPlacement)
#include "tst_panel_placement.moc"
