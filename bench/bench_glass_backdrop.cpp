// The glass bar's backdrop on every frame: what lies beneath the bar's rectangle painted small,
// blurred (sigma 24) and drawn under the fill. The compact tab bar (390 × 64) over a list of rows
// that scrolls one step per frame. Target: under 1 ms a frame for the backdrop of one bar.
#include "widgets/backdrop_blur.h"
#include "widgets/interaction_states.h"
#include "widgets/shared_controls.h"

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "widgets_benchmark_main.h"

namespace {

struct Scene
{
    QWidget window;
    QScrollArea *scroll;
    GlassSurface *bar;

    Scene()
    {
        window.resize(430, 800);
        scroll = new QScrollArea(&window);
        scroll->setGeometry(window.rect());
        scroll->setWidgetResizable(true);
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        for (int i = 0; i < 80; ++i) {
            auto *row = new AppRowButton(
                QStringLiteral("Episode %1 · The lighthouse keeper climbed the stairs").arg(i));
            row->setFixedHeight(44);
            column->addWidget(row);
        }
        scroll->setWidget(body);
        bar = new GlassSurface(new QWidget, 32, &window);
        bar->setGeometry(20, 716, 390, 64);
        window.show();
        QCoreApplication::processEvents();
    }
    void step(int frame) { scroll->verticalScrollBar()->setValue(frame % 2000); }
};

} // namespace

// What one frame of the bar costs for its backdrop: the grab of what lies beneath, and the blur.
static void BM_GlassBackdropFrame(benchmark::State &state)
{
    Scene scene;
    const double scale = BackdropBlur::scaleFor(GlassSurface::kBlurSigma);
    int frame = 0;
    for (auto _ : state) {
        scene.step(frame++ * 7);
        benchmark::DoNotOptimize(BackdropBlur::blurred(BackdropBlur::renderBeneath(scene.bar, scale),
                                                       GlassSurface::kBlurSigma * scale));
    }
    state.SetLabel("390x64 bar over a scrolling list");
}
BENCHMARK(BM_GlassBackdropFrame)->Unit(benchmark::kMicrosecond);

// The blur alone, at full size (a cover backdrop), for comparison.
static void BM_BlurFullSize(benchmark::State &state)
{
    QImage image(390, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::darkCyan);
    for (auto _ : state)
        benchmark::DoNotOptimize(BackdropBlur::blurred(image, 24));
}
BENCHMARK(BM_BlurFullSize)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
