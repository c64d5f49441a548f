// The top-level routes of the application.
#pragma once

#include "platform/navigator.h"

#include <memory>

namespace AppPages {
// The route for a top-level name, or null for a name outside the table.
std::unique_ptr<qk::Route> createRoute(const qk::RouteSettings &settings);
// The names of the table, in order.
QStringList names();
} // namespace AppPages
