// The account checks after every sign-in. This build holds only the first step: without an
// account-deletion service every account is usable. The account issue's checks join through
// afterLogin.
#pragma once

#include "platform/future.h"
#include "services/auth/auth_session.h"

#include <functional>

class DeletedAccountGuard
{
public:
    // The further checks once an account-deletion service exists; unset: none.
    static std::function<qk::Future<bool>(const std::optional<ReactivationProfile> &)> &afterLogin();

    // True when the signed-in account may be used.
    static qk::Future<bool>
    ensureUsableAfterLogin(const std::optional<ReactivationProfile> &profile = std::nullopt);
};
