#include "services/api/podcast_vocab_api.h"

#include "models/json_read.h"
#include "models/vocab_list_reader.h"
#include "services/api/api_endpoint.h"

using wire::Json;

namespace {
const QString kBase = QStringLiteral("/api/v1/podcast/vocab");

PodcastVocabItem itemOf(const HttpResponse &reply)
{
    return PodcastVocabItem::fromJson(unwrapData(reply));
}

// A word list request whose reply is read from its bytes, without a document in between.
HttpRequest listRequest(const QString &path, const api::Query &query)
{
    HttpRequest r = api::request("GET", path, query);
    r.decodeSuccessJson = false;
    return r;
}

// The named lists of the reply's data, one after the other; a refused envelope fails.
QList<PodcastVocabItem> listsOf(const HttpResponse &reply, std::initializer_list<std::string_view> keys)
{
    VocabListReply read = readVocabListReply(reply.body, keys);
    if (reply.statusCode != 204 && (!read.isObject || !read.hasCode))
        throw notEnvelope(reply);
    throwIfRefused(&read.code, &read.message, reply.statusCode);
    QList<PodcastVocabItem> out;
    for (QList<PodcastVocabItem> &list : read.lists) {
        if (out.isEmpty())
            out = std::move(list);
        else
            out.append(std::move(list));
    }
    return out;
}
} // namespace

PodcastVocabApi::PodcastVocabApi(std::shared_ptr<ApiClient> client, std::function<bool()> enhancedSource)
    : m_client(std::move(client))
    , m_enhancedSource(std::move(enhancedSource))
{}

QList<QPair<QString, QString>> PodcastVocabApi::langQuery(const std::optional<QString> &lang) const
{
    api::Query q;
    if (lang && !lang->isEmpty())
        q.append({QStringLiteral("lang"), *lang});
    if (enhanced())
        q.append({QStringLiteral("enhanced"), QStringLiteral("1")});
    return q;
}

qk::Future<QList<PodcastVocabItem>> PodcastVocabApi::listVocab(const std::optional<QString> &lang)
{
    const api::Query q = langQuery(lang);
    return api::endpoint<QList<PodcastVocabItem>>(
        m_client, [q] { return listRequest(kBase, q); },
        [](const HttpResponse &reply) {
            return listsOf(reply, {"new", "learning", "mastered"});
        });
}

qk::Future<PodcastVocabItem> PodcastVocabApi::addVocab(const VocabAddition &a)
{
    api::Query q;
    if (enhanced())
        q.append({QStringLiteral("enhanced"), QStringLiteral("1")});
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["word"] = wire::toStd(a.word);
    if (!a.lang.isEmpty())
        body["lang"] = wire::toStd(a.lang);
    if (a.episodeId && !a.episodeId->isEmpty())
        body["episode_id"] = wire::toStd(*a.episodeId);
    if (a.timestampMs)
        body["timestamp_ms"] = *a.timestampMs;
    if (a.contextSentence && !a.contextSentence->isEmpty())
        body["context_sentence"] = wire::toStd(*a.contextSentence);
    return api::endpoint<PodcastVocabItem>(
        m_client, [q, body] { return api::jsonRequest("POST", kBase, body, q); }, itemOf);
}

qk::Future<QList<PodcastVocabItem>> PodcastVocabApi::dueVocab(const std::optional<QString> &lang)
{
    const api::Query q = langQuery(lang);
    return api::endpoint<QList<PodcastVocabItem>>(
        m_client, [q] { return listRequest(kBase + QStringLiteral("/due"), q); },
        [](const HttpResponse &reply) { return listsOf(reply, {"items"}); });
}

qk::Future<PodcastVocabItem> PodcastVocabApi::getVocab(const QString &id, const std::optional<QString> &lang)
{
    const api::Query q = langQuery(lang);
    return api::endpoint<PodcastVocabItem>(
        m_client, [id, q] { return api::request("GET", api::path(kBase + u'/', {id}), q); }, itemOf);
}

qk::Future<VocabActivity> PodcastVocabApi::activity(int tzOffsetMinutes)
{
    const api::Query q{{QStringLiteral("tz_offset"), QString::number(tzOffsetMinutes)},
                       {QStringLiteral("days"), QString::number(kActivityDays)}};
    return api::endpoint<VocabActivity>(
        m_client, [q] { return api::request("GET", kBase + QStringLiteral("/activity"), q); },
        [](const HttpResponse &reply) { return VocabActivity::fromJson(unwrapData(reply)); });
}

qk::Future<PodcastVocabItem> PodcastVocabApi::reviewVocab(const QString &id, ReviewRating rating)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["rating"] = wire::toStd(ReviewRatings::wireText(rating));
    return api::endpoint<PodcastVocabItem>(
        m_client,
        [id, body] {
            return api::jsonRequest("POST", api::path(kBase + u'/', {id}, QStringLiteral("/review")), body);
        },
        itemOf);
}

qk::Future<void> PodcastVocabApi::deleteVocab(const QString &id)
{
    // A refused envelope fails here too: a word the server kept must not vanish from the list.
    return api::endpoint<void>(
        m_client, [id] { return api::request("DELETE", api::path(kBase + u'/', {id})); }, api::checkEnvelope);
}
