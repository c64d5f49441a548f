// The player's surfaces over the real playback service, queue, playlist and history on a real
// database: the play-queue sheet with 200 played rows and a 5,000-episode playlist opening (target
// under 50 ms, to the first painted list), its playlist scrolled to the end one frame at a time
// (target: worst and 99th-percentile frame under 8 ms), and one position update repainting the
// mini player and the control bar (target under 1 ms each).
#include "features/main/player_expansion.h"
#include "features/player/mini_player.h"
#include "features/player/pane_control_bar.h"
#include "features/player/play_queue_sheet.h"
#include "features/player/queue_rows.h"
#include "platform/registry.h"
#include "services/queue/queue_test_support.h"
#include "widgets_benchmark_main.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace queue_test;

namespace {

// The registry owns the services and the raw pointers here only refer to them. The store and the
// settings belong to this fixture and are handed to the services, so it has to outlive their use.
struct Fixture
{
    QTemporaryDir dir;
    std::shared_ptr<PlaybackDatabase> db =
        PlaybackDatabase::openFile(dir.filePath(QStringLiteral("bench.db")));
    SqlitePlaybackStore store{db};
    qk::KeyValueStore settings{dir.filePath(QStringLiteral("settings.json"))};
    AudioPlayerService *player = nullptr;
    TempPlaylistService *playlist = nullptr;
    DrivenEngine *engine = nullptr;
    QList<RssEpisode> feed;

    Fixture()
    {
        auto &registry = qk::Registry::instance();
        AudioPlayerService::Options o;
        o.isEngineAvailable = [] { return true; };
        o.createEngine = [this] {
            auto e = std::make_unique<DrivenEngine>();
            // Keeps a plain pointer to the engine while ownership passes to the player, so that
            // the benchmarks can move the position by hand. It is null until the player asks for
            // an engine.
            engine = e.get();
            return e;
        };
        o.showToast = [](const QString &, const QString &, int) {};
        player = registry.put<AudioPlayerService>(std::make_unique<AudioPlayerService>(
            [] { return UserId(); }, [] { return qk::Future<void>::ready(); },
            [](const NowPlayingPtr &np) {
                // The queue is registered after the player, so it is looked up at the time of the
                // call and may still be absent.
                if (auto *q = PlayQueueService::to())
                    (void)q->handleEpisodeStarted(np);
            },
            store, PlaybackPreferences(&settings),
            [](const QString &url) { return qk::Future<QString>::ready(url); }, o));
        // 200 played episodes for the history.
        const qint64 now = qk::Clock::instance().nowMs();
        // The history rows are one minute apart going back from now, the last one 199 minutes ago.
        QList<std::pair<PlaybackRecord, bool>> played;
        for (int i = 0; i < 200; ++i) {
            PlaybackRecord r = record(QStringLiteral("h%1").arg(i % 7), QStringLiteral("played-%1").arg(i));
            r.played = true;
            r.playedAtMs = now - i * 60'000;
            r.updatedAtMs = now - i * 60'000;
            played.append({r, false});
        }
        // The rows are stored before the history controller is created and started further down.
        // The wait keeps events running and gives up after 5 s.
        auto stored = store.applyServerRows(UserId(), played);
        (void)QTest::qWaitFor([&] { return stored.isReady(); }, 5000);
        for (int i = 0; i < 5000; ++i) {
            RssEpisode e = episode(QStringLiteral("ep-%1").arg(i), 1'800'000);
            // Titles count down while the guids count up: ep-0 is Episode 5000 and ep-4999 is
            // Episode 1.
            e.title =
                QStringLiteral("Episode %1 of a long-running show about learning languages").arg(5000 - i);
            feed << e;
        }
        playlist = registry.put<TempPlaylistService>(std::make_unique<TempPlaylistService>(
            *player, [] { return UserId(); },
            [this](const QString &) { return qk::Future<QList<RssEpisode>>::ready(feed); }, store));
        // Takes references to the player and the playlist, so both must exist by now.
        auto *queue = registry.put<PlayQueueService>(std::make_unique<PlayQueueService>(
            *player, [] { return false; }, [] { return UserId(); }, [] { return false; }, store, *playlist));
        auto *history = registry.put<ListeningHistoryController>(
            std::make_unique<ListeningHistoryController>([] { return UserId(); }, store));
        registry.put<PlayerExpansion>(std::make_unique<PlayerExpansion>(&settings));
        // Started only once all the services are registered, so that each can find the others.
        playlist->onInit();
        queue->onInit();
        history->onInit();
        // Starts the long show from the feed, which fills the playlist and gives the mini player
        // and the control bar an episode to show.
        auto started =
            playlist->enterAndPlay(feed, QStringLiteral("https://feeds.example/long.xml"), true, std::nullopt,
                                   QStringLiteral("long"), QStringLiteral("Long Show"));
        (void)QTest::qWaitFor([&] { return started.isReady() && player->nowPlaying.value(); }, 5000);
        // The engine pointer is used without a check, so the player must have created its engine
        // by this point. The values put playback one minute into a 30-minute episode.
        engine->duration.set(1'800'000);
        engine->position.set(60'000);
        QCoreApplication::processEvents();
    }
};

Fixture &fixture()
{
    // Built on the first call, from inside a benchmark and so after main has begun, then shared by
    // all benchmarks of this program.
    static Fixture f;
    return f;
}

} // namespace

static void BM_QueueSheetOpen(benchmark::State &state)
{
    Fixture &f = fixture();
    if (f.playlist->episodes.value().size() != 5000)
        return state.SkipWithError("the playlist did not load");
    const int tab = int(state.range(0));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The clock covers building the panel, choosing the tab, showing it and the first paint.
        // The panel is destroyed at the end of the round, after the time has been taken.
        auto panel = std::make_unique<PlayQueuePanel>([] {}, 520);
        panel->selectTab(tab);
        panel->resize(PlayQueuePanel::kWidth, 520);
        panel->show();
        QPixmap target(panel->size());
        // Paints at once into the pixmap, without waiting for the window system to ask for a
        // frame.
        panel->render(&target);
        // The library expects seconds: 40,000,000 ns becomes 0.04.
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        // Checked after the timing, so that an empty list is reported as an error and not as a
        // very fast opening.
        if (!panel->list() || panel->list()->rows()->rowCount() == 0)
            return state.SkipWithError("no list");
        state.counters["rows"] = panel->list()->rows()->rowCount();
    }
}
// 1: the 5,000-episode playlist; 2: the 200 played.
BENCHMARK(BM_QueueSheetOpen)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_QueueSheetScroll(benchmark::State &state)
{
    Fixture &f = fixture();
    if (f.playlist->episodes.value().size() != 5000)
        return state.SkipWithError("the playlist did not load");
    const bool smoke = qEnvironmentVariableIsSet("QUOKKA_BENCH_SMOKE");
    PlayQueuePanel panel([] {}, 520);
    panel.selectTab(1);
    panel.resize(PlayQueuePanel::kWidth, 520);
    panel.show();
    // Handles the events left from showing the panel, so that they do not fall into the first
    // measured frame.
    QCoreApplication::processEvents();
    std::vector<double> frames;
    for (auto _ : state) {
        frames.clear();
        QScrollBar *bar = panel.list()->verticalScrollBar();
        bar->setValue(0);
        QPixmap target(panel.size());
        // The scroll bar limits values to its maximum, so the last step may be shorter than 60 px
        // and the loop still ends exactly there. A smoke run stops after 200 frames.
        for (int i = 0; (smoke ? i < 200 : true) && bar->value() < bar->maximum(); ++i) {
            QElapsedTimer frame;
            frame.start();
            // One frame: a 60 px scroll step and a paint of the sheet.
            bar->setValue(bar->value() + 60);
            panel.render(&target);
            frames.push_back(frame.nsecsElapsed() / 1e6);
        }
    }
    reportFrameTimes(state, frames);
}
BENCHMARK(BM_QueueSheetScroll)->Unit(benchmark::kMillisecond)->Iterations(1);

// One position update and the repaint it causes, as the next frame paints it.
template<typename Make>
void positionRepaint(benchmark::State &state, Make make)
{
    // The callback builds the view as a child of the window it is given, so the view is deleted
    // with that window at the end of the function.
    Fixture &f = fixture();
    if (!f.player->nowPlaying.value())
        return state.SkipWithError("nothing plays");
    QWidget window;
    window.resize(900, 200);
    QWidget *view = make(&window);
    view->setGeometry(20, 40, 860, view->sizeHint().height());
    window.show();
    QCoreApplication::processEvents();
    std::vector<double> frames;
    // Moves on 100 ms per round. After 300 rounds it stands at 90,000 ms, well inside the episode,
    // and since it changes every time no round is an update without effect.
    qint64 position = 60'000;
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        position += 100;
        f.engine->position.set(position);
        // Changing the position only posts a repaint request. Delivering just the events of that
        // type runs the paint inside the measured span and leaves other pending events out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
        frames.push_back(frame.nsecsElapsed() / 1e6);
        // Frames are kept in milliseconds, while the library wants seconds.
        state.SetIterationTime(frames.back() / 1e3);
    }
    reportFrameTimes(state, frames);
}

static void BM_PositionRepaintMiniPlayer(benchmark::State &state)
{
    positionRepaint(state, [](QWidget *parent) { return new MiniPlayer(parent); });
}
BENCHMARK(BM_PositionRepaintMiniPlayer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

static void BM_PositionRepaintControlBar(benchmark::State &state)
{
    positionRepaint(state, [](QWidget *parent) {
        // The bar is made for the episode now playing. The pointer is used unchecked because
        // positionRepaint has already stopped when nothing plays, before it calls this.
        const NowPlayingPtr np = fixture().player->nowPlaying.value();
        return new PaneControlBar(np->showId, np->guid, nullptr, parent);
    });
}
BENCHMARK(BM_PositionRepaintControlBar)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
