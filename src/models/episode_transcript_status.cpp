/*
 * Reads the server's transcript answer and works out which translation files a language has, and
 * in what order. fromJson fills two separate maps; the queries look first at the one with several
 * sources per language and fall back, language by language, to the one with a single address.
 * Ranking happens while reading, so the queries return the stored order without sorting, and a
 * status filled in by hand must already be sorted. resolveEpisodeId works on the finished status
 * and can recover an id from the transcript address.
 */
#include "models/episode_transcript_status.h"

#include "models/wire_numbers.h"

#include "models/json_read.h"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

using wire::Json;

TranscriptStatus parseTranscriptStatus(const Json &value)
{
    const QString text = wire::textForm(value).value_or(QString());
    if (text == u"queued")
        return TranscriptStatus::queued;
    if (text == u"processing")
        return TranscriptStatus::processing;
    if (text == u"ready")
        return TranscriptStatus::ready;
    return TranscriptStatus::none;
}

// A missing text form or any other word stays unknown, so unknown means the server gave no usable
// answer and must not be taken for no.
ShowDaiState parseShowDaiState(const Json &value)
{
    const QString text = wire::textForm(value).value_or(QString());
    if (text == u"yes")
        return ShowDaiState::yes;
    if (text == u"no")
        return ShowDaiState::no;
    return ShowDaiState::unknown;
}

// Ids 3, 1 and 2 take ranks 0, 1 and 2. The offset of 3 moves the ids from 0 upward behind them: 0
// ranks 3 and 4 ranks 7.
int TranslationSourceUrl::rankOf(int source)
{
    switch (source) {
    case 3:
        return 0;
    case 1:
        return 1;
    case 2:
        return 2;
    default:
        // Saturates so that huge ids still rank last instead of overflowing.
        return source > std::numeric_limits<int>::max() - 3 ? std::numeric_limits<int>::max() : source + 3;
    }
}

namespace {

using wire::truncatedNumber;

// Marks a missing or unreadable source id. Zero could not serve, as it is a possible id, while
// this value lies outside the int range that fromJson accepts.
constexpr qint64 kNoSource = std::numeric_limits<qint64>::min();

} // namespace

EpisodeTranscriptStatus EpisodeTranscriptStatus::fromJson(const Json &object)
{
    EpisodeTranscriptStatus s;
    s.showId = wire::textOf(object, "show_id");
    s.rssGuid = wire::textOf(object, "rss_guid");
    if (const Json *v = wire::member(object, "status"))
        s.status = parseTranscriptStatus(*v);
    s.episodeId = wire::nullableTextOf(object, "episode_id");
    s.transcriptUrl = wire::nullableTextOf(object, "transcript_url");
    s.fingerprintUrl = wire::nullableTextOf(object, "fingerprint_url");

    if (const Json *urls = wire::member(object, "translation_urls"); urls && urls->is_object()) {
        QMap<QString, QString> map;
        for (auto it = urls->begin(); it != urls->end(); ++it) {
            const QString lang = wire::toQString(it.key());
            const QString url = wire::textForm(it.value()).value_or(QString());
            // Entries with an empty language or address are dropped, so translationSourcesOf never
            // offers an empty address from a map read here.
            if (!lang.isEmpty() && !url.isEmpty())
                map.insert(lang, url);
        }
        // A map with no usable entry stays unset, so a set map read from JSON holds at least one
        // language.
        if (!map.isEmpty())
            s.translationUrls = std::move(map);
    }

    if (const Json *tr = wire::member(object, "translations"); tr && tr->is_object()) {
        QMap<QString, QList<TranslationSourceUrl>> map;
        for (auto it = tr->begin(); it != tr->end(); ++it) {
            const QString lang = wire::toQString(it.key());
            if (lang.isEmpty() || !it.value().is_array())
                continue;
            QList<TranslationSourceUrl> sources;
            for (const Json &item : it.value()) {
                if (!item.is_object())
                    continue;
                const Json *src = wire::member(item, "source");
                const qint64 source = src ? truncatedNumber(*src).value_or(kNoSource) : kNoSource;
                const QString url = wire::textOf(item, "url");
                // The range is checked in 64 bits before the cast to int. Without it, 4294967297
                // would typically narrow to 1 and pass for source 1.
                if (source == kNoSource || url.isEmpty() || source < std::numeric_limits<int>::min() ||
                    source > std::numeric_limits<int>::max())
                    continue;
                sources.append({int(source), url});
            }
            // Leaving the language out keeps empty lists from being stored and lets its address in
            // translationUrls be used instead.
            if (sources.isEmpty())
                continue;
            // Sources 2, 1, 3 have ranks 2, 1, 0 and end up as 3, 1, 2. The stable sort keeps the
            // reply's order among entries of equal rank, such as two addresses of the same source.
            std::stable_sort(sources.begin(), sources.end(), [](const auto &a, const auto &b) {
                return TranslationSourceUrl::rankOf(a.source) < TranslationSourceUrl::rankOf(b.source);
            });
            map.insert(lang, std::move(sources));
        }
        if (!map.isEmpty())
            s.translations = std::move(map);
    }

    if (const Json *d = wire::member(object, "transcript_audio_duration_ms"))
        s.transcriptAudioDurationMs = truncatedNumber(*d).value_or(0);
    if (const Json *v = wire::member(object, "dai_state"))
        s.daiState = parseShowDaiState(*v);
    return s;
}

EpisodeTranscriptStatus EpisodeTranscriptStatus::none(const QString &showId, const QString &rssGuid)
{
    // The status and ad state keep their member defaults, none and unknown, so changing those
    // defaults changes this result too.
    EpisodeTranscriptStatus s;
    s.showId = showId;
    s.rssGuid = rssGuid;
    return s;
}

QStringList EpisodeTranscriptStatus::translationLangs() const
{
    QStringList langs;
    // QMap returns its keys sorted. With de and fr here and en and fr in translationUrls, the
    // result is de, fr, en: sorted within each part, not overall.
    if (translations)
        langs = translations->keys();
    if (translationUrls) {
        for (const QString &lang : translationUrls->keys()) {
            if (!langs.contains(lang))
                langs.append(lang);
        }
    }
    return langs;
}

QList<TranslationSourceUrl> EpisodeTranscriptStatus::translationSourcesOf(const QString &lang) const
{
    if (translations) {
        const auto it = translations->constFind(lang);
        // A hit here is the whole answer; an address for the same language in translationUrls is
        // not added. An empty list, possible in a status not built by fromJson, falls through to
        // that older form.
        if (it != translations->cend() && !it->isEmpty())
            return *it;
    }
    if (translationUrls) {
        const auto it = translationUrls->constFind(lang);
        if (it != translationUrls->cend())
            return {TranslationSourceUrl{1, *it}};
    }
    return {};
}

QStringList EpisodeTranscriptStatus::translationCandidates(const QString &lang) const
{
    QStringList urls;
    for (const auto &source : translationSourcesOf(lang))
        urls.append(source.url);
    return urls;
}

std::optional<QString> resolveEpisodeId(const EpisodeTranscriptStatus &status)
{
    // An id that is set but empty counts as missing, so the address is tried.
    if (status.episodeId && !status.episodeId->isEmpty())
        return status.episodeId;
    if (!status.transcriptUrl)
        return std::nullopt;
    // Reference files are laid out as .../transcripts/<episode id>/...
    const QStringList segments = QUrl(*status.transcriptUrl).path().split(u'/');
    // path() leaves out host and query. "/a/transcripts/ep7/x.json" splits into "", "a",
    // "transcripts", "ep7", "x.json", so at is 2 and the id is "ep7". The first matching segment
    // counts.
    const qsizetype at = segments.indexOf(QStringLiteral("transcripts"));
    // Covers a path without the segment and one that ends with it, where reading at + 1 would run
    // past the list.
    if (at < 0 || at + 1 >= segments.size())
        return std::nullopt;
    const QString id = segments[at + 1].trimmed();
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}
