/*
 * Reads notes and favourites from JSON and writes the small episode snapshot. Both readers go key
 * by key and return a record whatever is missing, leaving optional fields unset. A favourite draws
 * on two places, the item and its nested snapshot, and which one wins depends on the field.
 */
#include "models/note_records.h"

#include "models/json_read.h"
#include "models/vocab_records.h"

using wire::Json;

// The annotation alone changes; updatedAt and the rest keep their old values.
PodcastNote PodcastNote::copyWith(const QString &newAnnotation) const
{
    PodcastNote n = *this;
    n.annotation = newAnnotation;
    return n;
}

PodcastNote PodcastNote::fromJson(const Json &o)
{
    PodcastNote n;
    n.id = wire::textOf(o, "id");
    n.episodeId = wire::textOf(o, "episode_id");
    // A missing start becomes 0, whereas episodeDurationMs further down stays unset.
    n.startMs = wire::asIntOf(o, "start_ms").value_or(0);
    n.sentence = wire::textOf(o, "sentence");
    n.targetType = ExplainTargets::fromWire(wire::member(o, "target_type"));
    n.targetText = wire::textOf(o, "target_text");
    n.sessionId = wire::textOf(o, "session_id");
    n.annotation = wire::textOf(o, "annotation");
    const Json *snapshot = wire::member(o, "snapshot");
    if (snapshot && snapshot->is_array()) {
        for (const Json &m : *snapshot) {
            // Entries that are no objects are skipped; the rest keep their order.
            if (m.is_object())
                n.snapshot.append(ExplainMessage::fromJson(m));
        }
    }
    // True from the flag alone or from a non-empty array, so it can be set while the message list
    // is empty, as when only the flag is sent.
    n.hasSnapshot =
        wire::exactlyTrue(o, "has_snapshot") || (snapshot && snapshot->is_array() && !snapshot->empty());
    n.createdAt = wire::utcTimeOf(o, "created_at");
    n.updatedAt = wire::utcTimeOf(o, "updated_at");
    n.showId = wire::nullableTextOf(o, "show_id");
    n.rssGuid = wire::nullableTextOf(o, "rss_guid");
    n.episodeTitle = wire::nullableTextOf(o, "episode_title");
    n.showTitle = wire::nullableTextOf(o, "show_title");
    n.showCoverUrl = wire::nullableTextOf(o, "show_cover_url");
    n.audioUrl = wire::nullableTextOf(o, "audio_url");
    n.episodeDurationMs = wire::asIntOf(o, "episode_duration_ms");
    return n;
}

FaveTargetType FaveTargetTypes::parse(const Json *value)
{
    // A value without a text form compares unequal to "episode" and so falls to show.
    return value && wire::textForm(*value) == QStringLiteral("episode") ? FaveTargetType::episode
                                                                        : FaveTargetType::show;
}

QString FaveTargetTypes::wireText(FaveTargetType type)
{
    return type == FaveTargetType::episode ? QStringLiteral("episode") : QStringLiteral("show");
}

nlohmann::ordered_json EpisodeSnapshot::toJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["title"] = wire::toStd(title);
    o["audio_url"] = wire::toStd(audioUrl);
    // Unset optionals are left out rather than written as null, and "explicit" appears only when
    // true, the form FaveItem::fromJson reads back.
    if (durationMs)
        o["duration_ms"] = *durationMs;
    if (coverUrl)
        o["cover_url"] = wire::toStd(*coverUrl);
    if (isExplicit)
        o["explicit"] = true;
    return o;
}

namespace {
// The item's own text wins unless it is blank: a title of "  " falls back to the snapshot's.
QString trimmedFirst(const Json &item, const Json &snapshot, const char *key)
{
    const QString first = wire::textOf(item, key).trimmed();
    return first.isEmpty() ? wire::textOf(snapshot, key).trimmed() : first;
}

// Reals are refused rather than rounded, so 1500.0 gives none while "1500" gives 1500.
std::optional<qint64> durationOf(const Json &object)
{
    const Json *v = wire::member(object, "duration_ms");
    return v ? wire::intOrTextInt(*v) : std::nullopt;
}
} // namespace

FaveItem FaveItem::fromJson(const Json &o)
{
    // Static, so the reference below stays valid when there is no usable snapshot, and lookups in
    // it simply find nothing.
    static const Json kEmpty = Json::object();
    const Json *snap = wire::member(o, "snapshot");
    const Json &snapshot = snap && snap->is_object() ? *snap : kEmpty;
    FaveItem f;
    f.showId = wire::textOf(o, "show_id");
    f.rssGuid = wire::textOf(o, "rss_guid");
    f.title = trimmedFirst(o, snapshot, "title");
    f.author = trimmedFirst(o, snapshot, "author");
    f.coverUrl = trimmedFirst(o, snapshot, "cover_url");
    f.feedUrl = wire::nullableTextOf(o, "feed_url");
    f.showTitle = wire::nullableTextOf(o, "show_title");
    // The snapshot wins as soon as it has the key, even if its value is null or unreadable; the
    // item's duration is then not consulted. The audio address goes the other way, item first.
    f.durationMs = wire::member(snapshot, "duration_ms") ? durationOf(snapshot) : durationOf(o);
    f.audioUrl = wire::nullableTextOf(o, "audio_url");
    if (!f.audioUrl)
        f.audioUrl = wire::nullableTextOf(snapshot, "audio_url");
    f.createdAt = wire::utcTimeOf(o, "created_at");
    f.explicitness = wire::nullableTextOf(o, "explicitness");
    // Kept apart from the explicitness text; isExplicit() is true when either one says so.
    f.explicitFlag = wire::exactlyTrue(snapshot, "explicit");
    return f;
}
