// A token provider for tests that holds one sign-in session and refreshes it at the stand-in's
// token endpoint (POST /auth/v1/token?grant_type=refresh_token), as the hosted service is asked.
#pragma once

#include "services/auth/auth_token_provider.h"

#include <QNetworkAccessManager>
#include <QString>

#include <optional>

class StandinTokenProvider : public AuthTokenProvider
{
public:
    explicit StandinTokenProvider(QString baseUrl)
        : m_baseUrl(std::move(baseUrl))
    {}

    // expiresAtMs is compared with qk::Clock; none means the client knows no expiry problem.
    void signIn(QString accessToken, QString refreshToken, qint64 expiresAtMs);
    void signOut() { m_access.reset(); }
    // When set, refreshes never answer (a hung authentication service).
    void setRefreshHangs(bool hangs) { m_refreshHangs = hangs; }

    qk::Future<std::optional<QString>> accessToken() override;
    qk::Future<std::optional<QString>> refreshedAccessToken() override;

    int refreshCount() const { return m_refreshes; }
    std::optional<QString> currentToken() const { return m_access; }

private:
    qk::Future<std::optional<QString>> refresh();

    QString m_baseUrl;
    QNetworkAccessManager m_nam;
    std::optional<QString> m_access;
    QString m_refresh;
    qint64 m_expiresAtMs = 0;
    bool m_refreshHangs = false;
    int m_refreshes = 0;
    std::optional<qk::Future<std::optional<QString>>> m_running;
};
