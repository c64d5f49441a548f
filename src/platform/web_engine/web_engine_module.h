// What the web-engine module offers the application library. The module links the desktop's web
// engine (some forty libraries and the largest of them all); the application loads it on first
// use through webEngineModule(), so that starting the program never does.
#pragma once

#include "platform/future.h"
#include "platform/web_engine/lookup_panel_web.h"

#include <QString>
#include <QUrl>

#include <optional>

struct TurnstileSettings;

struct WebEngineModule
{
    // The engine's version; empty when its helper process is missing.
    QString (*version)() = nullptr;
    // Loads html under baseUrl in a page that is never shown, admitting only the page's and the
    // script's origins, and polls the page's result until a token, an error or the time-out.
    qk::Future<std::optional<QString>> (*turnstileToken)(const TurnstileSettings &settings,
                                                         const QString &html) = nullptr;
    // The screen lookup panel's web views.
    LookupPanelWebFactory createLookupPanelWeb = nullptr;
};

// Null when the module cannot be loaded; then error (if given) says why. UI thread only.
const WebEngineModule *webEngineModule(QString *error = nullptr);
