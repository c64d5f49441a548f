/*
 * Implements the sign-in gate on top of AuthController: an existing session is answered at once,
 * otherwise the login page is opened as a modal and awaited.
 */
#include "features/auth/require_login.h"

#include "app/nav/app_nav.h"
#include "services/auth/auth_controller.h"

namespace {

bool signedIn()
{
    auto *controller = AuthController::to();
    return controller && controller->isLoggedIn();
}

qk::Future<bool> signInFirst()
{
    if (signedIn())
        return qk::Future<bool>::ready(true);
    return qk::toFuture([]() -> QCoro::Task<bool> {
        const std::optional<QVariant> result = co_await AppNav::pushModal(QStringLiteral("/login"));
        if (result && result->typeId() == QMetaType::Bool && result->toBool())
            co_return true;
        // The page may close without returning true although a session now exists, so the
        // controller is asked once more before the answer is false.
        co_return signedIn();
    }());
}

class SessionSignInGate final : public SignInGate
{
public:
    qk::Future<bool> requireLogin() override { return signInFirst(); }
    bool isSignedIn() const override { return signedIn(); }
};

} // namespace

void installSignInGate()
{
    qk::Registry::instance().put<SignInGate>(std::make_unique<SessionSignInGate>());
}
