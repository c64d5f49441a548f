// One downloaded episode (device-wide) and the description of the subtitle files saved with it.
#pragma once

#include "models/rss_episode.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct SubtitleCacheMeta
{
    std::optional<QString> episodeId;
    qint64 transcriptAudioDurationMs = 0;
    QList<QString> translations;
    QMap<QString, qint64> translationSources;
    bool fingerprint = false;

    // A JSON object holding only the keys with a value; an all-empty package is "{}".
    QString encode() const;
    // None for empty text, text that is not JSON, or JSON that is not an object.
    static std::optional<SubtitleCacheMeta> tryParse(const QString &text);

    bool operator==(const SubtitleCacheMeta &) const = default;
};

struct EpisodeDownloadRecord
{
    QString showId;
    QString rssGuid;
    QString title;
    QString audioUrl;
    std::optional<QString> showTitle;
    std::optional<QString> coverUrl;
    std::optional<qint64> durationMs;
    bool isExplicit = false;
    bool done = false;
    // Relative to the download root.
    QString audioPath;
    qint64 audioBytes = 0;
    std::optional<QString> coverPath;
    std::optional<SubtitleCacheMeta> subtitleMeta;
    // Milliseconds since the epoch, UTC.
    qint64 createdAtMs = 0;
    qint64 updatedAtMs = 0;

    // Values not given keep the old ones, so the package and cover path can be replaced, never cleared.
    EpisodeDownloadRecord copyWith(std::optional<SubtitleCacheMeta> newSubtitleMeta, qint64 newUpdatedAtMs,
                                   std::optional<bool> newDone = std::nullopt,
                                   std::optional<qint64> newAudioBytes = std::nullopt,
                                   std::optional<QString> newCoverPath = std::nullopt) const;
    RssEpisode toEpisode() const;
    bool sameEpisode(const QString &otherShowId, const QString &otherGuid) const
    {
        return showId == otherShowId && rssGuid == otherGuid;
    }

    bool operator==(const EpisodeDownloadRecord &) const = default;
};
