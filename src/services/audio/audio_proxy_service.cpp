/*
 * Answers from a map of earlier results, else awaits the injected resolver.
 */
#include "services/audio/audio_proxy_service.h"

#include "platform/registry.h"

AudioProxyService *AudioProxyService::to()
{
    return qk::Registry::instance().tryFind<AudioProxyService>();
}

qk::Future<QString> AudioProxyService::resolve(const QString &url)
{
    if (url.isEmpty() || !m_enabled || !m_enabled())
        return qk::Future<QString>::ready(url);
    if (const auto it = m_resolved.constFind(url); it != m_resolved.constEnd())
        return qk::Future<QString>::ready(*it);
    return qk::toFuture(resolveTask(url));
}

// By value, so the coroutine keeps its own copy while suspended.
QCoro::Task<QString> AudioProxyService::resolveTask(QString url)
{
    const QString proxied = co_await m_resolveAudioUrl(url);
    // A failed await throws past this, so the next call asks again.
    m_resolved.insert(url, proxied);
    co_return proxied;
}
