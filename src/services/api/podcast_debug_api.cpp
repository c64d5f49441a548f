/*
 * Calls the internal moderation endpoints for takedowns, correction review, show tags and episode
 * translation. The public methods prepare their bodies up front and pass a request builder and a
 * reply reader to call, which adds the debug token header and forwards both to api::endpoint.
 * Builders capture their values by copy and not the PodcastDebugApi object. Methods without a
 * result use api::checkEnvelope as the reader.
 */
#include "services/api/podcast_debug_api.h"

#include "models/json_read.h"
#include "services/api/api_endpoint.h"

using wire::Json;

namespace {
const QString kBase = QStringLiteral("/api/v1/internal/podcast/");
// Must stay below kBase: objects at namespace scope in one source file are initialised in order of
// definition, and this one reads kBase.
const QString kTakedowns = kBase + QStringLiteral("takedowns");

// The three fields that name a takedown. Creating and deleting both start from here, so the two
// requests identify the same entry in the same way.
nlohmann::ordered_json takedownKey(TakedownKind kind, const QString &showId, const QString &rssGuid)
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["kind"] = wire::toStd(TakedownKinds::wireName(kind));
    o["show_id"] = wire::toStd(showId);
    o["rss_guid"] = wire::toStd(rssGuid);
    return o;
}

// Gives the "items" array, or null when it is missing or not an array. The pointer refers into
// data, so callers keep the unwrapped reply in a local variable for as long as they iterate.
const Json *itemsOf(const Json &data)
{
    const Json *items = wire::member(data, "items");
    return items && items->is_array() ? items : nullptr;
}
} // namespace

PodcastDebugApi::PodcastDebugApi(std::shared_ptr<ApiClient> client, std::function<QString()> debugTokenSource)
    : m_client(std::move(client))
    , m_debugTokenSource(std::move(debugTokenSource))
{}

// Common route of the methods below. It wraps build in a second builder that adds the token
// header, and passes read on unchanged. T is the type that read produces, or void when the reply
// is only checked.
template<typename T>
qk::Future<T> PodcastDebugApi::call(std::function<HttpRequest()> build,
                                    std::function<T(const HttpResponse &)> read)
{
    // Copied into a local so that the builder captures the function itself and not this, and does
    // not depend on the object still existing when it runs.
    auto source = m_debugTokenSource;
    return api::endpoint<T>(
        m_client,
        [build = std::move(build), source] {
            // The header is set after build returns, so it would replace one of the same name set
            // there. The source is asked each time the builder runs, which picks up a changed
            // token; a source that was never set gives an empty token instead of throwing
            // bad_function_call.
            HttpRequest r = build();
            // Sent even when empty: the calling pages check for a missing token themselves.
            r.setHeader(kDebugTokenHeader, (source ? source() : QString()).toUtf8());
            return r;
        },
        std::move(read));
}

qk::Future<QList<TakedownItem>> PodcastDebugApi::listTakedowns()
{
    return call<QList<TakedownItem>>([] { return api::request("GET", kTakedowns); },
                                     [](const HttpResponse &reply) {
                                         QList<TakedownItem> out;
                                         const Json data = unwrapData(reply);
                                         if (const Json *items = itemsOf(data)) {
                                             for (const Json &item : *items) {
                                                 if (!item.is_object())
                                                     continue;
                                                 // An entry for which fromJson gives no record is
                                                 // left out, and the rest of the list is still
                                                 // returned.
                                                 if (auto t = TakedownItem::fromJson(item))
                                                     out.append(std::move(*t));
                                             }
                                         }
                                         return out;
                                     });
}

qk::Future<void> PodcastDebugApi::createTakedown(TakedownKind kind, const QString &reason,
                                                 const QString &rssGuid, const QString &showId,
                                                 const QString &title)
{
    // Title and reason are added only here; a delete sends the key fields alone.
    nlohmann::ordered_json body = takedownKey(kind, showId, rssGuid);
    body["title"] = wire::toStd(title);
    body["reason"] = wire::toStd(reason);
    return call<void>([body] { return api::jsonRequest("POST", kTakedowns, body); }, api::checkEnvelope);
}

qk::Future<void> PodcastDebugApi::deleteTakedown(TakedownKind kind, const QString &rssGuid,
                                                 const QString &showId)
{
    const nlohmann::ordered_json body = takedownKey(kind, showId, rssGuid);
    // The key travels as a JSON body on the DELETE request, not in the path or query.
    return call<void>([body] { return api::jsonRequest("DELETE", kTakedowns, body); }, api::checkEnvelope);
}

qk::Future<QList<SubtitleCorrectionGroup>>
PodcastDebugApi::listCorrectionGroups(SubtitleCorrectionStatus status)
{
    // Converted outside the builder, which then holds a plain string.
    const QString wireStatus = SubtitleCorrectionStatuses::wireName(status);
    return call<QList<SubtitleCorrectionGroup>>(
        [wireStatus] {
            return api::request("GET", kBase + QStringLiteral("corrections"),
                                {{QStringLiteral("status"), wireStatus}});
        },
        [](const HttpResponse &reply) {
            QList<SubtitleCorrectionGroup> out;
            const Json data = unwrapData(reply);
            // A reply without a usable array gives an empty list, and elements that are not
            // objects are skipped.
            if (const Json *items = itemsOf(data)) {
                for (const Json &item : *items) {
                    if (item.is_object())
                        out.append(SubtitleCorrectionGroup::fromJson(item));
                }
            }
            return out;
        });
}

qk::Future<void> PodcastDebugApi::reviewCorrection(const QString &id, bool approve)
{
    return call<void>(
        [id, approve] {
            // The decision is carried by the path and no body is sent: id "42" with approve true
            // posts to /api/v1/internal/podcast/corrections/42/approve, with false to the same
            // path ending in /reject.
            const QString action = approve ? QStringLiteral("/approve") : QStringLiteral("/reject");
            return api::request("POST", api::path(kBase + QStringLiteral("corrections/"), {id}, action));
        },
        api::checkEnvelope);
}

qk::Future<ShowDaiTag> PodcastDebugApi::getShowDai(const QString &showId)
{
    return call<ShowDaiTag>(
        [showId] {
            // The id is passed apart from the fixed text so that api::path can treat it as a
            // single segment between "shows/" and "/dai".
            return api::request(
                "GET", api::path(kBase + QStringLiteral("shows/"), {showId}, QStringLiteral("/dai")));
        },
        [](const HttpResponse &reply) { return ShowDaiTag::fromJson(unwrapData(reply)); });
}

qk::Future<ShowDaiTag> PodcastDebugApi::setShowDai(const QString &override, const QString &showId)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // Sent even when empty, because empty is a value of its own here: it returns the show to
    // automatic.
    body["override"] = wire::toStd(override);
    return call<ShowDaiTag>(
        [showId, body] {
            return api::jsonRequest(
                "PUT", api::path(kBase + QStringLiteral("shows/"), {showId}, QStringLiteral("/dai")), body);
        },
        [](const HttpResponse &reply) { return ShowDaiTag::fromJson(unwrapData(reply)); });
}

qk::Future<ShowLangTag> PodcastDebugApi::getShowLang(const QString &showId)
{
    return call<ShowLangTag>(
        [showId] {
            return api::request(
                "GET", api::path(kBase + QStringLiteral("shows/"), {showId}, QStringLiteral("/lang")));
        },
        [](const HttpResponse &reply) { return ShowLangTag::fromJson(unwrapData(reply)); });
}

qk::Future<ShowLangTag> PodcastDebugApi::setShowLang(const QString &langFrom, const QString &langTarget,
                                                     const QString &showId)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // Both languages go out on each call, including empty ones, so changing one means passing the
    // current value of the other.
    body["lang_target"] = wire::toStd(langTarget);
    body["lang_from"] = wire::toStd(langFrom);
    return call<ShowLangTag>(
        [showId, body] {
            return api::jsonRequest(
                "PUT", api::path(kBase + QStringLiteral("shows/"), {showId}, QStringLiteral("/lang")), body);
        },
        [](const HttpResponse &reply) { return ShowLangTag::fromJson(unwrapData(reply)); });
}

qk::Future<QString> PodcastDebugApi::triggerEpisodeTranslation(const QString &episodeId)
{
    return call<QString>(
        [episodeId] {
            // The episode is named in the path and the POST has no body; the result is the
            // "outcome" text of the reply.
            return api::request("POST", api::path(kBase + QStringLiteral("episodes/"), {episodeId},
                                                  QStringLiteral("/translate")));
        },
        [](const HttpResponse &reply) { return wire::textOf(unwrapData(reply), "outcome"); });
}
