/*
 * Logs out an expired session and shows a toast. handleSessionExpiredResponse ignores reports that
 * come without a signed-in user; logoutAndNotify can also be called directly, so it tests
 * g_running again. That flag is shared by both and spans the whole asynchronous sign-out.
 */
#include "features/auth/session_expired_guard.h"

#include "app/localization/translator.h"
#include "platform/registry.h"
#include "services/auth/account_deletion_service.h"
#include "services/auth/auth_controller.h"
#include "services/logger/app_logger.h"
#include "widgets/app_snackbar.h"

namespace {
bool g_running = false;
}

bool SessionExpiredGuard::isRunning()
{
    return g_running;
}

void SessionExpiredGuard::handleSessionExpiredResponse()
{
    auto *controller = AuthController::to();
    if (g_running || !controller || !controller->isLoggedIn())
        return;
    (void)logoutAndNotify();
}

qk::Future<void> SessionExpiredGuard::logoutAndNotify()
{
    auto *deletion = qk::Registry::instance().require<AccountDeletionService>();
    // An ignored call returns a finished future, which does not mean that the running sign-out has
    // ended.
    if ((deletion && deletion->hasStoredReceipt()) || g_running)
        return qk::Future<void>::ready();
    // Set before the first wait, so a report arriving meanwhile is dropped.
    g_running = true;
    return qk::toFuture([]() -> QCoro::Task<void> {
        try {
            AppLogger::instance().w(QStringLiteral("Auth session expired, logging out"));
            if (auto *controller = AuthController::to()) {
                std::optional<QString> failure;
                try {
                    co_await controller->logout();
                } catch (const std::exception &e) {
                    failure = QString::fromUtf8(e.what());
                } catch (...) {
                    failure = QStringLiteral("unknown error");
                }
                // A failed logout is only logged, so the toast below still appears.
                if (failure)
                    AppLogger::instance().w(QStringLiteral("Logout after session expiry failed"), failure);
            }
            SnackbarOptions options;
            options.title = trKey(QStringLiteral("auth.sessionExpired.title"));
            options.durationMs = 3000;
            options.closePrevious = true;
            showAppSnackbar(nullptr, trKey(QStringLiteral("auth.sessionExpired.message")), options);
        } catch (...) {
        }
        // The outer catch swallows every exception so that this line is reached; a flag left true
        // would block all later sign-outs.
        g_running = false;
    }());
}
