#include "features/auth/require_login.h"

#include "app/nav/app_nav.h"
#include "services/auth/auth_controller.h"

qk::Future<bool> requireLogin()
{
    auto *controller = AuthController::to();
    if (controller && controller->isLoggedIn())
        return qk::Future<bool>::ready(true);
    return qk::toFuture([]() -> QCoro::Task<bool> {
        const std::optional<QVariant> result = co_await AppNav::pushModal(QStringLiteral("/login"));
        if (result && result->typeId() == QMetaType::Bool && result->toBool())
            co_return true;
        auto *after = AuthController::to();
        co_return after && after->isLoggedIn();
    }());
}
