/*
 * Turns JSON values into saved-word records and a study calendar, and names review ratings for the
 * wire. A word record is filled one member at a time by readMember, which the streaming list
 * reader also calls, so both ways of loading share the same field rules. Unreadable values become
 * an empty text, none or zero by field type. The calendar is read from a whole object, and its
 * days are then looked up by date.
 */
#include "models/vocab_records.h"

#include "models/iso_time.h"
#include "models/json_read.h"
#include "models/member_reader.h"
#include "models/wire_numbers.h"

#include <QRegularExpression>

#include <cmath>

using wire::Json;

QString ReviewRatings::wireText(ReviewRating rating)
{
    switch (rating) {
    case ReviewRating::forgot:
        return QStringLiteral("forgot");
    case ReviewRating::fuzzy:
        return QStringLiteral("fuzzy");
    case ReviewRating::known:
        return QStringLiteral("known");
    }
    return {};
}

std::optional<QDateTime> wire::utcTimeOf(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value ? utcTime(*value) : std::nullopt;
}

std::optional<QDateTime> wire::utcTime(const Json &value)
{
    const QString text = textForm(value).value_or(QString()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const auto micros = iso8601::parseToUtcMicros(text);
    if (!micros)
        return std::nullopt;
    // Rounds down to whole milliseconds on both sides of 1970, since plain integer division would
    // round negative values towards zero: -1500 µs gives -((1500 + 999) / 1000) = -2 ms, and 1500
    // µs gives 1 ms.
    const qint64 ms = *micros >= 0 ? *micros / 1000 : -((-*micros + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::optional<qint64> wire::asIntOf(const Json &object, const char *key)
{
    const Json *v = member(object, key);
    return v ? asInt(*v) : std::nullopt;
}

PodcastVocabItem PodcastVocabItem::fromJson(const Json &o)
{
    return wire::readMembers<PodcastVocabItem>(o);
}

// Each call touches only the field its key names, so members may come in any order, a repeated key
// overwrites the earlier value, and a missing key leaves the field as it was.
void PodcastVocabItem::readMember(std::string_view key, const Json &value)
{
    const auto text = [&value] { return wire::textForm(value).value_or(QString()); };
    if (key == "id") {
        id = text();
    } else if (key == "word") {
        word = text();
    } else if (key == "phonetic") {
        phonetic = wire::nullableText(value);
    } else if (key == "definition") {
        definition = wire::nullableText(value);
    } else if (key == "senses") {
        // Cleared before the type check, so a repeated member replaces the earlier senses and a
        // value that is no list leaves none.
        senses.clear();
        if (value.is_array()) {
            for (const Json &s : value) {
                if (s.is_object())
                    senses.append(DictSense::fromJson(s));
            }
        }
    } else if (key == "episode_id") {
        episodeId = wire::nullableText(value);
    } else if (key == "timestamp_ms") {
        timestampMs = wire::asInt(value);
    } else if (key == "context_sentence") {
        contextSentence = wire::nullableText(value);
    } else if (key == "word_status") {
        wordStatus = wire::nullableText(value);
    } else if (key == "next_review_at") {
        nextReviewAt = wire::utcTime(value);
    } else if (key == "created_at") {
        createdAt = wire::utcTime(value);
    } else if (key == "show_id") {
        showId = wire::nullableText(value);
    } else if (key == "rss_guid") {
        rssGuid = wire::nullableText(value);
    } else if (key == "audio_url") {
        audioUrl = wire::nullableText(value);
    } else if (key == "episode_title") {
        episodeTitle = wire::nullableText(value);
    } else if (key == "episode_duration_ms") {
        episodeDurationMs = wire::asInt(value);
    } else if (key == "show_title") {
        showTitle = wire::nullableText(value);
    } else if (key == "show_cover_url") {
        showCoverUrl = wire::nullableText(value);
    } else if (key == "meadow_id") {
        meadowId = wire::nullableText(value);
    } else if (key == "meadow_media") {
        // This field is not optional, so an unreadable value is stored as 0 and can't be told from
        // a sent 0.
        meadowMedia = wire::asInt(value).value_or(0);
    }
}

// None means the calendar has no entry for that date, which differs from an entry whose counts are
// both 0.
std::optional<VocabActivityDay> VocabActivity::on(const QDateTime &time) const
{
    const auto it = days.constFind(time.date());
    if (it == days.cend())
        return std::nullopt;
    return *it;
}

namespace {
// Only JSON numbers count here: a missing member or a text such as "12" gives 0 before asInt is
// asked.
qint64 roundedNumber(const Json &object, const char *key)
{
    const Json *v = wire::member(object, key);
    if (!v || !v->is_number())
        return 0;
    return wire::asInt(*v).value_or(0);
}
} // namespace

VocabActivity VocabActivity::fromJson(const Json &o)
{
    VocabActivity a;
    if (const Json *days = wire::member(o, "days"); days && days->is_array()) {
        // Takes the date as written and ignores any time or zone after it: "2024-03-05T23:30:00Z"
        // stays 5 March in every time zone.
        static const QRegularExpression kDate(QStringLiteral("^\\s*(\\d{4})-(\\d{2})-(\\d{2})([T ].*)?$"));
        for (const Json &d : *days) {
            if (!d.is_object())
                continue;
            const auto m = kDate.match(wire::textOf(d, "date"));
            if (!m.hasMatch())
                continue;
            const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            // The pattern checks digits only, so a date such as 2024-02-30 gets this far and is
            // dropped here.
            if (!date.isValid())
                continue;
            // A later entry for the same date replaces the earlier one; counts are not added up.
            a.days.insert(date, VocabActivityDay{roundedNumber(d, "added"), roundedNumber(d, "reviewed")});
        }
    }
    a.currentStreak = roundedNumber(o, "current_streak");
    a.longestStreak = roundedNumber(o, "longest_streak");
    a.activeDays = roundedNumber(o, "active_days");
    return a;
}
