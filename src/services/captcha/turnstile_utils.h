// The invisible Turnstile check: a web page that is never shown loads the provider's script under
// the configured base address, renders one challenge and hands its token back over a narrow
// bridge. A request interceptor admits only the configured origins.
#pragma once

#include "platform/future.h"

#include <QString>
#include <QUrl>

#include <optional>

struct TurnstileSettings
{
    QString siteKey;
    QUrl baseUrl;
    QUrl scriptUrl;
    int timeoutMs = 10'000;
};

class TurnstileUtils
{
public:
    // Whether the web engine and its helper process are installed; asked again on every call.
    static qk::Future<bool> isWebViewRuntimeAvailable();
    static qk::Future<std::optional<QString>> getCaptchaToken(const TurnstileSettings &settings);
    // The settings of the selected environment.
    static TurnstileSettings settings();

    // The inline page: loads the script in explicit-render mode and renders one challenge.
    static QString pageHtml(const TurnstileSettings &settings);
};
