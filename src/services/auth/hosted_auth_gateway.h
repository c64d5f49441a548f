// The gateway over the process's authentication client: converts its sessions, sends the code and
// password requests with the captcha proof, signs out and keeps this application's marks in the
// user metadata. Without a client every call fails with the not-initialised error and sends nothing.
#pragma once

#include "services/auth/auth_gateway.h"
#include "services/auth/hosted_auth_client.h"

#include <nlohmann/json.hpp>

class HostedAuthGateway final : public AuthGateway
{
public:
    static inline const QString kAppKey = QStringLiteral("quokka");

    AuthSessionPtr currentSession() const override;
    qk::Worker authStateChanges(QObject *owner, std::function<void(AuthSessionPtr)> fn) override;
    qk::Future<void> sendOtp(const QString &captchaToken, const QString &phone) override;
    qk::Future<AuthSessionPtr> verifyOtp(const QString &phone, const QString &code) override;
    qk::Future<AuthSessionPtr> signInWithPassword(const QString &captchaToken, const QString &password,
                                                  const QString &phone) override;
    qk::Future<void> signOut() override;
    qk::Future<AuthSessionPtr> updateNickname(const QString &nickname) override;
    qk::Future<AuthSessionPtr> updateAvatarUrl(const QString &avatarUrl) override;
    qk::Future<void> markAppAccountReactivated(const std::optional<ReactivationProfile> &profile) override;
    qk::Future<void> clearAppAccountStatus() override;

    static AuthSessionPtr convert(const AuthClientSessionPtr &session);
    static std::optional<QString> resolveNickname(const nlohmann::json &metadata);
    static std::optional<QString> resolveAvatarUrl(const nlohmann::json &metadata);
    static std::optional<nlohmann::json> appEntry(const nlohmann::json &metadata);
    // The map under "gotrue_meta_security".
    static nlohmann::json captchaMetadata(const std::optional<QString> &provider,
                                          const std::optional<QString> &token);
    // The provider of the last issued captcha token, else the configured one, on the wire.
    static QString captchaProviderValue();
    // The metadata patch that writes key at the top level and inside this application's entry.
    static nlohmann::json profileUpdateData(const QString &key, const QString &value);
    // "apps" of the current user's metadata (a copy; empty when it is no map).
    static nlohmann::json mergedApps();

private:
    qk::Future<AuthSessionPtr> updateProfile(const char *key, const QString &value);
};
