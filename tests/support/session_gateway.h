// A sign-in gateway for view tests: its session is set by the test (the stand-in's token table
// holds the real session); every call that would reach the authentication service is refused.
#pragma once

#include "services/auth/auth_gateway.h"

#include <stdexcept>

class SessionGateway final : public AuthGateway
{
public:
    qk::Rx<AuthSessionPtr> session;
    AuthSessionPtr currentSession() const override { return session.value(); }
    qk::Worker authStateChanges(QObject *owner, std::function<void(AuthSessionPtr)> fn) override
    {
        fn(session.value());
        return session.listen(owner, [fn](const AuthSessionPtr &s) { fn(s); });
    }
    template<typename T>
    static qk::Future<T> refused()
    {
        return qk::Future<T>::failed(std::make_exception_ptr(std::runtime_error("not in this test")));
    }
    qk::Future<void> sendOtp(const QString &, const QString &) override { return refused<void>(); }
    qk::Future<AuthSessionPtr> verifyOtp(const QString &, const QString &) override
    {
        return refused<AuthSessionPtr>();
    }
    qk::Future<AuthSessionPtr> signInWithPassword(const QString &, const QString &, const QString &) override
    {
        return refused<AuthSessionPtr>();
    }
    qk::Future<void> signOut() override { return refused<void>(); }
    qk::Future<AuthSessionPtr> updateNickname(const QString &) override { return refused<AuthSessionPtr>(); }
    qk::Future<AuthSessionPtr> updateAvatarUrl(const QString &) override { return refused<AuthSessionPtr>(); }
    qk::Future<void> markAppAccountReactivated(const std::optional<ReactivationProfile> &) override
    {
        return refused<void>();
    }
    qk::Future<void> clearAppAccountStatus() override { return refused<void>(); }
};
