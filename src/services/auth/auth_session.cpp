/*
 * Converts a linked sign-in identity between JSON and its record, using the same keys both ways.
 * Required keys throw when absent or not text, while optional ones become empty optionals and are
 * written back as null, which reads as absent again.
 */
#include "services/auth/auth_session.h"

#include <stdexcept>

namespace {
using json = nlohmann::json;

QString required(const json &map, const char *key)
{
    // The contains test must come before the index: operator[] on a const json is undefined for an
    // absent key.
    if (!map.is_object() || !map.contains(key) || !map[key].is_string())
        throw std::invalid_argument(std::string("identity field missing or not text: ") + key);
    return QString::fromStdString(map[key].get<std::string>());
}

std::optional<QString> optionalText(const json &map, const char *key)
{
    if (!map.is_object() || !map.contains(key) || !map[key].is_string())
        return std::nullopt;
    return QString::fromStdString(map[key].get<std::string>());
}

json orNull(const std::optional<QString> &value)
{
    return value ? json(value->toStdString()) : json(nullptr);
}
} // namespace

UserIdentity UserIdentity::fromMap(const json &map)
{
    UserIdentity i;
    i.id = required(map, "id");
    i.userId = required(map, "user_id");
    // The required calls above have already thrown for a non-object map. Identity data of another
    // type leaves the field empty.
    if (map.contains("identity_data") && map["identity_data"].is_object())
        i.identityData = map["identity_data"];
    // Unlike the optional fields, a missing identity_id becomes an empty string, so toJson writes
    // "" for it rather than null.
    i.identityId = optionalText(map, "identity_id").value_or(QString());
    i.provider = required(map, "provider");
    i.createdAt = optionalText(map, "created_at");
    i.lastSignInAt = optionalText(map, "last_sign_in_at");
    i.updatedAt = optionalText(map, "updated_at");
    i.appleAuthorizationCode = optionalText(map, "apple_authorization_code");
    i.appleClientId = optionalText(map, "apple_client_id");
    return i;
}

json UserIdentity::toJson() const
{
    return json{{"id", id.toStdString()},
                {"user_id", userId.toStdString()},
                {"identity_data", identityData ? *identityData : json(nullptr)},
                {"identity_id", identityId.toStdString()},
                {"provider", provider.toStdString()},
                {"created_at", orNull(createdAt)},
                {"last_sign_in_at", orNull(lastSignInAt)},
                {"updated_at", orNull(updatedAt)},
                {"apple_authorization_code", orNull(appleAuthorizationCode)},
                {"apple_client_id", orNull(appleClientId)}};
}
