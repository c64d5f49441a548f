// The library and the discover pager against the stand-in:
// - a library of 5,000 followed shows, 50 of them with 100 cached episodes each, fills its timeline
//   from the feed cache (every cache read and merge on the UI thread together; target under 100 ms);
// - scrolling that timeline one 60 px step per frame, paging in rows as it goes, with the follows'
//   strip over it (targets: median frame under 4 ms and every frame under 8 ms, whatever the
//   number of follows);
// - swiping across six category pages, one drag step per frame (target: every frame under 8 ms).
#include "features/discover/discover_controller.h"
#include "features/discover/discover_page.h"
#include "features/discover/mine_timeline_controller.h"
#include "features/discover/mine_view.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_fave_api.h"
#include "services/auth/auth_token_provider.h"
#include "services/discover/discover_nav_prefs_service.h"
#include "services/discover/podcast_categories_provider.h"
#include "services/image/network_image_cache.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "support/standin_server.h"
#include "widgets/app_style.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets_benchmark_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// Followed shows; the first kShows of them have cached episodes, the rest add only strip chips.
constexpr int kFollows = 5000;
constexpr int kShows = 50;
constexpr int kEpisodes = 100;

class FixedToken : public AuthTokenProvider
{
public:
    qk::Future<std::optional<QString>> accessToken() override
    {
        return qk::Future<std::optional<QString>>::ready(QStringLiteral("bench-token"));
    }
    qk::Future<std::optional<QString>> refreshedAccessToken() override { return accessToken(); }
};

// The feed service's cache-first read without its network refresh: what the library does on the
// UI thread before any feed answers.
class CacheOnlyFeeds final : public PodcastFeedService
{
public:
    explicit CacheOnlyFeeds(RssFeedCacheStore *cache)
        : m_cache(cache)
    {}
    SwrFeedRead readEpisodes(const QString &showId, const QString &, EpisodesCallback, DescriptionCallback,
                             ErrorCallback, std::optional<qk::Future<QList<RssEpisode>>> cached) override
    {
        return {cached ? *cached : readCached(showId), qk::Future<void>::ready()};
    }
    qk::Future<QList<RssEpisode>> readCached(const QString &showId) override
    {
        return m_cache->readAsync(showId);
    }
    qk::Future<QList<RssEpisode>> loadEpisodes(const QString &) override
    {
        return qk::Future<QList<RssEpisode>>::ready({});
    }

private:
    RssFeedCacheStore *m_cache;
};

struct Fixture
{
    QTemporaryDir dir;
    StandinServerProcess server;
    std::unique_ptr<NetworkImageCache> images;
    std::unique_ptr<qk::KeyValueStore> kv;
    MemoryRssFeedCacheStore *cache = nullptr;
    bool ready = false;

    Fixture()
    {
        if (!server.start())
            return;
        server.addSession(QStringLiteral("bench-token"), QStringLiteral("bench-refresh"),
                          QStringLiteral("bench"));
        images = std::make_unique<NetworkImageCache>(dir.path(), NetworkImageCache::Limits{});
        NetworkImageCache::install(images.get());
        ApiClientConfig config;
        config.apiBaseUrl = server.baseUrl();
        config.tokenProvider = std::make_shared<FixedToken>();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        kv = std::make_unique<qk::KeyValueStore>(dir.filePath(QStringLiteral("kv.json")));
        auto &registry = qk::Registry::instance();
        registry.put<PodcastApi>(std::make_unique<PodcastApi>(client));
        auto *faves = registry.put<PodcastFaveApi>(std::make_unique<PodcastFaveApi>(client));
        registry.put<PodcastCategoriesProvider>(std::make_unique<PodcastCategoriesProvider>());
        registry.put<DiscoverNavPrefsService>(
            std::make_unique<DiscoverNavPrefsService>(kv.get(), [] { return std::optional<QString>(); }));
        cache = static_cast<MemoryRssFeedCacheStore *>(
            registry.put<RssFeedCacheStore>(std::make_unique<MemoryRssFeedCacheStore>(kShows + 10)));
        registry.put<PodcastFeedService>(std::make_unique<CacheOnlyFeeds>(cache));
        // All follows asked at once: the client keeps its few connections busy.
        QList<qk::Future<bool>> followed;
        for (int s = 0; s < kFollows; ++s)
            followed << faves->addFave(QStringLiteral("gen-%1").arg(s + 1, 3, 10, QChar(u'0')),
                                       FaveTargetType::show);
        for (const auto &f : followed)
            if (!QTest::qWaitFor([&] { return f.isReady(); }, 60000) || f.hasError())
                return;
        const QDateTime newest(QDate(2024, 6, 30), QTime(8, 0), Qt::UTC);
        for (int s = 0; s < kShows; ++s) {
            const QString id = QStringLiteral("gen-%1").arg(s + 1, 3, 10, QChar(u'0'));
            QList<RssEpisode> episodes;
            for (int e = 0; e < kEpisodes; ++e) {
                RssEpisode ep;
                ep.guid = QStringLiteral("%1-%2").arg(id).arg(e);
                ep.title = QStringLiteral("Episode %1 of show %2").arg(e).arg(s);
                ep.audioUrl = QStringLiteral("https://cdn.example/%1.mp3").arg(ep.guid);
                ep.publishedAt = newest.addSecs(-qint64(e) * 86400 - s * 3600);
                ep.durationMs = 600000 + e * 1000;
                episodes << ep;
            }
            (void)cache->write(id, episodes);
        }
        ready = true;
    }
    ~Fixture()
    {
        qk::Registry::instance().clear();
        NetworkImageCache::install(nullptr);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

} // namespace

static void BM_LibraryTimelineFill(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    for (auto _ : state) {
        qk::Registry::instance().remove<MineTimelineController>();
        auto *c = MineTimelineController::ensure();
        // From the follows' arrival to the last merge: the cache reads and merges of every show.
        QElapsedTimer timer;
        qint64 elapsed = -1;
        c->follows.listen(c, [&] {
            if (!timer.isValid())
                timer.start();
        });
        c->pendingFeeds.listen(c, [&](const int &n) {
            if (n == 0 && timer.isValid() && elapsed < 0)
                elapsed = timer.nsecsElapsed();
        });
        const auto done = c->load(true);
        (void)QTest::qWaitFor([&] { return done.isReady() && elapsed >= 0; }, 20000);
        if (c->timeline().size() != kShows * kEpisodes)
            return state.SkipWithError("the timeline did not fill");
        state.SetIterationTime(elapsed / 1e9);
    }
}
BENCHMARK(BM_LibraryTimelineFill)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_LibraryScrollFrames(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    const bool smoke = qEnvironmentVariableIsSet("QUOKKA_BENCH_SMOKE");
    qk::Registry::instance().remove<MineTimelineController>();
    auto *c = MineTimelineController::ensure();
    const auto done = c->load(true);
    (void)QTest::qWaitFor([&] { return done.isReady() && c->pendingFeeds() == 0; }, 20000);
    MineShowsTab tab(c);
    tab.resize(420, 860);
    tab.show();
    tab.flush();
    FrameTimes frames;
    for (auto _ : state) {
        frames.clear();
        tab.setScrollOffset(0);
        QCoreApplication::processEvents();
        QPixmap target(tab.size());
        // A few hundred rows deep: each frame one step, the paging it triggers, and a paint.
        const int steps = smoke ? 60 : 1500;
        for (int i = 0; i < steps; ++i) {
            frames.frame([&] {
                tab.setScrollOffset(tab.scrollOffset() + 60);
                // The turn's queued work: rows paged in and their layout.
                QCoreApplication::processEvents();
                tab.render(&target);
            });
        }
        state.counters["rows"] = double(tab.rowCount());
        state.counters["live_rows"] = double(tab.liveRowCount());
    }
    frames.report(state);
}
BENCHMARK(BM_LibraryScrollFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_DiscoverSwipeFrames(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    QWidget window;
    window.resize(420, 860);
    auto *page = new DiscoverPage(&window);
    page->setGeometry(window.rect());
    window.show();
    auto *pager = page->pager();
    auto *controller = page->controller();
    // Every category fetched first, so the frames measure the swipe alone.
    for (int tab = 1; tab <= 6 && tab < pager->pageCount(); ++tab) {
        if (const auto genre = controller->genreIdForTab(tab))
            (void)QTest::qWaitFor(
                [&] {
                    (void)controller->loadChart(*genre);
                    (void)controller->loadCategoryEpisodes(*genre);
                    return !controller->sectionFor(*genre).loading() &&
                           !controller->sectionFor(*genre).items().isEmpty();
                },
                10000);
    }
    QCoreApplication::processEvents();
    std::vector<double> frames;
    QPixmap target(window.size());
    for (auto _ : state) {
        frames.clear();
        pager->jumpTo(1);
        QCoreApplication::processEvents();
        // Across six pages, 24 px per frame (a brisk drag).
        const int last = std::min(6, pager->pageCount() - 1);
        while (pager->position() < last) {
            QElapsedTimer frame;
            frame.start();
            pager->handOffBy(-24);
            window.render(&target);
            frames.push_back(frame.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();
        }
    }
    reportFrameTimes(state, frames);
}
BENCHMARK(BM_DiscoverSwipeFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The program's own style (its thin scroll bars), as the pages are drawn in it, with text at the
    // theme's base size whatever this desktop's font is, so that runs compare.
    AppStyle::install();
    QFont base = QApplication::font();
    base.setPointSizeF(kThemeBasePointSize);
    QApplication::setFont(base);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
