// The feed episode a stored record (a listening record or a download) plays as. Every such record
// carries rssGuid, title, audioUrl, durationMs, coverUrl and isExplicit; what a record cannot know
// (show notes, publication time) stays empty, and its guid is never a stand-in for the address.
#pragma once

#include "models/rss_episode.h"

template<typename Record>
RssEpisode episodeOfRecord(const Record &r)
{
    RssEpisode e;
    e.guid = r.rssGuid;
    e.guidIsFallback = false;
    e.title = r.title;
    e.audioUrl = r.audioUrl;
    e.durationMs = r.durationMs;
    e.imageUrl = r.coverUrl;
    e.isExplicit = r.isExplicit;
    return e;
}
