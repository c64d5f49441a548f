#include "app/app_binding.h"

#include "platform/registry.h"
#include "services/logger/app_logger.h"

namespace {
bool g_ran = false;

// The registrations, in their fixed order. Each row registers one service; rows whose services do
// not exist in this build are absent and take their place in this order when they arrive.
void registerServices(qk::Registry &registry)
{
    // Row 1: the logger, unless start-up registered it already.
    registry.putIfAbsent<AppLogger>([] { return std::make_unique<AppLogger>(true); });
}

// The reactive workers that tie the services together; each is started once its observable exists.
void startWorkers()
{
}

} // namespace

void AppBinding::dependencies()
{
    if (g_ran)
        return;
    g_ran = true;
    auto &registry = qk::Registry::instance();
    registerServices(registry);
    startWorkers();
}

bool AppBinding::hasRun()
{
    return g_ran;
}
