// The signed-in user as the application sees it, and the records sign-in hands around.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

// Built only by the gateway. It has no value equality: every auth event yields a new record, so
// observers of the session (compared by identity) hear every sign-in, refresh and update.
struct AuthSession
{
    QString accessToken;
    QString userId;
    std::optional<QString> phone;
    std::optional<QString> nickname;
    std::optional<QString> avatarUrl;
};
using AuthSessionPtr = std::shared_ptr<const AuthSession>;

// The profile a browser sign-in took from the provider identity, for a reactivation.
struct ReactivationProfile
{
    QString userId;
    std::optional<QString> nickname;
    std::optional<QString> avatarUrl;
};

// One linked sign-in identity of the user.
struct UserIdentity
{
    QString id;
    QString userId;
    std::optional<nlohmann::json> identityData;
    QString identityId;
    QString provider;
    std::optional<QString> createdAt;
    std::optional<QString> lastSignInAt;
    std::optional<QString> updatedAt;
    std::optional<QString> appleAuthorizationCode;
    std::optional<QString> appleClientId;

    // Throws std::invalid_argument when a required key is missing or not text.
    static UserIdentity fromMap(const nlohmann::json &map);
    nlohmann::json toJson() const;
};
