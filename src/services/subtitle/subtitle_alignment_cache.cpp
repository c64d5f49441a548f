/*
 * Keeps alignments as one JSON text under a single storage key and converts each entry to and from
 * its struct. A read parses the whole map and decodes one entry; a write loads the map again, sets
 * its entry, drops the oldest ones above the limit and stores the whole text. Decoding throws at
 * the first wrong field, but read and write catch everything, so a bad entry counts as absent and
 * a bad map as empty.
 */
#include "services/subtitle/subtitle_alignment_cache.h"

#include "platform/key_value_store.h"

#include <algorithm>
#include <vector>

namespace {

using Json = nlohmann::json;

[[noreturn]] void mismatch(const char *what)
{
    throw std::invalid_argument(std::string("alignment cache entry: ") + what);
}

const Json &member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        mismatch(key);
    return *it;
}

// A number written with a fraction part, even 5.0, parses as floating point and is rejected here
// rather than rounded.
qint64 integer(const Json &value, const char *what)
{
    if (!value.is_number_integer())
        mismatch(what);
    return value.get<qint64>();
}

std::optional<qint64> integerOrNull(const Json &value, const char *what)
{
    if (value.is_null())
        return std::nullopt;
    return integer(value, what);
}

Json nullable(const std::optional<qint64> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Serves eviction only, so it tolerates entries that fromJson would reject: they count as time 0
// and are dropped before entries with a positive time.
qint64 savedAtOf(const Json &entry)
{
    if (!entry.is_object())
        return 0;
    const auto it = entry.find("saved_at");
    return it != entry.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

} // namespace

// Segments and ranges become bare arrays in which position alone gives a number its meaning, so
// fromJson has to read them in the same order. An absent offset is written as null to keep the
// positions after it fixed.
nlohmann::ordered_json CachedSubtitleAlignment::toJson() const
{
    nlohmann::ordered_json segments = nlohmann::ordered_json::array();
    for (const AlignmentSegment &s : alignment.segments)
        segments.push_back({s.playerStartMs, s.offsetMs});
    nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
    for (const AdRange &r : alignment.adRanges)
        ranges.push_back({r.startMs, r.endMs, nullable(r.offsetBeforeMs), nullable(r.offsetAfterMs)});
    nlohmann::ordered_json out;
    out["fingerprint_url"] = fingerprintUrl.toStdString();
    out["transcript_ms"] = transcriptMs;
    out["player_ms"] = playerMs;
    out["audio_bytes"] = nullable(audioBytes);
    out["coverage"] = alignment.coverage;
    out["segments"] = std::move(segments);
    out["ad_ranges"] = std::move(ranges);
    out["saved_at"] = savedAtMs;
    return out;
}

CachedSubtitleAlignment CachedSubtitleAlignment::fromJson(const nlohmann::json &object)
{
    if (!object.is_object())
        mismatch("not an object");
    CachedSubtitleAlignment entry;
    const Json &url = member(object, "fingerprint_url");
    if (!url.is_string())
        mismatch("fingerprint_url");
    entry.fingerprintUrl = QString::fromStdString(url.get<std::string>());
    entry.transcriptMs = integer(member(object, "transcript_ms"), "transcript_ms");
    entry.playerMs = integer(member(object, "player_ms"), "player_ms");
    // This key may be missing: absence and null both give no size, while a value of another type
    // still throws.
    if (const auto it = object.find("audio_bytes"); it != object.end())
        entry.audioBytes = integerOrNull(*it, "audio_bytes");
    const Json &coverage = member(object, "coverage");
    if (!coverage.is_number())
        mismatch("coverage");
    entry.alignment.coverage = coverage.get<double>();
    const Json &segments = member(object, "segments");
    if (!segments.is_array())
        mismatch("segments");
    for (const Json &s : segments) {
        if (!s.is_array() || s.size() < 2)
            mismatch("segment");
        // The struct takes the offset first but the stored pair has the start first: [60000,
        // -2000] is start 60000 with offset -2000.
        entry.alignment.segments.append({integer(s[1], "segment offset"), integer(s[0], "segment start")});
    }
    const Json &ranges = member(object, "ad_ranges");
    if (!ranges.is_array())
        mismatch("ad_ranges");
    for (const Json &r : ranges) {
        if (!r.is_array() || r.size() < 4)
            mismatch("ad range");
        entry.alignment.adRanges.append({integer(r[0], "ad start"), integer(r[1], "ad end"),
                                         integerOrNull(r[2], "offset before"),
                                         integerOrNull(r[3], "offset after")});
    }
    entry.savedAtMs = integer(member(object, "saved_at"), "saved_at");
    return entry;
}

// The pointer is not owned. It is checked for null again at use, so a cache without a store reads
// as empty and drops writes.
KeyValueSubtitleAlignmentCache::KeyValueSubtitleAlignmentCache(qk::KeyValueStore *store)
    : m_store(store ? store : qk::KeyValueStore::settings())
{}

// The separator keeps pairs such as "ab" with "c" and "a" with "bc" apart.
QString KeyValueSubtitleAlignmentCache::entryKey(const QString &showId, const QString &rssGuid)
{
    return showId + QChar(u'\0') + rssGuid;
}

nlohmann::json KeyValueSubtitleAlignmentCache::readMap() const
{
    if (!m_store)
        return Json::object();
    try {
        // The store keeps strings, not objects: the map lives there as its JSON text.
        const auto text = m_store->getString(QString::fromLatin1(kStorageKey));
        if (!text)
            return Json::object();
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object and so ends as an empty map.
        Json value = Json::parse(text->toStdString(), nullptr, false);
        return value.is_object() ? value : Json::object();
    } catch (...) {
        return Json::object();
    }
}

std::optional<CachedSubtitleAlignment> KeyValueSubtitleAlignmentCache::read(const QString &showId,
                                                                            const QString &rssGuid)
{
    const Json map = readMap();
    const auto it = map.find(entryKey(showId, rssGuid).toStdString());
    if (it == map.end() || !it->is_object())
        return std::nullopt;
    try {
        return CachedSubtitleAlignment::fromJson(*it);
    } catch (...) {
        return std::nullopt;
    }
}

qk::Future<void> KeyValueSubtitleAlignmentCache::write(const QString &showId, const QString &rssGuid,
                                                       const CachedSubtitleAlignment &entry)
{
    try {
        Json map = readMap();
        // Going through text turns the ordered JSON from toJson into the plain JSON type that the
        // map holds.
        map[entryKey(showId, rssGuid).toStdString()] = Json::parse(entry.toJson().dump());
        // The new entry is already in the map and competes by its own time: at 201 entries, the
        // one with the smallest saved_at goes. Equal times fall in key order, because the map
        // iterates by key and the sort is stable. The keys are copied into byAge, so erasing from
        // the map leaves that list intact.
        if (map.size() > std::size_t(kMaxEntries)) {
            std::vector<std::pair<qint64, std::string>> byAge;
            for (auto it = map.begin(); it != map.end(); ++it)
                byAge.emplace_back(savedAtOf(it.value()), it.key());
            std::stable_sort(byAge.begin(), byAge.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            const std::size_t excess = map.size() - std::size_t(kMaxEntries);
            for (std::size_t i = 0; i < excess; ++i)
                map.erase(byAge[i].second);
        }
        if (m_store)
            m_store->setString(QString::fromLatin1(kStorageKey), QString::fromStdString(map.dump()));
    } catch (...) {
        // The cache only saves work; a lost write is recomputed at the next play.
    }
    // All work was done synchronously, so the future is already resolved, even after a failed
    // write.
    return qk::Future<void>::ready();
}
