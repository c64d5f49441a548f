// A sign-in gateway whose session a test sets by hand; every other operation is refused.
#pragma once

#include "services/auth/auth_gateway.h"

#include <stdexcept>

class SessionGateway final : public AuthGateway
{
public:
    qk::Rx<AuthSessionPtr> session;

    // A session of the user with the token the stand-in knows it by.
    void signIn(const QString &userId, const QString &accessToken)
    {
        auto s = std::make_shared<AuthSession>();
        s->userId = userId;
        s->accessToken = accessToken;
        session.set(s);
    }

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
