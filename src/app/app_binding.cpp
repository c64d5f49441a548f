#include "app/app_binding.h"

#include "app/config/app_config.h"
#include "app/config/app_info_service.h"
#include "app/config/build_settings.h"
#include "app/config/sign_in_settings.h"
#include "app/localization/localization_service.h"
#include "app/localization/translator.h"
#include "app/main.h"
#include "app/nav/app_nav.h"
#include "app/routes/root_route_observer.h"
#include "app/theme/app_theme.h"
#include "app/version/android_apk_update_service.h"
#include "app/version/app_version_controller.h"
#include "features/account/account_deletion_flow.h"
#include "features/auth/account_links_section.h"
#include "features/auth/require_login.h"
#include "features/auth/session_expired_guard.h"
#include "features/clipboard_lookup/clipboard_lookup_service.h"
#include "features/downloads/download_surfaces.h"
#include "features/explain/explain_sheet.h"
#include "features/main/link_openings.h"
#include "features/main/main_shell_page.h"
#include "features/main/shell_navigation.h"
#include "features/notes/note_views_install.h"
#include "features/player/dictionary_controller.h"
#include "features/player/player_surfaces.h"
#include "features/player/subtitle_controller.h"
#include "features/screen_lookup/screen_lookup_controller.h"
#include "features/settings/window_close_dialog.h"
#include "features/subtitle/subtitle_views.h"
#include "platform/app_links.h"
#include "platform/binding.h"
#include "platform/file_picker.h"
#include "platform/key_value_store.h"
#include "platform/process_restart.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "platform/url_opener.h"
#include "services/api/api_client.h"
#include "services/api/app_version_api.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_correction_api.h"
#include "services/api/podcast_debug_api.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_explain_api.h"
#include "services/api/podcast_fave_api.h"
#include "services/api/podcast_note_api.h"
#include "services/api/podcast_proxy_api.h"
#include "services/api/podcast_queue_api.h"
#include "services/api/podcast_transcription_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/api/user_api.h"
#include "services/audio/audio_player_service.h"
#include "services/audio/audio_proxy_service.h"
#include "services/audio/caching_audio_source.h"
#include "services/audio/playback_preferences.h"
#include "services/audio/podcast_audio_handler.h"
#include "services/audio/sleep_timer_service.h"
#include "services/auth/account_deletion_service.h"
#include "services/auth/auth_controller.h"
#include "services/auth/deleted_account_guard.h"
#include "services/auth/hosted_auth_gateway.h"
#include "services/auth/hosted_auth_token_provider.h"
#include "services/auth/profile_controller.h"
#include "services/auth/social_auth_service.h"
#include "services/captcha/captcha_failover.h"
#include "services/captcha/captcha_service.h"
#include "services/deeplink/podcast_link_service.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/dev_mode/secret_store.h"
#include "services/dict/dict_query.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/mdict/mdict_service.h"
#include "services/discover/discover_nav_prefs_service.h"
#include "services/discover/podcast_categories_provider.h"
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "services/image/network_image_cache.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/network/net_state_service.h"
#include "services/notes/note_controller.h"
#include "services/playback/playback_database.h"
#include "services/playback/sqlite_playback_store.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/queue/listening_history_controller.h"
#include "services/queue/play_queue_service.h"
#include "services/queue/queue_sync_service.h"
#include "services/queue/temp_playlist_service.h"
#include "services/reset/app_reset_service.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "services/search/search_history_service.h"
#include "services/share/wechat_share_service.h"
#include "services/storage/storage_service.h"
#include "services/subtitle/pcm_decode_peak_extractor.h"
#include "services/subtitle/subtitle_alignment_cache.h"
#include "services/subtitle/subtitle_settings_service.h"
#include "services/takedown/takedown_service.h"
#include "services/transcription/pending_transcription.h"
#include "services/transcription/show_transcribable_store.h"
#include "services/transcription/transcript_status_store.h"
#include "services/transcription/transcription_controller.h"
#include "services/window_close/window_close_service.h"
#include "widgets/app_snackbar.h"

#include <QDir>
#include <QUrl>

namespace {
bool g_ran = false;
// Whether this run told the user that the sign-in lives in memory only.
bool g_toldSessionNotKept = false;
// Whether a user is signed in, kept by worker W1 for the screen lookup.
qk::Rx<bool> g_isLoggedIn{false};

// The signed-in user's id, none for a guest.
std::optional<QString> currentUserId()
{
    auto *auth = AuthController::to();
    const AuthSessionPtr session = auth ? auth->session.value() : nullptr;
    return session ? std::optional<QString>(session->userId) : std::nullopt;
}

// Whether minor mode is on.
bool minorModeEnabledSource()
{
    auto *minor = MinorModeService::to();
    return minor && minor->isEnabled.value();
}

// The player's complete cache file of this episode while it is the one playing.
std::optional<QString> currentCachedAudioPath(const QString &showId, const QString &guid)
{
    auto *player = qk::Registry::instance().tryFind<AudioPlayerService>();
    if (!player || !player->isCurrent(showId, guid))
        return std::nullopt;
    return player->cachedAudioFilePath(true);
}

// A downloaded file plays from disk; anything else goes through the audio proxy.
qk::Future<QString> resolvePlaybackUrl(const QString &audioUrl)
{
    if (auto *downloads = EpisodeDownloadService::to())
        if (const auto path = downloads->localAudioPathForUrl(audioUrl))
            return qk::Future<QString>::ready(QUrl::fromLocalFile(*path).toString());
    if (auto *proxy = AudioProxyService::to())
        return proxy->resolve(audioUrl);
    return qk::Future<QString>::ready(audioUrl);
}

bool queueSyncEnabledSource()
{
    auto *dev = qk::Registry::instance().tryFind<DevModeService>();
    return dev && dev->queueSyncEnabled();
}

// After a sync applied server rows: the queue first, then the history.
void onSyncApplied()
{
    if (auto *queue = PlayQueueService::to())
        queue->reload();
    if (auto *history = ListeningHistoryController::to())
        history->reload();
}

// Every newly started episode goes to the queue; its failure is logged and goes no further.
void onEpisodeStarted(const NowPlayingPtr &nowPlaying)
{
    auto *queue = PlayQueueService::to();
    if (!queue || !nowPlaying)
        return;
    const QString guid = nowPlaying->guid;
    try {
        const auto handled = queue->handleEpisodeStarted(nowPlaying);
        handled.onFinished([handled, guid] {
            if (handled.hasError())
                AppLogger::instance().w(QStringLiteral("handleEpisodeStarted failed guid=") + guid,
                                        AppLogger::describe(handled.error()));
        });
    } catch (...) {
        AppLogger::instance().w(QStringLiteral("handleEpisodeStarted failed guid=") + guid,
                                AppLogger::describe(std::current_exception()));
    }
}

// Reloads the playing episode's subtitles when the subtitle controller is registered.
void retrySubtitles()
{
    if (auto *subtitles = SubtitleController::maybe())
        subtitles->retry();
}

// Whether words are added with the enhanced dictionary entry: the dictionary settings' switch, off
// while those settings are not registered.
bool ecdictEnhancedSource()
{
    auto *settings = qk::Registry::instance().tryFind<DictionarySettingsService>();
    return settings && settings->ecdictEnhanced.value();
}

// What the desktop does for the program: its browser, a restart and its file dialog. Pages reach them
// through the registry; tests register their own.
void installDesktopFacilities(qk::Registry &registry)
{
    registry.put<qk::UrlOpener>(std::make_unique<qk::DesktopUrlOpener>());
    registry.put<qk::ProcessRestarter>(std::make_unique<qk::DetachedProcessRestarter>());
    registry.put<qk::FilePicker>(std::make_unique<qk::DialogFilePicker>());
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
    auto *auth = registry.put<AuthController>(std::make_unique<AuthController>(*authService));
    // Pages that need a user send a guest to the sign-in page through the gate.
    installSignInGate();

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
    auto *versionApi = registry.put<AppVersionApi>(std::make_unique<AppVersionApi>(sharedClient));
    // Row 10: the installer download, which has nothing to do on the desktop; row 11: the update
    // policy controller, which takes the client's 426 hook as it is registered.
    auto *apk = registry.put<AndroidApkUpdateService>(std::make_unique<AndroidApkUpdateService>());
    AppVersionController::Deps versionDeps;
    versionDeps.bootstrap = [versionApi] { return versionApi->bootstrap(); };
    versionDeps.currentBuild = [] { return qint64(AppInfoService::instance().buildNumber()); };
    versionDeps.channel = [] { return AppInfoService::instance().channel(); };
    versionDeps.store = qk::KeyValueStore::settings();
    versionDeps.updatePageUrl = QStringLiteral(QUOKKA_UPDATE_PAGE_URL);
    registry.put<AppVersionController>(std::make_unique<AppVersionController>(apk, versionDeps));
    // Rows 12 and 13: the discover categories, then each user's arrangement of them.
    registry.put<PodcastCategoriesProvider>(std::make_unique<PodcastCategoriesProvider>());
    registry.put<DiscoverNavPrefsService>(
        std::make_unique<DiscoverNavPrefsService>(qk::KeyValueStore::settings(), &currentUserId));
    // Row 14: each user's recent show searches.
    registry.put<SearchHistoryService>(
        std::make_unique<SearchHistoryService>(qk::KeyValueStore::settings(), &currentUserId));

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
    registry.put<PodcastVocabApi>(std::make_unique<PodcastVocabApi>(sharedClient, &ecdictEnhancedSource));
    registry.put<PodcastExplainApi>(std::make_unique<PodcastExplainApi>(sharedClient));
    installExplainSheet();
    auto *noteApi = registry.put<PodcastNoteApi>(std::make_unique<PodcastNoteApi>(sharedClient));
    // Row 25: the note store over the note client, following the session.
    registry.put<NoteController>(std::make_unique<NoteController>(noteApi));
    registry.put<PodcastTranscriptionApi>(std::make_unique<PodcastTranscriptionApi>(sharedClient));
    auto *userApi = registry.put<UserApi>(std::make_unique<UserApi>(sharedClient));
    // Row 28: the profile; row 29: the account deletion, which the guard and the session-expired
    // handling consult.
    registry.put<ProfileController>(std::make_unique<ProfileController>(*auth, *userApi))->onInit();
    registry.put<AccountDeletionService>(std::make_unique<AccountDeletionService>(*userApi, *gateway));
    client->onAccountDeleted = [] { DeletedAccountGuard::handleAccountDeletedResponse(); };
    installDeletedAccountPrompts();
    // Row 30: the feed cache, unless start-up registered it; row 31: the feed reader over it.
    auto *feedCache = registry.putIfAbsent<RssFeedCacheStore>(
        [] { return std::make_unique<MemoryRssFeedCacheStore>(RssFeedCacheStore::kDefaultMaxEntries); });
    auto *feeds = registry.put<PodcastFeedService>(std::make_unique<CachedRssFeedService>(
        feedCache, std::chrono::seconds(20), QStringLiteral("quokka/1.0")));
    // Row 32: the link service, its intake started without awaiting; row 33: sharing to the
    // messenger, which this desktop does not have.
    auto *links = registry.put<PodcastLinkService>(std::make_unique<PodcastLinkService>(
        podcastApi, feeds, PodcastLinkService::configuredShareBaseUrl(), registry.tryFind<qk::AppLinks>(),
        [] { return RootRouteObserver::currentRouteName().value(); }));
    (void)links->init();
    registry.put<WechatShareService>(std::make_unique<WechatShareService>(links));
    // Row 34: browser sign-in, its provider origins fixed per environment.
    SocialAuthOptions social;
    social.providerOrigins = SignInSettings::resolved().providerOrigins;
    social.loopback.launcher = [](const QUrl &url) { return AppNav::openExternalUrl(url); };
    registry.put<SocialAuthService>(std::make_unique<SocialAuthService>(social));
    // Row 35: the learner's native language.
    registry.put<LanguageSettingsService>(
        std::make_unique<LanguageSettingsService>(qk::KeyValueStore::settings()));
    // Row 36: the slider captcha's client over the server client.
    registry.put<CaptchaService>(std::make_unique<CaptchaService>());
    // Row 37: the captcha failover state, shared by every sign-in attempt of the run.
    registry.put<CaptchaFailover>(std::make_unique<CaptchaFailover>());
    // Row 38: the full reset. Downloads are found when it runs (they register later).
    AppResetService::Deps resetDeps;
    resetDeps.signOut = [auth] { return auth->logout(); };
    resetDeps.openPlaybackDatabase = [] { return PlaybackDatabase::open(app::applicationSupportFolder()); };
    resetDeps.clearImageCache = [] {
        clearImageCache();
        return qk::Future<void>::ready();
    };
    resetDeps.wipeEpisodeDownloads = [] {
        auto *downloads = qk::Registry::instance().tryFind<EpisodeDownloadService>();
        return downloads ? downloads->wipeAll() : qk::Future<bool>::ready(true);
    };
    registry.put<AppResetService>(std::make_unique<AppResetService>(resetDeps));
    // Row 39: minor mode, which also answers the shell's launch prompt.
    auto *minor =
        registry.put<MinorModeService>(std::make_unique<MinorModeService>(qk::KeyValueStore::settings()));
    minor->onInit();
    // Row 40: the developer switches.
    registry.put<DevModeService>(std::make_unique<DevModeService>(qk::KeyValueStore::settings()));
    // Row 41: the playback store, or one that answers empty while the database is closed.
    PlaybackStore *playbackStore;
    if (auto db = PlaybackDatabase::held())
        playbackStore = registry.put<PlaybackStore>(std::make_unique<SqlitePlaybackStore>(db));
    else
        playbackStore = registry.put<PlaybackStore>(std::make_unique<UnavailablePlaybackStore>());
    // Row 42: the audio proxy behind the developer switch.
    auto proxyApi = std::make_shared<PodcastProxyApi>(sharedClient);
    auto *audioProxy = registry.put<AudioProxyService>(std::make_unique<AudioProxyService>(
        [proxyApi](const QString &url) { return proxyApi->resolveAudioUrl(url); },
        [] {
            auto *dev = qk::Registry::instance().tryFind<DevModeService>();
            return dev && dev->audioProxyEnabled();
        }));
    // Row 43: the downloads, over the playback database's table or one that stays empty, with the
    // subtitle package from the transcript statuses and corrections.
    EpisodeDownloadStore *downloadStore;
    if (auto db = PlaybackDatabase::held())
        downloadStore = new SqliteEpisodeDownloadStore(db);
    else
        downloadStore = new UnavailableEpisodeDownloadStore();
    EpisodeDownloadService::Options downloadOptions;
    downloadOptions.root =
        QDir(app::applicationSupportFolder()).filePath(QStringLiteral("episode_downloads"));
    downloadOptions.settings = qk::KeyValueStore::settings();
    downloadOptions.fetchStatuses = [podcastApi](const QList<TranscriptRef> &refs) {
        return podcastApi->getTranscriptStatuses(refs);
    };
    auto *correctionApi = &registry.find<PodcastCorrectionApi>();
    downloadOptions.fetchCorrections = [correctionApi](const QString &showId, const QString &rssGuid) {
        return correctionApi->listCorrections(showId, rssGuid);
    };
    downloadOptions.showToast = [](const QString &key, const QString &title) {
        SnackbarOptions options;
        options.title = title;
        options.closePrevious = true;
        showAppSnackbar(nullptr, trKey(key), options);
    };
    auto *downloads = registry.put<EpisodeDownloadService>(std::make_unique<EpisodeDownloadService>(
        *downloadStore, [audioProxy](const QString &url) { return audioProxy->resolve(url); },
        &currentCachedAudioPath, downloadOptions));
    // The store lives as long as the service that uses it.
    QObject::connect(downloads, &QObject::destroyed, [downloadStore] { delete downloadStore; });
    downloads->start();
    // Row 44: the playback service; the desktop's media controls start with the first episode, and a
    // start that fails says so in a toast.
    AudioPlayerService::Options playerOptions;
    playerOptions.showToast = &showPlaybackToast;
    auto *player = registry.put<AudioPlayerService>(std::make_unique<AudioPlayerService>(
        &currentUserId,
        [] {
            auto *service = AudioPlayerService::to();
            return service ? initPodcastAudioService(*service) : qk::Future<void>::ready();
        },
        &onEpisodeStarted, *playbackStore, PlaybackPreferences(qk::KeyValueStore::settings()),
        &resolvePlaybackUrl, playerOptions));
    // Row 45: storage accounting and the playback cache limit, the image cache included.
    StorageService::Inputs storageInputs;
    storageInputs.feedCache = feedCache;
    storageInputs.downloads = downloads;
    storageInputs.playbackStore = playbackStore;
    storageInputs.currentUserId = &currentUserId;
    storageInputs.nowPlayingKey = [player]() -> std::optional<std::pair<QString, QString>> {
        if (const auto playing = player->nowPlaying())
            return std::pair{playing->guid, playing->showId};
        return std::nullopt;
    };
    storageInputs.partialCachedAudioPath = [player] { return player->cachedAudioFilePath(false); };
    storageInputs.clearImageCache = [] {
        clearImageCache();
        return qk::Future<void>::ready();
    };
    storageInputs.imageCacheFolder = NetworkImageCache::instance().folder();
    storageInputs.nowPlayingNotifier = player->nowPlaying.notifier();
    if (auto *binding = qk::Binding::instance())
        storageInputs.lifecycle = &binding->lifecycle();
    storageInputs.playbackCacheFolder =
        CachingAudioSource::remoteFolder(CachingAudioSource::defaultCacheFolder());
    storageInputs.dictionaryFolders = {
        QDir(app::applicationSupportFolder()).filePath(QStringLiteral("dict")),
        QDir(app::applicationSupportFolder()).filePath(QStringLiteral("mdict"))};
    storageInputs.settings = qk::KeyValueStore::settings();
    registry.put<StorageService>(std::make_unique<StorageService>(storageInputs));
    // Rows 46 to 48: the sleep timer, the temporary playlist and the play queue.
    auto *sleepTimer = registry.put<SleepTimerService>(
        std::make_unique<SleepTimerService>([player] { return player->pause(); }));
    auto *playlist = registry.put<TempPlaylistService>(std::make_unique<TempPlaylistService>(
        *player, &currentUserId, [feeds](const QString &feedUrl) { return feeds->loadEpisodes(feedUrl); },
        *playbackStore));
    registry.put<PlayQueueService>(std::make_unique<PlayQueueService>(
        *player, [sleepTimer] { return sleepTimer->consumeEndOfEpisodeStop(); }, &currentUserId,
        &minorModeEnabledSource, *playbackStore, *playlist));
    // Row 49: the subtitle preferences.
    registry.put<SubtitleSettingsService>(
        std::make_unique<SubtitleSettingsService>(qk::KeyValueStore::settings()));
    // Row 50: the transcript status store; downloads complete their saved subtitles through the
    // backfill.
    registry.put<TranscriptStatusStore>(std::make_unique<TranscriptStatusStore>(
        [podcastApi](const QList<TranscriptRef> &refs) { return podcastApi->getTranscriptStatuses(refs); },
        [downloads](const EpisodeTranscriptStatus &status) { downloads->maybeBackfillSubtitles(status); }));
    // Row 51: the subtitle controller over the downloads' local-aware loaders, for signed-in users.
    {
        auto *corrections = &registry.find<PodcastCorrectionApi>();
        SubtitleController::Deps deps;
        deps.player = SubtitlePlayback::of(*player);
        deps.statusFetcher = [downloads](const QList<TranscriptRef> &refs) {
            return downloads->fetchStatusesLocalAware(refs);
        };
        deps.sentenceLoader = [downloads](const QString &transcriptUrl,
                                          const std::optional<QString> &translationUrl,
                                          const QStringList &fallbacks) {
            return downloads->loadSentencesLocalAware(transcriptUrl, translationUrl, fallbacks);
        };
        deps.driftReporter = [podcastApi](const SubtitleDriftReport &report) {
            return podcastApi->reportSubtitleDrift(report);
        };
        deps.peakExtractor = [](const QString &path) {
            auto *binding = qk::Binding::instance();
            if (!binding)
                return qk::Future<std::optional<QByteArray>>::ready(std::nullopt);
            return extractPeaksViaPcmDecode(binding->messenger(), path);
        };
        deps.fingerprintLoader = [downloads](const QString &url) {
            return downloads->loadFingerprintLocalAware(url);
        };
        deps.alignmentCache = std::make_shared<KeyValueSubtitleAlignmentCache>(qk::KeyValueStore::settings());
        deps.correctionsLoader = [downloads](const QString &showId, const QString &rssGuid) {
            return downloads->loadCorrectionsLocalAware(showId, rssGuid);
        };
        deps.correctionSubmitter = [corrections](const CorrectionSubmission &submission) {
            return corrections->submitCorrection(submission);
        };
        deps.loggedIn = {[auth] { return auth->isLoggedIn(); }, auth->session.notifier()};
        if (auto *language = registry.tryFind<LanguageSettingsService>())
            deps.nativeLang = {[language] { return language->nativeLang(); },
                               language->nativeLang.notifier()};
        registry.put<SubtitleController>(std::make_unique<SubtitleController>(std::move(deps)));
    }
    // Rows 52 to 54: the pending transcription requests, the shows' transcribable flags and the
    // transcription controller.
    auto *pending = registry.put<PendingTranscriptionStore>(
        std::make_unique<KeyValuePendingTranscriptionStore>(qk::KeyValueStore::settings()));
    registry.put<ShowTranscribableStore>(std::make_unique<ShowTranscribableStore>(
        [podcastApi](const QString &showId) { return podcastApi->getShow(showId); }));
    {
        auto *transcriptions = &registry.find<PodcastTranscriptionApi>();
        TranscriptionController::Deps deps;
        deps.nowPlaying = &player->nowPlaying;
        deps.currentUser = &currentUserId;
        deps.reloadSubtitles = &retrySubtitles;
        deps.pending = pending;
        deps.requestTranscription = [transcriptions](const QString &showId, const QString &rssGuid) {
            return transcriptions->requestTranscription(showId, rssGuid);
        };
        deps.fetchStatuses = [podcastApi](const QList<TranscriptRef> &refs) {
            return podcastApi->getTranscriptStatuses(refs);
        };
        deps.signInGate = &requireLogin;
        if (auto *auth = registry.tryFind<AuthController>())
            deps.sessionChanged = auth->session.notifier();
        deps.announceReady = &showTranscriptionReadyToast;
        registry.put<TranscriptionController>(std::make_unique<TranscriptionController>(std::move(deps)));
    }
    // Rows 55, 56 and 58: the offline word database, the dictionary settings and the dictionary card's
    // controller. Imported MDict dictionaries (row 57) join through the controller's MDict source.
    // Rows 55 to 58: the offline word database, the dictionary settings, the imported MDict
    // dictionaries and the dictionary card's controller, which looks words up in all of them.
    auto *localDict = registry.put<LocalDictService>(std::make_unique<LocalDictService>());
    auto *dictSettings =
        registry.put<DictionarySettingsService>(std::make_unique<DictionarySettingsService>());
    auto *mdict = registry.put<MdictService>(std::make_unique<MdictService>(dictSettings));
    registry.put<DictionaryController>(std::make_unique<DictionaryController>(
        DictPlaybackControl{[player] { return player->isPlaying.value(); },
                            [player] { (void)player->pause(); }, [player] { (void)player->resume(); }},
        &registry.find<PodcastDictApi>(), &registry.find<LanguageSettingsService>(), localDict, mdict,
        dictSettings, &registry.find<PodcastVocabApi>()));
    // Row 59: the clipboard offer. The signed-in flag and its worker come with the screen lookup.
    registry.put<ClipboardLookupService>(std::make_unique<ClipboardLookupService>(dictSettings));
    {
        auto *auth = AuthController::to();
        g_isLoggedIn.set(auth && auth->isLoggedIn());
    }
    // Row 60: the screen lookup, over the host's channel (absent without a host, as in some tests).
    if (auto *binding = qk::Binding::instance()) {
        ScreenLookupControllerDeps deps;
        deps.settings = dictSettings;
        deps.isPlaying = [player] { return player->isPlaying.value(); };
        deps.isLoggedIn = &g_isLoggedIn;
        deps.minorMode = &minorModeEnabledSource;
        deps.openDictionarySettings = [] { (void)AppNav::openDictionarySettings(); };
        deps.platform = std::make_unique<MethodChannelScreenLookupPlatform>(binding->messenger());
        deps.query = std::make_unique<DictQuery>(&registry.find<PodcastDictApi>(),
                                                 &registry.find<LanguageSettingsService>(), localDict, mdict);
        deps.lookupSettings = std::make_unique<ScreenLookupSettings>();
        deps.mdict = mdict;
        registry.put<ScreenLookupController>(std::make_unique<ScreenLookupController>(std::move(deps)));
    }
    // Row 61: what closing the window does, over the host's channel; the settings tab's row follows it.
    if (auto *binding = qk::Binding::instance()) {
        registry.put<WindowCloseService>(std::make_unique<WindowCloseService>(
            binding->messenger(), qk::KeyValueStore::settings(), &showWindowCloseDialog));
    }
    // Row 62: the listening history; row 63: queue sync over its own queue endpoint client.
    registry.put<ListeningHistoryController>(std::make_unique<ListeningHistoryController>(
        &currentUserId, *playbackStore, &minorModeEnabledSource));
    auto queueApi = std::make_shared<PodcastQueueApi>(sharedClient);
    registry.put<QueueSyncService>(std::make_unique<QueueSyncService>(
        &currentUserId, &queueSyncEnabledSource, &onSyncApplied, *playbackStore,
        [queueApi](const QList<PlaybackRecord> &records, qint64 sinceMs) {
            return queueApi->sync(records, sinceMs);
        }));
    // Row 64: the UI language controller, unless one is registered.
    registry.putIfAbsent<LocalizationController>(
        [] { return std::make_unique<LocalizationController>(&currentUserId); });
    // Row 65: the theme controller the root view registered now follows the signed-in user.
    if (auto *theme = registry.tryFind<AppThemeController>())
        theme->bindCurrentUserIdProvider(&currentUserId);
    else
        registry.put<AppThemeController>(std::make_unique<AppThemeController>(&currentUserId));
}

// The reactive workers that tie the services together, in their fixed order; each is started once
// its observable exists.
void startWorkers()
{
    auto &registry = qk::Registry::instance();
    auto *player = registry.tryFind<AudioPlayerService>();
    auto *queue = registry.tryFind<PlayQueueService>();
    auto *history = registry.tryFind<ListeningHistoryController>();
    auto *sync = registry.tryFind<QueueSyncService>();
    auto *dev = registry.tryFind<DevModeService>();
    // W2 and W3: a saved position or a queue change reloads the history before it re-arms sync.
    qk::ever(player->progressWrites, history, [history] { history->reload(); });
    qk::ever(queue->queueRevision, history, [history] { history->reload(); });
    // W4 to W6.
    qk::ever(queue->queueRevision, sync, [sync] { sync->onLocalChanged(); });
    qk::ever(player->progressWrites, sync, [sync] { sync->onLocalChanged(); });
    qk::ever(dev->queueSyncEnabled, sync, [sync] { (void)sync->onUserChanged(); });
    // W1: the signed-in flag follows every session event.
    if (auto *auth = registry.tryFind<AuthController>())
        qk::ever(auth->session, auth, [auth] { g_isLoggedIn.set(auth->isLoggedIn()); });
    // W7: the history leaves explicit entries out while minor mode is on.
    if (auto *minor = registry.tryFind<MinorModeService>())
        qk::ever(minor->isEnabled, history, [history] { history->reload(); });
    // W8: every sign-in, sign-out, refresh and profile change reloads the per-user state.
    if (auto *auth = registry.tryFind<AuthController>())
        qk::ever(auth->session, auth, [] { AppBinding::onUserChanged(); });
    // W9: without a secret service the session is kept in memory and a restart signs out; a
    // signed-in user is told so once a run.
    if (auto *auth = registry.tryFind<AuthController>()) {
        auto tell = [auth] {
            if (g_toldSessionNotKept || !auth->isLoggedIn() || SecretStore::instance().isPersistent())
                return;
            g_toldSessionNotKept = true;
            AppLogger::instance().i(QStringLiteral("[Auth] told that the sign-in is kept for this run only"));
            SnackbarOptions options;
            options.durationMs = 6000;
            showAppSnackbar(nullptr, trKey(QStringLiteral("auth.sessionNotKept")), options);
        };
        qk::ever(auth->session, auth, tell);
        qk::ever(SecretStore::instance().persistent, auth, tell);
    }
}

} // namespace

void AppBinding::dependencies()
{
    if (g_ran)
        return;
    g_ran = true;
    auto &registry = qk::Registry::instance();
    installDesktopFacilities(registry);
    registerServices(registry);
    startWorkers();
    installPlayerSurfaces();
    installDownloadSurfaces();
    installSubtitleViews();
    installNoteViews();
    installShellNavigation();
    installLinkOpenings();
    installAccountLinksSection();
}

bool AppBinding::hasRun()
{
    return g_ran;
}

void AppBinding::onUserChanged()
{
    auto &registry = qk::Registry::instance();
    if (auto *localization = registry.tryFind<LocalizationController>())
        localization->loadStoredLocale();
    if (auto *theme = registry.tryFind<AppThemeController>())
        theme->reloadForCurrentUser();
    if (auto *navPrefs = DiscoverNavPrefsService::to())
        navPrefs->reloadForCurrentUser();
    if (auto *playlist = TempPlaylistService::to())
        playlist->reload();
    if (auto *queue = PlayQueueService::to())
        queue->reload();
    // The history and then an immediate sync only after the frame, so the new user's screens come
    // first.
    qk::Scheduler::instance().addPostFrameCallback([] {
        auto *history = ListeningHistoryController::to();
        const auto reloaded = history ? history->onUserChanged() : qk::Future<void>::ready();
        reloaded.onFinished([] {
            if (auto *sync = QueueSyncService::to())
                (void)sync->onUserChanged();
        });
    });
}
