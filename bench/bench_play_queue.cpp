// The queue's UI-thread work over a realistic database and a large one: 5,000 records (1,000 of them
// queued, 2,000 played) and 50,000 (10,000 queued, 20,000 played), the argument giving the records.
// Targets at 5,000: a queue reload and a history reload each under 5 ms; one sync pass of 200 rows
// out and 200 back under 30 ms (the request itself answers at once here, so it is excluded).
#include "platform/key_value_store.h"
#include "services/audio/audio_player_service.h"
#include "services/playback/sqlite_playback_store.h"
#include "services/queue/listening_history_controller.h"
#include "services/queue/play_queue_service.h"
#include "services/queue/queue_sync_service.h"
#include "services/queue/temp_playlist_service.h"

#include "widgets_benchmark_main.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const UserId kUser = QStringLiteral("bench-user");

// Of n records, the first fifth are queued and the next two fifths played.
PlaybackRecord record(int i, qint64 stamp, int n)
{
    // The show and guid depend on i alone, so calling this again with a later stamp describes a
    // newer state of the same stored record, which the sync benchmark relies on. With n = 5000,
    // indexes 0 to 999 are queued, 1000 to 2999 played, and the rest neither.
    PlaybackRecord r;
    r.showId = QStringLiteral("show-%1").arg(i % 50);
    r.rssGuid = QStringLiteral("guid-%1").arg(i);
    r.title = QStringLiteral("Episode %1").arg(i);
    r.audioUrl = QStringLiteral("https://cdn.example/audio/%1.mp3").arg(i);
    r.durationMs = 1'800'000;
    r.positionMs = i * 10;
    r.updatedAtMs = stamp + i;
    if (i < n / 5)
        r.sortKey = i * 1024.0;
    else if (i < n * 3 / 5) {
        r.played = true;
        r.playedAtMs = stamp + i;
    }
    return r;
}

// The services over one temporary database. Member order matters: each is built from those above
// it and destroyed before them, so the directory must stay first and the playlist must come before
// the queue.
struct Fixture
{
    QTemporaryDir dir;
    std::shared_ptr<PlaybackDatabase> db =
        PlaybackDatabase::openFile(dir.filePath(QStringLiteral("bench.db")));
    SqlitePlaybackStore store{db};
    qk::KeyValueStore settings{dir.filePath(QStringLiteral("settings.json"))};
    // The callbacks answer with futures that are already ready, so no network wait enters the
    // timings.
    AudioPlayerService player{[] { return kUser; },
                              [] { return qk::Future<void>::ready(); },
                              {},
                              store,
                              PlaybackPreferences(&settings),
                              [](const QString &url) { return qk::Future<QString>::ready(url); }};
    TempPlaylistService playlist{player, [] { return kUser; },
                                 [](const QString &) { return qk::Future<QList<RssEpisode>>::ready({}); },
                                 store};
    PlayQueueService queue{player,  [] { return false; }, [] { return kUser; }, [] { return false; }, store,
                           playlist};
    ListeningHistoryController history{[] { return kUser; }, store};

    const int records;

    explicit Fixture(int n)
        : records(n)
    {
        QList<std::pair<PlaybackRecord, bool>> rows;
        for (int i = 0; i < n; ++i)
            rows.append({record(i, 1'700'000'000'000, n), false});
        // All rows go in as one batch, and the result is taken before any benchmark uses the
        // store.
        store.applyServerRows(kUser, rows).result();
    }
};

void BM_QueueReload(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    for (auto _ : state)
        f.queue.reload();
    // Checked after the timing, so that a reload which found too little cannot pass for a fast
    // one. With 50,000 records the queue must hold 10,000.
    if (f.queue.queue().size() != f.records / 5)
        state.SkipWithError("the queue does not hold a fifth of the records");
}
BENCHMARK(BM_QueueReload)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_HistoryReload(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    for (auto _ : state)
        f.history.reload();
    // Far more rows are played than the list is expected to show, so it must come back filled
    // exactly to its limit.
    if (f.history.played().size() != ListeningHistoryController::kLimit)
        state.SkipWithError("the history is not full");
}
BENCHMARK(BM_HistoryReload)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_SyncPass200(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    const int n = f.records;
    // Later than every stamp the fixture wrote (1,700,000,000,000 plus the index), so each change
    // made below is newer than the stored row.
    qint64 stamp = 1'800'000'000'000;
    QueueSyncResult reply;
    // The request callback holds a reference to reply and sends whatever it contains at that
    // moment. So reply is declared before sync and must be filled before each syncNow().
    QueueSyncService sync([] { return kUser; }, [] { return true; }, [] {}, f.store,
                          [&reply](const QList<PlaybackRecord> &, qint64) {
                              return qk::Future<QueueSyncResult>::ready(reply);
                          });
    for (auto _ : state) {
        // Building the reply and writing the 200 local changes is preparation and stays out of the
        // measured time.
        state.PauseTiming();
        reply = {};
        reply.nextSinceMs = stamp;
        for (int i = 0; i < 200; ++i) {
            // An unqueued record changed here, and a played one from the server.
            const int slot = n / 5 + (i * 7 + int(stamp)) % (n * 4 / 5);
            // The slot lies between n / 5 and n - 1, past the queued fifth. For n = 5000 the first
            // pass starts at 1000 + 2976 = 3976. As the stamp also rises by two per round, the
            // next slot is 3985, nine further on, so the 200 slots of a pass do not repeat.
            PlaybackRecord r = record(slot, ++stamp, n);
            (void)f.store.upsertProgress(kUser, r);
            PlaybackRecord incoming = record(n * 3 / 5 + i, ++stamp, n);
            reply.rows.append({incoming, false});
        }
        state.ResumeTiming();
        sync.syncNow().result();
    }
}
// The tenfold size shows whether the cost of a pass follows the 200 changed rows or the whole
// table.
BENCHMARK(BM_SyncPass200)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runCoreBenchmarks(argc, argv);
}
