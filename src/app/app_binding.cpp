#include "app/app_binding.h"

#include "app/config/app_config.h"
#include "app/config/app_info_service.h"
#include "app/localization/localization_service.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/auth/session_expired_guard.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/app_version_api.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_correction_api.h"
#include "services/api/podcast_debug_api.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_explain_api.h"
#include "services/api/podcast_fave_api.h"
#include "services/api/podcast_note_api.h"
#include "services/api/podcast_transcription_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/api/user_api.h"
#include "services/audio/audio_player_service.h"
#include "services/audio/playback_preferences.h"
#include "services/auth/auth_controller.h"
#include "services/auth/hosted_auth_gateway.h"
#include "services/auth/hosted_auth_token_provider.h"
#include "services/captcha/captcha_failover.h"
#include "services/captcha/captcha_service.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/logger/app_logger.h"
#include "services/network/net_state_service.h"
#include "services/playback/playback_database.h"
#include "services/playback/sqlite_playback_store.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "services/takedown/takedown_service.h"

namespace {
bool g_ran = false;

// The signed-in user's id, none for a guest.
std::optional<QString> currentUserId()
{
    auto *auth = AuthController::to();
    const AuthSessionPtr session = auth ? auth->session.value() : nullptr;
    return session ? std::optional<QString>(session->userId) : std::nullopt;
}

// The registrations, in their fixed order. Each row registers one service; rows whose services do
// not exist in this build are absent and take their place in this order when they arrive.
void registerServices(qk::Registry &registry)
{
    // Row 1: the logger, unless start-up registered it already.
    registry.putIfAbsent<AppLogger>([] { return std::make_unique<AppLogger>(true); });
    // Row 2: the configuration of the selected server environment.
    const AppConfig *config = registry.put<AppConfig>(std::make_unique<AppConfig>(AppConfig::resolved()));

    // Rows 3 to 6: the bearer tokens, the gateway, the sign-in rules and the sign-in state.
    auto *tokenProvider = registry.put<AuthTokenProvider>(std::make_unique<HostedAuthTokenProvider>());
    auto *gateway = registry.put<AuthGateway>(std::make_unique<HostedAuthGateway>());
    auto *authService = registry.put<AuthService>(std::make_unique<AuthService>(*gateway));
    registry.put<AuthController>(std::make_unique<AuthController>(*authService));

    // Row 7: the server client, with the session-expired guard.
    ApiClientConfig clientConfig;
    clientConfig.apiBaseUrl = config->apiBaseUrl;
    clientConfig.identityHeaders = [](const QString &acceptLanguage) {
        HttpHeaders headers;
        for (const auto &[name, value] : AppInfoService::instance().buildRequestHeaders(acceptLanguage))
            headers.append({name.toUtf8(), value.toUtf8()});
        return headers;
    };
    clientConfig.localeHeaderValue = [] { return AppTranslator::instance().languageTag(); };
    clientConfig.serviceUnavailableMessage = [] { return trKey(QStringLiteral("error.serviceUnavailable")); };
    // The registered provider outlives the client (the registry destroys newest first).
    clientConfig.tokenProvider =
        std::shared_ptr<AuthTokenProvider>(tokenProvider, [](AuthTokenProvider *) {});
    auto *client = registry.put<ApiClient>(std::make_unique<ApiClient>(clientConfig, [] {
        auto *net = qk::Registry::instance().tryFind<NetStateService>();
        return net ? net->headerValue() : QStringLiteral("restricted");
    }));
    client->onSessionExpired = [] { SessionExpiredGuard::handleSessionExpiredResponse(); };
    // The APIs share the registered client, which outlives them (the registry destroys newest first).
    const std::shared_ptr<ApiClient> sharedClient(client, [](ApiClient *) {});

    // Row 8: the runtime configuration, cached in the key-value store.
    registry.put<AppRuntimeConfigService>(
        std::make_unique<AppRuntimeConfigService>(qk::KeyValueStore::settings()));
    // Row 9: the update policy endpoint.
    registry.put<AppVersionApi>(std::make_unique<AppVersionApi>(sharedClient));

    // Rows 15 to 17: catalogue, corrections and the internal moderation endpoints (authorised by the
    // developer debug token).
    auto *podcastApi = registry.put<PodcastApi>(std::make_unique<PodcastApi>(sharedClient));
    registry.put<PodcastCorrectionApi>(std::make_unique<PodcastCorrectionApi>(sharedClient));
    registry.put<PodcastDebugApi>(std::make_unique<PodcastDebugApi>(sharedClient, [] {
        auto *dev = qk::Registry::instance().tryFind<DevModeService>();
        return dev ? dev->debugToken.value() : QString();
    }));

    // Row 18: the network probe, started without awaiting. A test environment probes its own server
    // when the server names no targets, so trial runs stay on their own machine.
    const QStringList probeFallback = AppConfig::appTrack() == QLatin1String("test")
                                          ? QStringList{config->apiBaseUrl + u'/'}
                                          : NetStateService::fallbackTargets;
    auto *net = registry.put<NetStateService>(std::make_unique<NetStateService>(
        [podcastApi] { return podcastApi->listNetProbeTargets(); }, defaultNetProbe, probeFallback));
    (void)net->probe();

    // Row 19: the takedown list, refreshed without awaiting.
    auto *takedowns = registry.put<TakedownService>(std::make_unique<TakedownService>(
        [podcastApi](const QString &version) { return podcastApi->getTakedowns(version); },
        qk::KeyValueStore::settings(),
        [] {
            auto *dev = qk::Registry::instance().tryFind<DevModeService>();
            return dev && dev->enabled.value() && !dev->debugToken.value().isEmpty();
        }));
    (void)takedowns->refresh();

    // Rows 20 to 24, 26 and 27: favourites, dictionary, vocabulary, explanations, notes,
    // transcription and the user account. The vocabulary's enhanced-dictionary switch joins with the
    // dictionary settings.
    registry.put<PodcastFaveApi>(std::make_unique<PodcastFaveApi>(sharedClient));
    registry.put<PodcastDictApi>(std::make_unique<PodcastDictApi>(sharedClient));
    registry.put<PodcastVocabApi>(std::make_unique<PodcastVocabApi>(sharedClient, [] { return false; }));
    registry.put<PodcastExplainApi>(std::make_unique<PodcastExplainApi>(sharedClient));
    registry.put<PodcastNoteApi>(std::make_unique<PodcastNoteApi>(sharedClient));
    registry.put<PodcastTranscriptionApi>(std::make_unique<PodcastTranscriptionApi>(sharedClient));
    registry.put<UserApi>(std::make_unique<UserApi>(sharedClient));
    // Row 30: the feed cache, unless start-up registered it; row 31: the feed reader over it.
    auto *feedCache = registry.putIfAbsent<RssFeedCacheStore>(
        [] { return std::make_unique<MemoryRssFeedCacheStore>(RssFeedCacheStore::kDefaultMaxEntries); });
    registry.put<PodcastFeedService>(std::make_unique<CachedRssFeedService>(
        feedCache, std::chrono::seconds(20), QStringLiteral("quokka/1.0")));
    // Row 34: browser sign-in (SocialAuthService) joins here once its loopback flow is sound; until
    // then the sign-in page offers the phone ways only.
    // Row 36: the slider captcha's client over the server client.
    registry.put<CaptchaService>(std::make_unique<CaptchaService>());
    // Row 37: the captcha failover state, shared by every sign-in attempt of the run.
    registry.put<CaptchaFailover>(std::make_unique<CaptchaFailover>());
    // Row 40: the developer switches.
    registry.put<DevModeService>(std::make_unique<DevModeService>(qk::KeyValueStore::settings()));
    // Row 41: the playback store, or one that answers empty while the database is closed.
    PlaybackStore *playbackStore;
    if (auto db = PlaybackDatabase::held())
        playbackStore = registry.put<PlaybackStore>(std::make_unique<SqlitePlaybackStore>(db));
    else
        playbackStore = registry.put<PlaybackStore>(std::make_unique<UnavailablePlaybackStore>());
    // Row 44: the playback service. System media controls, the play queue's episode hand-off and
    // downloaded files join through these functions as they arrive.
    registry.put<AudioPlayerService>(std::make_unique<AudioPlayerService>(
        &currentUserId, [] { return qk::Future<void>::ready(); }, [](const NowPlayingPtr &) {},
        *playbackStore, PlaybackPreferences(qk::KeyValueStore::settings()),
        [](const QString &audioUrl) { return qk::Future<QString>::ready(audioUrl); }));
    // Row 64: the UI language controller, unless one is registered.
    registry.putIfAbsent<LocalizationController>(
        [] { return std::make_unique<LocalizationController>(&currentUserId); });
    // Row 65: the theme controller the root view registered now follows the signed-in user.
    if (auto *theme = registry.tryFind<AppThemeController>())
        theme->bindCurrentUserIdProvider(&currentUserId);
    else
        registry.put<AppThemeController>(std::make_unique<AppThemeController>(&currentUserId));
}

// The reactive workers that tie the services together; each is started once its observable exists.
void startWorkers(qk::Registry &registry)
{
    // W8: every sign-in, sign-out, refresh and profile change reloads the per-user state. The play
    // queue, playlist, discover preferences, history and queue sync steps join as they arrive.
    auto *auth = registry.tryFind<AuthController>();
    if (!auth)
        return;
    qk::ever(auth->session, auth, [] {
        auto &r = qk::Registry::instance();
        if (auto *localization = r.tryFind<LocalizationController>())
            localization->loadStoredLocale();
        if (auto *theme = r.tryFind<AppThemeController>())
            theme->reloadForCurrentUser();
    });
}

} // namespace

void AppBinding::dependencies()
{
    if (g_ran)
        return;
    g_ran = true;
    auto &registry = qk::Registry::instance();
    registerServices(registry);
    startWorkers(registry);
}

bool AppBinding::hasRun()
{
    return g_ran;
}
