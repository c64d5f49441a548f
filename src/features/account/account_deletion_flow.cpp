/*
 * Runs the deletion of an account and supplies the dialogs for an account found to be deleted. run
 * starts runFlow, which lets one flow run at a time and repeats attempt while recovery calls for
 * it. attempt asks the service to delete, shows the revocation result, clears local data and
 * restarts if the service allows a reset, and acknowledges the deletion; it reports failure
 * through pointers into runFlow's frame. DialogPrompts is separate from that path and is reached
 * through the registry once installDeletedAccountPrompts has run.
 */
#include "features/account/account_deletion_flow.h"

#include "app/localization/translator.h"
#include "app/main.h"
#include "features/auth/account_link_dialogs.h"
#include "features/settings/settings_controls.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/auth/account_deletion_service.h"
#include "services/auth/auth_controller.h"
#include "services/auth/deleted_account_guard.h"
#include "services/logger/app_logger.h"
#include "services/reset/app_reset_service.h"
#include "widgets/app_snackbar.h"

#include <QPointer>

namespace {
// Shared by all flows and read by isRunning. It is a plain bool, so flows have to start and run on
// one thread.
bool g_running = false;

// Lives in runFlow's coroutine frame, so the flag stays set across each co_await and is cleared on
// every way out, exceptions included.
struct RunningScope
{
    RunningScope() { g_running = true; }
    ~RunningScope() { g_running = false; }
};

enum class Attempt
{
    finished,
    stopped,
    failed
};

// One attempt; on failure the error and whether the server had answered already.
QCoro::Task<Attempt> attempt(QPointer<QWidget> page, AccountDeletionService *service,
                             std::exception_ptr *error, bool *afterAnswer)
{
    *afterAnswer = false;
    try {
        const qk::Future<ProviderRevocationResult> sent = service->deleteAccount();
        const ProviderRevocationResult result = co_await sent;
        // The QPointer turns null if the page is destroyed during the wait; the attempt then ends
        // as stopped, and runFlow returns without a message.
        if (!page)
            co_return Attempt::stopped;
        *afterAnswer = true;
        const qk::Future<void> revoked = showProviderRevocationDialog(page, result, true);
        co_await revoked;
        if (!page)
            co_return Attempt::stopped;
        const qk::Future<bool> asked = service->canResetCurrentAccount();
        const bool resetHere = co_await asked;
        if (resetHere) {
            // The order is reset, acknowledge, restart: if the reset throws, the acknowledgement
            // is skipped and the attempt ends as failed with afterAnswer set.
            const qk::Future<void> reset = AppResetService::to().resetAll(true);
            co_await reset;
            const qk::Future<void> acknowledged = service->acknowledgeDeletion();
            co_await acknowledged;
            const qk::Future<void> restarted = restartOrFallback();
            co_await restarted;
        } else {
            // Another account is signed in now: its data stays.
            const qk::Future<void> acknowledged = service->acknowledgeDeletion();
            co_await acknowledged;
        }
        co_return Attempt::finished;
    } catch (...) {
        *error = std::current_exception();
    }
    co_return Attempt::failed;
}

QCoro::Task<void> refusedByServer(AccountDeletionService *service)
{
    // Asked before the acknowledgement and used after it: without a yes here the current account
    // is not logged out, as it may be a different one by now.
    const qk::Future<bool> asked = service->canResetCurrentAccount();
    const bool ownAccount = co_await asked;
    const qk::Future<void> acknowledged = service->acknowledgeDeletion();
    co_await acknowledged;
    if (ownAccount)
        if (auto *auth = AuthController::to()) {
            const qk::Future<void> out = auth->logout();
            co_await out;
        }
    showAppSnackbar(nullptr, trKey(QStringLiteral("account.delete.loginAgain")));
}

qk::Future<QVariant> showResumeFailed(QWidget *page)
{
    return showStickyDialog(page, QStringLiteral("account-deletion-resume-dialog"),
                            trKey(QStringLiteral("account.delete.inProgressTitle")),
                            trKey(QStringLiteral("account.delete.resumeFailed")),
                            {{trKey(QStringLiteral("common.retry")), true, true}});
}

QCoro::Task<void> runFlow(QPointer<QWidget> page, bool recovering)
{
    // Returns before RunningScope exists, so a second call cannot clear the flag of the flow
    // already running; its own future simply completes.
    if (g_running)
        co_return;
    RunningScope running;
    auto *service = AccountDeletionService::to();
    if (!service)
        co_return;
    while (page) {
        // Fresh for each round. attempt writes to both while this frame waits for it, so their
        // addresses stay valid.
        std::exception_ptr error;
        bool afterAnswer = false;
        const qk::Future<Attempt> tried = qk::toFuture(attempt(page, service, &error, &afterAnswer));
        const Attempt outcome = co_await tried;
        if (outcome != Attempt::failed)
            co_return;
        AppLogger::instance().w(QStringLiteral("Account deletion not completed"), AppLogger::describe(error));
        if (!page)
            co_return;
        // Tested before the recovering split, since this refusal ends the flow in either mode and
        // is not retried.
        if (AccountDeletionService::isServerRefusal(error, 1003)) {
            // The receipt goes before the toast: nothing resumes it.
            const qk::Future<void> handled = qk::toFuture(refusedByServer(service));
            co_await handled;
            co_return;
        }
        // Outside recovery one failure ends the flow; the text tells a failed request from a
        // failure in the steps after the server's answer.
        if (!recovering) {
            showSettingsToast(page, QStringLiteral("account.delete"),
                              trKey(afterAnswer ? QStringLiteral("account.delete.cleanupFailed")
                                                : QStringLiteral("account.delete.failed")),
                              3000);
            co_return;
        }
        // The answer is not read: once the dialog closes, the loop tries again as long as the page
        // still exists.
        const qk::Future<QVariant> retried = showResumeFailed(page);
        co_await retried;
    }
}
} // namespace

qk::Future<void> AccountDeletionFlow::run(QWidget *context, bool recovering)
{
    return qk::toFuture(runFlow(QPointer<QWidget>(context), recovering));
}

bool AccountDeletionFlow::isRunning()
{
    return g_running;
}

namespace {
// A sticky notice with one confirm button; completes when it closes.
qk::Future<void> showNotice(const char *key, const char *titleKey, const char *bodyKey)
{
    const qk::Future<QVariant> shown = showStickyDialog(
        nullptr, QString::fromLatin1(key), trKey(QString::fromLatin1(titleKey)),
        trKey(QString::fromLatin1(bodyKey)), {{trKey(QStringLiteral("common.confirm")), true, true}});
    // Drops the dialog's QVariant and completes without an error even if the dialog's future
    // failed, so callers only wait for the close.
    qk::Promise<void> closed;
    shown.onFinished([closed] { closed.setValue(); });
    return closed.future();
}

class DialogPrompts final : public DeletedAccountPrompts
{
public:
    qk::Future<bool> askReactivation() override
    {
        const qk::Future<QVariant> answered = showStickyDialog(
            nullptr, QStringLiteral("account-deleted-dialog"), trKey(QStringLiteral("account.deleted.title")),
            trKey(QStringLiteral("account.deleted.body")),
            {{trKey(QStringLiteral("common.cancel")), false, false},
             {trKey(QStringLiteral("account.deleted.reactivate")), true, true}});
        qk::Promise<bool> startFresh;
        // Only the reactivate button gives true. The error test comes first, so a failed dialog
        // counts as cancel and its result is not read.
        answered.onFinished([answered, startFresh] {
            startFresh.setValue(!answered.hasError() && answered.result().toBool());
        });
        return startFresh.future();
    }
    qk::Future<void> showDeletedNotice() override
    {
        return showNotice("account-deleted-notice", "account.deleted.title", "account.deleted.notice");
    }
    qk::Future<void> showDeletionInProgress() override
    {
        return showNotice("account-deletion-in-progress", "account.delete.inProgressTitle",
                          "account.delete.inProgressBody");
    }
    void showReactivationFailed() override
    {
        SnackbarOptions options;
        options.title = trKey(QStringLiteral("account.deleted.reactivate"));
        options.durationMs = 3000;
        options.closePrevious = true;
        showAppSnackbar(nullptr, trKey(QStringLiteral("account.reactivate.failed")), options);
    }
    qk::Future<bool> tryRestart() override { return app::tryRestartApp(); }
    void showBootstrap() override
    {
        // Without a root navigator nothing happens.
        if (qk::Navigator *root = qk::Navigator::root())
            root->replaceAllNamed(QStringLiteral("/"));
    }
};
} // namespace

void installDeletedAccountPrompts()
{
    qk::Registry::instance().put<DeletedAccountPrompts>(std::make_unique<DialogPrompts>());
}
