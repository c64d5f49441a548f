// The OCR path of a screen lookup with the engine warm: the 600 x 120 strip around the pointer
// captured from a window showing a line of text, recognised, and the word under the point cut out.
// Target: under 150 ms. The window lives on a display of the benchmark's own.
#include "host/plugins/screen_lookup/ocr_engine.h"
#include "host/plugins/screen_lookup/screen_capture.h"
#include "support/isolated_desktop.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

struct Scene
{
    QLabel window;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    QPoint wordPoint;

    Scene()
    {
        window.setText(QStringLiteral("the harbour lights were shining over the water"));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(18);
        window.setFont(font);
        window.setStyleSheet(QStringLiteral("QLabel { background: white; color: black; padding: 8px; }"));
        window.setGeometry(200, 300, 700, 60);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        QTest::qWait(200);
        const QFontMetrics metrics(font);
        wordPoint = window.mapToGlobal(QPoint(8 + metrics.horizontalAdvance(QStringLiteral("the harb")), 30));
        connection = xcb_connect(nullptr, nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~Scene() { xcb_disconnect(connection); }
};

Scene *scene = nullptr;

void BM_CaptureAndOcrStrip(benchmark::State &state)
{
    OcrEngine engine;
    if (!engine.ensureReady()) {
        state.SkipWithError("no OCR engine");
        return;
    }
    const QRect monitor(0, 0, 1280, 800);
    // Warm: the engine's first recognition loads its models.
    if (const auto warm =
            captureAroundPoint(scene->connection, scene->root, scene->wordPoint, monitor, 1, {}))
        (void)engine.recognise(warm->image, 5000);
    QString word;
    for (auto _ : state) {
        const auto capture =
            captureAroundPoint(scene->connection, scene->root, scene->wordPoint, monitor, 1, {});
        const auto lines = capture ? engine.recognise(capture->image, 2000) : std::nullopt;
        if (!lines) {
            state.SkipWithError("recognition failed");
            return;
        }
        word = OcrText::wordAt(*lines, capture->imagePoint(scene->wordPoint), true).word;
        benchmark::DoNotOptimize(word);
    }
    if (word != u"harbour")
        state.SkipWithError(qPrintable(QStringLiteral("read \"%1\" in place of harbour").arg(word)));
}
BENCHMARK(BM_CaptureAndOcrStrip)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    IsolatedDesktop desktop;
    if (!desktop.start(false)) {
        std::fprintf(stderr, "%s\n", qPrintable(desktop.error()));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Scene s;
    scene = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
