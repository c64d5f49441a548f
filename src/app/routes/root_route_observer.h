// Publishes the name of the topmost route of the top-level navigator.
#pragma once

#include "platform/navigator.h"
#include "platform/observable.h"

#include <optional>

class RootRouteObserver : public qk::NavigatorObserver
{
public:
    // Process-wide: none at start.
    static qk::Rx<std::optional<QString>> &currentRouteName();

    void didPush(qk::Route *route, qk::Route *previous) override;
    void didPop(qk::Route *route, qk::Route *previous) override;
    void didReplace(qk::Route *newRoute, qk::Route *oldRoute) override;
    void didRemove(qk::Route *route, qk::Route *previous) override;
};
