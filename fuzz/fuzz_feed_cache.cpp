// Reading a feed cache file from disk over arbitrary bytes: whatever it gives must write and read
// back unchanged.
#include "fuzz_support.h"

#include "services/podcast/rss_feed_cache_store.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<RssEpisode> episodes = FileRssFeedCacheStore::decode(bytes);
    const QByteArray file = FileRssFeedCacheStore::encode(episodes);
    if (FileRssFeedCacheStore::encode(FileRssFeedCacheStore::decode(file)) != file)
        fuzz::fail("a cache file written from a read one does not read back the same");
    return 0;
}
