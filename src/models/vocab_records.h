// The user's saved words and the study calendar.
#pragma once

#include "models/dict_entry.h"

#include <QDate>
#include <QDateTime>
#include <QMap>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

enum class ReviewRating
{
    forgot,
    fuzzy,
    known
};

namespace ReviewRatings {
QString wireText(ReviewRating rating);
}

namespace wire {
// ISO-8601 text (local time without a zone) as a UTC time; none when empty or unreadable.
std::optional<QDateTime> utcTimeOf(const nlohmann::json &object, const char *key);
// The same reading of a value itself.
std::optional<QDateTime> utcTime(const nlohmann::json &value);
// asInt of a member; none when missing or unreadable.
std::optional<qint64> asIntOf(const nlohmann::json &object, const char *key);
} // namespace wire

struct PodcastVocabItem
{
    QString id;
    QString word;
    std::optional<QString> phonetic;
    std::optional<QString> definition;
    QList<DictSense> senses;
    std::optional<QString> episodeId;
    std::optional<qint64> timestampMs;
    std::optional<QString> contextSentence;
    std::optional<QString> wordStatus;
    std::optional<QDateTime> nextReviewAt;
    std::optional<QDateTime> createdAt;
    std::optional<QString> showId;
    std::optional<QString> rssGuid;
    std::optional<QString> audioUrl;
    std::optional<QString> episodeTitle;
    std::optional<qint64> episodeDurationMs;
    std::optional<QString> showTitle;
    std::optional<QString> showCoverUrl;
    std::optional<QString> meadowId;
    qint64 meadowMedia = 0;

    bool canPlaySource() const { return audioUrl.has_value() && rssGuid.has_value(); }
    static PodcastVocabItem fromJson(const nlohmann::json &object);
    // Reads one member of the record's object into its field; other members are ignored.
    void readMember(std::string_view key, const nlohmann::json &value);
    bool operator==(const PodcastVocabItem &) const = default;
};

struct VocabActivityDay
{
    qint64 added = 0;
    qint64 reviewed = 0;
    bool operator==(const VocabActivityDay &) const = default;
};

struct VocabActivity
{
    // Keyed by the calendar date as written (local midnight of that day).
    QMap<QDate, VocabActivityDay> days;
    qint64 currentStreak = 0;
    qint64 longestStreak = 0;
    qint64 activeDays = 0;

    // The day of the given time's own year, month and day.
    std::optional<VocabActivityDay> on(const QDateTime &time) const;
    static VocabActivity fromJson(const nlohmann::json &object);
};
