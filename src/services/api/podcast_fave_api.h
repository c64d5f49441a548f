// The user's favourites on the server: followed shows and saved episodes.
#pragma once

#include "models/note_records.h"
#include "platform/future.h"

#include <memory>

class ApiClient;

class PodcastFaveApi
{
public:
    explicit PodcastFaveApi(std::shared_ptr<ApiClient> client);

    qk::Future<QList<FaveItem>> listFaves(FaveTargetType type);
    // The server's "faved", true when it sends none.
    qk::Future<bool> addFave(const QString &showId, FaveTargetType type,
                             const std::optional<QString> &rssGuid = {},
                             const std::optional<EpisodeSnapshot> &snapshot = {});
    // The server's "faved", false when it sends none.
    qk::Future<bool> removeFave(const QString &showId, FaveTargetType type,
                                const std::optional<QString> &rssGuid = {});

    // A show favourite never carries a guid or snapshot.
    static nlohmann::ordered_json body(const QString &showId, FaveTargetType type,
                                       const std::optional<QString> &rssGuid,
                                       const std::optional<EpisodeSnapshot> &snapshot);

private:
    std::shared_ptr<ApiClient> m_client;
};
