// The sign-in checks of pages that need a user (follow, save). Until sign-in is registered the user
// is a guest: requireLogin answers false and nothing is sent. The sign-in service installs its own
// functions here.
#pragma once

#include "platform/future.h"

#include <functional>

struct SignInGate
{
    // Sends a guest to sign-in; completes with whether a session exists afterwards.
    std::function<qk::Future<bool>()> requireLogin;
    std::function<bool()> isSignedIn;

    static SignInGate &instance()
    {
        static SignInGate gate{[] { return qk::Future<bool>::ready(false); }, [] { return false; }};
        return gate;
    }
};

inline qk::Future<bool> requireLogin()
{
    return SignInGate::instance().requireLogin();
}
