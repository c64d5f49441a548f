/*
 * Checks a square crop view: how it fits a picture, follows gestures, turns, wheel and resizing,
 * and renders the square. The helpers encode a picture in memory, show it in a view under a key
 * and wait until the view is at rest; the tests then drive the view and compare its scale and
 * offset. Rendering takes only the key, so each view gets a key of its own. Many expected values
 * come from a 1000 x 500 picture in a 400 x 400 view with a margin of 24: the square is 400 - 48 =
 * 352 wide and the cover scale is 352 / 500 = 0.704.
 */
#include "platform/scheduler.h"
#include "widgets/square_image_cropper.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <QtTest>

namespace {

QByteArray pngOf(int w, int h, QColor colour = Qt::red)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A BMP header that claims a huge picture; no pixels follow.
QByteArray hugeBmpHeader(int w, int h)
{
    // A 14-byte file header and a 40-byte info header; fields not written below stay zero.
    QByteArray b(54, '\0');
    // BMP fields are little-endian on every host, so the values are converted and not copied as
    // they lie in memory.
    auto put32 = [&b](int at, quint32 v) { qToLittleEndian(v, b.data() + at); };
    auto put16 = [&b](int at, quint16 v) { qToLittleEndian(v, b.data() + at); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(w));
    put32(22, quint32(h));
    put16(26, 1);
    put16(28, 24);
    return b;
}

// The order matters: pending events go first, then the scheduler's work, then events which that
// work may have posted. Only after that does waiting for the animation mean anything. A failed
// wait returns from this helper alone, and the calling test runs on.
void settle(SquareImageCropper &view)
{
    QCoreApplication::processEvents();
    qk::Scheduler::instance().drain();
    QCoreApplication::processEvents();
    QTRY_VERIFY(!view.isAnimating());
}

std::unique_ptr<SquareImageCropper> shown(const QString &key, const QByteArray &bytes,
                                          QSize size = {400, 400})
{
    auto view = std::make_unique<SquareImageCropper>(key, bytes);
    view->resize(size);
    view->show();
    settle(*view);
    return view;
}

} // namespace

class TestSquareImageCropper : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void geometry_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QSizeF>("viewport");
        QTest::addColumn<double>("cover");
        // The shorter side decides: (400 - 2 * 24) / 500 = 0.704. A quarter turn swaps the sides
        // but leaves the shorter one at 500, so the next row expects the same.
        QTest::newRow("wide picture") << QSize(1000, 500) << 0 << QSizeF(400, 400) << 0.704;
        QTest::newRow("quarter turn") << QSize(1000, 500) << 1 << QSizeF(400, 400) << 0.704;
        // The square follows the narrower side of the view: (300 - 48) / 1000 = 0.252.
        QTest::newRow("tall view") << QSize(1000, 1000) << 0 << QSizeF(300, 600) << 0.252;
        // The margins use up all 48 pixels, so no square is left. The -1 marks that no scale is
        // expected.
        QTest::newRow("too narrow") << QSize(1000, 500) << 0 << QSizeF(48, 400) << -1.0;
    }
    void geometry()
    {
        QFETCH(QSize, image);
        QFETCH(int, turns);
        QFETCH(QSizeF, viewport);
        QFETCH(double, cover);
        const auto got = SquareImageCropper::coverScaleFor(image, turns, viewport, 24);
        if (cover < 0) {
            QVERIFY(!got);
        } else {
            QVERIFY(got);
            QCOMPARE(*got, cover);
        }
    }

    void firstFitCentresAtOnce()
    {
        auto view = shown("fit", pngOf(1000, 500));
        QCOMPARE(view->scale(), 0.704);
        // 704 x 352 centred on the square (24, 24, 352, 352).
        QCOMPARE(view->offset(), QPointF(-152, 24));
    }

    void pinchClampsThenSettles()
    {
        auto view = shown("pinch", pngOf(1000, 500));
        const QPointF centre(200, 200);
        view->beginGesture(centre);
        view->updateGesture(centre, 100);
        // The factor of 100 is cut off at 9 times the cover scale while the gesture lasts. Ending
        // it animates back to 6 times, so the two limits differ.
        QCOMPARE(view->scale(), 0.704 * 9);
        view->endGesture();
        QVERIFY(view->isAnimating());
        QTRY_VERIFY(!view->isAnimating());
        QCOMPARE(view->scale(), 0.704 * 6);
        // About the square's centre: the picture point under the centre stays there.
        const QPointF picturePoint = (centre - view->offset()) / view->scale();
        // Before the pinch the same formula gives (200 + 152) / 0.704 = 500 and (200 - 24) / 0.704
        // = 250.
        QCOMPARE(picturePoint, QPointF(500, 250));
    }

    void dragBackUntilCovered()
    {
        auto view = shown("drag", pngOf(1000, 500));
        view->beginGesture({200, 200});
        view->updateGesture({400, 260}, 1);
        // The focal point moved by (200, 60) at an unchanged scale: -152 + 200 = 48 and 24 + 60 =
        // 84. During the gesture the picture may leave part of the square bare.
        QCOMPARE(view->offset(), QPointF(48, 84));
        view->endGesture();
        QTRY_VERIFY(!view->isAnimating());
        // Both edges had passed the square's edge at 24 and are pulled back just that far.
        // Vertically no other place would do, as the picture is exactly 352 high.
        QCOMPARE(view->offset(), QPointF(24, 24));
        QCOMPARE(view->scale(), 0.704);
    }

    void quarterTurnAnimatesToNewFit()
    {
        auto view = shown("turn", pngOf(1000, 500));
        view->setQuarterTurns(1);
        qk::Scheduler::instance().drain();
        QCoreApplication::processEvents();
        QVERIFY(view->isAnimating());
        QTRY_VERIFY(!view->isAnimating());
        QCOMPARE(view->scale(), 0.704);
        // The turned picture measures 352 x 704, so it starts at the square's left edge and is
        // centred vertically: (400 - 704) / 2 = -152.
        QCOMPARE(view->offset(), QPointF(24, -152));
    }

    void resizeKeepsTheSquareCovered()
    {
        auto view = shown("resize", pngOf(1000, 500));
        view->resize(800, 800);
        settle(*view);
        // The old scale could not pass here: the square is now 752 wide, and at 0.704 the picture
        // would be only 352 high.
        const QRectF square = SquareImageCropper::cropRectFor(QSizeF(800, 800), 24);
        const QRectF picture(view->offset(), QSizeF(1000, 500) * view->scale());
        QVERIFY2(picture.contains(square), "the picture covers the square after a resize");
    }

    void wheelBurstSnapsOnce()
    {
        auto view = shown("wheel", pngOf(1000, 500));
        int animations = 0;
        bool wasAnimating = false;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] {
            // Counts the changes from resting to animating, so one long animation seen by many
            // ticks counts once.
            if (view->isAnimating() && !wasAnimating)
                ++animations;
            wasAnimating = view->isAnimating();
        });
        probe.start(5);
        for (int i = 0; i < 3; ++i) {
            QWheelEvent wheel(QPointF(200, 200), view->mapToGlobal(QPointF(200, 200)), QPoint(),
                              QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view.get(), &wheel);
            // Runs the event loop between wheel steps, which lets the probe tick and would let a
            // snap that came too early show itself.
            QTest::qWait(30);
        }
        // Zoomed out below the cover scale: nothing snaps while the burst goes on.
        QVERIFY(view->scale() < 0.704);
        QVERIFY(!view->isAnimating());
        // Waiting for rest alone would pass at once, before the snap has begun, so the count is
        // part of the condition.
        QTRY_VERIFY(animations == 1 && !view->isAnimating());
        QCOMPARE(view->scale(), 0.704);
        // Leaves time for a second snap to appear, which the final count would then catch.
        QTest::qWait(300);
        QCOMPARE(animations, 1);
    }

    void cropRendersTheSquare()
    {
        auto view = shown("crop", pngOf(1000, 500, Qt::blue));
        const auto png = SquareImageCropper::crop("crop");
        QVERIFY(png);
        const QImage out = QImage::fromData(*png, "PNG");
        QCOMPARE(out.size(), QSize(1056, 1056));
        QCOMPARE(out.pixelColor(528, 528), QColor(Qt::blue));
        // A pixel near the corner shows that the picture reaches the edge of the output; the
        // centre alone would not.
        QCOMPARE(out.pixelColor(2, 2), QColor(Qt::blue));
    }

    void cropOfNothing()
    {
        QVERIFY(!SquareImageCropper::crop("no such key"));
        // A width of 40 is less than the two margins of 24, so there is no square to render.
        auto narrow = shown("narrow", pngOf(100, 100), QSize(40, 400));
        QVERIFY(!SquareImageCropper::crop("narrow"));
        auto junk = shown("junk", QByteArray("not an image at all"));
        QVERIFY(!junk->imageSize());
        // Bytes that cannot be decoded still give a PNG of full size, transparent at its centre,
        // unlike an unknown key or a missing square.
        const auto png = SquareImageCropper::crop("junk");
        QVERIFY(png);
        const QImage out = QImage::fromData(*png, "PNG");
        QCOMPARE(out.size(), QSize(1056, 1056));
        QCOMPARE(out.pixelColor(528, 528).alpha(), 0);
        // Gestures on no picture do nothing.
        junk->beginGesture({10, 10});
        junk->updateGesture({100, 100}, 3);
        junk->endGesture();
        QCOMPARE(junk->scale(), 1.0);
    }

    void headerBeyondTheAllocationLimitIsNoImage()
    {
        // This header has no pixels either and yet gives a size, so the next one is refused for
        // its dimensions and not for the missing data.
        QVERIFY(SquareImageCropper::readImageSize(hugeBmpHeader(640, 480)));
        QVERIFY(!SquareImageCropper::readImageSize(hugeBmpHeader(30000, 30000)));
        QVERIFY(!SquareImageCropper::readImageSize({}));
    }
};

QTEST_MAIN(TestSquareImageCropper)
#include "tst_square_image_cropper.moc"
