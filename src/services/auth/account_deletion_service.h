// Deleting the signed-in account so that no cut-off can lose it: a one-time receipt (the user and a
// random token) is stored before the request goes, every retry and every later start sends the same
// token, and only a finished sequence removes it. Also the reactivation of a deleted account and
// the account's status. The receipt lives in the preferences store, which the full reset keeps.
#pragma once

#include "models/account_records.h"
#include "platform/future.h"
#include "services/auth/auth_session.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class AuthGateway;
class UserApi;

namespace qk {
class KeyValueStore;
}

class AccountDeletionService
{
public:
    // preferences: the process's preferences store when none is given.
    AccountDeletionService(UserApi &api, AuthGateway &gateway, qk::KeyValueStore *preferences = nullptr);

    static AccountDeletionService *to();

    // Sends the deletion, or resumes the stored one; a call while one is in flight shares its result.
    qk::Future<ProviderRevocationResult> deleteAccount();
    qk::Future<void> acknowledgeDeletion();
    // True when nobody is signed in or the receipt belongs to the signed-in user.
    qk::Future<bool> canResetCurrentAccount();
    qk::Future<bool> hasPendingDeletion();
    // Whether a receipt is stored, read at once (for callers that cannot wait).
    bool hasStoredReceipt() const;
    // A profile of another user than the signed-in one fails before any request.
    qk::Future<void> reactivateAccount(const std::optional<ReactivationProfile> &profile);
    // Never fails.
    qk::Future<void> healResidualDeletedMark();
    qk::Future<AccountStatus> accountStatus();

    // 32 random bytes from the system's secure source, base64url without padding: 43 characters.
    static QString newDeletionToken();
    // A reply of 403 whose JSON body has the code: 1001 the account is deleted, 1003 the deletion
    // request was not accepted.
    static bool isServerRefusal(const std::exception_ptr &error, int code);

private:
    // The stored receipt, none without one; fails when the stored text is not a JSON object.
    std::optional<nlohmann::json> pending() const;
    QString storageKey() const;
    qk::KeyValueStore &store() const;
    QCoro::Task<ProviderRevocationResult> send();
    QCoro::Task<void> reactivate(std::optional<ReactivationProfile> profile);

    UserApi &m_api;
    AuthGateway &m_gateway;
    qk::KeyValueStore *m_preferences;
    std::optional<qk::Future<ProviderRevocationResult>> m_inFlight;
    // Expires with the service: a request that ends after it (aborted at shutdown) leaves it alone.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

// The last reactivation time this device adopted for a user.
class ReactivationWatermarkStore
{
public:
    enum class WatermarkVerdict
    {
        upToDate,
        seed,
        stale
    };

    explicit ReactivationWatermarkStore(qk::KeyValueStore *preferences = nullptr);

    std::optional<qint64> read(const QString &userId) const;
    // False when the store could not be written.
    bool write(const QString &userId, qint64 reactivatedAtMs);

    static WatermarkVerdict verdict(qint64 serverMs, std::optional<qint64> stored);
    static QString keyOf(const QString &userId);

private:
    qk::KeyValueStore *m_preferences;
};
