#include "services/auth/deleted_account_guard.h"

std::function<qk::Future<bool>(const std::optional<ReactivationProfile> &)> &DeletedAccountGuard::afterLogin()
{
    static std::function<qk::Future<bool>(const std::optional<ReactivationProfile> &)> hook;
    return hook;
}

qk::Future<bool>
DeletedAccountGuard::ensureUsableAfterLogin(const std::optional<ReactivationProfile> &profile)
{
    if (!afterLogin())
        return qk::Future<bool>::ready(true);
    return afterLogin()(profile);
}
