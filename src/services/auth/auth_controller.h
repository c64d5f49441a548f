// The one observable sign-in state (session, busy flag, translated error text) with the sign-in,
// sign-out and profile calls the views use. Found through AuthController::to.
#pragma once

#include "platform/observable.h"
#include "services/auth/auth_service.h"

#include <QObject>

class AuthController : public QObject
{
    Q_OBJECT
public:
    explicit AuthController(AuthService &service, QObject *parent = nullptr);

    // The registered controller; null before registration.
    static AuthController *to();

    // Takes the gateway's current session and follows its events.
    void onInit();
    void onClose();

    qk::Rx<AuthSessionPtr> session;
    qk::Rx<bool> isLoading{false};
    qk::Rx<std::optional<QString>> errorMessage;

    bool isLoggedIn() const { return session.value() != nullptr; }
    AuthService &service() const { return m_service; }

    QString formatPhoneNumber(const QString &input) const;
    bool isValidPhoneNumber(const QString &input) const;
    QString maskPhoneNumber(const QString &input, const QString &countryCode = AuthService::kChina) const;

    qk::Future<bool> sendOtp(const QString &captchaToken, const QString &phone);
    qk::Future<bool> verifyOtp(const QString &code, const QString &phone);
    qk::Future<bool> signInWithPhonePassword(const QString &captchaToken, const QString &password,
                                             const QString &phone);
    // Failures are raised.
    qk::Future<void> logout();
    qk::Future<bool> updateNickname(const QString &nickname);
    qk::Future<bool> updateAvatarUrl(const QString &avatarUrl);

    // The message key a refused password sign-in shows.
    static QString passwordFailureKey(std::exception_ptr error);

private:
    void setError(const QString &key);

    AuthService &m_service;
    qk::Worker m_subscription;
};
