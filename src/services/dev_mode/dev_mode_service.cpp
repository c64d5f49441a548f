/*
 * Keeps the developer switches as observables and mirrors each one in the key-value store.
 * onInit() loads them; after that every setter changes the observable first, then stores and
 * flushes the value, then logs it. The debug token takes a slower path through the secret store,
 * so ready() completes later than onInit() returns, and m_tokenWrites decides whether the loaded
 * token may still be applied.
 */
#include "services/dev_mode/dev_mode_service.h"

#include "platform/key_value_store.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"

#include <QCoroTask>
#include <QPointer>

namespace {

QString onOff(bool v)
{
    return v ? QStringLiteral("on") : QStringLiteral("off");
}

bool readBool(const qk::KeyValueStore *store, const char *key)
{
    // A null store and a key that was never written both read as off.
    if (!store)
        return false;
    return store->getBool(QString::fromLatin1(key)).value_or(false);
}

// The callback lets callers choose setBool or setString while the null check and the flush stay in
// one place.
void writeAndFlush(qk::KeyValueStore *store, const std::function<void(qk::KeyValueStore &)> &write)
{
    // A failing write is ignored: the observable already holds the value for this run.
    if (!store)
        return;
    write(*store);
    store->flush();
}

} // namespace

// Only the secret store is resolved here; m_store may stay null because store() looks up its
// fallback on each call.
DevModeService::DevModeService(qk::KeyValueStore *store, SecretStore *secrets, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_secrets(secrets ? secrets : &SecretStore::instance())
{}

qk::KeyValueStore *DevModeService::store() const
{
    return m_store ? m_store : qk::KeyValueStore::settings();
}

// Static, so the stored flag can be read without a service object; no observable is touched.
bool DevModeService::readStoredEnabled(const qk::KeyValueStore *store)
{
    return readBool(store ? store : qk::KeyValueStore::settings(), kEnabledKey);
}

void DevModeService::onInit()
{
    qk::KeyValueStore *s = store();
    enabled.set(readBool(s, kEnabledKey));
    const QString storefront =
        s ? s->getString(QString::fromLatin1(kChartStorefrontKey)).value_or(QString()) : QString();
    // Only an exact "cn" is kept. A missing value, or "CN", becomes "us", so the observable holds
    // one of the two values that cycleChartStorefront() switches between.
    chartStorefront.set(storefront == QLatin1String("cn") ? QStringLiteral("cn") : QStringLiteral("us"));
    langTagEnabled.set(readBool(s, kLangTagKey));
    daiTagEnabled.set(readBool(s, kDaiTagKey));
    audioProxyEnabled.set(readBool(s, kAudioProxyKey));
    queueSyncEnabled.set(readBool(s, kQueueSyncKey));
    translateEpisodeEnabled.set(readBool(s, kTranslateEpisodeKey));
    debugToken.set(QString());

    // The secret store may answer after this service is gone; the guarded pointer lets finish
    // notice that before it touches a member.
    QPointer<DevModeService> self(this);
    const QString key = QString::fromLatin1(kDebugTokenKey);
    // A token left in clear in the key-value store is moved into the secret store and erased.
    std::optional<QString> plain;
    // The value is copied before the key is erased. A blank value still sets plain, so the key's
    // presence, not its content, selects the branch below.
    if (s && s->contains(key)) {
        plain = s->getString(key).value_or(QString()).trimmed();
        s->remove(key);
        s->flush();
        AppLogger::instance().i(QStringLiteral("[DevMode] moved the debug token into the secret store"));
    }
    // Both branches end here. If setDebugToken("abc") runs during the read, m_tokenWrites is 1,
    // the loaded token is dropped and "abc" stays, yet ready() still completes.
    auto finish = [self](const QString &token) {
        if (!self)
            return;
        // A token set while the read was under way wins over the stored one.
        if (self->m_tokenWrites == 0)
            self->debugToken.set(token);
        self->m_ready.setValue();
    };
    // A token found in clear takes the place of the one in the secret store, so no read follows; a
    // blank one removes the stored entry.
    if (plain) {
        const QString token = *plain;
        qk::Future<void> f = token.isEmpty() ? m_secrets->remove(key) : m_secrets->write(key, token);
        f.onFinished([finish, token] { finish(token); });
        return;
    }
    qk::Future<std::optional<QString>> f = m_secrets->read(key);
    // The future is captured so the callback can inspect it. An error or a missing entry gives an
    // empty token, so ready() completes in those cases too.
    f.onFinished(
        [finish, f] { finish(f.hasError() ? QString() : f.result().value_or(QString()).trimmed()); });
}

qk::Future<bool> DevModeService::toggle()
{
    // The new state comes from the observable, not from the stored value, and is also what the
    // returned, already completed future holds.
    const bool next = !enabled.value();
    enabled.set(next);
    writeAndFlush(store(), [&](qk::KeyValueStore &s) { s.setBool(QString::fromLatin1(kEnabledKey), next); });
    AppLogger::instance().i(QStringLiteral("[DevMode] toggled to ") + onOff(next));
    return qk::Future<bool>::ready(next);
}

qk::Future<void> DevModeService::setDebugToken(const QString &token)
{
    const QString trimmed = token.trimmed();
    // Counted before the secret store is called, so a load still pending from onInit() cannot
    // overwrite this token.
    ++m_tokenWrites;
    debugToken.set(trimmed);
    const QString key = QString::fromLatin1(kDebugTokenKey);
    qk::Future<void> written = trimmed.isEmpty() ? m_secrets->remove(key) : m_secrets->write(key, trimmed);
    // A promise of its own makes the returned future complete only after the secret store has
    // answered and the log line is written.
    qk::Promise<void> done;
    written.onFinished([done, trimmed] {
        AppLogger::instance().i(QStringLiteral("[DevMode] debug token ") +
                                (trimmed.isEmpty() ? QStringLiteral("cleared") : QStringLiteral("updated")));
        done.setValue();
    });
    return done.future();
}

// Shared path of the boolean setters. The key must be the one onInit() reads into the same
// observable, or the switch is lost at the next start.
qk::Future<void> DevModeService::setSwitch(qk::Rx<bool> &rx, const char *key, bool value,
                                           const QString &logName)
{
    rx.set(value);
    writeAndFlush(store(), [&](qk::KeyValueStore &s) { s.setBool(QString::fromLatin1(key), value); });
    AppLogger::instance().i(QStringLiteral("[DevMode] ") + logName + QLatin1Char(' ') + onOff(value));
    return qk::Future<void>::ready();
}

qk::Future<void> DevModeService::setQueueSyncEnabled(bool v)
{
    return setSwitch(queueSyncEnabled, kQueueSyncKey, v, QStringLiteral("queue sync"));
}

qk::Future<void> DevModeService::setAudioProxyEnabled(bool v)
{
    return setSwitch(audioProxyEnabled, kAudioProxyKey, v, QStringLiteral("audio proxy"));
}

qk::Future<void> DevModeService::setTranslateEpisodeEnabled(bool v)
{
    return setSwitch(translateEpisodeEnabled, kTranslateEpisodeKey, v, QStringLiteral("translate episode"));
}

qk::Future<void> DevModeService::setDaiTagEnabled(bool v)
{
    return setSwitch(daiTagEnabled, kDaiTagKey, v, QStringLiteral("dai tag"));
}

qk::Future<void> DevModeService::setLangTagEnabled(bool v)
{
    return setSwitch(langTagEnabled, kLangTagKey, v, QStringLiteral("lang tag"));
}

qk::Future<QString> DevModeService::cycleChartStorefront()
{
    const QString next =
        chartStorefront.value() == QLatin1String("us") ? QStringLiteral("cn") : QStringLiteral("us");
    chartStorefront.set(next);
    writeAndFlush(store(),
                  [&](qk::KeyValueStore &s) { s.setString(QString::fromLatin1(kChartStorefrontKey), next); });
    AppLogger::instance().i(QStringLiteral("[DevMode] chart storefront switched to ") + next);
    return qk::Future<QString>::ready(next);
}

// The key-value entry has to go as well, because onInit() would move a token left there back into
// the secret store. A running service keeps its debugToken value.
qk::Future<void> DevModeService::wipeSecrets(qk::KeyValueStore *store, SecretStore *secrets)
{
    const QString key = QString::fromLatin1(kDebugTokenKey);
    if (qk::KeyValueStore *s = store ? store : qk::KeyValueStore::settings()) {
        s->remove(key);
        s->flush();
    }
    return (secrets ? secrets : &SecretStore::instance())->remove(key);
}
