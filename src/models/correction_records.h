// Subtitle corrections as clients receive and store them, and the moderation view of submitted
// corrections grouped with their episode.
#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

enum class SubtitleCorrectionScope
{
    sentence,
    episode,
    show
};

namespace SubtitleCorrectionScopes {
std::optional<SubtitleCorrectionScope> parse(const nlohmann::json &value);
QString wireName(SubtitleCorrectionScope scope);
} // namespace SubtitleCorrectionScopes

enum class SubtitleCorrectionStatus
{
    pending,
    approved,
    rejected
};

namespace SubtitleCorrectionStatuses {
// Anything unknown is pending.
SubtitleCorrectionStatus parse(const nlohmann::json &value);
QString wireName(SubtitleCorrectionStatus status);
} // namespace SubtitleCorrectionStatuses

struct SubtitleCorrection
{
    SubtitleCorrectionScope scope = SubtitleCorrectionScope::sentence;
    qint64 segIdx = 0;
    QString lang;
    qint64 source = 0;
    QString k;
    QString v;
    bool minePending = false;

    bool isOrigin() const { return lang == QLatin1String("origin"); }

    nlohmann::ordered_json toJson() const;
    // None when the object lacks a usable scope, seg_idx, lang, source or k.
    static std::optional<SubtitleCorrection> fromJson(const nlohmann::json &object);
    // Never fails: items that are no objects or read as nothing are dropped.
    static QList<SubtitleCorrection> listFromJson(const nlohmann::json &value);
    static nlohmann::ordered_json listToJson(const QList<SubtitleCorrection> &list);

    bool operator==(const SubtitleCorrection &) const = default;
};

struct SubtitleCorrectionEpisode
{
    QString showId;
    QString rssGuid;
    QString title;
    QString audioUrl;
    std::optional<qint64> durationMs;
    std::optional<QString> showTitle;
    std::optional<QString> coverUrl;

    // Throws std::invalid_argument when duration_ms is neither a number nor null.
    static SubtitleCorrectionEpisode fromJson(const nlohmann::json &object);
    bool operator==(const SubtitleCorrectionEpisode &) const = default;
};

struct SubtitleCorrectionGroup
{
    QString id;
    SubtitleCorrectionStatus status = SubtitleCorrectionStatus::pending;
    SubtitleCorrectionScope scope = SubtitleCorrectionScope::sentence;
    QString lang;
    qint64 source = 0;
    QString k;
    QString v;
    qint64 count = 1;
    QString rssGuidOrigin;
    qint64 startMs = 0;
    QString contextText;
    QString showTitle;
    std::optional<SubtitleCorrectionEpisode> episode;

    // Throws std::invalid_argument when a number-typed key holds anything but a number or null.
    static SubtitleCorrectionGroup fromJson(const nlohmann::json &object);
    bool operator==(const SubtitleCorrectionGroup &) const = default;
};
