// Measuring the local data of 20,000 files (playback cache, image cache, dictionaries): the time the
// measurement takes and the longest stretch the UI thread's event loop went without turning meanwhile.
#include "services/storage/storage_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Times StorageService::measureUsage over generated folders and records how long the event loop
// went without a timer tick meanwhile. The files are written once, before the service is created,
// and each iteration runs a nested event loop until the measurement's future finishes.
constexpr int kFiles = 20000;

// Writes count files of 512 bytes, putting the index into the pattern. A pattern may name a
// sub-folder, as d%1/entry.bin does, so the parent is created for each file.
void fill(const QString &folder, int count, const QString &pattern)
{
    QDir().mkpath(folder);
    const QByteArray body(512, 'x');
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).filePath(pattern.arg(i));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(body);
    }
}

} // namespace

static void BM_StorageUsage20000Files(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString cache = dir.filePath(QStringLiteral("playback"));
    const QString images = dir.filePath(QStringLiteral("images"));
    const QString dict = dir.filePath(QStringLiteral("dict"));
    // Half cache entries with their sidecars, the rest images and dictionary files in sub-folders.
    fill(cache, kFiles / 4, QStringLiteral("%1.mp3"));
    // Each of the four calls writes 5,000 files, together 20,000 files and 10,240,000 bytes of
    // content.
    fill(cache, kFiles / 4, QStringLiteral("%1.mp3.part"));
    fill(images, kFiles / 4, QStringLiteral("%1.img"));
    fill(dict, kFiles / 4, QStringLiteral("d%1/entry.bin"));

    StorageService::Inputs inputs;
    inputs.playbackCacheFolder = cache;
    inputs.imageCacheFolder = images;
    inputs.dictionaryFolders = {dict};
    inputs.startDelayMs = 3600 * 1000;
    StorageService storage(inputs);
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        QTimer ticker;
        // Coarse timers, the default, may shift their timeouts; a precise one keeps the 2 ms ticks
        // from blurring the gaps.
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        clock.start();
        ticker.start(2);
        const qk::Future<StorageUsage> measured = storage.measureUsage();
        QEventLoop loop;
        measured.onFinished([&loop] { loop.quit(); });
        // A quit() before exec() has no effect, so entering the loop after the measurement had
        // already finished would wait forever.
        if (!measured.isReady())
            loop.exec();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        // Counts the stretch after the last tick too: a tick at 40 ms and an end at 95 ms make a
        // gap of 55 ms.
        longestGap = std::max(longestGap, clock.nsecsElapsed() - lastTick);
        ticker.stop();
        // These counters are assigned, not added up, so the report shows the last iteration's
        // values.
        state.counters["seconds"] = seconds;
        state.counters["longest_ui_stall_ms"] = double(longestGap) / 1e6;
        state.counters["bytes"] = double(measured.result().totalBytes());
    }
}
BENCHMARK(BM_StorageUsage20000Files)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
