/*
 * Posts an episode's show id and guid and turns the status in the reply into a TranscriptStatus.
 */
#include "services/api/podcast_transcription_api.h"

#include "models/json_read.h"
#include "services/api/api_endpoint.h"

PodcastTranscriptionApi::PodcastTranscriptionApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

qk::Future<TranscriptStatus> PodcastTranscriptionApi::requestTranscription(const QString &showId,
                                                                           const QString &rssGuid)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["show_id"] = wire::toStd(showId);
    body["rss_guid"] = wire::toStd(rssGuid);
    return api::endpoint<TranscriptStatus>(
        m_client,
        [body] { return api::jsonRequest("POST", QStringLiteral("/api/v1/podcast/transcriptions"), body); },
        [](const HttpResponse &reply) {
            const wire::Json data = unwrapData(reply);
            const wire::Json *status = wire::member(data, "status");
            // A missing status is passed on as a JSON null, so parseTranscriptStatus() decides
            // what that means and no null pointer is read.
            return parseTranscriptStatus(status ? *status : wire::Json());
        });
}
