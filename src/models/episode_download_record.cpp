/*
 * Packs the description of saved subtitle files into one JSON text, reads it back, and derives
 * changed copies of a download record. encode leaves out values that say nothing, and tryParse
 * starts from a default object, so a left-out key reads back as the default. Unusable text gives
 * none as a whole, while one bad value in a good object costs only that value.
 */
#include "models/episode_download_record.h"

#include "models/record_episode.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace {

QString textOf(const nlohmann::json &v)
{
    // Strings are taken directly because dump() would wrap them in quotes and escape them.
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Other values become their JSON text: 12 gives "12" and null gives "null", which is why
    // tryParse tests episode_id for null first.
    return QString::fromStdString(v.dump());
}

std::optional<qint64> integerOf(const nlohmann::json &v)
{
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Converting a double outside the range of qint64 is undefined. The limit lies just below
        // the largest qint64, about 9.22e18, and isfinite keeps out NaN and infinities. The cast
        // cuts toward zero: 3.9 gives 3, -3.9 gives -3.
        if (std::isfinite(d) && std::abs(d) < 9.0e18)
            return qint64(d);
    }
    return std::nullopt;
}

} // namespace

QString SubtitleCacheMeta::encode() const
{
    nlohmann::json o = nlohmann::json::object();
    if (episodeId)
        o["episode_id"] = episodeId->toStdString();
    // Zero and negative durations are left out and read back as 0.
    if (transcriptAudioDurationMs > 0)
        o["transcript_audio_duration_ms"] = transcriptAudioDurationMs;
    if (!translations.isEmpty()) {
        auto list = nlohmann::json::array();
        for (const auto &t : translations)
            list.push_back(t.toStdString());
        o["translations"] = list;
    }
    if (!translationSources.isEmpty()) {
        auto map = nlohmann::json::object();
        for (auto it = translationSources.cbegin(); it != translationSources.cend(); ++it)
            map[it.key().toStdString()] = it.value();
        o["translation_sources"] = map;
    }
    if (fingerprint)
        o["fingerprint"] = true;
    return QString::fromStdString(o.dump());
}

std::optional<SubtitleCacheMeta> SubtitleCacheMeta::tryParse(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // The last argument turns parse exceptions off, so a syntax error arrives as a discarded value
    // and has to be tested for before o is used.
    const auto o = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (o.is_discarded() || !o.is_object())
        return std::nullopt;
    SubtitleCacheMeta m;
    if (auto it = o.find("episode_id"); it != o.end() && !it->is_null())
        m.episodeId = textOf(*it);
    if (auto it = o.find("transcript_audio_duration_ms"); it != o.end())
        m.transcriptAudioDurationMs = integerOf(*it).value_or(0);
    if (auto it = o.find("translations"); it != o.end() && it->is_array())
        for (const auto &item : *it)
            m.translations << textOf(item);
    // Entries are judged one by one: {"de": 3, "fr": "x"} keeps de with 3 and skips fr.
    if (auto it = o.find("translation_sources"); it != o.end() && it->is_object())
        for (auto e = it->begin(); e != it->end(); ++e)
            if (auto n = integerOf(e.value()); n && e.value().is_number())
                m.translationSources.insert(QString::fromStdString(e.key()), *n);
    if (auto it = o.find("fingerprint"); it != o.end())
        m.fingerprint = it->is_boolean() && it->get<bool>();
    return m;
}

EpisodeDownloadRecord EpisodeDownloadRecord::copyWith(std::optional<SubtitleCacheMeta> newSubtitleMeta,
                                                      qint64 newUpdatedAtMs, std::optional<bool> newDone,
                                                      std::optional<qint64> newAudioBytes,
                                                      std::optional<QString> newCoverPath) const
{
    // Starting from a full copy carries over fields that have no parameter, such as createdAtMs
    // and the paths of the audio. updatedAtMs has no "keep" form, so callers must supply a time.
    EpisodeDownloadRecord r = *this;
    r.updatedAtMs = newUpdatedAtMs;
    if (newSubtitleMeta)
        r.subtitleMeta = std::move(newSubtitleMeta);
    if (newDone)
        r.done = *newDone;
    if (newAudioBytes)
        r.audioBytes = *newAudioBytes;
    if (newCoverPath)
        r.coverPath = std::move(newCoverPath);
    return r;
}

RssEpisode EpisodeDownloadRecord::toEpisode() const
{
    return episodeOfRecord(*this);
}
