#include "web_module/web_module.h"

#include "platform/web_engine/web_engine_loader.h"

const WebEngineModule *webEngineModule(QString *error)
{
    using Entry = const WebEngineModule *(*)();
    const auto entry = reinterpret_cast<Entry>(resolveWebEngineSymbol("quokkaWebEngineModule", error));
    return entry ? entry() : nullptr;
}
