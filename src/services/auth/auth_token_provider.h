// The bearer-token source the server client asks before each request and after a refused token.
#pragma once

#include "platform/future.h"

#include <QString>

#include <optional>

class AuthTokenProvider
{
public:
    virtual ~AuthTokenProvider() = default;
    // The current session's access token, renewed first when it expires within a minute; none for
    // a guest or before the authentication client is ready. Never fails.
    virtual qk::Future<std::optional<QString>> accessToken() = 0;
    // Forces a refresh and gives the new token; none when there is no session or the refresh
    // fails. Never fails.
    virtual qk::Future<std::optional<QString>> refreshedAccessToken() = 0;
};
