// Phone-number rules and thin sign-in calls over the gateway. Sign-in always uses "+86"; "+81"
// serves the display of a stored Japanese number.
#pragma once

#include "services/auth/auth_gateway.h"

class AuthService
{
public:
    static inline const QString kChina = QStringLiteral("+86");

    explicit AuthService(AuthGateway &gateway)
        : m_gateway(gateway)
    {}
    AuthGateway &gateway() const { return m_gateway; }

    // "+" and digits, or "" when the input holds no digit.
    static QString formatPhoneNumber(const QString &input, const QString &countryCode);
    static bool isValidPhoneNumber(const QString &input, const QString &countryCode);
    // For display: a valid number as its first three and last four national digits around
    // " **** "; anything else unchanged.
    static QString maskPhoneNumber(const QString &input, const QString &countryCode);
    // For logs: the mask of a valid number, else only how many digits it had, never the digits.
    static QString logPhone(const QString &input, const QString &countryCode = kChina);

    qk::Future<void> sendOtp(const QString &captchaToken, const QString &phone);
    qk::Future<AuthSessionPtr> verifyOtp(const QString &phone, const QString &code);
    qk::Future<AuthSessionPtr> signInWithPassword(const QString &captchaToken, const QString &password,
                                                  const QString &phone);
    qk::Future<AuthSessionPtr> updateNickname(const QString &nickname);
    qk::Future<AuthSessionPtr> updateAvatarUrl(const QString &avatarUrl);

private:
    AuthGateway &m_gateway;
};
