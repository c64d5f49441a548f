// Opening the avatar page from cold: the page built and shown at 760 × 820, then every built-in
// thumbnail it can show painted from the application's resources with nothing cached — both gender
// grids in full (60) and the skin pickers of the first ten female cells opened in turn (30, decoded
// when a cell expands), 90 thumbnails in all.
// Target: under 150 ms.
#include "features/account/avatar_edit_page.h"
#include "features/account/builtin_avatar_grid.h"

#include "widgets_benchmark_main.h"

#include <QImage>
#include <QPixmapCache>

#include <benchmark/benchmark.h>

namespace {
void paintWhole(QWidget *widget)
{
    QImage target(widget->size(), QImage::Format_ARGB32_Premultiplied);
    widget->render(&target);
    benchmark::DoNotOptimize(target.constBits());
}
} // namespace

static void BM_OpenAvatarPage(benchmark::State &state)
{
    for (auto _ : state) {
        QPixmapCache::clear();
        auto page = std::make_unique<AvatarEditPage>();
        page->resize(760, 820);
        page->show();
        QCoreApplication::processEvents();
        paintWhole(page.get());
        for (int gender = 0; gender < 2; ++gender)
            paintWhole(page->pager()->grid(gender)->content());
        BuiltinAvatarGrid *female = page->pager()->grid(0);
        const QList<BuiltinAvatarItem> items = BuiltinAvatarItem::ofGender(BuiltinAvatarGender::female);
        for (int i = 0; i < 10; ++i)
            female->tapCell(items[i]);
    }
}
BENCHMARK(BM_OpenAvatarPage)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
