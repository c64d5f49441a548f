/*
 * Reads, adds, reviews and deletes vocabulary words and fetches the review activity. The two word
 * lists take a path of their own: listRequest() turns off JSON decoding, readJoined() reads the
 * raw bytes on a worker, and listOf() then checks the envelope and hands out the joined list. The
 * other calls work on the decoded reply, with itemOf() for a single word. Where a call carries the
 * enhanced flag, it is asked for when the call is made and stays fixed in the query.
 */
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
    // Must go with a reader of reply.body, as readJoined() is: with decoding off, no document is
    // there for unwrapData().
    r.decodeSuccessJson = false;
    return r;
}

// The reply's bytes read into records, the named lists joined one after the other in the first.
// Touches nothing but the bytes: it runs on a worker thread.
VocabListReply readJoined(const QByteArray &body, std::initializer_list<std::string_view> keys)
{
    VocabListReply read = readVocabListReply(body, keys);
    // Three lists of 2, 0 and 3 words become one of 5, in the order of keys. Moving into an empty
    // first list spares copying the words.
    for (size_t i = 1; i < read.lists.size(); ++i) {
        if (read.lists[0].isEmpty())
            read.lists[0] = std::move(read.lists[i]);
        else
            read.lists[0].append(std::move(read.lists[i]));
    }
    // At most one list remains; a reply that gave none stays at zero, which listOf() checks before
    // it reads the first.
    read.lists.resize(std::min<size_t>(read.lists.size(), 1));
    return read;
}

// The joined list; a reply that is no envelope or a refused one fails.
QList<PodcastVocabItem> listOf(const HttpResponse &reply, VocabListReply read)
{
    // A 204 has no body, so the envelope test would fail a reply that is in order.
    if (reply.statusCode != 204 && (!read.isObject || !read.hasCode))
        throw notEnvelope(reply);
    throwIfRefused(&read.code, &read.message, reply.statusCode);
    return read.lists.empty() ? QList<PodcastVocabItem>() : std::move(read.lists[0]);
}

// A word list endpoint: tens of thousands of words are read off the UI thread, by read.
qk::Future<QList<PodcastVocabItem>> listEndpoint(const std::shared_ptr<ApiClient> &client,
                                                 const QString &path, const api::Query &query,
                                                 VocabListReply (*read)(const QByteArray &body))
{
    // read is a plain function pointer, so only lambdas without captures fit and the worker
    // receives no state from the caller through it.
    return api::endpointParsedInWorker<VocabListReply, QList<PodcastVocabItem>>(
        client, [path, query] { return listRequest(path, query); },
        [read](const HttpResponse &reply) { return read(reply.body); }, listOf);
}
} // namespace

PodcastVocabApi::PodcastVocabApi(std::shared_ptr<ApiClient> client, std::function<bool()> enhancedSource)
    : m_client(std::move(client))
    , m_enhancedSource(std::move(enhancedSource))
{}

QList<QPair<QString, QString>> PodcastVocabApi::langQuery(const std::optional<QString> &lang) const
{
    api::Query q;
    // An empty language counts as none given.
    if (lang && !lang->isEmpty())
        q.append({QStringLiteral("lang"), *lang});
    // When the flag is off, the key is absent rather than 0.
    if (enhanced())
        q.append({QStringLiteral("enhanced"), QStringLiteral("1")});
    return q;
}

qk::Future<QList<PodcastVocabItem>> PodcastVocabApi::listVocab(const std::optional<QString> &lang)
{
    const api::Query q = langQuery(lang);
    return listEndpoint(m_client, kBase, q, [](const QByteArray &body) {
        // The reply splits the words over three keys; their order here is the order of the result.
        return readJoined(body, {"new", "learning", "mastered"});
    });
}

qk::Future<PodcastVocabItem> PodcastVocabApi::addVocab(const VocabAddition &a)
{
    api::Query q;
    // The language of a new word goes into the body, so langQuery() is not used here.
    if (enhanced())
        q.append({QStringLiteral("enhanced"), QStringLiteral("1")});
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["word"] = wire::toStd(a.word);
    if (!a.lang.isEmpty())
        body["lang"] = wire::toStd(a.lang);
    if (a.episodeId && !a.episodeId->isEmpty())
        body["episode_id"] = wire::toStd(*a.episodeId);
    // Tested for presence only, so a timestamp of 0 is sent, while empty texts are left out.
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
    return listEndpoint(m_client, kBase + QStringLiteral("/due"), q,
                        [](const QByteArray &body) { return readJoined(body, {"items"}); });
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
    // The reply itself is read as a word record, so no getVocab() is needed afterwards.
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
