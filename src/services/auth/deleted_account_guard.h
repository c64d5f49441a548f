// Keeps a deleted or deleting account from being used: the check after every sign-in (offering a
// fresh start to a deleted account), the check once after start-up, the server's "account deleted"
// answer, and the reactivation watermark that wipes data of an account's earlier life. Dialogs and
// the restart reach the screen through the prompts the application installs; without them a
// question counts as declined and a notice as seen.
#pragma once

#include "platform/future.h"
#include "services/auth/auth_session.h"

#include <functional>

struct DeletedAccountPrompts
{
    // "Start fresh?": true only for that answer.
    std::function<qk::Future<bool>()> askReactivation;
    std::function<qk::Future<void>()> showDeletedNotice;
    std::function<qk::Future<void>()> showDeletionInProgress;
    std::function<void()> showReactivationFailed;
    // The restart facility: true when it accepted; none counts as refused.
    std::function<qk::Future<bool>()> tryRestart;
    // Replaces the whole navigation stack with the bootstrap page.
    std::function<void()> showBootstrap;
};

class DeletedAccountGuard
{
public:
    static DeletedAccountPrompts &prompts();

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
