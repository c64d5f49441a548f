// What the feed fuzz target asks of every input, shared with the test that replays the inputs it
// once failed on: parsing in runs agrees with one pass (errors included), and the cache file of what
// was parsed reads back to the same episodes and the same bytes.
#pragma once

#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"

#include <QString>

#include <stdexcept>

namespace fuzz {

// Null when the input passes; otherwise what went wrong.
inline const char *feedFault(const QByteArray &body)
{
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
        return "parsing in runs differs from one pass";
    if (!error.isEmpty())
        return nullptr;
    const QByteArray file = FileRssFeedCacheStore::encode(parsed.episodes);
    const QList<RssEpisode> back = FileRssFeedCacheStore::decode(file);
    if (back != parsed.episodes)
        return "the cache file does not read back to the parsed episodes";
    if (FileRssFeedCacheStore::encode(back) != file)
        return "the cache file of the read-back episodes differs";
    return nullptr;
}

} // namespace fuzz
