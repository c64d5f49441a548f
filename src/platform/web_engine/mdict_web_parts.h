// The MDict pieces of the web-engine module, behind its function table (web_engine_module.h).
// Declarations only: the header stays free of the engine's own headers.
#pragma once

#include "platform/web_engine/web_engine_module.h"

namespace MdictWeb {

void registerSchemes();
QString interactionScript();
QWidget *createWebView(std::shared_ptr<MdictPageHost> host, const QUrl &documentUrl, QWidget *parent);
QWidget *createEntryView(const MdictEntry &entry, DictionaryController *controller,
                         std::function<void(bool)> onAtTopChanged, QWidget *parent);

} // namespace MdictWeb
