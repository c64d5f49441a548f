// Two-way sync of the user's playback rows with the server.
#pragma once

#include "models/playback_record.h"
#include "platform/future.h"

#include <QList>

#include <nlohmann/json.hpp>

#include <memory>

class ApiClient;

struct QueueSyncRow
{
    // Its own deletion mark is always false; the row's removal travels in deleted.
    PlaybackRecord record;
    bool deleted = false;

    bool operator==(const QueueSyncRow &) const = default;
};

struct QueueSyncResult
{
    qint64 nextSinceMs = 0;
    QList<QueueSyncRow> rows;
    bool hasMore = false;
};

class PodcastQueueApi
{
public:
    explicit PodcastQueueApi(std::shared_ptr<ApiClient> client);

    qk::Future<QueueSyncResult> sync(const QList<PlaybackRecord> &records, qint64 sinceMs);

    static nlohmann::ordered_json toWire(const PlaybackRecord &record);
    // None for a row without show id, guid or change time; throws std::invalid_argument when a
    // number-typed key holds anything but a number or null, which fails the whole sync.
    static std::optional<QueueSyncRow> fromWire(const nlohmann::json &row);
    static QueueSyncResult readResult(const nlohmann::json &data, qint64 sentSinceMs);

private:
    std::shared_ptr<ApiClient> m_client;
};
