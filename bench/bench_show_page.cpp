// The show page of a 5,000-episode show whose feed is cached, against the stand-in server:
// the time from the push to the first painted rows (show request and cache read included; target
// under 150 ms), and scrolling to the last row one frame at a time (target: every frame, worst and
// 99th percentile, under 8 ms).
#include "features/show_detail/show_detail_page.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/image/network_image_cache.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "support/standin_server.h"
#include "widgets/virtual_row_list.h"

#include "widgets_benchmark_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

struct Fixture
{
    QTemporaryDir dir;
    StandinServerProcess server;
    std::unique_ptr<NetworkImageCache> images;
    std::unique_ptr<MemoryRssFeedCacheStore> cache;
    bool ready = false;

    Fixture()
    {
        if (!server.start())
            return;
        images = std::make_unique<NetworkImageCache>(dir.path(), NetworkImageCache::Limits{});
        NetworkImageCache::install(images.get());
        ApiClientConfig config;
        config.apiBaseUrl = server.baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        cache = std::make_unique<MemoryRssFeedCacheStore>(10);
        auto &registry = qk::Registry::instance();
        registry.put<PodcastApi>(std::make_unique<PodcastApi>(client));
        auto *feeds = registry.put<PodcastFeedService>(std::make_unique<CachedRssFeedService>(cache.get()));
        // Fill the cache once: every page afterwards starts from it.
        auto read =
            feeds->readEpisodes(QStringLiteral("show-long-feed"),
                                server.baseUrl() + QStringLiteral("/generated-feeds/show-long-feed.xml"),
                                [](const QList<RssEpisode> &) {});
        ready = QTest::qWaitFor([&] { return read.revalidate.isReady(); }, 30000) &&
                cache->read(QStringLiteral("show-long-feed")).size() == 5000;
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

static void BM_ShowPageFirstRows(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server or feed not ready");
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ShowDetailPage page(QStringLiteral("show-long-feed"), std::nullopt);
        page.resize(420, 860);
        page.show();
        (void)QTest::qWaitFor([&] { return page.list()->liveRowCount() > 0; }, 5000);
        page.grab();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_ShowPageFirstRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_ShowPageScrollToEnd(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server or feed not ready");
    const bool smoke = qEnvironmentVariableIsSet("QUOKKA_BENCH_SMOKE");
    ShowDetailPage page(QStringLiteral("show-long-feed"), std::nullopt);
    page.resize(420, 860);
    page.show();
    (void)QTest::qWaitFor(
        [&] { return page.shownEpisodes().size() == 5000 && page.list()->liveRowCount() > 0; }, 10000);
    std::vector<double> frames;
    for (auto _ : state) {
        frames.clear();
        page.list()->setScrollOffset(0);
        QCoreApplication::processEvents();
        QPixmap target(page.size());
        for (int i = 0; smoke ? i < 200 : true; ++i) {
            auto *list = page.list();
            const bool atEnd = list->rowCount() == 5000 && list->remainingBelow() == 0;
            if (atEnd)
                break;
            QElapsedTimer frame;
            frame.start();
            // One frame: a 60 px scroll step, the rows it brings in, and a paint of the page.
            list->setScrollOffset(list->scrollOffset() + 60);
            page.render(&target);
            frames.push_back(frame.nsecsElapsed() / 1e6);
            // Deleted rows go at the end of the turn, as between frames.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    if (!frames.empty())
        state.counters["live_rows"] = page.list()->liveRowCount();
    reportFrameTimes(state, std::move(frames));
}
BENCHMARK(BM_ShowPageScrollToEnd)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
