// The update policy and the bootstrap answer that carries it with the runtime configuration.
#pragma once

#include "models/runtime_config.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

struct AppVersionPolicy
{
    QString status = QStringLiteral("none");
    qint64 buildNumber = 0;
    QString latestVersion;
    qint64 latestBuild = 0;
    qint64 minSupportedBuild = 0;
    bool blocked = false;
    QString title;
    QString message;
    QString primaryUrl;
    QStringList fallbackUrls;

    bool isForce() const { return status == QLatin1String("force"); }
    bool isOptional() const { return status == QLatin1String("optional"); }
    // Whether a build must update under this policy; only optional and force policies ask.
    bool requiresUpdateForBuild(qint64 build) const;
    // Whether the policy shuts the build out entirely (blocked, or below the minimum).
    bool blocksBuild(qint64 build) const;

    nlohmann::ordered_json toJson() const;
    static AppVersionPolicy fromJson(const nlohmann::json &object);
    bool operator==(const AppVersionPolicy &) const = default;
};

struct AppBootstrapPayload
{
    AppVersionPolicy versionPolicy;
    AppRuntimeConfig runtimeConfig;

    // Members that are missing or no objects read as empty objects.
    static AppBootstrapPayload fromJson(const nlohmann::ordered_json &data);
};
