/*
 * Builds the sign-in settings of one server environment from compile-time strings, and decides
 * whether a URL belongs to a given origin. forEnv picks the macros by environment and make turns
 * them into URLs; for test1 the result then goes through movedForRun, which rewrites its addresses
 * for ports moved at run time. isSameOrigin is independent of this and keeps no state.
 */
#include "app/config/sign_in_settings.h"

#include "app/config/build_settings.h"

#include <QHostAddress>

namespace {
SignInSettings make(const char *apple, const char *google, const char *wechat, const char *siteKey,
                    const char *base, const char *script)
{
    SignInSettings s;
    s.providerOrigins.insert(QStringLiteral("apple"), QUrl(QString::fromUtf8(apple)));
    s.providerOrigins.insert(QStringLiteral("google"), QUrl(QString::fromUtf8(google)));
    s.providerOrigins.insert(QStringLiteral("wechat"), QUrl(QString::fromUtf8(wechat)));
    s.turnstileSiteKey = QString::fromUtf8(siteKey);
    s.turnstileBaseUrl = QUrl(QString::fromUtf8(base));
    s.turnstileScriptUrl = QUrl(QString::fromUtf8(script));
    return s;
}

// The test environment's pages follow its servers when a run moves their ports.
SignInSettings movedForRun(SignInSettings s)
{
    // Provider pages follow the authentication server's port and both Turnstile addresses follow
    // the API server's, in line with the test1 defaults 17840 and 17841. The site key is not an
    // address and stays as it is.
    for (QUrl &origin : s.providerOrigins)
        origin = QUrl(testEnvAddress(origin.toString(), TestEnvPort::auth));
    s.turnstileBaseUrl = QUrl(testEnvAddress(s.turnstileBaseUrl.toString(), TestEnvPort::api));
    s.turnstileScriptUrl = QUrl(testEnvAddress(s.turnstileScriptUrl.toString(), TestEnvPort::api));
    return s;
}
} // namespace

SignInSettings SignInSettings::forEnv(AppEnv env)
{
    switch (env.member()) {
    case AppEnv::test1:
        return movedForRun(make(QUOKKA_TEST1_APPLE_AUTH_ORIGIN, QUOKKA_TEST1_GOOGLE_AUTH_ORIGIN,
                                QUOKKA_TEST1_WECHAT_AUTH_ORIGIN, QUOKKA_TEST1_TURNSTILE_SITE_KEY,
                                QUOKKA_TEST1_TURNSTILE_BASE_URL, QUOKKA_TEST1_TURNSTILE_SCRIPT_URL));
    case AppEnv::test2:
        return make(QUOKKA_TEST2_APPLE_AUTH_ORIGIN, QUOKKA_TEST2_GOOGLE_AUTH_ORIGIN,
                    QUOKKA_TEST2_WECHAT_AUTH_ORIGIN, QUOKKA_TEST2_TURNSTILE_SITE_KEY,
                    QUOKKA_TEST2_TURNSTILE_BASE_URL, QUOKKA_TEST2_TURNSTILE_SCRIPT_URL);
    // Production leaves the switch for the return below, which also takes a value that matches no
    // case.
    case AppEnv::prod:
        break;
    }
    return make(QUOKKA_PROD_APPLE_AUTH_ORIGIN, QUOKKA_PROD_GOOGLE_AUTH_ORIGIN, QUOKKA_PROD_WECHAT_AUTH_ORIGIN,
                QUOKKA_PROD_TURNSTILE_SITE_KEY, QUOKKA_PROD_TURNSTILE_BASE_URL,
                QUOKKA_PROD_TURNSTILE_SCRIPT_URL);
}

bool isSameOrigin(const QUrl &url, const QUrl &origin)
{
    if (!url.isValid() || !origin.isValid() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != origin.scheme().toLower())
        return false;
    // An omitted port counts as the scheme's default, so under https a host without a port matches
    // the same host with port 443. Schemes other than http and https give -1 and are refused.
    const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
    if (defaultPort < 0 || url.port(defaultPort) != origin.port(defaultPort))
        return false;
    if (url.host().compare(origin.host(), Qt::CaseInsensitive) != 0)
        return false;
    return scheme == u"https" || QHostAddress(url.host()).isLoopback();
}
