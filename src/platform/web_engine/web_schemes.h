// The custom schemes of the program's web pages, registered once before the engine's first profile.
#pragma once

#include "platform/web_engine/lookup_panel_web.h"

void registerWebSchemes();

std::unique_ptr<LookupPanelWeb> createLookupPanelWeb(QWidget *panel, QWidget *content,
                                                     LookupPanelWeb::Events events);
