// The bearer token of the process's authentication client: refreshed before a request when less
// than a minute is left (on qk::Clock), or on demand after a refused token.
#pragma once

#include "services/auth/auth_token_provider.h"
#include "services/auth/hosted_auth_client.h"

class HostedAuthTokenProvider final : public AuthTokenProvider
{
public:
    static constexpr qint64 kExpiryMarginSecs = 60;

    qk::Future<std::optional<QString>> accessToken() override;
    qk::Future<std::optional<QString>> refreshedAccessToken() override;

    static bool isExpiring(const AuthClientSession &session);
};
