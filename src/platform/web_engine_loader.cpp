#include "platform/module_loader.h"
#include "platform/web_engine/web_engine_basics.h"

const WebEngineBasics *webEngineBasics(QString *error)
{
    using Entry = const WebEngineBasics *(*)();
    const auto entry = reinterpret_cast<Entry>(
        qk::resolveModuleSymbol(QStringLiteral("quokka_web"), "quokkaWebEngineBasics", error));
    return entry ? entry() : nullptr;
}
