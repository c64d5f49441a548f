/*
 * Sends local playback rows together with a since mark and reads back the server's rows, the next
 * mark and whether more remain. sync() builds the body with toWire() for each record; its reply
 * goes through readResult(), which calls fromWire() for each object in the array. The static
 * conversions use no member state, so they work without a client.
 */
#include "services/api/podcast_queue_api.h"

#include "models/json_read.h"
#include "models/wire_numbers.h"
#include "services/api/api_endpoint.h"

#include <stdexcept>

using wire::Json;

PodcastQueueApi::PodcastQueueApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

// Optional values and false flags are left out, while the ids, title, audio address, position and
// change time are always written. A row with played false thus has no played key, which fromWire()
// reads back as false.
nlohmann::ordered_json PodcastQueueApi::toWire(const PlaybackRecord &r)
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["show_id"] = wire::toStd(r.showId);
    o["rss_guid"] = wire::toStd(r.rssGuid);
    o["title"] = wire::toStd(r.title);
    o["audio_url"] = wire::toStd(r.audioUrl);
    if (r.showTitle)
        o["show_title"] = wire::toStd(*r.showTitle);
    if (r.coverUrl)
        o["cover_url"] = wire::toStd(*r.coverUrl);
    if (r.durationMs)
        o["duration_ms"] = *r.durationMs;
    if (r.isExplicit)
        o["explicit"] = true;
    if (r.sortKey)
        o["sort_key"] = *r.sortKey;
    o["position_ms"] = r.positionMs;
    if (r.played)
        o["played"] = true;
    if (r.playedAtMs)
        o["played_at_ms"] = *r.playedAtMs;
    o["client_updated_at_ms"] = r.updatedAtMs;
    if (r.deleted)
        o["deleted"] = true;
    return o;
}

std::optional<QueueSyncRow> PodcastQueueApi::fromWire(const Json &row)
{
    const QString showId = wire::textOf(row, "show_id");
    const QString rssGuid = wire::textOf(row, "rss_guid");
    // Read before the ids are tested, so a change time of the wrong type throws even for a row
    // that would be dropped.
    const auto updatedAt = wire::strictTruncated(row, "client_updated_at_ms");
    if (showId.isEmpty() || rssGuid.isEmpty() || !updatedAt)
        return std::nullopt;
    QueueSyncRow out;
    PlaybackRecord &r = out.record;
    r.showId = showId;
    r.rssGuid = rssGuid;
    r.title = wire::textOf(row, "title");
    r.audioUrl = wire::textOf(row, "audio_url");
    r.showTitle = wire::nullableTextOf(row, "show_title");
    r.coverUrl = wire::nullableTextOf(row, "cover_url");
    r.durationMs = wire::strictTruncated(row, "duration_ms");
    r.isExplicit = wire::exactlyTrue(row, "explicit");
    r.sortKey = wire::strictReal(row, "sort_key");
    r.positionMs = wire::strictTruncated(row, "position_ms").value_or(0);
    r.played = wire::exactlyTrue(row, "played");
    r.playedAtMs = wire::strictTruncated(row, "played_at_ms");
    r.updatedAtMs = *updatedAt;
    // The removal goes to out.deleted only, so toWire() on this record alone would not send it
    // back.
    r.deleted = false;
    out.deleted = wire::exactlyTrue(row, "deleted");
    return out;
}

QueueSyncResult PodcastQueueApi::readResult(const Json &data, qint64 sentSinceMs)
{
    QueueSyncResult result;
    // Without a next mark the sent one is kept: after 5000 the result is 5000, whereas 0 would
    // start the sync over.
    result.nextSinceMs = wire::strictTruncated(data, "next_since_ms").value_or(sentSinceMs);
    result.hasMore = wire::exactlyTrue(data, "has_more");
    if (const Json *records = wire::member(data, "records"); records && records->is_array()) {
        for (const Json &item : *records) {
            if (!item.is_object())
                continue;
            if (auto row = fromWire(item))
                result.rows.append(std::move(*row));
        }
    }
    return result;
}

qk::Future<QueueSyncResult> PodcastQueueApi::sync(const QList<PlaybackRecord> &records, qint64 sinceMs)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["since_ms"] = sinceMs;
    // Set before the loop so that a sync without local rows still sends an empty array.
    body["records"] = nlohmann::ordered_json::array();
    for (const PlaybackRecord &r : records)
        body["records"].push_back(toWire(r));
    return api::endpoint<QueueSyncResult>(
        m_client,
        [body] { return api::jsonRequest("POST", QStringLiteral("/api/v1/podcast/queue/sync"), body); },
        [sinceMs](const HttpResponse &reply) { return readResult(unwrapData(reply), sinceMs); });
}
