/*
 * Turns subtitle corrections into typed records and, for the client's own list, back into JSON.
 * SubtitleCorrection is read strictly: an object without a usable identifying key yields none, and
 * the list reader drops it while keeping its neighbours. The moderation group is read leniently,
 * with defaults for missing keys, but a wrongly typed number throws out of the whole read, also
 * from the nested episode. Scope and status names pass through matching parse and wireName
 * functions, so a changed spelling has to be changed in both.
 */
#include "models/correction_records.h"

#include "models/json_read.h"
#include "models/wire_numbers.h"

using wire::Json;

namespace {
std::optional<QString> textOfValue(const Json &value)
{
    return wire::textForm(value);
}
} // namespace

// Matching is exact, without trimming or case folding, so "Show" gives none. The callers decide
// what none means: SubtitleCorrection::fromJson rejects the record, while
// SubtitleCorrectionGroup::fromJson falls back to sentence.
std::optional<SubtitleCorrectionScope> SubtitleCorrectionScopes::parse(const Json &value)
{
    // get<std::string>() throws on a value of another type, so the type is tested first.
    if (!value.is_string())
        return std::nullopt;
    const QString text = wire::toQString(value.get<std::string>());
    if (text == u"sentence")
        return SubtitleCorrectionScope::sentence;
    if (text == u"episode")
        return SubtitleCorrectionScope::episode;
    if (text == u"show")
        return SubtitleCorrectionScope::show;
    return std::nullopt;
}

QString SubtitleCorrectionScopes::wireName(SubtitleCorrectionScope scope)
{
    // Without a default branch, compilers can warn when a new enumerator has no name here.
    switch (scope) {
    case SubtitleCorrectionScope::sentence:
        return QStringLiteral("sentence");
    case SubtitleCorrectionScope::episode:
        return QStringLiteral("episode");
    case SubtitleCorrectionScope::show:
        return QStringLiteral("show");
    }
    return {};
}

SubtitleCorrectionStatus SubtitleCorrectionStatuses::parse(const Json &value)
{
    // A value that is not a string becomes a null QString, which equals neither name below, so
    // numbers and objects take the same path to pending as an unknown word.
    const QString text = value.is_string() ? wire::toQString(value.get<std::string>()) : QString();
    if (text == u"approved")
        return SubtitleCorrectionStatus::approved;
    if (text == u"rejected")
        return SubtitleCorrectionStatus::rejected;
    return SubtitleCorrectionStatus::pending;
}

QString SubtitleCorrectionStatuses::wireName(SubtitleCorrectionStatus status)
{
    switch (status) {
    case SubtitleCorrectionStatus::pending:
        return QStringLiteral("pending");
    case SubtitleCorrectionStatus::approved:
        return QStringLiteral("approved");
    case SubtitleCorrectionStatus::rejected:
        return QStringLiteral("rejected");
    }
    return {};
}

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// output. fromJson rejects an empty lang or k, so a record with either one empty can be written
// here but is not read back.
nlohmann::ordered_json SubtitleCorrection::toJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["scope"] = wire::toStd(SubtitleCorrectionScopes::wireName(scope));
    o["seg_idx"] = segIdx;
    o["lang"] = wire::toStd(lang);
    o["source"] = source;
    o["k"] = wire::toStd(k);
    o["v"] = wire::toStd(v);
    o["mine_pending"] = minePending;
    return o;
}

std::optional<SubtitleCorrection> SubtitleCorrection::fromJson(const Json &object)
{
    if (!object.is_object())
        return std::nullopt;
    SubtitleCorrection c;
    const Json *scope = wire::member(object, "scope");
    // A missing key and an unknown name both collapse to none, so one test rejects either.
    const auto parsedScope = scope ? SubtitleCorrectionScopes::parse(*scope) : std::nullopt;
    if (!parsedScope)
        return std::nullopt;
    c.scope = *parsedScope;
    const Json *segIdx = wire::member(object, "seg_idx");
    // The optional keeps "missing" apart from zero: seg_idx 0 is accepted, an absent seg_idx
    // rejects the record. The same holds for source below.
    const auto seg = segIdx ? wire::truncatedNumber(*segIdx) : std::nullopt;
    if (!seg)
        return std::nullopt;
    c.segIdx = *seg;
    c.lang = wire::textOf(object, "lang");
    if (c.lang.isEmpty())
        return std::nullopt;
    const Json *source = wire::member(object, "source");
    const auto src = source ? wire::truncatedNumber(*source) : std::nullopt;
    if (!src)
        return std::nullopt;
    c.source = *src;
    c.k = wire::textOf(object, "k");
    if (c.k.isEmpty())
        return std::nullopt;
    // Unlike lang and k, v may be empty without the record being rejected.
    c.v = wire::textOf(object, "v");
    c.minePending = wire::exactlyTrue(object, "mine_pending");
    return c;
}

QList<SubtitleCorrection> SubtitleCorrection::listFromJson(const Json &value)
{
    QList<SubtitleCorrection> out;
    if (!value.is_array())
        return out;
    // Accepted items keep their order and duplicates stay: a valid object, the number 5 and
    // another valid object give two records.
    for (const Json &item : value) {
        if (auto c = fromJson(item))
            out.append(std::move(*c));
    }
    return out;
}

nlohmann::ordered_json SubtitleCorrection::listToJson(const QList<SubtitleCorrection> &list)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const SubtitleCorrection &c : list)
        out.push_back(c.toJson());
    return out;
}

SubtitleCorrectionEpisode SubtitleCorrectionEpisode::fromJson(const Json &object)
{
    SubtitleCorrectionEpisode e;
    e.showId = wire::textOf(object, "show_id");
    e.rssGuid = wire::textOf(object, "rss_guid");
    e.title = wire::textOf(object, "title");
    e.audioUrl = wire::textOf(object, "audio_url");
    const auto duration = wire::strictTruncated(object, "duration_ms");
    // A duration below 1 leaves durationMs unset, so 0 and -5 read as unknown while 1 is kept.
    if (duration && *duration >= 1)
        e.durationMs = duration;
    if (const Json *v = wire::member(object, "show_title"))
        e.showTitle = textOfValue(*v);
    if (const Json *v = wire::member(object, "cover_url"))
        e.coverUrl = textOfValue(*v);
    return e;
}

SubtitleCorrectionGroup SubtitleCorrectionGroup::fromJson(const Json &object)
{
    SubtitleCorrectionGroup g;
    g.id = wire::textOf(object, "id");
    const Json *status = wire::member(object, "status");
    // A missing status is passed on as a JSON null, which parse maps to pending.
    g.status = SubtitleCorrectionStatuses::parse(status ? *status : Json());
    const Json *scope = wire::member(object, "scope");
    // A missing or unknown scope becomes sentence here, so the group survives where a
    // SubtitleCorrection would be dropped.
    g.scope = (scope ? SubtitleCorrectionScopes::parse(*scope) : std::nullopt)
                  .value_or(SubtitleCorrectionScope::sentence);
    g.lang = wire::textOf(object, "lang");
    g.source = wire::strictTruncated(object, "source").value_or(0);
    g.k = wire::textOf(object, "k");
    g.v = wire::textOf(object, "v");
    // The fallback is 1, like the member's default, and not 0 as for source and start_ms. It
    // applies when no number was read; a given 0 is kept.
    g.count = wire::strictTruncated(object, "count").value_or(1);
    g.rssGuidOrigin = wire::textOf(object, "rss_guid_origin");
    g.startMs = wire::strictTruncated(object, "start_ms").value_or(0);
    // Not kept, but a wrongly typed value still shows a reply this client cannot trust.
    (void)wire::strictTruncated(object, "seg_idx");
    (void)wire::strictTruncated(object, "seg_idx_origin");
    g.contextText = wire::textOf(object, "context_text");
    g.showTitle = wire::textOf(object, "show_title");
    // An episode that is not an object leaves the field unset, but an invalid duration_ms inside a
    // real one throws through this call, and no group is returned.
    if (const Json *episode = wire::member(object, "episode"); episode && episode->is_object())
        g.episode = SubtitleCorrectionEpisode::fromJson(*episode);
    return g;
}
