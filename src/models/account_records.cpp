/*
 * Turns replies of the account endpoints into plain records through the wire readers, and names
 * the providers that need a manual revoke.
 */
#include "models/account_records.h"

#include "models/json_read.h"
#include "models/wire_numbers.h"

AccountStatus AccountStatus::fromJson(const nlohmann::json &data)
{
    // The values are matched to the fields by position, so they must keep the struct's declaration
    // order; swapping the two flags would still compile.
    return {wire::exactlyTrue(data, "deletion_in_progress"), wire::exactlyTrue(data, "is_deleted"),
            wire::integerOf(data, "reactivated_at_ms").value_or(0)};
}

ProviderRevocationResult ProviderRevocationResult::fromJson(const nlohmann::json &data)
{
    return {wire::exactlyTrue(data, "apple_manual_revoke_required"),
            wire::exactlyTrue(data, "google_manual_revoke_required")};
}

QStringList ProviderRevocationResult::providers() const
{
    QStringList out;
    if (appleManualRevokeRequired)
        out << QStringLiteral("Apple");
    if (googleManualRevokeRequired)
        out << QStringLiteral("Google");
    return out;
}
