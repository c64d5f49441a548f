// Signs the user out once when the server keeps refusing the token, and says so with a toast.
// Overlapping reports from several failed requests give one sign-out and one toast.
#pragma once

#include "platform/future.h"

#include <functional>

class SessionExpiredGuard
{
public:
    // The API client's session-expired callback.
    static void handleSessionExpiredResponse();
    static qk::Future<void> logoutAndNotify();
    static bool isRunning();

    // Whether an account deletion is pending (the deletion flow then owns the sign-out); unset
    // while this build has no account-deletion service.
    static std::function<bool()> &deletionPending();
};
