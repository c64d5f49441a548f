// The deletion of the signed-in account as the user sees it: the request (or its resumption), the
// providers to disconnect by hand, the local wipe and the restart, with a message for each way it
// can fail. The receipt stays until the whole sequence has finished, so a cut-off resumes at the
// next start.
#pragma once

#include "platform/future.h"

class QWidget;

class AccountDeletionFlow
{
public:
    // context: the calling page; the sequence stops once it is gone. recovering: the start resumes a
    // stored receipt, and a failure offers Retry until it succeeds. A second call while one runs
    // returns at once.
    static qk::Future<void> run(QWidget *context, bool recovering = false);
    static bool isRunning();
};

// Installs the guard's dialogs, its restart and the server client's deleted-account callback.
void installDeletedAccountPrompts();
