// Queue maintenance over a realistic database: 5,000 records of which 1,000 are queued. Targets:
// renormalising and a sync pass of 200 server rows each under 30 ms, single reads under 1 ms.
#include "services/playback/sqlite_playback_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const UserId kUser = QStringLiteral("bench-user");

PlaybackRecord record(int i)
{
    PlaybackRecord r;
    r.showId = QStringLiteral("show-%1").arg(i % 50);
    r.rssGuid = QStringLiteral("guid-%1").arg(i);
    r.title = QStringLiteral("Episode %1").arg(i);
    r.audioUrl = QStringLiteral("https://cdn.example/audio/%1.mp3").arg(i);
    r.durationMs = 1'800'000;
    r.positionMs = i * 10;
    r.updatedAtMs = 1'700'000'000'000 + i;
    // Sort keys are 1024 apart, so record 3 gets 3072.
    if (i < 1000)
        r.sortKey = i * 1024.0;
    return r;
}

// Each benchmark function builds its own database, so rows changed by one do not reach another.
// The directory is declared first so that it outlives the open database.
struct Fixture
{
    QTemporaryDir dir;
    std::shared_ptr<PlaybackDatabase> db =
        PlaybackDatabase::openFile(dir.filePath(QStringLiteral("bench.db")));
    SqlitePlaybackStore store{db};

    Fixture()
    {
        QList<std::pair<PlaybackRecord, bool>> rows;
        for (int i = 0; i < 5000; ++i)
            rows.append({record(i), false});
        store.applyServerRows(kUser, rows).result();
    }
};

void BM_Renormalize(benchmark::State &state)
{
    Fixture f;
    const QString k = SqlitePlaybackStore::key(kUser);
    // Only the first round meets the evenly spaced keys of the fixture; later rounds start from
    // what the previous one left.
    for (auto _ : state)
        f.store.renormalize(k);
}
BENCHMARK(BM_Renormalize)->Unit(benchmark::kMillisecond);

void BM_SyncPass200(benchmark::State &state)
{
    Fixture f;
    qint64 stamp = 1'800'000'000'000;
    for (auto _ : state) {
        QList<std::pair<PlaybackRecord, bool>> rows;
        for (int i = 0; i < 200; ++i) {
            // Steps of 7 reach index 1393, so the 200 rows are distinct: 143 of them are queued
            // records (below 1000) and 57 are not.
            PlaybackRecord r = record(i * 7 % 5000);
            // The stamp keeps rising across passes, so each pass brings rows newer than the stored
            // ones.
            r.updatedAtMs = ++stamp;
            rows.append({r, false});
        }
        f.store.applyServerRows(kUser, rows).result();
    }
}
BENCHMARK(BM_SyncPass200)->Unit(benchmark::kMillisecond);

void BM_Find(benchmark::State &state)
{
    Fixture f;
    int i = 0;
    for (auto _ : state) {
        // The two remainders always name a stored record, because 50 divides 5000: i = 5123 asks
        // for show-23 and guid-123, and record 123 belongs to show 23. So this times hits, not
        // misses.
        benchmark::DoNotOptimize(f.store.find(kUser, QStringLiteral("show-%1").arg(i % 50),
                                              QStringLiteral("guid-%1").arg(i % 5000)));
        ++i;
    }
}
BENCHMARK(BM_Find)->Unit(benchmark::kMicrosecond);

void BM_Pending(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store.pending(kUser));
}
BENCHMARK(BM_Pending)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
