/*
 * Declares a custom URL scheme to Qt WebEngine, unless that name is already registered.
 */
#include "platform/web_engine/web_schemes.h"

#include <QWebEngineUrlScheme>

void registerHostScheme(const char *name)
{
    // Looking up an unknown name yields a default scheme, whose name is empty.
    if (!QWebEngineUrlScheme::schemeByName(name).name().isEmpty())
        return;
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}
