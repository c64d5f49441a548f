// Keeps a deleted or deleting account from being used: the check after every sign-in (offering a
// fresh start to a deleted account), the check once after start-up, the server's "account deleted"
// answer, and the reactivation watermark that wipes data of an account's earlier life. Dialogs and
// the restart reach the screen through the prompts the account feature registers; without them (a
// wiring fault, logged by the registry) a question counts as declined, a notice as seen and a
// restart as refused.
#pragma once

#include "platform/future.h"
#include "services/auth/auth_session.h"

class DeletedAccountPrompts
{
public:
    virtual ~DeletedAccountPrompts() = default;
    // "Start fresh?": true only for that answer.
    virtual qk::Future<bool> askReactivation() = 0;
    virtual qk::Future<void> showDeletedNotice() = 0;
    virtual qk::Future<void> showDeletionInProgress() = 0;
    virtual void showReactivationFailed() = 0;
    // The restart facility: true when it accepted.
    virtual qk::Future<bool> tryRestart() = 0;
    // Replaces the whole navigation stack with the bootstrap page.
    virtual void showBootstrap() = 0;
};

class DeletedAccountGuard
{
public:
    // True when the signed-in account may be used; false keeps the sign-in page open.
    static qk::Future<bool>
    ensureUsableAfterLogin(const std::optional<ReactivationProfile> &profile = std::nullopt);
    // Starts the check in the background and returns at once.
    static void checkAfterStartup();
    // The server client's callback for a 403 with code 1001; never blocks.
    static void handleAccountDeletedResponse();

    // A post-sign-in check or a deleted-account notice is under way.
    static bool isBusy();
};

// Restarts the program, or shows the bootstrap page again when restarting is refused.
qk::Future<void> restartOrFallback();
