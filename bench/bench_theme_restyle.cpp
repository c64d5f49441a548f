// Restyling a window full of views on a theme switch: the application palette and font change and
// every widget takes them, including the paint of the whole window. Target: well under 150 ms.
#include "app/theme/app_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "widgets_benchmark_main.h"

static void BM_ThemeSwitchRestyle(benchmark::State &state)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    const int count = int(state.range(0));
    // The four kinds take turns, so the registered 500 widgets are 125 of each.
    for (int i = 0; i < count; ++i) {
        QWidget *w = nullptr;
        switch (i % 4) {
        case 0:
            w = new QLabel(QStringLiteral("Episode %1").arg(i));
            break;
        case 1:
            w = new QPushButton(QStringLiteral("Play"));
            break;
        case 2:
            w = new QLineEdit(QStringLiteral("search"));
            break;
        default:
            w = new QCheckBox(QStringLiteral("Follow"));
        }
        // The layout is already installed on the window, so adding a widget also makes the window
        // its parent and owner.
        layout->addWidget(w);
    }
    window.resize(800, 600);
    window.show();
    // Handles the events of the first show before timing starts, so they are not charged to the
    // first switch.
    QCoreApplication::processEvents();

    AppThemeHost &host = AppThemeHost::instance();
    const QLocale locale(QLocale::Japanese, QLocale::Japan);
    const AppTheme light = AppTheme::forPalette(AppPalette::mint, Brightness::light, locale);
    const AppTheme dark = AppTheme::forPalette(AppPalette::mint, Brightness::dark, locale);
    // Both themes are built and handed over before the loop, so an iteration pays for the switch
    // alone.
    host.setThemes(light, dark);
    bool toDark = true;
    for (auto _ : state) {
        host.setThemeMode(toDark ? ThemeMode::dark : ThemeMode::light);
        // Runs the updates the switch has queued inside the timed part; the grab after it then
        // paints the whole window.
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.grab());
        // Alternating makes each iteration ask for the other mode than the one before.
        toDark = !toDark;
    }
    state.SetLabel(std::to_string(count) + " widgets");
}
BENCHMARK(BM_ThemeSwitchRestyle)->Arg(500)->Unit(benchmark::kMillisecond);

// Measures building a theme alone, with no widget to restyle.
static void BM_ForPalette(benchmark::State &state)
{
    const QLocale locale(QLocale::Chinese, QLocale::China);
    for (auto _ : state)
        benchmark::DoNotOptimize(AppTheme::forPalette(AppPalette::taro, Brightness::dark, locale));
}
BENCHMARK(BM_ForPalette);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
