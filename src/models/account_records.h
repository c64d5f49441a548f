// Replies of the account endpoints.
#pragma once

#include <nlohmann/json.hpp>

#include <QStringList>
#include <QtGlobal>

struct AccountStatus
{
    bool deletionInProgress = false;
    bool isDeleted = false;
    // Milliseconds since the epoch; 0 when unknown.
    qint64 reactivatedAtMs = 0;

    static AccountStatus fromJson(const nlohmann::json &data);
    bool operator==(const AccountStatus &) const = default;
};

struct ProviderRevocationResult
{
    bool appleManualRevokeRequired = false;
    bool googleManualRevokeRequired = false;

    static ProviderRevocationResult fromJson(const nlohmann::json &data);
    // The labels of the providers whose flag is set: "Apple" first, then "Google".
    QStringList providers() const;
    bool operator==(const ProviderRevocationResult &) const = default;
};
