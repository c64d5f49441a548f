// The only way to the hosted authentication service.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"
#include "services/auth/auth_session.h"

#include <QObject>

#include <functional>

class AuthGateway
{
public:
    virtual ~AuthGateway() = default;

    virtual AuthSessionPtr currentSession() const = 0;
    // Calls fn with the latest auth event's session at once (when there was one), then once per
    // later event; an event without a session gives null. Never calls without a service.
    virtual qk::Worker authStateChanges(QObject *owner, std::function<void(AuthSessionPtr)> fn) = 0;
    virtual qk::Future<void> sendOtp(const QString &captchaToken, const QString &phone) = 0;
    virtual qk::Future<AuthSessionPtr> verifyOtp(const QString &phone, const QString &code) = 0;
    virtual qk::Future<AuthSessionPtr> signInWithPassword(const QString &captchaToken,
                                                          const QString &password, const QString &phone) = 0;
    virtual qk::Future<void> signOut() = 0;
    virtual qk::Future<AuthSessionPtr> updateNickname(const QString &nickname) = 0;
    virtual qk::Future<AuthSessionPtr> updateAvatarUrl(const QString &avatarUrl) = 0;
    virtual qk::Future<void> markAppAccountReactivated(const std::optional<ReactivationProfile> &profile) = 0;
    virtual qk::Future<void> clearAppAccountStatus() = 0;
};
