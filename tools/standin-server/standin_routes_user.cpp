/*
 * Keeps the account state behind the user endpoints: status, reactivation, avatar upload and
 * deletion. Deleting marks the account and remembers the answer under its token; from then on a
 * request guard refuses that user's other requests until the account is reactivated. The handlers,
 * the guard and the control hook share one state object, which a reset replaces as a whole.
 */
#include "standin_routes.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QUrl>

using namespace standin;

namespace {
// The status every account has until it is reactivated.
constexpr qint64 kFirstActivationMs = 1719820800000LL;

struct Account
{
    bool deleted = false;
    bool deletionInProgress = false;
    qint64 reactivatedAtMs = kFirstActivationMs;
};

struct Deletion
{
    QString userId;
    Json answer;
};

struct UserState
{
    QHash<QString, Account> accounts;
    // Deletion tokens the server accepted: a repeated token gets the first answer again.
    QHash<QByteArray, Deletion> deletions;
};

UserState &state()
{
    static UserState s;
    return s;
}

// Tells a real user from a guest, a difference that userKey() hides by giving guests a name.
bool isSignedIn(const MiniRequest &r)
{
    return !r.userId.isEmpty();
}

// The account endpoints that still answer a deleted account.
bool reachesDeletedAccount(const MiniRequest &r)
{
    const QString path = QString::fromUtf8(r.rawPath);
    return path == u"/api/v1/user/status" || path == u"/api/v1/user/reactivate" ||
           path == u"/api/v1/user/account";
}
} // namespace

void registerUserRoutes(StandinServer &server)
{
    server.addRoute("GET", QStringLiteral("/api/v1/user/status"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        // value() returns a default account for an unknown user without storing
                        // one, so asking for the status leaves no trace.
                        const Account a = state().accounts.value(userKey(r));
                        return ok(Json{{"deletion_in_progress", a.deletionInProgress},
                                       {"is_deleted", a.deleted},
                                       {"reactivated_at_ms", a.reactivatedAtMs}});
                    });
    server.addRoute("POST", QStringLiteral("/api/v1/user/reactivate"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        Account &a = state().accounts[userKey(r)];
                        // A deletion still in progress blocks the return. The flag is set and
                        // cleared through the control hook below, not by the deletion route.
                        if (a.deletionInProgress)
                            return fail(409, 409, QStringLiteral("Deletion in progress"));
                        a.deleted = false;
                        a.reactivatedAtMs = nowMs();
                        setAppAccountStatus(r.userId, QStringLiteral("reactive"));
                        return ok(Json::object());
                    });
    server.addRoute(
        "POST", QStringLiteral("/api/v1/user/avatar"),
        [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
            const QByteArray type = r.header("Content-Type");
            // The position also serves the next step: 9 is the length of "boundary=", and the
            // body's delimiters carry two more dashes, so "boundary=X1" is searched for as "--X1".
            const qsizetype at = type.indexOf("boundary=");
            if (!type.startsWith("multipart/form-data") || at < 0)
                return fail(400, 400, QStringLiteral("expected a multipart form"));
            const QByteArray boundary = "--" + type.mid(at + 9);
            // Each search starts where the previous one ended: opening delimiter, blank line after
            // the part's headers, closing delimiter. This reads a form with a single part. The
            // three positions are checked together before any is used to cut the body.
            const qsizetype start = r.body.indexOf(boundary);
            const qsizetype headEnd = r.body.indexOf("\r\n\r\n", start);
            const qsizetype end = r.body.indexOf(QByteArray("\r\n" + boundary + "--"), headEnd);
            if (start < 0 || headEnd < 0 || end < 0)
                return fail(400, 400, QStringLiteral("malformed multipart form"));
            const QByteArray head = r.body.mid(start, headEnd - start);
            if (!head.contains("name=\"avatar\""))
                return fail(400, 400, QStringLiteral("the form needs an avatar field"));
            const qsizetype nameAt = head.indexOf("filename=\"");
            // The 10 skips filename=" and the length runs to the next quote, so filename="me.png"
            // gives me.png. A part without a file name is stored as "avatar".
            const QByteArray fileName =
                nameAt < 0 ? QByteArray("avatar")
                           : head.mid(nameAt + 10, head.indexOf('"', nameAt + 10) - nameAt - 10);
            // The content begins after the 4 bytes of the blank line: with headEnd at 120 and end
            // at 1124 it is 1000 bytes long.
            const qsizetype bytes = end - headEnd - 4;
            // Kept where the returned address serves it, one file per user and name.
            QString name = QString::fromUtf8(fileName);
            // Path separators in the client's file name would point to another directory, so they
            // become underscores, as does "..": "../a.png" ends up as "__a.png".
            name.replace(u'/', u'_').replace(u'\\', u'_').replace(QStringLiteral(".."), QStringLiteral("_"));
            // The prefix keeps two users' files of the same name apart. Guests get none and share
            // their names, and uploading a name again overwrites the earlier file.
            if (isSignedIn(r))
                name = r.userId + u'-' + name;
            const QDir dir(server.dataDir().filePath(QStringLiteral("avatars")));
            QDir().mkpath(dir.path());
            QFile file(dir.filePath(name));
            // A short write counts as a failure too, so an address is returned only after write()
            // has accepted all the bytes.
            if (!file.open(QIODevice::WriteOnly) || file.write(r.body.mid(headEnd + 4, bytes)) != bytes)
                return fail(500, 500, QStringLiteral("could not keep the avatar"));
            return ok(Json{{"avatar_url", toStd(server.baseUrl() + QStringLiteral("/files/avatars/") +
                                                QString::fromLatin1(QUrl::toPercentEncoding(name)))},
                           {"bytes", bytes}});
        });
    server.addRoute("DELETE", QStringLiteral("/api/v1/user/account"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const QByteArray token = r.header("X-Account-Deletion-Token");
                        auto &s = state();
                        // The same token again, with or without a bearer: the same answer.
                        if (const auto known = s.deletions.constFind(token); known != s.deletions.cend())
                            return ok(known->answer);
                        if (token.isEmpty() || !isSignedIn(r))
                            return fail(403, 1003, QStringLiteral("Deletion request not accepted"));
                        const QStringList providers = identityProviders(r.userId);
                        // Worked out once and stored with the token, so a repeat gets the same
                        // answer even if the user's identity providers have changed since.
                        const Json answer{{"apple_manual_revoke_required", providers.contains(u"apple")},
                                          {"google_manual_revoke_required", providers.contains(u"google")}};
                        s.deletions.insert(token, {r.userId, answer});
                        s.accounts[r.userId].deleted = true;
                        setAppAccountStatus(r.userId, QStringLiteral("deleted"));
                        return ok(answer);
                    });
    // A deleted account's bearer opens nothing else.
    server.m_requestGuards.push_back([](const MiniRequest &r) -> std::optional<MiniResponse> {
        // No response means the request goes on. An unknown user yields a default account, which
        // is not deleted, and passes; the status, reactivate and account paths stay open so a
        // deleted user can look up the state, return or repeat the deletion.
        if (!isSignedIn(r) || !state().accounts.value(r.userId).deleted || reachesDeletedAccount(r))
            return std::nullopt;
        return fail(403, 1001, QStringLiteral("Account deleted"));
    });
    // "/__state" {"account_status": {"user_id", "deletion_in_progress", "reactivated_at_ms"}}.
    server.m_controlHooks.push_back([](const MiniRequest &r, const Json &b) -> std::optional<MiniResponse> {
        const QString path = QString::fromUtf8(r.rawPath);
        // Drops accounts and accepted tokens together, so an old token is no longer recognised and
        // counts as a new request.
        if (path == u"/__reset")
            state() = UserState{};
        if (path == u"/__state" && b.is_object() && b.contains("account_status") &&
            b["account_status"].is_object()) {
            const Json &status = b["account_status"];
            // Creates the account if it is not known yet. Only fields that are present with the
            // right type are applied and the rest keep their values, so a test can change one flag
            // at a time. Setting is_deleted to true makes the guard above refuse that user.
            Account &a = state().accounts[text(status, "user_id")];
            if (status.contains("deletion_in_progress") && status["deletion_in_progress"].is_boolean())
                a.deletionInProgress = status["deletion_in_progress"].get<bool>();
            if (status.contains("is_deleted") && status["is_deleted"].is_boolean())
                a.deleted = status["is_deleted"].get<bool>();
            if (status.contains("reactivated_at_ms") && status["reactivated_at_ms"].is_number_integer())
                a.reactivatedAtMs = status["reactivated_at_ms"].get<qint64>();
        }
        return std::nullopt;
    });
}
