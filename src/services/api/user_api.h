// The account endpoints beside the hosted authentication service: deletion status, reactivation,
// avatar upload and soft deletion. Failed exchanges reach the caller as the HTTP client's own
// failure (HttpFailure); a reply the server refused in its envelope fails with ApiException.
#pragma once

#include "models/account_records.h"
#include "platform/future.h"

#include <memory>
#include <optional>

class ApiClient;

class UserApi
{
public:
    explicit UserApi(std::shared_ptr<ApiClient> client);

    qk::Future<AccountStatus> fetchAccountStatus();
    qk::Future<void> reactivateAccount();
    // Fails before sending when contentType is not a media type; yields the new avatar's address.
    qk::Future<QString> uploadAvatar(const QByteArray &bytes, const QString &contentType,
                                     const QString &fileName);
    // Goes out with exactly these credentials: the client adds no bearer token and never replays it.
    qk::Future<ProviderRevocationResult> softDeleteAccount(const std::optional<QString> &accessToken,
                                                           const QString &deletionToken);

    // The preferences key of a pending deletion on this client's server environment.
    QString deletionStorageKey() const;

    static bool isMediaType(const QString &contentType);

private:
    std::shared_ptr<ApiClient> m_client;
};
