// The runtime configuration the server sends with every bootstrap answer: its time to live, the
// captcha provider, the contact methods and sections for single features, kept unchanged in extras
// so a cache written by a newer client round-trips.
#pragma once

#include "models/captcha_provider.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

enum class AppRuntimeContactType
{
    text,
    url,
    email
};

namespace AppRuntimeContactTypes {
// Trimmed and lower-cased text form compared with the wire values; none for null or no match.
std::optional<AppRuntimeContactType> fromValue(const nlohmann::ordered_json *value);
QString wireValue(AppRuntimeContactType type);
} // namespace AppRuntimeContactTypes

struct AppRuntimeContactMethod
{
    AppRuntimeContactType type = AppRuntimeContactType::text;
    QString text;
    QString url;
    QString email;

    QString copyText() const;
    QString urlTarget() const;
    QString emailTarget() const;
    bool hasActionTarget() const;

    nlohmann::ordered_json toJson() const;
    // The fallback whenever the value gives no usable method; name is used in the notes, which
    // receive a line for each value set aside.
    static AppRuntimeContactMethod fromJson(const nlohmann::ordered_json &value,
                                            const AppRuntimeContactMethod &fallback, const QString &name,
                                            QStringList *notes = nullptr);
    bool operator==(const AppRuntimeContactMethod &) const = default;
};

struct AppRuntimeContactConfig
{
    AppRuntimeContactMethod wechat;
    AppRuntimeContactMethod rednote;
    AppRuntimeContactMethod email;

    static AppRuntimeContactConfig defaults();
    nlohmann::ordered_json toJson() const;
    static AppRuntimeContactConfig fromJson(const nlohmann::ordered_json &value,
                                            QStringList *notes = nullptr);
    bool operator==(const AppRuntimeContactConfig &) const = default;
};

struct AppRuntimeConfig
{
    static constexpr qint64 kDefaultTtlSeconds = 86400;
    static constexpr qint64 kMinTtlSeconds = 3600;
    static constexpr qint64 kMaxTtlSeconds = 604800;

    QString configVersion;
    qint64 ttlSeconds = kDefaultTtlSeconds;
    std::optional<QString> captchaProvider;
    AppRuntimeContactConfig contact = AppRuntimeContactConfig::defaults();
    // Every other top-level member, in the order received.
    nlohmann::ordered_json extras = nlohmann::ordered_json::object();
    // What the reader set aside and why, one line each, for the service that reads the record to
    // log; no part of the configuration itself.
    QStringList readNotes;

    // The provider in force by this configuration; the slider captcha when none is given.
    CaptchaProvider effectiveCaptchaProvider() const;

    nlohmann::ordered_json toJson() const;
    // Lenient member by member; a value that is no object gives the default configuration.
    static AppRuntimeConfig fromJson(const nlohmann::ordered_json &object);
    static AppRuntimeConfig fromJson(const nlohmann::json &object);
    bool operator==(const AppRuntimeConfig &other) const;
};
