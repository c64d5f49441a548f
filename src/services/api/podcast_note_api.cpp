/*
 * Builds the note requests and reads their replies into records. The list calls share pageOf(),
 * which unwraps the reply and reads its items and next cursor; a new note's body comes from
 * NoteDraft::toJson(). Calls on one note put its id behind the base path. Updating and deleting
 * return no record and check only the reply envelope.
 */
#include "services/api/podcast_note_api.h"

#include "models/json_read.h"
#include "services/api/api_endpoint.h"

using wire::Json;

namespace {
const QString kBase = QStringLiteral("/api/v1/podcast/notes");

NotePage pageOf(const HttpResponse &reply)
{
    const Json data = unwrapData(reply);
    NotePage page;
    if (const Json *items = wire::member(data, "items"); items && items->is_array()) {
        for (const Json &item : *items) {
            // Anything but an object is left out, so a page can hold fewer notes than the server's
            // array has entries.
            if (item.is_object())
                page.items.append(PodcastNote::fromJson(item));
        }
    }
    page.nextCursor = wire::textOf(data, "next_cursor");
    return page;
}
} // namespace

// Episode, start and sentence are always written, even when empty or 0; the other keys appear only
// when they hold something. A draft with just those three gives exactly three keys.
nlohmann::ordered_json NoteDraft::toJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["episode_id"] = wire::toStd(episodeId);
    o["start_ms"] = startMs;
    o["sentence"] = wire::toStd(sentence);
    if (target != ExplainTarget::none)
        o["target_type"] = wire::toStd(ExplainTargets::wireText(target));
    if (!targetText.isEmpty())
        o["target_text"] = wire::toStd(targetText);
    if (!sessionId.isEmpty())
        o["session_id"] = wire::toStd(sessionId);
    if (!snapshot.isEmpty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const ExplainMessage &m : snapshot)
            list.push_back(m.toJson());
        o["snapshot"] = std::move(list);
    }
    if (!annotation.isEmpty())
        o["annotation"] = wire::toStd(annotation);
    return o;
}

PodcastNoteApi::PodcastNoteApi(std::shared_ptr<ApiClient> client)
    : m_client(std::move(client))
{}

qk::Future<NotePage> PodcastNoteApi::list(const QString &cursor)
{
    api::Query q;
    // An empty cursor is left out, which is how the first page is asked for; the limit goes with
    // every page.
    if (!cursor.isEmpty())
        q.append({QStringLiteral("cursor"), cursor});
    q.append({QStringLiteral("limit"), QString::number(kPageSize)});
    return api::endpoint<NotePage>(
        m_client, [q] { return api::request("GET", kBase, q); }, pageOf);
}

qk::Future<QList<PodcastNote>> PodcastNoteApi::listByEpisode(const QString &episodeId)
{
    const api::Query q{{QStringLiteral("episode_id"), episodeId}};
    // Sends neither cursor nor limit and returns the items alone, so the page's next cursor is
    // dropped.
    return api::endpoint<QList<PodcastNote>>(
        m_client, [q] { return api::request("GET", kBase, q); },
        [](const HttpResponse &reply) { return pageOf(reply).items; });
}

qk::Future<NoteSaveResult> PodcastNoteApi::create(const NoteDraft &draft)
{
    const nlohmann::ordered_json body = draft.toJson();
    return api::endpoint<NoteSaveResult>(
        m_client, [body] { return api::jsonRequest("POST", kBase, body); },
        [](const HttpResponse &reply) {
            const Json data = unwrapData(reply);
            const Json *note = wire::member(data, "note");
            // A reply without a note object is read as an empty one, so fromJson() gets an object
            // in either case.
            return NoteSaveResult{PodcastNote::fromJson(note && note->is_object() ? *note : Json::object())};
        });
}

qk::Future<PodcastNote> PodcastNoteApi::get(const QString &id)
{
    return api::endpoint<PodcastNote>(
        m_client, [id] { return api::request("GET", api::path(kBase + u'/', {id})); },
        [](const HttpResponse &reply) { return PodcastNote::fromJson(unwrapData(reply)); });
}

qk::Future<void> PodcastNoteApi::updateAnnotation(const QString &id, const QString &annotation)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // Written even when empty, unlike in toJson(), because the empty text is what clears the
    // annotation.
    body["annotation"] = wire::toStd(annotation);
    return api::endpoint<void>(
        m_client, [id, body] { return api::jsonRequest("PATCH", api::path(kBase + u'/', {id}), body); },
        api::checkEnvelope);
}

qk::Future<void> PodcastNoteApi::deleteNote(const QString &id)
{
    return api::endpoint<void>(
        m_client, [id] { return api::request("DELETE", api::path(kBase + u'/', {id})); }, api::checkEnvelope);
}
