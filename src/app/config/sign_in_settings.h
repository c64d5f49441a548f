// The sign-in settings of a server environment, fixed at build time: where each identity
// provider's authorization page may come from, and the invisible Turnstile check's page.
#pragma once

#include "app/config/app_config.h"

#include <QHash>
#include <QUrl>

struct SignInSettings
{
    // Provider name ("apple", "google", "wechat") -> the one origin its authorization page uses.
    QHash<QString, QUrl> providerOrigins;
    QString turnstileSiteKey;
    QUrl turnstileBaseUrl;
    QUrl turnstileScriptUrl;

    static SignInSettings forEnv(AppEnv env);
    static SignInSettings resolved() { return forEnv(AppEnv::selected()); }
};

// Same scheme, host and port (default ports filled in), no user information, and https unless the
// host is a loopback address.
bool isSameOrigin(const QUrl &url, const QUrl &origin);
