// The pages of the settings tab's navigator that this folder builds.
#pragma once

#include "platform/navigator.h"

#include <memory>

// The route for a settings page by name, or null for a name it does not build.
std::unique_ptr<qk::Route> settingsTabRoute(const qk::RouteSettings &settings);
