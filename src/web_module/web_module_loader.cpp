#include "web_module/web_module.h"

#include "platform/module_loader.h"

const WebEngineModule *webEngineModule(QString *error)
{
    using Entry = const WebEngineModule *(*)();
    const auto entry = reinterpret_cast<Entry>(
        qk::resolveModuleSymbol(QStringLiteral("quokka_web"), "quokkaWebEngineModule", error));
    return entry ? entry() : nullptr;
}
