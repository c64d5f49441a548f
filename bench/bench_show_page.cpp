// The show page of a 20,000-episode show against the stand-in server, its feed cache on disk as the
// program keeps it:
// - opening it warm (the feed cached) and cold (nothing cached: the feed fetched and read): the
//   time from the push to the first painted rows (show request and cache read or feed fetch
//   included; target under 200 ms) and the longest the UI thread did not answer meanwhile (target: no stall
//   over 50 ms, warm or cold);
// - scrolling to the last row one frame at a time (target: every frame, worst and 99th
//   percentile, under 8 ms).
#include "features/show_detail/show_detail_controller.h"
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

const QString kShow = QStringLiteral("show-huge-feed");
constexpr int kEpisodes = 20000;

// Turns of the event loop until the condition holds, keeping the longest time between two turns:
// the longest the window would not have answered input or painted.
struct StallWatch
{
    QElapsedTimer since;
    qint64 worstNs = 0;

    StallWatch() { since.start(); }
    template<typename Condition>
    bool waitFor(Condition condition, int timeoutMs)
    {
        QElapsedTimer deadline;
        deadline.start();
        while (!condition()) {
            if (deadline.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            worstNs = std::max(worstNs, since.nsecsElapsed());
            since.restart();
        }
        return true;
    }
    // The time since the last turn counts too (the page's construction, say).
    void mark()
    {
        worstNs = std::max(worstNs, since.nsecsElapsed());
        since.restart();
    }
};

struct Fixture
{
    QTemporaryDir dir;
    StandinServerProcess server;
    std::unique_ptr<NetworkImageCache> images;
    std::unique_ptr<FileRssFeedCacheStore> cache;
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
        cache = std::make_unique<FileRssFeedCacheStore>(dir.filePath(QStringLiteral("feeds")));
        auto &registry = qk::Registry::instance();
        registry.put<PodcastApi>(std::make_unique<PodcastApi>(client));
        registry.put<PodcastFeedService>(std::make_unique<CachedRssFeedService>(cache.get()));
        ready = fillCache();
    }
    // Every warm page afterwards starts from this entry.
    bool fillCache()
    {
        auto *feeds = &qk::Registry::instance().find<PodcastFeedService>();
        auto read = feeds->readEpisodes(
            kShow, server.baseUrl() + QStringLiteral("/generated-feeds/") + kShow + QStringLiteral(".xml"),
            [](const QList<RssEpisode> &) {});
        return QTest::qWaitFor([&] { return read.revalidate.isReady(); }, 60000) &&
               cache->read(kShow).size() == kEpisodes;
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

// Argument 1: warm (the feed cached), 0: cold (the cache emptied first).
static void BM_ShowPageFirstRows(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server or feed not ready");
    const bool warm = state.range(0) == 1;
    qint64 worstStallNs = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            (void)fixture().cache->clear().result();
            state.ResumeTiming();
        }
        QElapsedTimer timer;
        timer.start();
        StallWatch watch;
        {
            ShowDetailPage page(kShow, std::nullopt);
            page.resize(420, 860);
            page.show();
            watch.mark();
            (void)watch.waitFor([&] { return page.list()->liveRowCount() > 0; }, 60000);
            page.grab();
            state.SetIterationTime(timer.nsecsElapsed() / 1e9);
            // Until the page has settled: every episode shown, the revalidation over (a cached
            // list shows without a spinner, so only the feed's own future tells), so that no
            // fetch of this page runs into the next one's.
            (void)watch.waitFor(
                [&] {
                    const auto feed = page.controller()->feedFuture();
                    return page.shownEpisodes().size() == kEpisodes && feed && feed->isReady() &&
                           !page.controller()->episodesLoading.value();
                },
                60000);
        }
        watch.mark();
        worstStallNs = std::max(worstStallNs, watch.worstNs);
    }
    if (!warm && !fixture().fillCache())
        state.SkipWithError("the feed cache did not fill again");
    state.counters["worst_stall_ms"] = double(worstStallNs) / 1e6;
}
BENCHMARK(BM_ShowPageFirstRows)
    ->ArgName("warm")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

static void BM_ShowPageScrollToEnd(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server or feed not ready");
    const bool smoke = qEnvironmentVariableIsSet("QUOKKA_BENCH_SMOKE");
    ShowDetailPage page(kShow, std::nullopt);
    page.resize(420, 860);
    page.show();
    (void)QTest::qWaitFor(
        [&] { return page.shownEpisodes().size() == kEpisodes && page.list()->liveRowCount() > 0; }, 30000);
    FrameTimes frames;
    for (auto _ : state) {
        frames.clear();
        page.list()->setScrollOffset(0);
        QCoreApplication::processEvents();
        QPixmap target(page.size());
        for (int i = 0; smoke ? i < 200 : true; ++i) {
            auto *list = page.list();
            const bool atEnd = list->rowCount() == kEpisodes && list->remainingBelow() == 0;
            if (atEnd)
                break;
            // One frame: a 60 px scroll step, the rows it brings in, and a paint of the page.
            frames.frame([&] {
                list->setScrollOffset(list->scrollOffset() + 60);
                page.render(&target);
            });
        }
    }
    if (!frames.empty())
        state.counters["live_rows"] = page.list()->liveRowCount();
    frames.report(state);
}
BENCHMARK(BM_ShowPageScrollToEnd)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
