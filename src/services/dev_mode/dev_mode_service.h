// The hidden developer switches. All are observable; the debug token is a credential and lives in
// the secret store, never in the key-value store.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>
#include <QString>

class SecretStore;
namespace qk {
class KeyValueStore;
}

class DevModeService : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kEnabledKey = "dev_mode.enabled.v1";
    static constexpr const char *kChartStorefrontKey = "dev_mode.chart_storefront.v1";
    static constexpr const char *kDebugTokenKey = "dev_mode.debug_token.v1";
    static constexpr const char *kLangTagKey = "dev_mode.lang_tag.v1";
    static constexpr const char *kDaiTagKey = "dev_mode.dai_tag.v1";
    static constexpr const char *kAudioProxyKey = "dev_mode.audio_proxy.v1";
    static constexpr const char *kQueueSyncKey = "dev_mode.queue_sync.v1";
    static constexpr const char *kTranslateEpisodeKey = "dev_mode.translate_episode.v1";

    explicit DevModeService(qk::KeyValueStore *store = nullptr, SecretStore *secrets = nullptr,
                            QObject *parent = nullptr);

    // Reads every switch; the debug token follows once the secret store has answered (ready()).
    void onInit();
    qk::Future<void> ready() const { return m_ready.future(); }

    static bool readStoredEnabled(const qk::KeyValueStore *store = nullptr);

    qk::Future<bool> toggle();
    qk::Future<void> setDebugToken(const QString &token);
    qk::Future<void> setQueueSyncEnabled(bool value);
    qk::Future<void> setAudioProxyEnabled(bool value);
    qk::Future<void> setTranslateEpisodeEnabled(bool value);
    qk::Future<void> setDaiTagEnabled(bool value);
    qk::Future<void> setLangTagEnabled(bool value);
    qk::Future<QString> cycleChartStorefront();

    // Removes the debug token from the secret store and the key-value store (local data wipe).
    static qk::Future<void> wipeSecrets(qk::KeyValueStore *store = nullptr, SecretStore *secrets = nullptr);

    qk::Rx<bool> enabled{false};
    qk::Rx<QString> chartStorefront{QStringLiteral("us")};
    qk::Rx<QString> debugToken;
    qk::Rx<bool> langTagEnabled{false};
    qk::Rx<bool> daiTagEnabled{false};
    qk::Rx<bool> audioProxyEnabled{false};
    qk::Rx<bool> queueSyncEnabled{false};
    qk::Rx<bool> translateEpisodeEnabled{false};

private:
    qk::Future<void> setSwitch(qk::Rx<bool> &rx, const char *key, bool value, const QString &logName);
    qk::KeyValueStore *store() const;

    qk::KeyValueStore *m_store;
    SecretStore *m_secrets;
    qk::Promise<void> m_ready;
    int m_tokenWrites = 0;
};
