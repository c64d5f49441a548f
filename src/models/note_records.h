// The user's notes (a saved sentence with its annotation and AI conversation) and favourites
// (followed shows and saved episodes with a small snapshot).
#pragma once

#include "models/explain_records.h"

#include <QDateTime>
#include <QMetaType>

#include <nlohmann/json.hpp>

#include <optional>

struct PodcastNote
{
    QString id;
    QString episodeId;
    qint64 startMs = 0;
    QString sentence;
    ExplainTarget targetType = ExplainTarget::none;
    QString targetText;
    QString sessionId;
    QString annotation;
    bool hasSnapshot = false;
    QList<ExplainMessage> snapshot;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> showId;
    std::optional<QString> rssGuid;
    std::optional<QString> episodeTitle;
    std::optional<QString> showTitle;
    std::optional<QString> showCoverUrl;
    std::optional<QString> audioUrl;
    std::optional<qint64> episodeDurationMs;

    PodcastNote copyWith(const QString &newAnnotation) const;
    static PodcastNote fromJson(const nlohmann::json &object);
    bool operator==(const PodcastNote &) const = default;
};

Q_DECLARE_METATYPE(PodcastNote)

struct NotePage
{
    QList<PodcastNote> items;
    // Empty at the end of the list.
    QString nextCursor;
};

struct NoteSaveResult
{
    PodcastNote note;
};

enum class FaveTargetType
{
    episode,
    show
};

namespace FaveTargetTypes {
// episode only for exactly "episode"; anything else, a missing value included, is show.
FaveTargetType parse(const nlohmann::json *value);
QString wireText(FaveTargetType type);
} // namespace FaveTargetTypes

struct EpisodeSnapshot
{
    QString title;
    QString audioUrl;
    std::optional<qint64> durationMs;
    std::optional<QString> coverUrl;
    bool isExplicit = false;

    nlohmann::ordered_json toJson() const;
    // From a feed episode: its title, audio address, duration, explicit flag and image, or the
    // show's cover when the episode has none.
    template<typename Episode>
    static EpisodeSnapshot fromEpisode(const Episode &episode, const std::optional<QString> &showCover)
    {
        EpisodeSnapshot s;
        s.title = episode.title;
        s.audioUrl = episode.audioUrl;
        if (episode.durationMs)
            s.durationMs = qint64(*episode.durationMs);
        s.coverUrl = episode.imageUrl ? episode.imageUrl : showCover;
        s.isExplicit = episode.isExplicit;
        return s;
    }
    bool operator==(const EpisodeSnapshot &) const = default;
};

struct FaveItem
{
    QString showId;
    QString rssGuid;
    QString title;
    QString author;
    QString coverUrl;
    std::optional<QString> feedUrl;
    std::optional<QString> showTitle;
    std::optional<qint64> durationMs;
    std::optional<QString> audioUrl;
    std::optional<QDateTime> createdAt;
    std::optional<QString> explicitness;
    bool explicitFlag = false;

    bool isExplicit() const { return explicitness == QLatin1String("explicit") || explicitFlag; }
    static FaveItem fromJson(const nlohmann::json &object);
    bool operator==(const FaveItem &) const = default;
};
