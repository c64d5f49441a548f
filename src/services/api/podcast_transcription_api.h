// Asks the server to transcribe an episode. Refusals arrive as codes 9020 (not in the feed), 9021
// (feed fetch failed) and 9022 (show not supported).
#pragma once

#include "models/episode_transcript_status.h"
#include "platform/future.h"

#include <memory>

class ApiClient;

class PodcastTranscriptionApi
{
public:
    explicit PodcastTranscriptionApi(std::shared_ptr<ApiClient> client);

    qk::Future<TranscriptStatus> requestTranscription(const QString &showId, const QString &rssGuid);

private:
    std::shared_ptr<ApiClient> m_client;
};
