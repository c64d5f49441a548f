// The start-up bootstrap call: the update policy and the runtime configuration.
#pragma once

#include "models/update_policy.h"
#include "platform/future.h"

#include <memory>

class ApiClient;

class AppVersionApi
{
public:
    explicit AppVersionApi(std::shared_ptr<ApiClient> client);

    qk::Future<AppBootstrapPayload> bootstrap();

private:
    std::shared_ptr<ApiClient> m_client;
};
