// What the layers below the pages need of the desktop's web engine: its version and the hidden
// check page. The engine (some forty libraries and the largest of them all) is linked only into
// the web-engine module, which makes this table; webEngineBasics() loads the module on first use,
// so that starting the program never loads the engine.
#pragma once

#include "platform/future.h"

#include <QString>
#include <QUrl>

#include <optional>

struct WebEngineBasics
{
    // The engine's version; empty when its helper process is missing.
    QString (*version)() = nullptr;
    // Loads html under baseUrl in a page that is never shown, admitting only the page's and the
    // script's origins, and polls the page's result until a token, an error or timeoutMs.
    qk::Future<std::optional<QString>> (*turnstileToken)(const QUrl &baseUrl, const QUrl &scriptUrl,
                                                         int timeoutMs, const QString &html) = nullptr;
};

// Null when the module cannot be loaded; then error (if given) says why. UI thread only.
const WebEngineBasics *webEngineBasics(QString *error = nullptr);
