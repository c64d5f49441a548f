/*
 * Keeps listeners' text corrections in one in-memory list and serves them per episode. The GET
 * route filters the list by show and episode guid, and the POST route checks a submission, counts
 * the user's earlier ones and appends it. Both reach the list through standinCorrections(), so a
 * stored correction appears in the next GET. The list starts with three seeded entries and lives
 * as long as the process.
 */
#include "standin_correction_store.h"
#include "standin_routes.h"

using namespace standin;

// Returns the list itself, not a copy, so callers change the shared data. The seeding lambda runs
// once, on the first call.
QList<StandinCorrection> &standinCorrections()
{
    // One group in each status on a catalogue episode, so the review tool has something to show.
    static QList<StandinCorrection> corrections = [] {
        QList<StandinCorrection> seeded;
        const char *statuses[] = {"pending", "approved", "rejected"};
        // The start times come out as 1000, 2500 and 4000 ms. The last entry is the rejected one
        // and also the one with "episode" scope.
        for (int i = 0; i < 3; ++i) {
            StandinCorrection c;
            c.id = QStringLiteral("cg-seed-%1").arg(i + 1);
            c.showId = QStringLiteral("show-daily-news");
            c.rssGuid = QStringLiteral("dns-001");
            c.scope = i == 2 ? QStringLiteral("episode") : QStringLiteral("sentence");
            c.segIdx = i;
            c.lang = QStringLiteral("origin");
            c.k = QStringLiteral("whether");
            c.v = QStringLiteral("weather");
            c.startMs = 1000 + i * 1500;
            // The wrong word stands here twice, once misused and once correct, so the context
            // shows which use is meant.
            c.contextText = QStringLiteral("The whether today is fine, whether or not you go out.");
            c.user = QStringLiteral("seed");
            c.status = QString::fromLatin1(statuses[i]);
            seeded.append(c);
        }
        return seeded;
    }();
    return corrections;
}

void registerCorrectionRoutes(StandinServer &server)
{
    server.addRoute("GET", QStringLiteral("/api/v1/podcast/corrections"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const QString showId = r.queryValue(QStringLiteral("show_id"));
                        const QString guid = r.queryValue(QStringLiteral("rss_guid"));
                        Json items = Json::array();
                        for (const StandinCorrection &c : standinCorrections()) {
                            // Both ids must match exactly. Rejected entries are hidden from
                            // everyone, their author included, while pending ones go to all users.
                            if (c.showId != showId || c.rssGuid != guid || c.status == u"rejected")
                                continue;
                            // True only for the requester's own entry that still awaits a
                            // decision, so a client can mark it apart from the others.
                            const bool mine = c.user == userKey(r) && c.status == u"pending";
                            items.push_back(Json{{"scope", toStd(c.scope)},
                                                 {"seg_idx", c.segIdx},
                                                 {"lang", toStd(c.lang)},
                                                 {"source", c.source},
                                                 {"k", toStd(c.k)},
                                                 {"v", toStd(c.v)},
                                                 {"mine_pending", mine}});
                        }
                        return ok(Json{{"items", items}});
                    });
    server.addRoute("POST", QStringLiteral("/api/v1/podcast/corrections"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const Json b = body(r);
                        // Only "k" and "show_id" are required; an empty "v" or "rss_guid" is
                        // accepted.
                        if (!b.is_object() || text(b, "k").isEmpty() || text(b, "show_id").isEmpty())
                            return fail(400, 400, QStringLiteral("show_id and k are required"));
                        // Counts this user's entries for the episode guid in any status and of any
                        // age. The 20th submission is stored and the 21st is refused, with status
                        // 200 and the reason in code 9122.
                        int recent = 0;
                        for (const StandinCorrection &c : standinCorrections())
                            recent += c.user == userKey(r) && c.rssGuid == text(b, "rss_guid") ? 1 : 0;
                        if (recent >= 20)
                            return fail(200, 9122, QStringLiteral("Too many submissions"));
                        StandinCorrection c;
                        // The number follows the list's size, so with the three seeds the first
                        // submission becomes "cg-4". Ids stay distinct as long as entries are only
                        // appended.
                        c.id = QStringLiteral("cg-%1").arg(standinCorrections().size() + 1);
                        c.showId = text(b, "show_id");
                        c.rssGuid = text(b, "rss_guid");
                        c.scope = text(b, "scope");
                        // A missing number becomes 0 here, and likewise for "source" and
                        // "start_ms".
                        c.segIdx = b.value("seg_idx", 0);
                        c.lang = text(b, "lang");
                        c.source = b.value("source", 0);
                        c.k = text(b, "k");
                        c.v = text(b, "v");
                        c.startMs = b.value("start_ms", 0);
                        c.contextText = text(b, "context_text");
                        c.user = userKey(r);
                        standinCorrections().append(c);
                        return ok(Json{{"id", toStd(c.id)}});
                    });
}
