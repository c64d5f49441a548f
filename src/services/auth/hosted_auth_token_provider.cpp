/*
 * Reads the bearer token from the authentication client's current session and asks the client for
 * a refresh when the token is close to its end or when the caller demands one. Without a client or
 * a session both calls answer none at once. A failed refresh is logged and turned into a value
 * instead of failing the future: the ordinary call falls back to the token it already had, the
 * forced one to none.
 */
#include "services/auth/hosted_auth_token_provider.h"

#include "platform/clock.h"
#include "services/logger/app_logger.h"

namespace {
using Token = std::optional<QString>;

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthException &e) {
        return QStringLiteral("AuthException(%1, status=%2)")
            .arg(e.message(), e.statusCode().value_or(QStringLiteral("-")));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace

bool HostedAuthTokenProvider::isExpiring(const AuthClientSession &session)
{
    // A session that states no expiry is never refreshed ahead of a request.
    if (!session.expiresAt)
        return false;
    // Whole seconds and a strict comparison: with expiresAt 1000 the token is still handed out at
    // second 940 and counts as expiring from 941.
    return qk::Clock::instance().nowMs() / 1000 > *session.expiresAt - kExpiryMarginSecs;
}

qk::Future<Token> HostedAuthTokenProvider::accessToken()
{
    HostedAuthClient *client = HostedAuthClient::instance();
    const AuthClientSessionPtr session = client ? client->currentSession() : nullptr;
    if (!session)
        return qk::Future<Token>::ready(std::nullopt);
    if (!isExpiring(*session))
        return qk::Future<Token>::ready(session->accessToken);
    qk::Promise<Token> out;
    const auto refreshed = client->refreshSession();
    const QString old = session->accessToken;
    refreshed.onFinished([refreshed, out, old] {
        if (refreshed.hasError()) {
            AppLogger::instance().w(QStringLiteral("Pre-request token refresh failed"),
                                    errorText(refreshed.error()));
            // The old token may still have part of its last minute, so the request goes out with
            // it.
            out.setValue(old);
            return;
        }
        const AuthClientSessionPtr fresh = refreshed.result();
        out.setValue(fresh ? fresh->accessToken : old);
    });
    return out.future();
}

qk::Future<Token> HostedAuthTokenProvider::refreshedAccessToken()
{
    HostedAuthClient *client = HostedAuthClient::instance();
    if (!client || !client->currentSession())
        return qk::Future<Token>::ready(std::nullopt);
    qk::Promise<Token> out;
    const auto refreshed = client->refreshSession();
    refreshed.onFinished([refreshed, out] {
        if (refreshed.hasError()) {
            AppLogger::instance().w(QStringLiteral("Forced token refresh failed"),
                                    errorText(refreshed.error()));
            // No fallback to the current token here, since the caller asked for a different one.
            out.setValue(std::nullopt);
            return;
        }
        const AuthClientSessionPtr fresh = refreshed.result();
        out.setValue(fresh ? Token(fresh->accessToken) : std::nullopt);
    });
    return out.future();
}
