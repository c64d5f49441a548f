/*
 * Keeps one process-wide observable in step with the navigator's stack by storing the name of the
 * route on top after a push, pop or replacement.
 */
#include "app/routes/root_route_observer.h"

namespace {
std::optional<QString> nameOf(qk::Route *route)
{
    if (!route)
        return std::nullopt;
    return route->name();
}
} // namespace

qk::Rx<std::optional<QString>> &RootRouteObserver::currentRouteName()
{
    static auto *name = new qk::Rx<std::optional<QString>>(std::nullopt);
    return *name;
}

void RootRouteObserver::didPush(qk::Route *route, qk::Route *)
{
    currentRouteName().set(nameOf(route));
}

void RootRouteObserver::didPop(qk::Route *, qk::Route *previous)
{
    currentRouteName().set(nameOf(previous));
}

void RootRouteObserver::didReplace(qk::Route *newRoute, qk::Route *)
{
    currentRouteName().set(nameOf(newRoute));
}

void RootRouteObserver::didRemove(qk::Route *route, qk::Route *previous)
{
    // Removing a route of another name, such as one lower down, leaves the published name alone.
    if (currentRouteName().value() == nameOf(route))
        currentRouteName().set(nameOf(previous));
}
