#include "platform/web_engine/web_schemes.h"

#include "services/dict/mdict/mdict_document.h"

#include <QWebEngineUrlScheme>

namespace {

void registerHostScheme(const char *name)
{
    if (!QWebEngineUrlScheme::schemeByName(name).name().isEmpty())
        return;
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace

void registerWebSchemes()
{
    registerHostScheme(LookupPanelPages::kScheme);
    registerHostScheme(MdictDocument::kScheme);
}
