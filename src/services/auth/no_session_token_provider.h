// The token source while the program has no sign-in: every request goes out as a guest's.
#pragma once

#include "services/auth/auth_token_provider.h"

class NoSessionTokenProvider final : public AuthTokenProvider
{
public:
    qk::Future<std::optional<QString>> accessToken() override
    {
        return qk::Future<std::optional<QString>>::ready(std::nullopt);
    }
    qk::Future<std::optional<QString>> refreshedAccessToken() override
    {
        return qk::Future<std::optional<QString>>::ready(std::nullopt);
    }
};
