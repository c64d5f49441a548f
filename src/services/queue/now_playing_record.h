// The listening record of the episode playing now: its episode fields, position 0, not played, not
// queued. Stored rows keep their own position and queue place where the store says so.
#pragma once

#include "models/now_playing.h"
#include "models/playback_record.h"

inline PlaybackRecord recordOfNowPlaying(const NowPlaying &np, qint64 updatedAtMs)
{
    PlaybackRecord r;
    r.showId = np.showId;
    r.rssGuid = np.guid;
    r.title = np.title;
    r.audioUrl = np.audioUrl;
    r.showTitle = np.showTitle;
    r.coverUrl = np.coverUrl;
    r.durationMs = np.durationMs;
    r.isExplicit = np.isExplicit;
    r.updatedAtMs = updatedAtMs;
    return r;
}
