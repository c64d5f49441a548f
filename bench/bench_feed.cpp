// Feed parsing speed and peak memory, and the UI-thread read of a large cache entry.
// Targets: about 100 ms per 1,000 items with peak memory under 5x the body; a 5,000-episode cache
// entry read in under 150 ms.
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"

#include "widgets_benchmark_main.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <string>

namespace {

// Generates an RSS document of a chosen size and uses it for two measurements. One parses the raw
// bytes and sets the kernel's resident peak against a baseline read just before. The other parses
// the document once, writes the encoded episodes to the file the cache store names for the show,
// and times the store reading them back. Both check the number of episodes, so a run that loses
// items is reported as an error instead of looking fast.
QByteArray makeFeed(int items)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
        "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel><title>Bench</title>"
        "<description><![CDATA[<p>A show about <b>things</b>.</p>]]></description>";
    const QByteArray notes =
        "<![CDATA[<p>In this episode we talk about learning languages with podcasts, "
        "listening every day, and keeping a notebook of new words.</p><ul><li>Topic one</li>"
        "<li>Topic two &amp; more</li></ul><p>Links: https://example.com/a</p>]]>";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<item><title>Episode " + n +
               ": a title of ordinary length</title><guid isPermaLink=\"false\">guid-" + n +
               "-abcdef</guid><pubDate>Tue, 05 Mar 2024 10:00:00 +0000</pubDate><itunes:duration>1:02:" +
               QByteArray::number(i % 60) +
               "</itunes:duration><itunes:explicit>no</itunes:explicit>"
               "<itunes:image href=\"https://img.example/e" +
               n + ".jpg\"/><enclosure url=\"https://cdn.example/e" + n +
               ".mp3\" length=\"12345678\" type=\"audio/mpeg\"/><description>" + notes +
               "</description></item>";
    }
    xml += "</channel></rss>";
    return xml;
}

// Resets the kernel's peak-RSS mark so each measurement sees its own peak.
void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_ParseFeed(benchmark::State &state)
{
    const int items = int(state.range(0));
    const QByteArray body = makeFeed(items);
    double growthKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QByteArray copy = body;
        // Forces a separate buffer now, so the copy of the body is already in the baseline and not
        // counted as growth.
        copy.detach();
        // Returns heap pages freed by the previous iteration to the system; otherwise the parser
        // could reuse them and its growth would look too small.
        malloc_trim(0);
        // Comes after the trim, so the peak starts from the lowered resident size.
        resetPeakRss();
        const std::int64_t before = processStatusKiB("VmRSS");
        state.ResumeTiming();
        // What the worker does with the downloaded body.
        ParsedFeed parsed = parseFeedBytes(copy);
        benchmark::DoNotOptimize(parsed.episodes.size());
        // Reading the peak and checking the count stay untimed. The timer runs again before the
        // scope ends, so freeing the parsed feed is timed.
        state.PauseTiming();
        // Overwritten each time, so the counters show the last iteration.
        growthKb = double(processStatusKiB("VmHWM") - before);
        if (parsed.episodes.size() != items)
            state.SkipWithError("wrong item count");
        state.ResumeTiming();
    }
    state.counters["items"] = items;
    state.counters["body_MB"] = double(body.size()) / (1024.0 * 1024.0);
    state.counters["peak_rss_growth_MB"] = growthKb / 1024.0;
    // KiB are turned into bytes first: growth of 4,096 KiB over a body of 2,097,152 bytes gives 2.
    state.counters["peak_over_body"] = growthKb * 1024.0 / double(body.size());
    // The value is multiplied by the iteration count before the division by time: 1,000 items in
    // 10 iterations over 1 s give 10,000 per second.
    state.counters["items_per_s"] =
        benchmark::Counter(double(items), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseFeed)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ReadCacheEntry(benchmark::State &state)
{
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    const ParsedFeed parsed = parseFeed(QString::fromUtf8(makeFeed(int(state.range(0)))));
    {
        // The inner scope closes the file, which flushes it before the first read.
        QFile f(*store.fileFor("bench-show"));
        f.open(QIODevice::WriteOnly);
        f.write(FileRssFeedCacheStore::encode(parsed.episodes));
    }
    for (auto _ : state) {
        QList<RssEpisode> episodes = store.read("bench-show");
        if (episodes.size() != parsed.episodes.size())
            state.SkipWithError("wrong episode count");
        benchmark::DoNotOptimize(episodes.size());
    }
    state.counters["episodes"] = double(state.range(0));
}
BENCHMARK(BM_ReadCacheEntry)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runCoreBenchmarks(argc, argv);
}
