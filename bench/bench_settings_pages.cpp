// The settings tab's first build (target: under 50 ms) and sanitising a 24-megapixel phone photo
// of about 10 MB in the background worker (target: under 1.5 s) while the UI thread keeps drawing
// frames (target: every frame gap under 16 ms; reported as the longest gap).
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/feedback/feedback_image_sanitizer.h"
#include "features/settings/settings_tab.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "platform/worker.h"
#include "services/language/language_settings_service.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "widgets_benchmark_main.h"

namespace {

// Times two things: building and showing a SettingsTab, and stripping a generated JPEG in a worker
// while the UI thread turns its event loop. The tab benchmark first calls prepare(), which starts
// the translator and registers the theme and language services over one shared settings store; its
// flag makes later calls return at once. The photo benchmark needs none of that and measures UI
// gaps with a timer on the calling thread.
void prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    AppTranslator::instance().start(AppTranslations::instance().keys(),
                                    QLocale(QLocale::English, QLocale::UnitedStates));
    static QTemporaryDir dir;
    // Static because the settings hook and both services keep using its address after prepare()
    // returns. Being built after dir, it is destroyed before the temporary folder is removed.
    static qk::KeyValueStore store(dir.filePath(QStringLiteral("settings.json")));
    qk::KeyValueStore::setSettings(&store);
    auto &registry = qk::Registry::instance();
    registry.put<AppThemeController>(std::make_unique<AppThemeController>(nullptr, &store));
    registry.put<LanguageSettingsService>(std::make_unique<LanguageSettingsService>(&store));
}

// A noisy 6000 × 4000 photo; noise keeps the JPEG near the 10 MB limit.
QByteArray bigPhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    auto *rng = QRandomGenerator::global();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The mean of a horizontal and a vertical ramp, 0 to 254: the centre of a 6000 × 4000
            // image gives (127 + 127) / 2 = 127. With noise of up to 47 added, red could reach
            // 301, hence the clamping below.
            const int base = (x * 255 / width + y * 255 / height) / 2;
            const int n = int(rng->bounded(48));
            line[x] = qRgb(std::min(255, base + n), std::min(255, 255 - base + n / 2), std::min(255, n * 4));
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 88);
    return out;
}

} // namespace

static void BM_SettingsTabFirstBuild(benchmark::State &state)
{
    prepare();
    for (auto _ : state) {
        // Construction, the first show and the destructor all fall inside the timed iteration.
        SettingsTab tab;
        tab.resize(800, 760);
        tab.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(tab.list());
    }
}
BENCHMARK(BM_SettingsTabFirstBuild)->Unit(benchmark::kMillisecond);

static void BM_SanitizePhotoInWorker(benchmark::State &state)
{
    const bool smoke = qEnvironmentVariableIsSet("QUOKKA_BENCH_SMOKE");
    const QByteArray photo = smoke ? bigPhoto(600, 400) : bigPhoto(6000, 4000);
    // Kept outside the loop, so the counter reports the worst gap over all iterations.
    double longestGapMs = 0;
    for (auto _ : state) {
        QElapsedTimer frames;
        frames.start();
        qint64 last = 0;
        QTimer tick;
        tick.setInterval(4);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = frames.elapsed();
            longestGapMs = std::max(longestGapMs, double(now - last));
            last = now;
        });
        tick.start();
        // The lambda holds its own QByteArray, which shares the photo's bytes instead of copying
        // them.
        const qk::Future<std::optional<FeedbackImageSanitizer::Result>> clean =
            qk::runInWorker([photo] { return FeedbackImageSanitizer::strip(photo); });
        // The timer can fire only while events are processed here, so anything that holds up this
        // thread shows as a longer gap between ticks. An idle loop still shows gaps of about the 4
        // ms interval.
        while (!clean.isReady())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        tick.stop();
        benchmark::DoNotOptimize(clean.result());
    }
    state.counters["input_MB"] = double(photo.size()) / (1024 * 1024);
    state.counters["longest_ui_gap_ms"] = longestGapMs;
}
BENCHMARK(BM_SanitizePhotoInWorker)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
