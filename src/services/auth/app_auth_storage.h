// Where the authentication client keeps the session between runs: the desktop's Secret Service
// (memory for the run where none answers), one secret per authentication host and port. The
// preferences store keeps only the one-time reset flags; no token ever reaches a file.
#pragma once

#include "services/auth/hosted_auth_client.h"

namespace qk {
class KeyValueStore;
}
class SecretStore;

class AppAuthStorage final : public AuthSessionStorage
{
public:
    static inline const QString kLoginRequiredKey = QStringLiteral("auth.appContext.loginRequired.v1");

    // authHost is the host and port of the authentication service ("auth.example.com",
    // "127.0.0.1:17840").
    AppAuthStorage(QString authHost, SecretStore &secrets, qk::KeyValueStore *preferences);

    // The authority ("host" or "host:port") of an auth base URL.
    static QString authHostOf(const QString &authBaseUrl);
    QString migrationKey() const { return QStringLiteral("auth.appContext.v1.") + m_authHost; }
    QString secretKey() const { return QStringLiteral("auth.session.") + m_authHost; }

    qk::Future<void> initialize() override;
    qk::Future<bool> hasAccessToken();
    qk::Future<std::optional<QString>> accessToken() override;
    qk::Future<void> persistSession(const QString &sessionJson) override;
    qk::Future<void> removePersistedSession() override;

    // True once after a reset dropped a stored session (the flag is then removed).
    static bool consumeLoginRequired(qk::KeyValueStore *preferences = nullptr);

private:
    QString m_authHost;
    SecretStore &m_secrets;
    qk::KeyValueStore *m_preferences;
};
