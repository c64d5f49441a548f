// The pieces of the web-engine module behind its function tables (web_module.h and the floor's
// platform/web_engine/web_engine_basics.h). Declarations only: the header stays free of the
// engine's own headers.
#pragma once

#include "web_module/web_module.h"

// The engine's version; empty when its helper process is missing.
QString engineVersion();

std::unique_ptr<LookupPanelWeb> createLookupPanelWeb(QWidget *panel, QWidget *content,
                                                     LookupPanelWeb::Events events);

namespace MdictWeb {

// Every custom scheme of the program (the MDict documents' and the lookup panel's), once.
void registerSchemes();
QString interactionScript();
QWidget *createWebView(std::shared_ptr<MdictPageHost> host, const QUrl &documentUrl, QWidget *parent);
QWidget *createEntryView(const MdictEntry &entry, DictionaryController *controller,
                         std::function<void(bool)> onAtTopChanged, QWidget *parent);

} // namespace MdictWeb
