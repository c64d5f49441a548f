/*
 * Checks the account's status after sign-in, at start-up and on the server's deleted-account
 * answer, then lets the user in, asks, signs out or wipes local data and restarts. The public
 * methods start coroutines that share one busy flag, which keeps the background checks from
 * putting a second dialog over a running one. Status failures leave the account usable. A wipe
 * ends in a restart attempt, with the bootstrap page as fallback.
 */
#include "services/auth/deleted_account_guard.h"

#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/auth/account_deletion_service.h"
#include "services/auth/auth_controller.h"
#include "services/logger/app_logger.h"
#include "services/reset/app_reset_service.h"

namespace {
// Set while a sign-in check or a deleted-account notice runs, including the time its dialogs are
// open. It is a flag, not a counter, so the first BusyScope to end clears it.
bool g_busy = false;

// Clears the busy flag on every way out of a scope that set it.
struct BusyScope
{
    BusyScope() { g_busy = true; }
    ~BusyScope() { g_busy = false; }
};

// An empty result stands for no controller or no session; callers treat both as signed out.
QString currentUserId()
{
    auto *auth = AuthController::to();
    const AuthSessionPtr session = auth ? auth->session.value() : nullptr;
    return session ? session->userId : QString();
}

// The text is taken by value because the coroutine uses it after a suspension, when a caller's
// reference could be gone.
QCoro::Task<void> logoutTask(QString warning)
{
    auto *auth = AuthController::to();
    if (!auth) {
        AppLogger::instance().w(warning, QStringLiteral("Sign-in is not available"));
        co_return;
    }
    const qk::Future<void> out = auth->logout();
    try {
        co_await out;
    } catch (const std::exception &e) {
        AppLogger::instance().w(warning, e);
    }
}

// Signs out; a failure is logged with the warning and swallowed.
qk::Future<void> logout(const QString &warning)
{
    return qk::toFuture(logoutTask(warning));
}

DeletedAccountPrompts *prompts()
{
    return qk::Registry::instance().require<DeletedAccountPrompts>();
}

// Runs in a fixed order: stop playback, wipe, record the watermark, restart. A failed stop is
// logged and does not hold up the wipe, and the restart follows even an incomplete wipe. The user
// id comes in as an argument, so this step does not depend on a session still being there.
QCoro::Task<void> wipeLocalAndRestart(qint64 watermark, QString userId)
{
    if (auto *player = qk::Registry::instance().tryFind<AudioPlayerService>()) {
        const qk::Future<void> stopped = player->stop();
        try {
            co_await stopped;
        } catch (const std::exception &e) {
            AppLogger::instance().w(QStringLiteral("Stop playback before wipe failed"), e);
        }
    }
    const qk::Future<bool> wiped = AppResetService::to().wipeLocalData();
    const bool complete = co_await wiped;
    // After an incomplete wipe nothing is written, so the next check wipes again.
    if (complete && watermark > 0 && !userId.isEmpty() &&
        !ReactivationWatermarkStore().write(userId, watermark))
        AppLogger::instance().w(QStringLiteral("Write reactivation watermark failed"));
    const qk::Future<void> restarted = restartOrFallback();
    co_await restarted;
}

// Compares the server's reactivation time with the one stored for this user. Zero or less means
// there is nothing to compare. A seed verdict stores the server's value without wiping; a stale
// one wipes and restarts. Failures are logged and swallowed, so they do not block the login or
// start-up that asked.
QCoro::Task<void> wipeIfStaleWatermark(qint64 serverMs)
{
    if (serverMs <= 0)
        co_return;
    const QString userId = currentUserId();
    if (userId.isEmpty())
        co_return;
    bool wipe = false;
    qint64 stored = 0;
    try {
        ReactivationWatermarkStore watermarks;
        const std::optional<qint64> local = watermarks.read(userId);
        switch (ReactivationWatermarkStore::verdict(serverMs, local)) {
        case ReactivationWatermarkStore::WatermarkVerdict::upToDate:
            break;
        case ReactivationWatermarkStore::WatermarkVerdict::seed:
            // Thrown so that a failed write ends in the same log line as a failed read.
            if (!watermarks.write(userId, serverMs))
                throw std::runtime_error("The preferences store could not be written");
            break;
        case ReactivationWatermarkStore::WatermarkVerdict::stale:
            wipe = true;
            // Reading through local relies on verdict() answering stale only when a stored value
            // exists.
            stored = *local;
            break;
        }
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Reactivation watermark check failed (continuing)"), e);
        co_return;
    }
    if (!wipe)
        co_return;
    AppLogger::instance().i(
        QStringLiteral("Reactivation watermark changed (local=%1 server=%2), wiping stale local data")
            .arg(stored)
            .arg(serverMs));
    const qk::Future<void> done = qk::toFuture(wipeLocalAndRestart(serverMs, userId));
    try {
        co_await done;
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Reactivation watermark check failed (continuing)"), e);
    }
}

// True means the account was reactivated and the wipe and restart have run; false means the user
// declined or reactivation failed, and in both cases a sign-out was attempted first.
QCoro::Task<bool> promptReactivation(std::optional<ReactivationProfile> profile)
{
    const qk::Future<bool> asked = prompts() ? prompts()->askReactivation() : qk::Future<bool>::ready(false);
    const bool startFresh = co_await asked;
    if (!startFresh) {
        {
            const qk::Future<void> out = logout(QStringLiteral("Logout after deleted-account cancel failed"));
            co_await out;
        }
        co_return false;
    }
    auto *service = AccountDeletionService::to();
    const qk::Future<void> reactivated = service->reactivateAccount(profile);
    // The failure is carried out of the handler in a flag because C++ does not allow co_await
    // inside a catch block, and the logout has to be awaited.
    bool failed = false;
    try {
        co_await reactivated;
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Account reactivation failed"), e);
        failed = true;
    }
    if (failed) {
        const qk::Future<void> out = logout(QStringLiteral("Logout after failed reactivation failed"));
        co_await out;
        if (auto *shown = prompts())
            shown->showReactivationFailed();
        co_return false;
    }
    const QString userId = currentUserId();
    // Stays 0 when the status cannot be fetched. wipeLocalAndRestart then skips the watermark
    // write but still wipes and restarts.
    qint64 watermark = 0;
    const qk::Future<AccountStatus> status = service->accountStatus();
    try {
        const AccountStatus fresh = co_await status;
        watermark = fresh.reactivatedAtMs;
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Fetch watermark after reactivation failed"), e);
    }
    const qk::Future<void> restarted = qk::toFuture(wipeLocalAndRestart(watermark, userId));
    co_await restarted;
    co_return true;
}

// Decides in order: an unreadable status admits the user, a running deletion refuses after its
// notice, a deleted account depends on the reactivation prompt, and otherwise the watermark is
// checked.
QCoro::Task<bool> checkAfterLogin(std::optional<ReactivationProfile> profile)
{
    auto *service = AccountDeletionService::to();
    AccountStatus status;
    const qk::Future<AccountStatus> asked = service->accountStatus();
    try {
        status = co_await asked;
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Account status check failed, allowing login"), e);
        co_return true;
    }
    if (status.deletionInProgress) {
        const qk::Future<void> shown =
            prompts() ? prompts()->showDeletionInProgress() : qk::Future<void>::ready();
        co_await shown;
        co_return false;
    }
    if (status.isDeleted) {
        const qk::Future<bool> answered = qk::toFuture(promptReactivation(profile));
        const bool usable = co_await answered;
        co_return usable;
    }
    (void)service->healResidualDeletedMark();
    // Awaited before answering, so a stale account's wipe and restart attempt are over before the
    // sign-in page hears true.
    const qk::Future<void> checked = qk::toFuture(wipeIfStaleWatermark(status.reactivatedAtMs));
    co_await checked;
    co_return true;
}

QCoro::Task<bool> ensureUsable(std::optional<ReactivationProfile> profile)
{
    if (!AccountDeletionService::to())
        co_return true;
    // The scope lives in the coroutine frame, so the flag stays set across the awaits below and is
    // cleared on normal return and on exceptions alike.
    BusyScope busy;
    const qk::Future<bool> checked = qk::toFuture(checkAfterLogin(std::move(profile)));
    const bool usable = co_await checked;
    co_return usable;
}

QCoro::Task<void> notifyDeletedAndLogout()
{
    // With a stored receipt neither the notice nor the sign-out happens.
    if (auto *service = AccountDeletionService::to(); service && service->hasStoredReceipt())
        co_return;
    if (g_busy)
        co_return;
    BusyScope busy;
    const qk::Future<void> shown = prompts() ? prompts()->showDeletedNotice() : qk::Future<void>::ready();
    co_await shown;
    {
        const qk::Future<void> out = logout(QStringLiteral("Logout after deleted-account notice failed"));
        co_await out;
    }
}

// Quiet by design of its branches: a failed status request or a running deletion ends the check
// without a dialog. Only a deleted account or a stale watermark leads to action.
QCoro::Task<void> startupCheck()
{
    auto *service = AccountDeletionService::to();
    if (!service || !AuthController::to() || currentUserId().isEmpty() || g_busy)
        co_return;
    AccountStatus status;
    const qk::Future<AccountStatus> asked = service->accountStatus();
    try {
        status = co_await asked;
    } catch (...) {
        co_return;
    }
    if (status.deletionInProgress)
        co_return;
    if (status.isDeleted) {
        // notifyDeletedAndLogout tests the busy flag again, which matters because a sign-in check
        // may have begun while the status request was pending.
        const qk::Future<void> notified = qk::toFuture(notifyDeletedAndLogout());
        co_await notified;
        co_return;
    }
    const qk::Future<void> checked = qk::toFuture(wipeIfStaleWatermark(status.reactivatedAtMs));
    co_await checked;
}

// No prompts, a refusal and an exception all count as not restarted. Without prompts there is no
// page to show either, so only the log line remains.
QCoro::Task<void> restart()
{
    auto *facility = prompts();
    bool restarted = false;
    if (facility) {
        const qk::Future<bool> tried = facility->tryRestart();
        try {
            restarted = co_await tried;
        } catch (...) {
            restarted = false;
        }
    }
    if (restarted)
        co_return;
    AppLogger::instance().w(QStringLiteral("Restart unavailable, falling back to bootstrap route"));
    if (facility)
        facility->showBootstrap();
}
} // namespace

bool DeletedAccountGuard::isBusy()
{
    return g_busy;
}

qk::Future<bool>
DeletedAccountGuard::ensureUsableAfterLogin(const std::optional<ReactivationProfile> &profile)
{
    return qk::toFuture(ensureUsable(profile));
}

void DeletedAccountGuard::checkAfterStartup()
{
    (void)qk::toFuture(startupCheck());
}

// QCoro tasks run at once up to their first suspension, so the flag is already set when this
// returns with a notice pending. Several refused requests in a row therefore open one notice, not
// one each.
void DeletedAccountGuard::handleAccountDeletedResponse()
{
    if (g_busy || !AuthController::to() || currentUserId().isEmpty())
        return;
    (void)qk::toFuture(notifyDeletedAndLogout());
}

qk::Future<void> restartOrFallback()
{
    return qk::toFuture(restart());
}
