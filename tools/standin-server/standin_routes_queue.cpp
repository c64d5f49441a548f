/*
 * Answers queue sync, proxy address, transcription and bootstrap requests. Sync merges the
 * client's rows into a per-user store, stamps each accepted row with a rising server clock, then
 * returns the rows stamped after the client's since_ms, one page at a time. The row store, page
 * size and clock are shared by all requests; the transcription states and bootstrap overrides live
 * in the server object.
 */
#include "standin_catalogue.h"
#include "standin_routes.h"

#include <QHash>
#include <QUrl>

#include <algorithm>

using namespace standin;

namespace {
// A queue row as the client sent it, with the server's own stamp kept outside the JSON so it is
// never sent back as part of the record.
struct StoredRow
{
    Json row;
    // Value of tick() when the row was last accepted. Paging compares this with since_ms, while
    // conflicts are decided by the client's time inside the row.
    qint64 serverMs = 0;
};

constexpr int kDefaultPageSize = 200;
int g_pageSize = kDefaultPageSize;

// Per user, keyed by show id and guid.
QHash<QString, QHash<QString, StoredRow>> &rows()
{
    static QHash<QString, QHash<QString, StoredRow>> r;
    return r;
}

// Left running by resetQueueState(), so rows stored after a reset still get stamps above any
// next_since_ms handed out before it.
qint64 g_clock = 0;
// Gives a strictly rising stamp even when calls share a millisecond or the system clock steps
// back: after 1000, a call at 1000 gives 1001 and a call at 1500 gives 1500. Equal stamps would
// break paging, since a row tied with the last one on a page would fail the "greater than since"
// test and be skipped.
qint64 tick()
{
    g_clock = std::max(g_clock + 1, nowMs());
    return g_clock;
}
} // namespace

void resetQueueState()
{
    rows().clear();
    g_pageSize = kDefaultPageSize;
}

void setQueuePageSize(int size)
{
    // A page of 0 rows would report more to come without moving next_since_ms, and a client would
    // ask for ever.
    g_pageSize = std::max(1, size);
}

void registerQueueRoutes(StandinServer &server)
{
    server.addRoute(
        "POST", QStringLiteral("/api/v1/podcast/queue/sync"),
        [](const MiniRequest &r, const QRegularExpressionMatch &) {
            // Guests are turned away here, so the "guest" key that userKey() falls back to is
            // never used for queue rows.
            if (r.userId.isEmpty())
                return fail(401, 401, QStringLiteral("Sign-in required"));
            const Json b = body(r);
            if (!b.is_object() || !b.contains("records") || !b["records"].is_array() ||
                !b["since_ms"].is_number_integer())
                return fail(400, 400, QStringLiteral("since_ms and records are required"));
            auto &mine = rows()[userKey(r)];
            for (const Json &row : b["records"]) {
                if (!row.is_object() || text(row, "show_id").isEmpty() || text(row, "rss_guid").isEmpty() ||
                    !row.contains("client_updated_at_ms") || !row["client_updated_at_ms"].is_number_integer())
                    return fail(400, 400,
                                QStringLiteral("a record lacks show_id, rss_guid or client_updated_at_ms"));
                const QString key = text(row, "show_id") + u'\n' + text(row, "rss_guid");
                // Only a strictly newer stored row blocks the incoming one. With 500 stored, an
                // incoming 400 is passed over and an incoming 500 replaces it and gets a new
                // stamp. A passed-over row is no error: the client receives the stored version if
                // its stamp is past since_ms.
                const auto it = mine.constFind(key);
                // The newer change by the client's own clock wins; tombstones are kept like rows.
                if (it != mine.cend() &&
                    it->row["client_updated_at_ms"].get<qint64>() > row["client_updated_at_ms"].get<qint64>())
                    continue;
                mine.insert(key, StoredRow{row, tick()});
            }
            const qint64 since = b["since_ms"].get<qint64>();
            // Points into the user's hash to avoid copying rows. This relies on all inserts being
            // finished by now; an insert after this line could leave the pointers dangling.
            QList<const StoredRow *> changed;
            for (const StoredRow &s : std::as_const(mine)) {
                if (s.serverMs > since)
                    changed.append(&s);
            }
            // A hash has no useful order, and next_since_ms is only a valid resume point if rows
            // go out by rising stamp.
            std::sort(changed.begin(), changed.end(),
                      [](const StoredRow *a, const StoredRow *b) { return a->serverMs < b->serverMs; });
            Json out = Json::array();
            // Starts at the client's own value, so an answer without changes hands the same
            // position back. With a page size of 2, since 10 and stamps 11, 12 and 13, the page
            // holds 11 and 12, next becomes 12 and has_more is true; the following call returns 13
            // and has_more is false.
            qint64 next = since;
            for (qsizetype i = 0; i < changed.size() && i < g_pageSize; ++i) {
                out.push_back(changed[i]->row);
                next = changed[i]->serverMs;
            }
            return ok(
                Json{{"records", out}, {"next_since_ms", next}, {"has_more", changed.size() > g_pageSize}});
        });
    server.addRoute("POST", QStringLiteral("/api/v1/podcast/proxy-urls"),
                    [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const Json b = body(r);
                        if (!b.is_object() || !b["items"].is_array())
                            return fail(400, 400, QStringLiteral("items are required"));
                        Json items = Json::array();
                        for (const Json &item : b["items"]) {
                            const QString url = text(item, "url");
                            // The whole address is percent-encoded into a single path segment, so
                            // "a/b?c" becomes "a%2Fb%3Fc" and its slashes and query are not taken
                            // for those of the proxy address.
                            items.push_back(Json{
                                {"url", toStd(url)},
                                {"proxy_url", toStd(server.baseUrl() + QStringLiteral("/proxy/") +
                                                    QString::fromLatin1(QUrl::toPercentEncoding(url)))}});
                        }
                        return ok(Json{{"items", items}});
                    });
    server.addRoute("POST", QStringLiteral("/api/v1/podcast/transcriptions"),
                    [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const Json b = body(r);
                        for (const StandinShow &show : standinCatalogue()) {
                            if (show.id != text(b, "show_id"))
                                continue;
                            // Refusals here use HTTP status 200 with a non-zero code in the
                            // envelope, so a client has to read the code. An unsupported show is
                            // refused before its episodes are looked at.
                            if (!show.transcribable)
                                return fail(200, 9022, QStringLiteral("This show is not supported"));
                            for (const StandinEpisode &e : show.episodes) {
                                if (e.guid != text(b, "rss_guid"))
                                    continue;
                                if (e.hasTranscript)
                                    return ok(Json{{"status", "ready"}});
                                // Remembered: later requests and the status batch see its progress.
                                QString &state = server.m_transcriptionStates[show.id + u'\n' + e.guid];
                                // Only an unseen episode starts as queued; a repeated request
                                // reports the state reached so far and does not set it back.
                                if (state.isEmpty())
                                    state = QStringLiteral("queued");
                                return ok(Json{{"status", state.toStdString()}});
                            }
                            // Reached when the show is known but no episode has the guid; an
                            // unknown show leaves the outer loop and gets 9021 instead.
                            return fail(200, 9020, QStringLiteral("The episode is not in the show's feed"));
                        }
                        return fail(200, 9021, QStringLiteral("The feed could not be fetched"));
                    });
    server.addRoute("GET", QStringLiteral("/api/v1/app/bootstrap"),
                    [&server](const MiniRequest &, const QRegularExpressionMatch &) {
                        Json policy{{"status", "optional"},
                                    {"build_number", 1},
                                    {"latest_version", "1.4.0"},
                                    {"latest_build", 140},
                                    {"min_supported_build", 0},
                                    {"blocked", false},
                                    {"title", "A new version"},
                                    {"message", "Update for new features."},
                                    {"primary_url", "https://example.invalid/download"},
                                    {"fallback_urls", Json::array({"https://example.invalid/mirror", ""})}};
                        Json config{
                            {"config_version", "standin-7"},
                            {"ttl_seconds", 7200},
                            {"captcha_provider", "turnstile"},
                            {"contact",
                             {{"wechat", {{"type", "text"}, {"text", "StandinWechat"}}},
                              {"rednote", {{"type", "url"}, {"url", "https://example.invalid/rednote"}}},
                              {"email", {{"type", "email"}, {"email", "help@example.invalid"}}}}},
                            {"zeta_feature", {{"enabled", true}}},
                            {"podcast", {{"search_source", "server"}}},
                            {"alpha_flag", 1}};
                        const Json &extras = server.m_runtimeExtras;
                        // Extras are laid over the defaults by top-level key. An extra named
                        // "podcast" replaces that whole object and is not merged into it.
                        for (auto it = extras.begin(); it != extras.end(); ++it)
                            config[it.key()] = it.value();
                        // Unlike the extras, a version policy that is set replaces the default
                        // entirely, so fields it omits are absent from the answer.
                        if (!server.m_versionPolicy.is_null())
                            policy = server.m_versionPolicy;
                        return ok(Json{{"version_policy", policy}, {"runtime_config", config}});
                    });
}
