// The stand-in's notes and favourites, per session user. Notes are listed newest first, list pages
// without their explanation messages (only whether they have some), the single note with them.
#include "standin_routes.h"

#include <QDateTime>
#include <QHash>

using namespace standin;

namespace {
// Each user's notes under userKey(), with the newest at the front of the list. Indexing a user who
// has none inserts an empty list, so callers need no presence check.
QHash<QString, QList<Json>> &notes()
{
    static QHash<QString, QList<Json>> n;
    return n;
}
// Favourites per user in the order they were saved, oldest first, unlike notes. They are emptied
// by resetFaves(), not by the reset hook registered below.
QHash<QString, QList<Json>> &faves()
{
    static QHash<QString, QList<Json>> f;
    return f;
}
// Source of the "n-1", "n-2" ids; stamp() raises it before use, and a reset puts it back to 0.
int g_serial = 0;

// Iterates by reference so that the result points at the stored note and PATCH can write through
// it. The pointer holds only until that user's list is changed; null means the user has no note
// with this id.
Json *findNote(const MiniRequest &r, const QString &id)
{
    for (Json &n : notes()[userKey(r)]) {
        if (text(n, "id") == id)
            return &n;
    }
    return nullptr;
}

std::string isoNow()
{
    return toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
}

// A new note's id, its snapshot flag and its creation and update times.
void stamp(Json &n)
{
    // Overwrites an id the caller sent, which is why seedNotes() saves a given id first and puts
    // it back afterwards.
    n["id"] = "n-" + std::to_string(++g_serial);
    // Has to be worked out while the messages are still in the note, since listed() later drops
    // them and leaves only this flag. An absent, non-array or empty snapshot gives false.
    n["has_snapshot"] = n.contains("snapshot") && n["snapshot"].is_array() && !n["snapshot"].empty();
    n["created_at"] = isoNow();
    n["updated_at"] = n["created_at"];
}

// A note as list pages carry it: whether it has a snapshot, not the messages.
Json listed(Json n)
{
    // The note came in by value, so the erase touches a copy and the stored note keeps its
    // messages for the single-note route.
    n.erase("snapshot");
    return n;
}

// Builds the whole batch in reading order, given notes before generated ones, and only then puts
// it in front of what the user already has. Seeding twice therefore adds to the list instead of
// replacing it.
void seedNotes(const Json &seed)
{
    const QString user = text(seed, "user").isEmpty() ? QStringLiteral("user-1") : text(seed, "user");
    QList<Json> &list = notes()[user];
    QList<Json> added;
    if (seed.contains("notes") && seed["notes"].is_array()) {
        for (Json n : seed["notes"]) {
            if (!n.is_object())
                continue;
            // A given id survives stamp(), so a test can address the note by a known name. The
            // serial still advances for it: a note with its own id followed by one without, after
            // a reset, makes the second one "n-2".
            const bool keepId = n.contains("id");
            const Json id = keepId ? n["id"] : Json();
            stamp(n);
            if (keepId)
                n["id"] = id;
            added.append(n);
        }
    }
    const int count = seed.value("count", 0);
    const std::string episode = seed.value("episode_id", std::string());
    // The values follow from i, so a seed is repeatable. With i = 8 and no episode_id the note
    // belongs to "ep-seed-1", starts at 36000 ms and carries the title "Seeded episode 2".
    for (int i = 0; i < count; ++i) {
        Json n{{"episode_id", episode.empty() ? "ep-seed-" + std::to_string(i % 7) : episode},
               {"start_ms", qint64(i) * 4500},
               {"sentence", "Seeded line number " + std::to_string(i + 1) + " of the notes list."},
               {"episode_title", "Seeded episode " + std::to_string(i % 7 + 1)},
               {"show_title", "Seeded show"}};
        // Annotations fall on every third note and word targets with messages on every fifth, so
        // the list mixes all four combinations; i = 0 and i = 15 have both.
        if (i % 3 == 0)
            n["annotation"] = "A short annotation for line " + std::to_string(i + 1) + ".";
        if (i % 5 == 0) {
            n["target_type"] = "word";
            n["target_text"] = "line";
            n["session_id"] = "s-seed-" + std::to_string(i);
            n["snapshot"] = Json::array({Json{{"role", "user"}, {"content", "What does this line mean?"}},
                                         Json{{"role", "assistant"}, {"content", "It is a seeded line."}}});
        }
        stamp(n);
        added.append(n);
    }
    // The first given note is the newest.
    for (auto it = added.crbegin(); it != added.crend(); ++it)
        list.prepend(*it);
}

// Identity of a favourite. A show saved without a guid gives "show\ns1\n" and an episode of it
// "episode\ns1\ng1", so following a show and saving its episodes never replace each other. The
// newline keeps adjoining parts from running together.
QString faveKey(const Json &b)
{
    return text(b, "target_type") + u'\n' + text(b, "show_id") + u'\n' + text(b, "rss_guid");
}
} // namespace

void resetFaves()
{
    faves().clear();
}

// Compares type and show id only, so a saved episode of the show does not count as following it.
bool standin::isShowFaved(const MiniRequest &request, const QString &showId)
{
    for (const Json &f : faves()[userKey(request)])
        if (text(f, "target_type") == u"show" && text(f, "show_id") == showId)
            return true;
    return false;
}

void registerNoteRoutes(StandinServer &server)
{
    // Returns no response on any path, so this hook changes state without answering the control
    // request itself.
    server.m_controlHooks.push_back([](const MiniRequest &r, const Json &b) -> std::optional<MiniResponse> {
        const QString path = QString::fromUtf8(r.rawPath);
        if (path == u"/__reset") {
            notes().clear();
            // Restarting the serial makes the next note "n-1" again, so ids are the same from one
            // reset to the next.
            g_serial = 0;
        }
        // {"notes_seed": {"user": "user-1", "notes": [{...}], "count": 1000, "episode_id": "ep-x"}}:
        // the given notes, then count generated ones (of that episode when given), newest first.
        if (path == u"/__state" && b.is_object() && b.contains("notes_seed") && b["notes_seed"].is_object())
            seedNotes(b["notes_seed"]);
        return std::nullopt;
    });

    const QString base = QStringLiteral("/api/v1/podcast/notes");
    server.addRoute("GET", base, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        const QList<Json> &all = notes()[userKey(r)];
        const QString episode = r.queryValue(QStringLiteral("episode_id"));
        Json items = Json::array();
        // With an episode given, all its notes are returned in one answer, ordered by position in
        // the audio; limit and cursor are not read.
        if (!episode.isEmpty()) {
            QList<Json> ofEpisode;
            for (const Json &n : all) {
                if (text(n, "episode_id") == episode)
                    ofEpisode.append(listed(n));
            }
            // The sort must be stable: notes with the same start_ms keep the newest-first order of
            // the stored list. A note without start_ms sorts as 0.
            std::stable_sort(ofEpisode.begin(), ofEpisode.end(), [](const Json &a, const Json &b) {
                return a.value("start_ms", qint64(0)) < b.value("start_ms", qint64(0));
            });
            for (const Json &n : ofEpisode)
                items.push_back(n);
            return ok(Json{{"items", items}});
        }
        // A missing or non-numeric limit converts to 0 and is raised to 1, so a page always moves
        // forward. The cursor is a plain index into the list: with 5 notes, limit 2 and cursor 2,
        // the page holds indexes 2 and 3 and next_cursor is "4"; the page from 4 has no
        // next_cursor, which marks the end.
        const int limit = std::max(1, r.queryValue(QStringLiteral("limit")).toInt());
        const int from = std::max(0, r.queryValue(QStringLiteral("cursor")).toInt());
        for (int i = from; i < all.size() && i < from + limit; ++i)
            items.push_back(listed(all[i]));
        Json page{{"items", items}};
        if (from + limit < all.size())
            page["next_cursor"] = std::to_string(from + limit);
        return ok(page);
    });
    server.addRoute("POST", base, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        Json b = body(r);
        if (!b.is_object() || text(b, "episode_id").isEmpty() || text(b, "sentence").isEmpty())
            return fail(400, 400, QStringLiteral("episode_id and sentence are required"));
        // Saving the same thing twice returns the stored note unchanged, with existed set. The
        // same line may still be noted again for another target text or another session, and a
        // field absent from both sides counts as equal.
        for (const Json &n : notes()[userKey(r)]) {
            if (text(n, "episode_id") == text(b, "episode_id") && n["start_ms"] == b["start_ms"] &&
                text(n, "target_text") == text(b, "target_text") &&
                text(n, "session_id") == text(b, "session_id"))
                return ok(Json{{"note", n}, {"existed", true}});
        }
        // Comes after the duplicate check, so a repeated save uses up no serial. It also replaces
        // any id, flag or times the client put in the body.
        stamp(b);
        notes()[userKey(r)].prepend(b);
        return ok(Json{{"note", b}, {"existed", false}});
    });
    server.addRoute("GET", base + QStringLiteral("/([^/]+)"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        const Json *n = findNote(r, segment(m, 1));
                        return n ? ok(*n) : fail(404, 9060, QStringLiteral("Note not found"));
                    });
    server.addRoute("PATCH", base + QStringLiteral("/([^/]+)"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        // The annotation is written straight into the stored note. A body without
                        // one stores an empty string, which is how an annotation is cleared, and
                        // the other fields of the body are ignored.
                        Json *n = findNote(r, segment(m, 1));
                        if (!n)
                            return fail(404, 9060, QStringLiteral("Note not found"));
                        (*n)["annotation"] = toStd(text(body(r), "annotation"));
                        (*n)["updated_at"] = isoNow();
                        return ok(*n);
                    });
    server.addRoute("DELETE", base + QStringLiteral("/([^/]+)"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        const QString id = segment(m, 1);
                        // removeIf returns how many notes went, so 0 means the id was unknown and
                        // becomes the 404.
                        const auto removed =
                            notes()[userKey(r)].removeIf([&](const Json &n) { return text(n, "id") == id; });
                        return removed ? ok(Json::object())
                                       : fail(404, 9060, QStringLiteral("Note not found"));
                    });

    const QString faveBase = QStringLiteral("/api/v1/podcast/faves");
    server.addRoute("GET", faveBase, [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
        const QString type = r.queryValue(QStringLiteral("type"));
        Json items = Json::array();
        // Works on a copy, so the show details added below appear in the answer without being
        // stored, and each listing looks them up afresh.
        for (Json f : faves()[userKey(r)]) {
            if (text(f, "target_type") != type)
                continue;
            // A followed show is listed with the show's own title, cover, feed and rating; a saved
            // episode with its show's title.
            const QString id = text(f, "show_id");
            // Generated shows are tried first and the feed only when that finds nothing. If
            // neither knows the show, the favourite is listed as it was saved.
            auto show = generatedShowJson(server, r, id);
            if (!show)
                show = feedShowJson(server, r, id);
            if (show && type == u"show") {
                // Fields saved with the favourite take precedence; the show only fills those that
                // are missing.
                for (const char *key : {"title", "author", "cover_url", "feed_url", "explicitness"})
                    if (!f.contains(key) && show->contains(key))
                        f[key] = (*show)[key];
            } else if (show && !f.contains("show_title")) {
                f["show_title"] = (*show)["title"];
            }
            items.push_back(f);
        }
        return ok(Json{{"items", items}});
    });
    server.addRoute("POST", faveBase, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        Json b = body(r);
        const QString type = text(b, "target_type");
        // This also rejects a body that is not a JSON object, because text() then gives an empty
        // type.
        if ((type != u"show" && type != u"episode") || text(b, "show_id").isEmpty())
            return fail(400, 400, QStringLiteral("target_type and show_id are required"));
        auto &list = faves()[userKey(r)];
        // Dropping an equal favourite before appending keeps one entry per key. Saving again
        // therefore moves it to the end with a new created_at.
        list.removeIf([&](const Json &f) { return faveKey(f) == faveKey(b); });
        b["created_at"] = toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        list.append(b);
        return ok(Json{{"faved", true}});
    });
    server.addRoute("DELETE", faveBase, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        const Json b = body(r);
        // Removing a favourite that is not there gives the same answer, so the call can be
        // repeated.
        faves()[userKey(r)].removeIf([&](const Json &f) { return faveKey(f) == faveKey(b); });
        return ok(Json{{"faved", false}});
    });
}
