// Rewrites an audio address through the server's audio proxy while the developer switch for it is on.
#pragma once

#include "platform/future.h"

#include <QHash>
#include <QString>

#include <functional>

class AudioProxyService
{
public:
    using ResolveAudioUrl = std::function<qk::Future<QString>(const QString &url)>;

    AudioProxyService(ResolveAudioUrl resolveAudioUrl, std::function<bool()> enabled)
        : m_resolveAudioUrl(std::move(resolveAudioUrl))
        , m_enabled(std::move(enabled))
    {}

    // The address to fetch: the URL itself while the switch is off or the URL is empty, else the
    // proxied address, remembered for the process. A failure of the endpoint propagates.
    qk::Future<QString> resolve(const QString &url);

    static AudioProxyService *to();

private:
    QCoro::Task<QString> resolveTask(QString url);

    ResolveAudioUrl m_resolveAudioUrl;
    std::function<bool()> m_enabled;
    QHash<QString, QString> m_resolved;
};
