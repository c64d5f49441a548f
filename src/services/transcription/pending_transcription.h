// The transcription requests of a user that are not finished yet, kept per user in the settings
// store: one JSON object (as text) of records by RSS guid, at most the 100 newest.
#pragma once

#include "models/now_playing.h"
#include "platform/future.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace qk {
class KeyValueStore;
}

struct PendingTranscription
{
    QString showId;
    QString rssGuid; // the record's identity
    QString title;
    QString audioUrl;
    QDateTime addedAt; // UTC
    std::optional<QString> showTitle;
    std::optional<QString> coverUrl;
    std::optional<qint64> durationMs;

    static PendingTranscription fromNowPlaying(const NowPlaying &nowPlaying, const QDateTime &time);
    nlohmann::json toJson() const;
    // Lenient: texts from any value, times and durations from integers or integer texts.
    static PendingTranscription fromJson(const nlohmann::json &object);

    bool operator==(const PendingTranscription &) const = default;
};

class PendingTranscriptionStore
{
public:
    virtual ~PendingTranscriptionStore() = default;
    // Newest addedAt first; empty for a guest (no id or a blank one).
    virtual QList<PendingTranscription> entries(const std::optional<QString> &userId) const = 0;
    // Stores or replaces the record under its guid.
    virtual qk::Future<void> add(const std::optional<QString> &userId,
                                 const PendingTranscription &record) = 0;
    // True when a record with that guid was there and is now gone.
    virtual qk::Future<bool> remove(const std::optional<QString> &userId, const QString &rssGuid) = 0;
};

class KeyValuePendingTranscriptionStore final : public PendingTranscriptionStore
{
public:
    static constexpr int kMaxRecords = 100;
    static constexpr const char *kKeyPrefix = "podcast_pending_transcriptions.v1.";

    // store defaults to the settings container.
    explicit KeyValuePendingTranscriptionStore(qk::KeyValueStore *store = nullptr);

    QList<PendingTranscription> entries(const std::optional<QString> &userId) const override;
    qk::Future<void> add(const std::optional<QString> &userId, const PendingTranscription &record) override;
    qk::Future<bool> remove(const std::optional<QString> &userId, const QString &rssGuid) override;

    // The user's key, none for a guest.
    static std::optional<QString> keyFor(const std::optional<QString> &userId);

private:
    QList<PendingTranscription> read(const QString &key) const;
    void write(const QString &key, const QList<PendingTranscription> &records);
    qk::KeyValueStore *store() const;

    qk::KeyValueStore *m_store;
};
