// Crossing the wide threshold with every tab stack populated: the navigators and root pages move
// between the compact and the wide containers, the window lays out and paints. Target: under 50 ms.
#include "app/nav/app_nav.h"
#include "app/routes/app_pages.h"
#include "features/main/main_shell_page.h"
#include "platform/key_value_store.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "widgets_benchmark_main.h"

static void BM_ShellLayoutSwitch(benchmark::State &state)
{
    qk::Navigator::setAnimationsEnabled(false);
    QTemporaryDir dir;
    qk::KeyValueStore store(dir.filePath("settings.json"));
    qk::KeyValueStore::setSettings(&store);
    {
        qk::Navigator root(0, &AppPages::createRoute);
        root.resize(900, 800);
        root.show();
        root.pushNamed(QStringLiteral("/home"));
        auto *shell = qobject_cast<MainShellPage *>(root.top()->page());
        const int depth = int(state.range(0));
        const char *names[3][2] = {
            {"/show", "/episode"}, {"/vocab", "/vocab-list"}, {"/about", "/settings/storage"}};
        for (int id = 1; id <= 3; ++id)
            for (int i = 0; i < depth; ++i)
                AppNav::pushInTab(QString::fromLatin1(names[id - 1][i % 2]), id);
        QCoreApplication::processEvents();
        bool wide = false;
        for (auto _ : state) {
            wide = !wide;
            root.resize(wide ? 1280 : 900, 800);
            // The first frame after the switch: layout and paint of the whole window.
            root.grab();
        }
        state.counters["switches"] = shell->state()->layoutSwitches();
    }
    qk::KeyValueStore::setSettings(nullptr);
}
BENCHMARK(BM_ShellLayoutSwitch)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
