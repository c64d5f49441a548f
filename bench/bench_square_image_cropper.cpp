// The square image cropper with a 12-megapixel picture: reading its size from the header, and one
// drag frame (gesture update plus a full paint). Targets: size under 5 ms, a frame under 8 ms.
#include "platform/scheduler.h"
#include "widgets/square_image_cropper.h"

#include "widgets_benchmark_main.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {
// Times reading an image's size from its encoded bytes, and one drag frame of the cropper: a
// gesture update followed by a full render. Both benchmarks share one 4000 × 3000 JPEG, painted
// and encoded on first use and then kept for the whole run. Each fetches it before its timed loop,
// so encoding is not measured.
const QByteArray &twelveMegapixelJpeg()
{
    static const QByteArray bytes = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 4000, 3000);
        g.setColorAt(0, Qt::darkCyan);
        g.setColorAt(1, Qt::yellow);
        p.fillRect(image.rect(), g);
        p.end();
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        return out;
    }();
    return bytes;
}
} // namespace

static void BM_ReadImageSize(benchmark::State &state)
{
    const QByteArray &bytes = twelveMegapixelJpeg();
    for (auto _ : state)
        benchmark::DoNotOptimize(SquareImageCropper::readImageSize(bytes));
}
BENCHMARK(BM_ReadImageSize)->Unit(benchmark::kMillisecond);

static void BM_DragFrame(benchmark::State &state)
{
    SquareImageCropper view(QStringLiteral("bench"), twelveMegapixelJpeg());
    view.resize(480, 640);
    view.show();
    QCoreApplication::processEvents();
    // Scheduled work is run to its end before timing, and events are processed again afterwards
    // for whatever that work posted.
    qk::Scheduler::instance().drain();
    QCoreApplication::processEvents();
    QImage target(view.size() * view.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(view.devicePixelRatioF());
    view.beginGesture(QPointF(240, 320));
    int step = 0;
    for (auto _ : state) {
        // Position and scale cycle at different periods and repeat together after 200 steps. Step
        // 27 gives (267, 322) and a scale of 1.35; the scale stays between 1.0 and 1.45.
        view.updateGesture(QPointF(240 + (step % 40), 320 + (step % 25)), 1.0 + (step % 10) * 0.05);
        view.render(&target);
        ++step;
    }
    view.endGesture();
}
BENCHMARK(BM_DragFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
