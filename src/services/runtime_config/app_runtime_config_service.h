// Holds the runtime configuration in force: the cached one from start until the next successful
// bootstrap call replaces it. Also the developer's captcha-provider override for this run.
#pragma once

#include "models/runtime_config.h"
#include "platform/observable.h"

#include <chrono>
#include <optional>

namespace qk {
class KeyValueStore;
}

class AppRuntimeConfigService
{
public:
    static inline const QString kCacheKey = QStringLiteral("app_runtime_config.cached");

    // A null store keeps nothing across runs.
    explicit AppRuntimeConfigService(qk::KeyValueStore *store);

    // The registered service.
    static AppRuntimeConfigService &to();

    // Reads the cached configuration into config.
    void onInit();

    qk::Rx<AppRuntimeConfig> config;
    qk::Rx<std::optional<CaptchaProvider>> captchaProviderOverride;

    void applyRemoteConfig(const AppRuntimeConfig &fresh);
    std::chrono::seconds bootstrapTtl() const { return std::chrono::seconds(config().ttlSeconds); }
    CaptchaProvider captchaProvider() const;
    CaptchaProvider toggleCaptchaProviderOverride();

    static AppRuntimeConfig readCache(qk::KeyValueStore *store);

private:
    // The record reads silently; what it set aside is logged here, where it is read.
    static void logReadNotes(const AppRuntimeConfig &config);

    qk::KeyValueStore *m_store;
};
