// The sign-in checks of pages that need a user (follow, save). The sign-in feature registers the
// gate at start-up; without it (a wiring fault, logged by the registry) the user counts as a guest
// and nothing is sent.
#pragma once

#include "platform/future.h"
#include "platform/registry.h"

class SignInGate
{
public:
    virtual ~SignInGate() = default;
    // Sends a guest to sign-in; completes with whether a session exists afterwards.
    virtual qk::Future<bool> requireLogin() = 0;
    virtual bool isSignedIn() const = 0;
};

inline qk::Future<bool> requireLogin()
{
    auto *gate = qk::Registry::instance().require<SignInGate>();
    return gate ? gate->requireLogin() : qk::Future<bool>::ready(false);
}

inline bool isSignedIn()
{
    const auto *gate = qk::Registry::instance().require<SignInGate>();
    return gate && gate->isSignedIn();
}
