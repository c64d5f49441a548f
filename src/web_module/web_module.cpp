// The web-engine module: everything that needs the desktop's web engine, loaded on first use.
#include "web_module/web_module.h"

#include "web_module/web_module_parts.h"

extern "C" Q_DECL_EXPORT const WebEngineModule *quokkaWebEngineModule()
{
    // Schemes count only when registered before the engine's first profile: the module registers
    // them as it loads, before anything here can make one.
    MdictWeb::registerSchemes();
    static const WebEngineModule module{
        &engineVersion,           &MdictWeb::registerSchemes, &MdictWeb::interactionScript,
        &MdictWeb::createWebView, &MdictWeb::createEntryView, &createLookupPanelWeb};
    return &module;
}
