// Signs the user out once when the server keeps refusing the token, and says so with a toast.
// Overlapping reports from several failed requests give one sign-out and one toast; while an
// account deletion is pending its flow owns the sign-out.
#pragma once

#include "platform/future.h"

class SessionExpiredGuard
{
public:
    // The API client's session-expired callback.
    static void handleSessionExpiredResponse();
    static qk::Future<void> logoutAndNotify();
    static bool isRunning();
};
