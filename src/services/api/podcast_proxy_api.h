// Asks the server for a proxied address of an episode's audio file.
#pragma once

#include "platform/future.h"

#include <QString>

#include <memory>

class ApiClient;

class PodcastProxyApi
{
public:
    explicit PodcastProxyApi(std::shared_ptr<ApiClient> client);

    // Fails with "proxy_url missing" when the reply holds no usable address.
    qk::Future<QString> resolveAudioUrl(const QString &url);

private:
    std::shared_ptr<ApiClient> m_client;
};
