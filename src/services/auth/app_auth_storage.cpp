/*
 * Keeps the session JSON in the secret store under a key that contains the authentication host, so
 * sessions of different hosts stay apart. initialize() drops a session found on the first start
 * against a host and leaves a flag, which consumeLoginRequired() reports once. It must run before
 * a new session is persisted, or that session would be dropped as well.
 */
#include "services/auth/app_auth_storage.h"

#include "platform/key_value_store.h"
#include "services/dev_mode/secret_store.h"

#include <QUrl>

AppAuthStorage::AppAuthStorage(QString authHost, SecretStore &secrets, qk::KeyValueStore *preferences)
    : m_authHost(std::move(authHost))
    , m_secrets(secrets)
    , m_preferences(preferences)
{}

QString AppAuthStorage::authHostOf(const QString &authBaseUrl)
{
    const QUrl url(authBaseUrl);
    const QString host = url.host().toLower();
    return url.port() > 0 ? host + u':' + QString::number(url.port()) : host;
}

qk::Future<void> AppAuthStorage::initialize()
{
    // Without a preferences store the reset could not be remembered, so the session is left alone.
    if (!m_preferences || m_preferences->getBool(migrationKey()) == true)
        return qk::Future<void>::ready();
    // The first start against this host signs a stored session out once.
    return qk::toFuture([](AppAuthStorage *self) -> QCoro::Task<void> {
        const std::optional<QString> stored = co_await self->m_secrets.read(self->secretKey());
        if (stored) {
            self->m_preferences->setBool(kLoginRequiredKey, true);
            co_await self->m_secrets.remove(self->secretKey());
        }
        // Marked last, so a read or removal that throws leaves the reset to be tried again at the
        // next start.
        self->m_preferences->setBool(self->migrationKey(), true);
    }(this));
}

qk::Future<bool> AppAuthStorage::hasAccessToken()
{
    return qk::toFuture([](AppAuthStorage *self) -> QCoro::Task<bool> {
        co_return (co_await self->m_secrets.read(self->secretKey())).has_value();
    }(this));
}

qk::Future<std::optional<QString>> AppAuthStorage::accessToken()
{
    return m_secrets.read(secretKey());
}

qk::Future<void> AppAuthStorage::persistSession(const QString &sessionJson)
{
    // The session stands in for the preferences store's session entry: it goes when that store is
    // wiped.
    return m_secrets.write(secretKey(), sessionJson, SecretOwner::preferences);
}

qk::Future<void> AppAuthStorage::removePersistedSession()
{
    return m_secrets.remove(secretKey());
}

bool AppAuthStorage::consumeLoginRequired(qk::KeyValueStore *preferences)
{
    qk::KeyValueStore *store = preferences ? preferences : qk::KeyValueStore::preferences();
    if (!store || store->getBool(kLoginRequiredKey) != true)
        return false;
    store->remove(kLoginRequiredKey);
    return true;
}
