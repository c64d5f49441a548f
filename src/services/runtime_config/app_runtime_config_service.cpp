/*
 * Keeps the current configuration in an observable value, with a JSON copy in the key-value store.
 * readCache turns the copy back into a value at start and gives the defaults when there is none or
 * it cannot be read; applyRemoteConfig replaces both. The captcha provider in effect is the
 * override when one is set, otherwise the configuration's choice.
 */
#include "services/runtime_config/app_runtime_config_service.h"

#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/logger/app_logger.h"

AppRuntimeConfigService::AppRuntimeConfigService(qk::KeyValueStore *store)
    : config(AppRuntimeConfig())
    , m_store(store)
{}

AppRuntimeConfigService &AppRuntimeConfigService::to()
{
    return qk::Registry::instance().find<AppRuntimeConfigService>();
}

void AppRuntimeConfigService::logReadNotes(const AppRuntimeConfig &config)
{
    for (const QString &note : config.readNotes)
        AppLogger::instance().w(note);
}

AppRuntimeConfig AppRuntimeConfigService::readCache(qk::KeyValueStore *store)
{
    const QString text = store ? store->getString(kCacheKey).value_or(QString()) : QString();
    if (text.isEmpty())
        return AppRuntimeConfig();
    const QByteArray utf8 = text.toUtf8();
    try {
        const auto json = nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd());
        // Valid JSON of another kind, such as an array, is refused as well. The throw ends in the
        // catch below, which gives the defaults and leaves the stored text in place.
        if (!json.is_object())
            throw std::runtime_error("the cached value is not a JSON object");
        AppRuntimeConfig cached = AppRuntimeConfig::fromJson(json);
        logReadNotes(cached);
        return cached;
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Failed to parse cached app runtime config"),
                                QString::fromUtf8(e.what()));
        return AppRuntimeConfig();
    }
}

void AppRuntimeConfigService::onInit()
{
    config.set(readCache(m_store));
}

void AppRuntimeConfigService::applyRemoteConfig(const AppRuntimeConfig &fresh)
{
    // A fresh configuration ends the override, so an observer of config that asks for the provider
    // gets the new configuration's choice.
    captchaProviderOverride.set(std::nullopt);
    const QString text = QString::fromStdString(fresh.toJson().dump());
    if (m_store)
        m_store->setString(kCacheKey, text);
    config.set(fresh);
    logReadNotes(fresh);
    AppLogger::instance().i(QStringLiteral("[RuntimeConfig] applied ") + text);
    QStringList unknown;
    for (auto it = fresh.extras.begin(); it != fresh.extras.end(); ++it) {
        // The podcast entry is kept in extras too, but it is not reported as unknown.
        if (it.key() != "podcast")
            unknown.append(QString::fromStdString(it.key()));
    }
    if (!unknown.isEmpty())
        AppLogger::instance().w(
            QStringLiteral(
                "[RuntimeConfig] fields not recognized by this client version (kept in extras untouched): ") +
            unknown.join(QStringLiteral(", ")));
}

CaptchaProvider AppRuntimeConfigService::captchaProvider() const
{
    return captchaProviderOverride().value_or(config().effectiveCaptchaProvider());
}

CaptchaProvider AppRuntimeConfigService::toggleCaptchaProviderOverride()
{
    // Starts from the provider in effect, so the first toggle already makes a difference: a
    // configured qkSliderCaptcha without an override becomes cloudflareTurnstile.
    const CaptchaProvider next = captchaProvider() == CaptchaProvider::qkSliderCaptcha
                                     ? CaptchaProvider::cloudflareTurnstile
                                     : CaptchaProvider::qkSliderCaptcha;
    captchaProviderOverride.set(next);
    return next;
}
