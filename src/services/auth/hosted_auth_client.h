// The client of the hosted authentication service (routes under "<auth base>/auth/v1"): sessions
// with PKCE, refresh before expiry with one refresh at a time shared by every asker (refresh tokens
// rotate, so a second refresh with a spent one would be refused and end the session), an event
// stream that replays the latest event to a new listener, code and password sign-in, user updates,
// identities and sign-out. It logs method and path only: bodies carry phones, codes and tokens.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"
#include "services/auth/auth_exception.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class QNetworkAccessManager;

// One session as the service issued it.
struct AuthClientSession
{
    QString accessToken;
    QString refreshToken;
    // Seconds since the epoch; none when the service gave no expiry.
    std::optional<qint64> expiresAt;
    nlohmann::json user = nlohmann::json::object();

    QString userId() const;
    std::optional<QString> phone() const;
    nlohmann::json userMetadata() const;

    nlohmann::json toJson() const;
    // None for a text that is no session (missing tokens or user id).
    static std::optional<AuthClientSession> fromJson(const nlohmann::json &json);
};
using AuthClientSessionPtr = std::shared_ptr<const AuthClientSession>;

enum class AuthChangeEvent
{
    initialSession,
    signedIn,
    signedOut,
    tokenRefreshed,
    userUpdated
};

struct AuthStateEvent
{
    AuthChangeEvent event;
    AuthClientSessionPtr session;
};

// Where the client keeps the serialised session between runs.
class AuthSessionStorage
{
public:
    virtual ~AuthSessionStorage() = default;
    virtual qk::Future<void> initialize() = 0;
    virtual qk::Future<std::optional<QString>> accessToken() = 0;
    virtual qk::Future<void> persistSession(const QString &sessionJson) = 0;
    virtual qk::Future<void> removePersistedSession() = 0;
};

struct AuthClientOptions
{
    // The service's address without "/auth/v1".
    QString url;
    QString anonKey;
    // Refresh this long before the access token expires.
    qint64 refreshMarginSecs = 60;
    int requestTimeoutMs = 15'000;
    // The start-up read of the stored session; a locked keyring must not hold the window longer.
    int restoreTimeoutMs = 3'000;
    bool autoRefresh = true;
};

class HostedAuthClient : public QObject
{
    Q_OBJECT
public:
    HostedAuthClient(AuthClientOptions options, std::shared_ptr<AuthSessionStorage> storage,
                     QObject *parent = nullptr);
    ~HostedAuthClient() override;

    // The process's client; null while none was initialised (no auth base URL for this run).
    static HostedAuthClient *instance();
    // Creates the process's client and restores the stored session (bounded in time).
    static qk::Future<void> initialize(AuthClientOptions options,
                                       std::shared_ptr<AuthSessionStorage> storage);
    // Drops the process's client (tests only).
    static void resetForTests();

    // Restores the stored session; called by initialize.
    qk::Future<void> restore();
    // Finishes once the stored session was read (or its read timed out).
    qk::Future<void> restored() const { return m_restored; }

    AuthClientSessionPtr currentSession() const { return m_session; }
    const AuthClientOptions &options() const { return m_options; }

    // Calls fn with the latest event at once (when there was one), then with every later one.
    qk::Worker onAuthStateChange(QObject *owner, std::function<void(const AuthStateEvent &)> fn);

    qk::Future<void> signInWithOtp(const QString &phone, const nlohmann::json &captchaMetadata);
    qk::Future<AuthClientSessionPtr> verifyOtp(const QString &phone, const QString &token,
                                               const QString &type);
    qk::Future<AuthClientSessionPtr> signInWithPassword(const QString &phone, const QString &password,
                                                        const nlohmann::json &captchaMetadata);
    // One refresh at a time: every caller while one runs shares its outcome. A refused refresh
    // token ends the session; a network failure keeps it. Fails with AuthException.
    qk::Future<AuthClientSessionPtr> refreshSession();
    // Local sign-out: the session is gone and announced first, then the service is told.
    qk::Future<void> signOut();
    // PUT /user with the body; the returned user replaces the session's.
    qk::Future<nlohmann::json> updateUser(const nlohmann::json &body);
    qk::Future<nlohmann::json> getUser();

    // The service's authorize address for a provider with a fresh PKCE challenge; the verifier
    // stays in memory until the exchange.
    QUrl authorizeUrl(const QString &provider, const QString &redirectTo, const QString &scopes,
                      const QList<QPair<QString, QString>> &extraQuery);
    // The address to link a provider to the signed-in user, asked with the user's token.
    qk::Future<QUrl> linkIdentityUrl(const QString &provider, const QString &redirectTo,
                                     const QString &scopes, const QList<QPair<QString, QString>> &extraQuery);
    qk::Future<AuthClientSessionPtr> exchangeCodeForSession(const QString &authCode);
    // DELETE /user/identities/<identity_id> with the optional JSON body; the reply map.
    qk::Future<nlohmann::json> unlinkIdentity(const QString &identityId,
                                              const std::optional<nlohmann::json> &body);

    // The standard headers of every request (the public client key).
    QList<QPair<QByteArray, QByteArray>> standardHeaders() const;
    // Whether a PKCE verifier is waiting for its exchange (never written anywhere).
    bool hasPendingCodeVerifier() const { return !m_codeVerifier.isEmpty(); }

private:
    struct Reply
    {
        int status = 0;
        nlohmann::json body;
    };
    QCoro::Task<Reply> send(const char *method, QString path, QList<QPair<QString, QString>> query,
                            std::optional<nlohmann::json> body, std::optional<QString> bearer);
    QCoro::Task<AuthClientSessionPtr> runRefresh(AuthClientSessionPtr from);
    QCoro::Task<AuthClientSessionPtr> takeSession(Reply reply, AuthChangeEvent event);
    void setSession(AuthClientSessionPtr session, AuthChangeEvent event);
    void scheduleRefresh();
    static AuthException errorOf(const Reply &reply);
    QString newCodeChallenge();

    AuthClientOptions m_options;
    std::shared_ptr<AuthSessionStorage> m_storage;
    QNetworkAccessManager *m_nam;
    AuthClientSessionPtr m_session;
    std::optional<qk::Future<AuthClientSessionPtr>> m_refreshing;
    qk::Rx<std::shared_ptr<const AuthStateEvent>> m_events;
    QString m_codeVerifier;
    uint64_t m_refreshGeneration = 0;
    qk::Future<void> m_restored = qk::Future<void>::ready();
};
