#include "standin_routes.h"

#include <QHash>

using namespace standin;

namespace {
// Per user, in insertion order.
QHash<QString, QList<Json>> &words()
{
    static QHash<QString, QList<Json>> w;
    return w;
}
int g_serial = 0;

Json *find(const MiniRequest &r, const QString &id)
{
    for (Json &w : words()[userKey(r)]) {
        if (text(w, "id") == id)
            return &w;
    }
    return nullptr;
}
} // namespace

void registerVocabRoutes(StandinServer &server)
{
    const QString base = QStringLiteral("/api/v1/podcast/vocab");
    server.addRoute("GET", base, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        Json groups{{"new", Json::array()}, {"learning", Json::array()}, {"mastered", Json::array()}};
        for (const Json &w : words()[userKey(r)]) {
            const QString status = text(w, "word_status");
            groups[status == u"learning" || status == u"mastered" ? toStd(status) : "new"].push_back(w);
        }
        return ok(groups);
    });
    server.addRoute("POST", base, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        const Json b = body(r);
        if (!b.is_object() || text(b, "word").trimmed().isEmpty())
            return fail(400, 400, QStringLiteral("word is required"));
        Json w{{"id", "v-" + std::to_string(++g_serial)},
               {"word", toStd(text(b, "word"))},
               {"phonetic", "/wɜːd/"},
               {"definition", "词"},
               {"senses", Json::array({Json{{"part_of_speech", "n."}, {"definition", "词"}}})},
               {"word_status", "new"},
               {"next_review_at", "2030-01-01T00:00:00Z"},
               {"created_at", "2024-07-01T08:00:00Z"},
               {"meadow_media", r.queryValue(QStringLiteral("enhanced")) == u"1" ? 3 : 0}};
        for (const char *key : {"episode_id", "timestamp_ms", "context_sentence"}) {
            if (b.contains(key))
                w[key] = b[key];
        }
        words()[userKey(r)].append(w);
        return ok(w);
    });
    server.addRoute("GET", base + QStringLiteral("/due"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        Json items = Json::array();
                        for (const Json &w : words()[userKey(r)]) {
                            if (text(w, "word_status") != u"mastered")
                                items.push_back(w);
                        }
                        return ok(Json{{"items", items}});
                    });
    server.addRoute(
        "GET", base + QStringLiteral("/activity"), [](const MiniRequest &r, const QRegularExpressionMatch &) {
            if (r.queryValue(QStringLiteral("days")).isEmpty() ||
                r.queryValue(QStringLiteral("tz_offset")).isEmpty())
                return fail(400, 400, QStringLiteral("days and tz_offset are required"));
            return ok(
                Json{{"days", Json::array({Json{{"date", "2024-07-01"}, {"added", 3}, {"reviewed", 5}},
                                           Json{{"date", "2024-07-02"}, {"added", 1}, {"reviewed", 0}}})},
                     {"current_streak", 2},
                     {"longest_streak", 9},
                     {"active_days", 40},
                     {"tz_offset", r.queryValue(QStringLiteral("tz_offset")).toInt()}});
        });
    server.addRoute("GET", base + QStringLiteral("/([^/]+)"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        const Json *w = find(r, segment(m, 1));
                        return w ? ok(*w) : fail(404, 9050, QStringLiteral("Word not found"));
                    });
    server.addRoute(
        "DELETE", base + QStringLiteral("/([^/]+)"),
        [](const MiniRequest &r, const QRegularExpressionMatch &m) {
            auto &list = words()[userKey(r)];
            const QString id = segment(m, 1);
            const auto removed = list.removeIf([&](const Json &w) { return text(w, "id") == id; });
            return removed ? ok(Json::object()) : fail(404, 9050, QStringLiteral("Word not found"));
        });
    server.addRoute("POST", base + QStringLiteral("/([^/]+)/review"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        Json *w = find(r, segment(m, 1));
                        if (!w)
                            return fail(404, 9050, QStringLiteral("Word not found"));
                        const QString rating = text(body(r), "rating");
                        if (rating != u"forgot" && rating != u"fuzzy" && rating != u"known")
                            return fail(400, 400, QStringLiteral("rating must be forgot, fuzzy or known"));
                        (*w)["word_status"] = rating == u"known" ? "mastered" : "learning";
                        return ok(*w);
                    });
}
