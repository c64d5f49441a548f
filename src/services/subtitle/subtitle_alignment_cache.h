// Accepted whole-file alignments per episode, so that the next play of the same episode from the
// same audio has its alignment at once. One JSON object in the settings store, at most 200 episodes,
// the oldest (by time written) dropped first. Never reports an error: unreadable reads as empty.
#pragma once

#include "platform/future.h"
#include "services/subtitle/fingerprint_matcher.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace qk {
class KeyValueStore;
}

struct CachedSubtitleAlignment
{
    QString fingerprintUrl;
    qint64 transcriptMs = 0;
    qint64 playerMs = 0;              // 0 when the player's duration was unknown
    std::optional<qint64> audioBytes; // size of the complete cached audio; none when unreadable
    FingerprintAlignment alignment;
    qint64 savedAtMs = 0; // milliseconds since the epoch

    nlohmann::ordered_json toJson() const;
    // Throws std::invalid_argument on any missing key or type mismatch.
    static CachedSubtitleAlignment fromJson(const nlohmann::json &object);

    bool operator==(const CachedSubtitleAlignment &) const = default;
};

// Where the controller keeps alignments; an interface so tests can watch reads and writes.
class SubtitleAlignmentCache
{
public:
    virtual ~SubtitleAlignmentCache() = default;
    virtual std::optional<CachedSubtitleAlignment> read(const QString &showId, const QString &rssGuid) = 0;
    virtual qk::Future<void> write(const QString &showId, const QString &rssGuid,
                                   const CachedSubtitleAlignment &entry) = 0;
};

class KeyValueSubtitleAlignmentCache final : public SubtitleAlignmentCache
{
public:
    static constexpr const char *kStorageKey = "subtitle_alignment_cache.v1";
    static constexpr int kMaxEntries = 200;

    // store defaults to the settings container.
    explicit KeyValueSubtitleAlignmentCache(qk::KeyValueStore *store = nullptr);

    // Show id, U+0000, guid: no two episodes share a key.
    static QString entryKey(const QString &showId, const QString &rssGuid);

    std::optional<CachedSubtitleAlignment> read(const QString &showId, const QString &rssGuid) override;
    qk::Future<void> write(const QString &showId, const QString &rssGuid,
                           const CachedSubtitleAlignment &entry) override;

private:
    nlohmann::json readMap() const;

    qk::KeyValueStore *m_store;
};
