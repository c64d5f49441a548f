// Feed parsing over arbitrary bytes (decoded as UTF-8, as fetched bodies are), then the cache file
// of what was parsed: it must read back to the same episodes and the same bytes. Parsing in runs of
// items side by side (what large feeds get) must agree with one pass, errors included.
#include "fuzz_support.h"

#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <QString>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    ParsedFeed parsed, inRuns;
    QString error, runsError;
    try {
        parsed = parseFeedBytes(body, FeedParseOptions{1, 0});
    } catch (const std::runtime_error &e) {
        error = QString::fromUtf8(e.what());
    }
    try {
        inRuns = parseFeedBytes(body, FeedParseOptions{3, 0});
    } catch (const std::runtime_error &e) {
        runsError = QString::fromUtf8(e.what());
    }
    if (error != runsError || inRuns.episodes != parsed.episodes ||
        inRuns.channelDescription != parsed.channelDescription)
        fuzz::fail("parsing in runs differs from one pass");
    if (!error.isEmpty())
        return 0;
    const QByteArray file = FileRssFeedCacheStore::encode(parsed.episodes);
    const QList<RssEpisode> back = FileRssFeedCacheStore::decode(file);
    if (back != parsed.episodes)
        fuzz::fail("the cache file does not read back to the parsed episodes");
    if (FileRssFeedCacheStore::encode(back) != file)
        fuzz::fail("the cache file of the read-back episodes differs");
    return 0;
}
