#include "app/main.h"

#include "app/config/app_config.h"
#include "app/config/app_info_service.h"
#include "app/localization/app_translations.h"
#include "app/localization/localization_service.h"
#include "app/localization/translator.h"
#include "app/quokka_app.h"
#include "platform/app_links.h"
#include "platform/binding.h"
#include "platform/key_value_store.h"
#include "platform/process_restart.h"
#include "platform/registry.h"
#include "services/auth/app_auth_storage.h"
#include "services/auth/hosted_auth_client.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "services/playback/playback_database.h"
#include "services/podcast/rss_feed_cache_store.h"

#include <QDir>
#include <QStandardPaths>

namespace app {
namespace {

// Opens one store of the application-support folder and keeps it for the life of the process.
qk::KeyValueStore *openStore(const QString &folder, const QString &fileName, const QString &tag)
{
    auto store = std::make_unique<qk::KeyValueStore>(QDir(folder).filePath(fileName));
    if (!store->recoveryNote().isEmpty())
        AppLogger::instance().w(store->recoveryNote());
    QObject::connect(store.get(), &qk::KeyValueStore::writeFailed,
                     [](const QString &message) { AppLogger::instance().w(message); });
    return qk::Registry::instance().put<qk::KeyValueStore>(std::move(store), tag);
}

QCoro::Task<void> run()
{
    // 1. The engine's binding exists before the entry point runs.
    auto *binding = qk::Binding::instance();

    // 2. The logger, registered for good; every later step logs through it.
    qk::Registry::instance().put<AppLogger>(std::make_unique<AppLogger>(true));

    // 3. The key-value store and the preferences store in the application-support folder.
    const QString folder = applicationSupportFolder();
    qk::KeyValueStore::setSettings(openStore(folder, kSettingsFileName, QStringLiteral("settings")));
    qk::KeyValueStore::setPreferences(openStore(folder, kPreferencesFileName, QStringLiteral("preferences")));

    // Links handed to the program by later starts; the link service picks them up from here.
    if (binding)
        qk::Registry::instance().put<qk::AppLinks>(std::make_unique<qk::AppLinks>(binding->messenger()));

    // 4. The playback database; a failure is logged and leaves it closed.
    co_await PlaybackDatabase::open(folder);
    // 5. The feed cache, registered for good (a memory store when its folder cannot be made).
    qk::Registry::instance().put<RssFeedCacheStore>(
        RssFeedCacheStore::openIn({}, qk::KeyValueStore::settings()));
    // 6. The UI language.
    LocalizationService::init(qk::KeyValueStore::settings());
    AppTranslator::instance().start(AppTranslations::instance().keys(), LocalizationService::currentLocale());

    // 7. Application information: version, build, channel and device id.
    co_await AppInfoService::instance().init(qk::KeyValueStore::settings());

    // 8. The server environment. A build whose addresses break the transport rules stops here.
    const AppConfig config = AppConfig::resolved();
    if (auto error = config.validate()) {
        AppLogger::instance().e(QStringLiteral("[AppConfig] ") + *error);
        throw std::runtime_error(error->toStdString());
    }
    // The authentication client, for an environment with an authentication address. Its session
    // lives in the Secret Service, one entry per authentication host and port.
    if (config.authBaseUrl.isEmpty()) {
        AppLogger::instance().i(QStringLiteral("[Auth] configuration is empty; authentication is disabled"));
    } else {
        AuthClientOptions options;
        options.url = config.authBaseUrl;
        options.anonKey = config.authAnonKey;
        // The stored session is read in the background (bounded in time): a slow or locked keyring
        // never holds the window; the session arrives through the client's events.
        (void)HostedAuthClient::initialize(
            options,
            std::make_shared<AppAuthStorage>(AppAuthStorage::authHostOf(config.authBaseUrl),
                                             SecretStore::instance(), qk::KeyValueStore::preferences()));
        AppLogger::instance().i(QStringLiteral("[Auth] initialized env=%1 url=%2")
                                    .arg(AppEnv::selected().name(), config.authBaseUrl));
    }

    // 9. The root view.
    auto *root = new QuokkaApp;
    if (binding)
        binding->setRootView(root);
    co_return;
}

} // namespace

QString applicationSupportFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder;
}

qk::Future<void> main()
{
    return qk::toFuture(run());
}

qk::Future<bool> tryRestartApp()
{
    // Without the registered restart (a wiring fault, logged by the registry) nothing restarts.
    auto *restarter = qk::Registry::instance().require<qk::ProcessRestarter>();
    if (!restarter)
        return qk::Future<bool>::ready(false);
    try {
        const qk::RestartResult result = restarter->restart();
        if (result.accepted)
            return qk::Future<bool>::ready(true);
        AppLogger::instance().w(
            QStringLiteral("Restart rejected: code=%1 message=%2").arg(result.code, result.message));
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Restart failed"), e);
    } catch (...) {
        AppLogger::instance().w(QStringLiteral("Restart failed"), QStringLiteral("unknown error"));
    }
    return qk::Future<bool>::ready(false);
}

} // namespace app
