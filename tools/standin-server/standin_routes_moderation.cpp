/*
 * Answers the internal moderation endpoints: takedowns, listener corrections, per-show tags and
 * episode translation. Every route is wrapped in guarded, and the per-show ones also pass through
 * knownShow, so a handler runs only after those checks. Takedowns and tags live in function-local
 * statics and corrections in a store declared elsewhere, so what a write changes shows up in later
 * reads. Tag writes answer with the same JSON builders as the reads, so both describe the stored
 * state in one form.
 */
#include "standin_catalogue.h"
#include "standin_correction_store.h"
#include "standin_routes.h"

#include <QHash>

using namespace standin;

namespace {

// The only token the stand-in's internal endpoints accept.
const QByteArray kDebugToken = "standin-debug-token";

// Moderation state of one show. A show nobody has edited has these defaults, because tags()
// creates its entry on first access.
struct ShowTags
{
    // Empty means no override. Otherwise it is "yes" or "no", which the PUT route checks before
    // storing.
    QString override;
    // Starts at the threshold of 3 that daiJson applies, so an untouched show has the automatic
    // state "yes".
    qint64 yesUsers = 3;
    qint64 noUsers = 1;
    // langFrom may be set only together with langTarget. The PUT route refuses a source without a
    // target, while a target alone is accepted.
    QString langTarget;
    QString langFrom;
};

// Callers use operator[], which inserts a default entry for a new show. An insertion can move the
// entries of a QHash, so don't hold a reference to one entry while looking up another show.
QHash<QString, ShowTags> &tags()
{
    static QHash<QString, ShowTags> t;
    return t;
}

// Begins with one entry so that a client has something to list and delete before it posts
// anything. The static is set up on the first call, and later changes last as long as the process.
Json &takedowns()
{
    static Json list = Json::array({Json{{"kind", "show"},
                                         {"show_id", "show-taken-down"},
                                         {"rss_guid", ""},
                                         {"title", "Taken Down"},
                                         {"show_title", "Taken Down"},
                                         {"cover_url", ""},
                                         {"reason", "copyright"},
                                         {"created_at", "2024-06-01T12:00:00Z"}}});
    return list;
}

// Gives nullptr for an id the catalogue doesn't have. Handlers behind knownShow can't meet that
// case, but the corrections list can, and it checks.
const StandinShow *showById(const QString &id)
{
    for (const StandinShow &s : standinCatalogue()) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

using Handler = StandinServer::RouteHandler;

// The internal endpoints answer 401 without the debug token.
Handler guarded(Handler handler)
{
    // Captures the handler by value, since the returned closure is called long after guarded has
    // finished. The token is compared before the inner handler runs, so a request without it gets
    // 401 even if its body or show id is wrong too.
    return [handler](const MiniRequest &r, const QRegularExpressionMatch &m) {
        if (r.header("X-Internal-Debug-Token") != kDebugToken)
            return fail(401, 401, QStringLiteral("Invalid debug token"));
        return handler(r, m);
    };
}

// Combines the override with the listener votes. "state" is the effective result and "auto_state"
// what the votes alone give: with 3 yes votes and the override "no", they read "no" and "yes".
Json daiJson(const QString &showId)
{
    const ShowTags &t = tags()[showId];
    const StandinShow *show = showById(showId);
    // A set override wins over any vote count. Without one, 3 or more yes votes give "yes" and
    // fewer give "unknown".
    const char *state =
        t.override.isEmpty() ? (t.yesUsers >= 3 ? "yes" : "unknown") : (t.override == u"yes" ? "yes" : "no");
    return Json{{"show_id", toStd(showId)},
                {"title", toStd(show ? show->title : QString())},
                {"override", toStd(t.override)},
                {"yes_users", t.yesUsers},
                {"no_users", t.noUsers},
                {"auto_state", t.yesUsers >= 3 ? "yes" : "unknown"},
                {"state", state},
                {"yes_threshold", 3},
                {"no_threshold", 3}};
}

// Reports the stored tags, as empty strings when none are set. "language" is a fixed value that
// they don't affect.
Json langJson(const QString &showId)
{
    const ShowTags &t = tags()[showId];
    const StandinShow *show = showById(showId);
    return Json{{"show_id", toStd(showId)},
                {"title", toStd(show ? show->title : QString())},
                {"language", "en"},
                {"lang_target", toStd(t.langTarget)},
                {"lang_from", toStd(t.langFrom)}};
}

} // namespace

void registerModerationRoutes(StandinServer &server)
{
    const QString base = QStringLiteral("/api/v1/internal/podcast/");
    server.addRoute("GET", base + QStringLiteral("takedowns"),
                    guarded([](const MiniRequest &, const QRegularExpressionMatch &) {
                        return ok(Json{{"items", takedowns()}});
                    }));
    server.addRoute("POST", base + QStringLiteral("takedowns"),
                    guarded([](const MiniRequest &r, const QRegularExpressionMatch &) {
                        Json b = body(r);
                        // The object check also protects the assignment below, because indexing a
                        // JSON array or string by key throws.
                        if (!b.is_object() || (text(b, "kind") != u"show" && text(b, "kind") != u"episode"))
                            return fail(400, 400, QStringLiteral("kind must be show or episode"));
                        // A fixed time, replacing any the client sent, keeps the list the same
                        // from run to run. The other fields are stored as received.
                        b["created_at"] = "2024-07-01T08:00:00Z";
                        takedowns().push_back(b);
                        return ok(Json::object());
                    }));
    server.addRoute("DELETE", base + QStringLiteral("takedowns"),
                    guarded([](const MiniRequest &r, const QRegularExpressionMatch &) {
                        // Rebuilds the list without the entries that match in all three fields. A
                        // takedown posted twice is therefore removed by one request, and a request
                        // that matches nothing still succeeds.
                        const Json b = body(r);
                        Json kept = Json::array();
                        for (const Json &t : takedowns()) {
                            if (!(text(t, "kind") == text(b, "kind") &&
                                  text(t, "show_id") == text(b, "show_id") &&
                                  text(t, "rss_guid") == text(b, "rss_guid")))
                                kept.push_back(t);
                        }
                        takedowns() = kept;
                        return ok(Json::object());
                    }));
    server.addRoute("GET", base + QStringLiteral("corrections"),
                    guarded([&server](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const QString status = r.queryValue(QStringLiteral("status"));
                        Json items = Json::array();
                        for (const StandinCorrection &c : standinCorrections()) {
                            // Exact comparison, so a correction leaves the list for its old status
                            // and joins another as soon as it is approved or rejected.
                            if (c.status != status)
                                continue;
                            const StandinShow *show = showById(c.showId);
                            // The empty values stand when the show or the episode isn't in the
                            // catalogue, so these keys are present either way. "show_title" is
                            // added inside the episode only for a known show.
                            Json episode{{"show_id", toStd(c.showId)},
                                         {"rss_guid", toStd(c.rssGuid)},
                                         {"title", ""},
                                         {"audio_url", ""},
                                         {"duration_ms", 0}};
                            if (show) {
                                episode["show_title"] = toStd(show->title);
                                for (const StandinEpisode &e : show->episodes) {
                                    if (e.guid == c.rssGuid) {
                                        episode["title"] = toStd(e.title);
                                        episode["duration_ms"] = e.durationMs;
                                        // The sample catalogue's audio, so a jump plays.
                                        episode["audio_url"] =
                                            toStd(server.baseUrl() +
                                                  QStringLiteral("/files/audio/%1.mp3").arg(e.guid));
                                    }
                                }
                            }
                            // "count" and "updated_at" are constants: identical corrections are
                            // listed one by one, and a decision doesn't change the time.
                            items.push_back(Json{{"id", toStd(c.id)},
                                                 {"status", toStd(c.status)},
                                                 {"scope", toStd(c.scope)},
                                                 {"lang", toStd(c.lang)},
                                                 {"source", c.source},
                                                 {"k", toStd(c.k)},
                                                 {"v", toStd(c.v)},
                                                 {"count", 1},
                                                 {"show_id", toStd(c.showId)},
                                                 {"seg_idx", c.segIdx},
                                                 {"rss_guid_origin", toStd(c.rssGuid)},
                                                 {"start_ms", c.startMs},
                                                 {"context_text", toStd(c.contextText)},
                                                 {"show_title", toStd(show ? show->title : QString())},
                                                 {"updated_at", "2024-07-01T08:00:00Z"},
                                                 {"episode", episode}});
                        }
                        return ok(Json{{"items", items}});
                    }));
    // The pattern admits just the two verbs, so in the handler anything other than "approve" can
    // only be "reject".
    server.addRoute("POST", base + QStringLiteral("corrections/([^/]+)/(approve|reject)"),
                    guarded([](const MiniRequest &, const QRegularExpressionMatch &m) {
                        const QString id = segment(m, 1);
                        // Iterates by reference so that the new status is written to the store and
                        // not to a copy. The current status isn't checked, so a correction can be
                        // decided again and the last decision stands.
                        for (StandinCorrection &c : standinCorrections()) {
                            if (c.id == id) {
                                c.status = m.captured(2) == u"approve" ? QStringLiteral("approved")
                                                                       : QStringLiteral("rejected");
                                return ok(Json{{"id", toStd(id)}, {"status", toStd(c.status)}});
                            }
                        }
                        return fail(404, 9130, QStringLiteral("No such correction"));
                    }));
    // Adds the show check inside the token check, giving the order token, show, handler: a bad
    // token gets 401 even for an unknown show. It also keeps tags() free of entries for unknown
    // ids, since the handlers that touch it run only after this lookup.
    auto knownShow = [](Handler handler) {
        return guarded([handler](const MiniRequest &r, const QRegularExpressionMatch &m) {
            if (!showById(segment(m, 1)))
                return fail(404, 9001, QStringLiteral("Show not found"));
            return handler(r, m);
        });
    };
    server.addRoute("GET", base + QStringLiteral("shows/([^/]+)/dai"),
                    knownShow([](const MiniRequest &, const QRegularExpressionMatch &m) {
                        return ok(daiJson(segment(m, 1)));
                    }));
    server.addRoute("PUT", base + QStringLiteral("shows/([^/]+)/dai"),
                    knownShow([](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        const QString value = text(body(r), "override");
                        // Empty is a valid value: it clears the override and hands the state back
                        // to the votes.
                        if (!value.isEmpty() && value != u"yes" && value != u"no")
                            return fail(400, 400, QStringLiteral("override must be empty, yes or no"));
                        tags()[segment(m, 1)].override = value;
                        return ok(daiJson(segment(m, 1)));
                    }));
    server.addRoute("GET", base + QStringLiteral("shows/([^/]+)/lang"),
                    knownShow([](const MiniRequest &, const QRegularExpressionMatch &m) {
                        return ok(langJson(segment(m, 1)));
                    }));
    server.addRoute("PUT", base + QStringLiteral("shows/([^/]+)/lang"),
                    knownShow([](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        const Json b = body(r);
                        // Length 0 is allowed because an empty tag clears the stored one. Being
                        // static, the expression is compiled once and not per request.
                        static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9-]{0,16}$"));
                        const QString target = text(b, "lang_target"), from = text(b, "lang_from");
                        // Both tags are checked before either is stored, so a refused request
                        // changes nothing. An empty target with the source "en" is refused, while
                        // the target "ja" with an empty source passes.
                        if (!valid.match(target).hasMatch() || !valid.match(from).hasMatch() ||
                            (target.isEmpty() && !from.isEmpty()))
                            return fail(400, 400, QStringLiteral("Invalid language tag"));
                        // The reference is used just for the two assignments below, and langJson
                        // then looks the show up afresh.
                        ShowTags &t = tags()[segment(m, 1)];
                        t.langTarget = text(b, "lang_target");
                        t.langFrom = text(b, "lang_from");
                        return ok(langJson(segment(m, 1)));
                    }));
    // Uses guarded alone, since the path holds an episode id and not a show id. The id isn't
    // looked up and nothing is stored: any id gets the outcome "queued".
    server.addRoute("POST", base + QStringLiteral("episodes/([^/]+)/translate"),
                    guarded([](const MiniRequest &, const QRegularExpressionMatch &m) {
                        return ok(Json{{"episode_id", toStd(segment(m, 1))}, {"outcome", "queued"}});
                    }));
}
