// Feed parsing over arbitrary bytes (decoded as UTF-8, as fetched bodies are), then the cache file
// of what was parsed: it must read back to the same episodes and the same bytes.
#include "fuzz_support.h"

#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    ParsedFeed parsed;
    try {
        parsed = parseFeedBytes(body);
    } catch (const std::runtime_error &) {
        return 0;
    }
    const QByteArray file = FileRssFeedCacheStore::encode(parsed.episodes);
    const QList<RssEpisode> back = FileRssFeedCacheStore::decode(file);
    if (back != parsed.episodes)
        fuzz::fail("the cache file does not read back to the parsed episodes");
    if (FileRssFeedCacheStore::encode(back) != file)
        fuzz::fail("the cache file of the read-back episodes differs");
    return 0;
}
