/*
 * Lists the corrections of one episode and submits new ones, both on the same path with GET and
 * POST. Each method hands api::endpoint a function that builds the request and one that reads the
 * reply, and gets back the future.
 */
#include "services/api/podcast_correction_api.h"

#include "models/json_read.h"
#include "services/api/api_endpoint.h"

namespace {
const QString kPath = QStringLiteral("/api/v1/podcast/corrections");
}

nlohmann::ordered_json CorrectionSubmission::toJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["show_id"] = wire::toStd(showId);
    o["rss_guid"] = wire::toStd(rssGuid);
    o["scope"] = wire::toStd(SubtitleCorrectionScopes::wireName(scope));
    o["seg_idx"] = segIdx;
    o["lang"] = wire::toStd(lang);
    o["source"] = source;
    o["k"] = wire::toStd(k);
    o["v"] = wire::toStd(v);
    o["start_ms"] = startMs;
    o["context_text"] = wire::toStd(contextText);
    return o;
}

PodcastCorrectionApi::PodcastCorrectionApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

qk::Future<QList<SubtitleCorrection>> PodcastCorrectionApi::listCorrections(const QString &showId,
                                                                            const QString &rssGuid)
{
    // The builder captures copies of both ids, so it stays valid after the caller's strings are
    // gone.
    return api::endpoint<QList<SubtitleCorrection>>(
        m_client,
        [=] {
            return api::request("GET", kPath,
                                {{QStringLiteral("show_id"), showId}, {QStringLiteral("rss_guid"), rssGuid}});
        },
        [](const HttpResponse &reply) {
            // data must stay a named local, because items points into it. Without "items" the
            // parser is given a JSON null.
            const wire::Json data = unwrapData(reply);
            const wire::Json *items = wire::member(data, "items");
            return SubtitleCorrection::listFromJson(items ? *items : wire::Json());
        });
}

qk::Future<void> PodcastCorrectionApi::submitCorrection(const CorrectionSubmission &submission)
{
    // Serialised now, so the request does not depend on the caller's object when it is built.
    const nlohmann::ordered_json body = submission.toJson();
    return api::endpoint<void>(
        m_client, [=] { return api::jsonRequest("POST", kPath, body); }, api::checkEnvelope);
}
