#include "standin_routes.h"

#include <QHash>

using namespace standin;

namespace {
// The deletion token the stand-in hands out for its test account.
const QByteArray kDeletionToken = "standin-deletion-token";

QHash<QString, bool> &deleted()
{
    static QHash<QString, bool> d;
    return d;
}
} // namespace

void registerUserRoutes(StandinServer &server)
{
    server.addRoute("GET", QStringLiteral("/api/v1/user/status"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const bool isDeleted = deleted().value(userKey(r));
                        return ok(Json{{"deletion_in_progress", isDeleted},
                                       {"is_deleted", isDeleted},
                                       {"reactivated_at_ms", 1719820800000LL}});
                    });
    server.addRoute("POST", QStringLiteral("/api/v1/user/reactivate"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        deleted().remove(userKey(r));
                        return ok(Json::object());
                    });
    server.addRoute("POST", QStringLiteral("/api/v1/user/avatar"),
                    [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const QByteArray type = r.header("Content-Type");
                        const qsizetype at = type.indexOf("boundary=");
                        if (!type.startsWith("multipart/form-data") || at < 0)
                            return fail(400, 400, QStringLiteral("expected a multipart form"));
                        const QByteArray boundary = "--" + type.mid(at + 9);
                        const qsizetype start = r.body.indexOf(boundary);
                        const qsizetype headEnd = r.body.indexOf("\r\n\r\n", start);
                        const qsizetype end = r.body.indexOf(QByteArray("\r\n" + boundary + "--"), headEnd);
                        if (start < 0 || headEnd < 0 || end < 0)
                            return fail(400, 400, QStringLiteral("malformed multipart form"));
                        const QByteArray head = r.body.mid(start, headEnd - start);
                        if (!head.contains("name=\"avatar\""))
                            return fail(400, 400, QStringLiteral("the form needs an avatar field"));
                        const qsizetype nameAt = head.indexOf("filename=\"");
                        const QByteArray fileName =
                            nameAt < 0 ? QByteArray("avatar")
                                       : head.mid(nameAt + 10, head.indexOf('"', nameAt + 10) - nameAt - 10);
                        const qsizetype bytes = end - headEnd - 4;
                        return ok(
                            Json{{"avatar_url", toStd(server.baseUrl() + QStringLiteral("/files/avatars/") +
                                                      QString::fromUtf8(fileName))},
                                 {"bytes", bytes}});
                    });
    server.addRoute("DELETE", QStringLiteral("/api/v1/user/account"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        if (r.header("X-Account-Deletion-Token") != kDeletionToken)
                            return fail(403, 4031, QStringLiteral("Invalid deletion token"));
                        deleted().insert(userKey(r), true);
                        const bool withSession = !r.header("Authorization").isEmpty();
                        return ok(Json{{"apple_manual_revoke_required", withSession},
                                       {"google_manual_revoke_required", false}});
                    });
}
