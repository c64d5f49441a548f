#include "standin_routes.h"

#include <QDateTime>
#include <QHash>

using namespace standin;

namespace {
QHash<QString, QList<Json>> &notes()
{
    static QHash<QString, QList<Json>> n;
    return n;
}
QHash<QString, QList<Json>> &faves()
{
    static QHash<QString, QList<Json>> f;
    return f;
}
int g_serial = 0;

Json *findNote(const MiniRequest &r, const QString &id)
{
    for (Json &n : notes()[userKey(r)]) {
        if (text(n, "id") == id)
            return &n;
    }
    return nullptr;
}

QString faveKey(const Json &b)
{
    return text(b, "target_type") + u'\n' + text(b, "show_id") + u'\n' + text(b, "rss_guid");
}
} // namespace

void resetFaves()
{
    faves().clear();
}

bool standin::isShowFaved(const MiniRequest &request, const QString &showId)
{
    for (const Json &f : faves()[userKey(request)])
        if (text(f, "target_type") == u"show" && text(f, "show_id") == showId)
            return true;
    return false;
}

void registerNoteRoutes(StandinServer &server)
{
    const QString base = QStringLiteral("/api/v1/podcast/notes");
    server.addRoute("GET", base, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        const QList<Json> &all = notes()[userKey(r)];
        const QString episode = r.queryValue(QStringLiteral("episode_id"));
        Json items = Json::array();
        if (!episode.isEmpty()) {
            for (const Json &n : all) {
                if (text(n, "episode_id") == episode)
                    items.push_back(n);
            }
            return ok(Json{{"items", items}});
        }
        const int limit = std::max(1, r.queryValue(QStringLiteral("limit")).toInt());
        const int from = r.queryValue(QStringLiteral("cursor")).toInt();
        for (int i = from; i < all.size() && i < from + limit; ++i)
            items.push_back(all[i]);
        Json page{{"items", items}};
        if (from + limit < all.size())
            page["next_cursor"] = std::to_string(from + limit);
        return ok(page);
    });
    server.addRoute("POST", base, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        Json b = body(r);
        if (!b.is_object() || text(b, "episode_id").isEmpty() || text(b, "sentence").isEmpty())
            return fail(400, 400, QStringLiteral("episode_id and sentence are required"));
        for (const Json &n : notes()[userKey(r)]) {
            if (text(n, "episode_id") == text(b, "episode_id") && n["start_ms"] == b["start_ms"] &&
                text(n, "target_text") == text(b, "target_text"))
                return ok(Json{{"note", n}, {"existed", true}});
        }
        b["id"] = "n-" + std::to_string(++g_serial);
        b["has_snapshot"] = b.contains("snapshot");
        b["created_at"] = "2024-07-01T08:00:00Z";
        b["updated_at"] = "2024-07-01T08:00:00Z";
        notes()[userKey(r)].append(b);
        return ok(Json{{"note", b}, {"existed", false}});
    });
    server.addRoute("GET", base + QStringLiteral("/([^/]+)"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        const Json *n = findNote(r, segment(m, 1));
                        return n ? ok(*n) : fail(404, 9060, QStringLiteral("Note not found"));
                    });
    server.addRoute("PATCH", base + QStringLiteral("/([^/]+)"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        Json *n = findNote(r, segment(m, 1));
                        if (!n)
                            return fail(404, 9060, QStringLiteral("Note not found"));
                        (*n)["annotation"] = toStd(text(body(r), "annotation"));
                        return ok(*n);
                    });
    server.addRoute("DELETE", base + QStringLiteral("/([^/]+)"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &m) {
                        const QString id = segment(m, 1);
                        const auto removed =
                            notes()[userKey(r)].removeIf([&](const Json &n) { return text(n, "id") == id; });
                        return removed ? ok(Json::object())
                                       : fail(404, 9060, QStringLiteral("Note not found"));
                    });

    const QString faveBase = QStringLiteral("/api/v1/podcast/faves");
    server.addRoute("GET", faveBase, [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
        const QString type = r.queryValue(QStringLiteral("type"));
        Json items = Json::array();
        for (Json f : faves()[userKey(r)]) {
            if (text(f, "target_type") != type)
                continue;
            // A followed show is listed with the show's own title, cover, feed and rating; a saved
            // episode with its show's title.
            const QString id = text(f, "show_id");
            auto show = generatedShowJson(server, r, id);
            if (!show)
                show = feedShowJson(server, r, id);
            if (show && type == u"show") {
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
        if ((type != u"show" && type != u"episode") || text(b, "show_id").isEmpty())
            return fail(400, 400, QStringLiteral("target_type and show_id are required"));
        auto &list = faves()[userKey(r)];
        list.removeIf([&](const Json &f) { return faveKey(f) == faveKey(b); });
        b["created_at"] = toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        list.append(b);
        return ok(Json{{"faved", true}});
    });
    server.addRoute("DELETE", faveBase, [](const MiniRequest &r, const QRegularExpressionMatch &) {
        const Json b = body(r);
        faves()[userKey(r)].removeIf([&](const Json &f) { return faveKey(f) == faveKey(b); });
        return ok(Json{{"faved", false}});
    });
}
