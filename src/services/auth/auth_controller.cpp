/*
 * Runs the sign-in, sign-out and profile calls as coroutines and publishes their outcome in
 * session, isLoading and errorMessage. The OTP and password calls share one course: clear the old
 * error, set the busy flag, check the input, await the service, and turn an exception into a
 * translated message and a false result. logout() rethrows its failure, and the profile updates
 * touch neither the busy flag nor the message. Between onInit() and onClose() the session also
 * follows the gateway's events.
 */
#include "services/auth/auth_controller.h"

#include "app/localization/translator.h"
#include "platform/registry.h"
#include "services/auth/auth_exception.h"
#include "services/logger/app_logger.h"

namespace {

// Detail for the log; views get a translated message instead. AuthException is caught first
// because the std::exception branch would lose its status and code. Absent parts show as "-", as
// in "AuthException(Bad code, status=400, code=-)".
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthException &e) {
        return QStringLiteral("AuthException(%1, status=%2, code=%3)")
            .arg(e.message(), e.statusCode().value_or(QStringLiteral("-")),
                 e.errorCode().value_or(QStringLiteral("-")));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString yesNo(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

AuthController::AuthController(AuthService &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{}

AuthController *AuthController::to()
{
    return qk::Registry::instance().tryFind<AuthController>();
}

void AuthController::onInit()
{
    // Published before subscribing, so views have the current session without waiting for an
    // event.
    session.set(m_service.gateway().currentSession());
    m_subscription = m_service.gateway().authStateChanges(this, [this](AuthSessionPtr s) {
        if (s && !s->userId.isEmpty())
            AppLogger::instance().i(QStringLiteral("Auth session changed user=") + s->userId);
        // Moved only after the log line has read it. A null session is published as well, which is
        // how a sign-out from the gateway reaches the views.
        session.set(std::move(s));
    });
}

void AuthController::onClose()
{
    m_subscription.cancel();
}

QString AuthController::formatPhoneNumber(const QString &input) const
{
    // Formatting and validation are fixed to kChina; only masking lets the caller choose the
    // country code.
    return AuthService::formatPhoneNumber(input, AuthService::kChina);
}

bool AuthController::isValidPhoneNumber(const QString &input) const
{
    return AuthService::isValidPhoneNumber(input, AuthService::kChina);
}

QString AuthController::maskPhoneNumber(const QString &input, const QString &countryCode) const
{
    return AuthService::maskPhoneNumber(input, countryCode);
}

void AuthController::setError(const QString &key)
{
    // Stores the translated text and not the key, so a message already set does not follow a later
    // change of language.
    errorMessage.set(trKey(key));
}

qk::Future<bool> AuthController::sendOtp(const QString &captchaToken, const QString &phone)
{
    // The lambda captures nothing and takes its strings by value: parameters are copied into the
    // coroutine frame, while captures would die with the closure at the end of this statement.
    // Since self is a plain pointer, the controller must outlive the call. The other coroutines
    // here are built the same way.
    return qk::toFuture([](AuthController *self, QString token, QString phone) -> QCoro::Task<bool> {
        auto &log = AppLogger::instance();
        // Log lines use this form in place of the number passed in.
        const QString masked = AuthService::logPhone(phone);
        self->errorMessage.set(std::nullopt);
        self->isLoading.set(true);
        log.i(QStringLiteral("Auth send OTP requested phone=") + masked);
        bool result = false;
        // Checked before the service is called, so a bad number causes no request.
        if (!self->isValidPhoneNumber(phone)) {
            log.w(QStringLiteral("Auth send OTP rejected invalid phone=") + masked);
            self->setError(QStringLiteral("auth.phone.invalid"));
        } else {
            std::exception_ptr failure;
            try {
                co_await self->m_service.sendOtp(token, phone);
                log.i(QStringLiteral("Auth send OTP succeeded phone=") + masked);
                result = true;
            } catch (...) {
                failure = std::current_exception();
            }
            // The exception is kept and handled outside the catch block, so success, rejection and
            // failure all run on to the single place that clears the busy flag.
            if (failure) {
                log.w(QStringLiteral("Auth send OTP failed phone=") + masked, errorText(failure));
                self->setError(QStringLiteral("auth.error.send"));
            }
        }
        self->isLoading.set(false);
        co_return result;
    }(this, captchaToken, phone));
}

qk::Future<bool> AuthController::verifyOtp(const QString &code, const QString &phone)
{
    return qk::toFuture([](AuthController *self, QString code, QString phone) -> QCoro::Task<bool> {
        auto &log = AppLogger::instance();
        const QString masked = AuthService::logPhone(phone);
        self->errorMessage.set(std::nullopt);
        self->isLoading.set(true);
        log.i(QStringLiteral("Auth verify OTP requested phone=") + masked);
        bool result = false;
        // Spaces around the code do not count towards the six characters; the service gets the
        // code as it was passed.
        if (code.trimmed().size() != 6) {
            log.w(QStringLiteral("Auth verify OTP rejected incomplete code"));
            self->setError(QStringLiteral("auth.otp.incomplete"));
        } else {
            std::exception_ptr failure;
            try {
                AuthSessionPtr s = co_await self->m_service.verifyOtp(phone, code);
                // Read before the move, which leaves s empty. A reply without a session returns
                // false but sets no error message, and it clears the published session.
                result = s != nullptr;
                self->session.set(std::move(s));
                log.i(QStringLiteral("Auth verify OTP completed phone=") + masked +
                      QStringLiteral(" hasSession=") + yesNo(result));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                log.w(QStringLiteral("Auth verify OTP failed phone=") + masked, errorText(failure));
                self->setError(QStringLiteral("auth.error.verify"));
            }
        }
        self->isLoading.set(false);
        co_return result;
    }(this, code, phone));
}

// Maps an exception to a message key. The captcha test comes first and accepts either the error
// code or the word in the text, so a message naming both a captcha and bad credentials is shown as
// a captcha problem. Unknown messages and other exception types fall through to the general login
// failure.
QString AuthController::passwordFailureKey(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthException &e) {
        // Lower-cased so that "Invalid login credentials" matches the search text below.
        const QString message = e.message().toLower();
        if (e.errorCode() == QStringLiteral("captcha_failed") || message.contains(u"captcha"))
            return QStringLiteral("auth.error.captcha");
        if (message.contains(u"invalid login credentials"))
            return QStringLiteral("auth.password.invalidCredentials");
        if (message.contains(u"phone not confirmed"))
            return QStringLiteral("auth.password.phoneNotConfirmed");
    } catch (...) {
    }
    return QStringLiteral("auth.password.loginFailed");
}

qk::Future<bool> AuthController::signInWithPhonePassword(const QString &captchaToken, const QString &password,
                                                         const QString &phone)
{
    return qk::toFuture(
        [](AuthController *self, QString token, QString password, QString phone) -> QCoro::Task<bool> {
            auto &log = AppLogger::instance();
            const QString masked = AuthService::logPhone(phone);
            self->errorMessage.set(std::nullopt);
            self->isLoading.set(true);
            log.i(QStringLiteral("Auth password login requested phone=") + masked);
            bool result = false;
            if (!self->isValidPhoneNumber(phone)) {
                log.w(QStringLiteral("Auth password login rejected invalid phone=") + masked);
                // The number is checked before the password, so when both are wrong only the
                // number is reported.
                self->setError(QStringLiteral("auth.phone.invalid"));
            } else if (password.trimmed().isEmpty()) {
                // Trimming serves only this test: a password of nothing but spaces is rejected,
                // while any other is passed on with its spaces intact.
                log.w(QStringLiteral("Auth password login rejected empty password"));
                self->setError(QStringLiteral("auth.password.empty"));
            } else {
                std::exception_ptr failure;
                try {
                    AuthSessionPtr s = co_await self->m_service.signInWithPassword(token, password, phone);
                    result = s != nullptr;
                    self->session.set(std::move(s));
                    log.i(QStringLiteral("Auth password login completed phone=") + masked +
                          QStringLiteral(" hasSession=") + yesNo(result));
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) {
                    log.w(QStringLiteral("Auth password login failed phone=") + masked, errorText(failure));
                    // Unlike the OTP calls, which show one fixed message each, this one picks the
                    // key from the kind of failure.
                    self->setError(passwordFailureKey(failure));
                }
            }
            self->isLoading.set(false);
            co_return result;
        }(this, captchaToken, password, phone));
}

qk::Future<void> AuthController::logout()
{
    return qk::toFuture([](AuthController *self) -> QCoro::Task<void> {
        auto &log = AppLogger::instance();
        self->errorMessage.set(std::nullopt);
        self->isLoading.set(true);
        log.i(QStringLiteral("Auth logout requested"));
        std::exception_ptr failure;
        try {
            co_await self->m_service.gateway().signOut();
            // Reached only when signOut() did not throw, so a failed sign-out does not clear the
            // session here.
            self->session.set(nullptr);
            log.i(QStringLiteral("Auth logout succeeded"));
        } catch (...) {
            failure = std::current_exception();
        }
        // Must come before the rethrow, which leaves the coroutine and would otherwise keep the
        // views busy.
        self->isLoading.set(false);
        if (failure) {
            log.w(QStringLiteral("Auth logout failed"), errorText(failure));
            std::rethrow_exception(failure);
        }
    }(this));
}

qk::Future<bool> AuthController::updateNickname(const QString &nickname)
{
    const QString value = nickname.trimmed();
    // A blank name is answered at once, without a request or a log line.
    if (value.isEmpty())
        return qk::Future<bool>::ready(false);
    return qk::toFuture([](AuthController *self, QString value) -> QCoro::Task<bool> {
        AppLogger::instance().i(QStringLiteral("Auth nickname update requested"));
        std::exception_ptr failure;
        try {
            AuthSessionPtr s = co_await self->m_service.updateNickname(value);
            // No session in the reply means false with the published one left as it was, whereas
            // the sign-in calls would replace it with null.
            if (!s)
                co_return false;
            // Published here so that views see the new name without waiting for a gateway event.
            self->session.set(std::move(s));
            AppLogger::instance().i(QStringLiteral("Auth nickname update succeeded"));
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
        AppLogger::instance().w(QStringLiteral("Auth nickname update failed"), errorText(failure));
        co_return false;
    }(this, value));
}

// Works like updateNickname(). False covers a blank URL, a reply without a session and an
// exception alike, so callers cannot tell them apart; only the exception leaves a warning in the
// log.
qk::Future<bool> AuthController::updateAvatarUrl(const QString &avatarUrl)
{
    const QString value = avatarUrl.trimmed();
    if (value.isEmpty())
        return qk::Future<bool>::ready(false);
    return qk::toFuture([](AuthController *self, QString value) -> QCoro::Task<bool> {
        AppLogger::instance().i(QStringLiteral("Auth avatar update requested"));
        std::exception_ptr failure;
        try {
            AuthSessionPtr s = co_await self->m_service.updateAvatarUrl(value);
            if (!s)
                co_return false;
            self->session.set(std::move(s));
            AppLogger::instance().i(QStringLiteral("Auth avatar update succeeded"));
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
        // No message is set for the views, so a caller that wants to report the failure must act
        // on the false result.
        AppLogger::instance().w(QStringLiteral("Auth avatar update failed"), errorText(failure));
        co_return false;
    }(this, value));
}
