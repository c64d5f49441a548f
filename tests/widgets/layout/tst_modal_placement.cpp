/*
 * Pins down the layout arithmetic for dialogs, popovers, sheets and the side rail, with window
 * sizes and rectangles as input and rectangles or sizes as output. Most tests are tables whose
 * body runs once per row. Tables write an absent rectangle as a null QRectF, which opt() turns
 * into an empty optional just before the call. No widget is created, so the tests need no GUI
 * application.
 */
#include "widgets/layout/adaptive_layout.h"
#include "widgets/layout/modal_placement.h"

#include <QTest>

using namespace ModalPlacement;

namespace {
// QRectF::isNull() is true when width and height are both 0, so a zero-sized rectangle at any
// position also counts as absent.
std::optional<QRectF> opt(const QRectF &r)
{
    return r.isNull() ? std::nullopt : std::optional<QRectF>(r);
}
} // namespace

class TestModalPlacement : public QObject
{
    Q_OBJECT
private slots:
    void wideTest_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<bool>("wide");
        // The first two rows sit on either side of the 1024 limit. The 900x1400 row shows that
        // height does not make up for a narrow width.
        QTest::newRow("1023x800") << QSizeF(1023, 800) << false;
        QTest::newRow("1024x600") << QSizeF(1024, 600) << true;
        QTest::newRow("900x1400") << QSizeF(900, 1400) << false;
        QTest::newRow("1920x1080") << QSizeF(1920, 1080) << true;
    }
    void wideTest()
    {
        QFETCH(QSizeF, window);
        QFETCH(bool, wide);
        QCOMPARE(AdaptiveLayoutContext::isWideLayoutFor(window, [] { return FoldState(); }), wide);
    }

    void sideRail()
    {
        // QMarginsF takes left, top, right, bottom, so the inset is on the right. In portrait 48
        // becomes the rail width while 40 is too small; in landscape even 48 gives no rail.
        QCOMPARE(AdaptiveLayoutContext::sideRailWidthFor(QSizeF(400, 800), QMarginsF(0, 0, 48, 0)), 48.0);
        QCOMPARE(AdaptiveLayoutContext::sideRailWidthFor(QSizeF(400, 800), QMarginsF(0, 0, 40, 0)), 0.0);
        QCOMPARE(AdaptiveLayoutContext::sideRailWidthFor(QSizeF(800, 400), QMarginsF(0, 0, 48, 0)), 0.0);
        QCOMPARE(AdaptiveLayoutContext::sideRailWidthFor(QSizeF(400, 800), QMarginsF()), 0.0);
    }

    void textScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("clamped");
        // Only the upper end is limited: 2.0 drops to 1.3, while 0.9 passes through unchanged.
        QTest::newRow("2.0") << 2.0 << 1.3;
        QTest::newRow("1.3") << 1.3 << 1.3;
        QTest::newRow("0.9") << 0.9 << 0.9;
    }
    void textScale()
    {
        QFETCH(double, scale);
        QFETCH(double, clamped);
        QCOMPARE(clampChromeTextScale(scale), clamped);
    }

    void paneDialog_data()
    {
        QTest::addColumn<QRectF>("caller");
        QTest::addColumn<QRectF>("scope");
        QTest::addColumn<QRectF>("navigator");
        QTest::addColumn<QRectF>("pane");
        // This pane spans 414 to 1280, flush with the right edge of the 1280 wide window used in
        // paneDialog().
        const QRectF rightPane(414, 0, 866, 800);
        const QRectF button(1000, 100, 120, 40);
        QTest::newRow("short caller in right pane") << button << rightPane << rightPane << rightPane;
        // At 320 high the caller serves as the pane itself and keeps its top of 60, unlike the 40
        // high button above.
        QTest::newRow("whole page caller")
            << QRectF(414, 60, 866, 320) << rightPane << QRectF() << QRectF(414, 60, 866, 320);
        QTest::newRow("caller not laid out uses scope") << QRectF() << rightPane << QRectF() << rightPane;
        QTest::newRow("scope spanning window falls to navigator")
            << button << QRectF(0, 0, 1280, 800) << rightPane << rightPane;
        QTest::newRow("nothing gives the window")
            << QRectF() << QRectF() << QRectF() << QRectF(0, 0, 1280, 800);
        // A navigator within half a pixel of the window's width counts as spanning it, and the
        // result is the exact window rectangle, not 1279.5.
        QTest::newRow("navigator as wide as window")
            << button << QRectF() << QRectF(0, 0, 1279.5, 800) << QRectF(0, 0, 1280, 800);
    }
    void paneDialog()
    {
        QFETCH(QRectF, caller);
        QFETCH(QRectF, scope);
        QFETCH(QRectF, navigator);
        QFETCH(QRectF, pane);
        QCOMPARE(paneDialogRect(QSizeF(1280, 800), opt(caller), opt(scope), opt(navigator)), pane);
    }

    void popover_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QRectF>("navigator");
        QTest::addColumn<QSizeF>("card");
        QTest::addColumn<QRectF>("placed");
        const QSizeF w(1280, 800);
        // The anchor lies in the lower half, so the card ends 12 above it: 680 - 12 - 200 = 468.
        // Centring would put the left edge at 1010, but the 16 margin allows at most 1280 - 16 -
        // 380 = 884.
        QTest::newRow("lower right opens above, clamped right")
            << w << QRectF(1180, 680, 40, 40) << QRectF() << QSizeF(380, 200) << QRectF(884, 468, 380, 200);
        QTest::newRow("upper left opens below, clamped left")
            << w << QRectF(0, 20, 40, 40) << QRectF() << QSizeF(380, 200) << QRectF(16, 72, 380, 200);
        QTest::newRow("centred under the anchor")
            << w << QRectF(600, 100, 80, 40) << QRectF() << QSizeF(200, 100) << QRectF(540, 152, 200, 100);
        QTest::newRow("no anchor uses window centre (lower half)")
            << w << QRectF() << QRectF() << QSizeF(200, 100) << QRectF(540, 288, 200, 100);
        // The card is centred both ways instead of being set above or below: 414 + (866 - 360) / 2
        // = 667 and (800 - 300) / 2 = 250.
        QTest::newRow("tall anchor centres in navigator")
            << w << QRectF(414, 0, 866, 800) << QRectF(414, 0, 866, 800) << QSizeF(360, 300)
            << QRectF(667, 250, 360, 300);
        QTest::newRow("tall anchor without navigator centres on anchor")
            << w << QRectF(0, 0, 414, 700) << QRectF() << QSizeF(200, 100) << QRectF(107, 300, 200, 100);
        // The right-hand limit would be 300 - 16 - 380 = -96, so the left margin of 16 wins and
        // the card runs past the right edge at its full size.
        QTest::newRow("window narrower than card and margins")
            << QSizeF(300, 800) << QRectF(100, 100, 40, 40) << QRectF() << QSizeF(380, 100)
            << QRectF(16, 152, 380, 100);
    }
    void popover()
    {
        QFETCH(QSizeF, window);
        QFETCH(QRectF, anchor);
        QFETCH(QRectF, navigator);
        QFETCH(QSizeF, card);
        QFETCH(QRectF, placed);
        QCOMPARE(popoverRect(window, opt(anchor), opt(navigator), card), placed);
    }

    void popoverRelayoutsOnlyOnChange()
    {
        const AnchoredPopoverLayout a{QRectF(10, 10, 20, 20), true};
        QVERIFY(!a.needsRelayout(a));
        // A change in either field, here one pixel of x and below it the flag, is enough to ask
        // for a new layout.
        QVERIFY((AnchoredPopoverLayout{QRectF(11, 10, 20, 20), true}.needsRelayout(a)));
        QVERIFY((AnchoredPopoverLayout{QRectF(10, 10, 20, 20), false}.needsRelayout(a)));
    }

    void frames_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QSizeF>("frame");
        QTest::addColumn<QSizeF>("sheet");
        // The frame's 680 is 85 % of 800, but at 1000 high it stops at 760 instead of 850. The
        // sheet's 640 and 800 are both 80 % of the height.
        QTest::newRow("800 high") << QSizeF(1280, 800) << QSizeF(560, 680) << QSizeF(560, 640);
        QTest::newRow("1000 high") << QSizeF(1280, 1000) << QSizeF(560, 760) << QSizeF(560, 800);
        QTest::newRow("narrow window") << QSizeF(500, 800) << QSizeF(500, 680) << QSizeF(500, 640);
    }
    void frames()
    {
        QFETCH(QSizeF, window);
        QFETCH(QSizeF, frame);
        QFETCH(QSizeF, sheet);
        QCOMPARE(modalFrameMaxSize(window), frame);
        QCOMPARE(wideSheetMaxSize(window), sheet);
    }
};

QTEST_GUILESS_MAIN(TestModalPlacement)
#include "tst_modal_placement.moc"
