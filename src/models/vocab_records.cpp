#include "models/vocab_records.h"

#include "models/iso_time.h"
#include "models/json_read.h"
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
    const QString text = textOf(object, key);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    const auto micros = iso8601::parseToUtcMicros(text.trimmed());
    if (!micros)
        return std::nullopt;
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
    PodcastVocabItem i;
    i.id = wire::textOf(o, "id");
    i.word = wire::textOf(o, "word");
    i.phonetic = wire::nullableTextOf(o, "phonetic");
    i.definition = wire::nullableTextOf(o, "definition");
    if (const Json *senses = wire::member(o, "senses"); senses && senses->is_array()) {
        for (const Json &s : *senses) {
            if (s.is_object())
                i.senses.append(DictSense::fromJson(s));
        }
    }
    i.episodeId = wire::nullableTextOf(o, "episode_id");
    i.timestampMs = wire::asIntOf(o, "timestamp_ms");
    i.contextSentence = wire::nullableTextOf(o, "context_sentence");
    i.wordStatus = wire::nullableTextOf(o, "word_status");
    i.nextReviewAt = wire::utcTimeOf(o, "next_review_at");
    i.createdAt = wire::utcTimeOf(o, "created_at");
    i.showId = wire::nullableTextOf(o, "show_id");
    i.rssGuid = wire::nullableTextOf(o, "rss_guid");
    i.audioUrl = wire::nullableTextOf(o, "audio_url");
    i.episodeTitle = wire::nullableTextOf(o, "episode_title");
    i.episodeDurationMs = wire::asIntOf(o, "episode_duration_ms");
    i.showTitle = wire::nullableTextOf(o, "show_title");
    i.showCoverUrl = wire::nullableTextOf(o, "show_cover_url");
    i.meadowId = wire::nullableTextOf(o, "meadow_id");
    i.meadowMedia = wire::asIntOf(o, "meadow_media").value_or(0);
    return i;
}

std::optional<VocabActivityDay> VocabActivity::on(const QDateTime &time) const
{
    const auto it = days.constFind(time.date());
    if (it == days.cend())
        return std::nullopt;
    return *it;
}

namespace {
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
        static const QRegularExpression kDate(QStringLiteral("^\\s*(\\d{4})-(\\d{2})-(\\d{2})([T ].*)?$"));
        for (const Json &d : *days) {
            if (!d.is_object())
                continue;
            const auto m = kDate.match(wire::textOf(d, "date"));
            if (!m.hasMatch())
                continue;
            const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            if (!date.isValid())
                continue;
            a.days.insert(date, VocabActivityDay{roundedNumber(d, "added"), roundedNumber(d, "reviewed")});
        }
    }
    a.currentStreak = roundedNumber(o, "current_streak");
    a.longestStreak = roundedNumber(o, "longest_streak");
    a.activeDays = roundedNumber(o, "active_days");
    return a;
}
