// The program as it starts, in-process in the host window against the stand-in: every row of the
// start-up registration is registered, in its order, with the interfaces the pages look up; then
// every route of the top-level table and of the tabs opens once in the wide and the compact layout,
// as a guest and signed in, and no page looks up an interface that nobody registered.
// quokka-test-timeout: 600
#include "app/config/app_config.h"
#include "app/localization/localization_service.h"
#include "app/main.h"
#include "app/nav/app_nav.h"
#include "app/nav/episode_detail_arguments.h"
#include "app/nav/sign_in_gate.h"
#include "app/routes/app_pages.h"
#include "app/theme/app_theme.h"
#include "app/version/android_apk_update_service.h"
#include "app/version/app_version_controller.h"
#include "features/auth/account_links_section.h"
#include "features/clipboard_lookup/clipboard_lookup_service.h"
#include "features/discover/discover_controller.h"
#include "features/episode_detail/episode_page_parts.h"
#include "features/feedback/feedback_form.h"
#include "features/main/main_shell_page.h"
#include "features/main/shell_bars.h"
#include "features/main/shell_navigation.h"
#include "features/notes/note_dialogs.h"
#include "features/player/dictionary_controller.h"
#include "features/player/subtitle_controller.h"
#include "features/screen_lookup/screen_lookup_controller.h"
#include "features/settings/about_page.h"
#include "features/settings/account_links_provider.h"
#include "features/vocabulary/vocabulary_controller.h"
#include "features/vocabulary/vocabulary_page.h"
#include "host/app_window.h"
#include "models/note_records.h"
#include "platform/file_picker.h"
#include "platform/process_restart.h"
#include "platform/registry.h"
#include "platform/system_media_controls.h"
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
#include "services/api/podcast_transcription_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/api/user_api.h"
#include "services/audio/audio_player_service.h"
#include "services/audio/audio_proxy_service.h"
#include "services/audio/sleep_timer_service.h"
#include "services/auth/account_deletion_service.h"
#include "services/auth/auth_controller.h"
#include "services/auth/auth_gateway.h"
#include "services/auth/auth_service.h"
#include "services/auth/auth_token_provider.h"
#include "services/auth/deleted_account_guard.h"
#include "services/auth/profile_controller.h"
#include "services/auth/social_auth_service.h"
#include "services/captcha/captcha_failover.h"
#include "services/captcha/captcha_service.h"
#include "services/deeplink/podcast_link_service.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/mdict/mdict_service.h"
#include "services/discover/discover_nav_prefs_service.h"
#include "services/discover/podcast_categories_provider.h"
#include "services/download/episode_download_service.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/network/net_state_service.h"
#include "services/notes/note_controller.h"
#include "services/playback/playback_store.h"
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
#include "services/subtitle/subtitle_settings_service.h"
#include "services/takedown/takedown_service.h"
#include "services/transcription/pending_transcription.h"
#include "services/transcription/show_transcribable_store.h"
#include "services/transcription/transcript_status_store.h"
#include "services/transcription/transcription_controller.h"
#include "services/window_close/window_close_service.h"
#include "widgets/overlay_host.h"

#include "support/mdict_writer.h"
#include "support/paint_warnings.h"
#include "support/program_home.h"
#include "support/standin_server.h"
#include "support/standin_sign_in.h"
#include "support/view_shots.h"

#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <typeinfo>

namespace {

constexpr const char *kShowId = "show-slow-english";

// One row of the start-up registration: its number, its interface and where it stands.
struct Row
{
    // Used in failure messages and to pick out the rows exempt from the order check; interfaces
    // outside the table carry 0.
    int number;
    QString name;
    // Empty when nothing is registered for the interface, otherwise larger for a later
    // registration. It is read when the Row is built, so a list of rows is a snapshot of that
    // moment.
    std::optional<uint64_t> order;
};

// Takes everything from the type T: the readable name for messages and the registry's order for
// that interface. Only the number is supplied by hand, and it plays no part in the lookup.
template<typename T>
Row row(int number)
{
    int status = 0;
    // With a null buffer the demangler allocates the result with malloc, so it is released with
    // std::free and not delete. The text is copied into a QString first; on failure the pointer is
    // null, the raw type name is used instead, and freeing null does nothing.
    char *name = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
    const QString readable = QString::fromLatin1(status == 0 && name ? name : typeid(T).name());
    std::free(name);
    return {number, readable, qk::Registry::instance().registrationOrder<T>()};
}

// The registration rows in table order. Rows 1, 30 and 65 stand before the table when start-up
// or the root view registered them first, and row 64 when one was already there.
QList<Row> registrationRows()
{
    // The sequence of this list is what the order test checks, so a row moved here changes the
    // expectation. A new interface needs its place in the list as well as its number, and a
    // renumbering has to carry over to the exempt numbers in everyRowIsRegisteredInItsOrder().
    return {row<AppLogger>(1),
            row<AppConfig>(2),
            row<AuthTokenProvider>(3),
            row<AuthGateway>(4),
            row<AuthService>(5),
            row<AuthController>(6),
            row<ApiClient>(7),
            row<AppRuntimeConfigService>(8),
            row<AppVersionApi>(9),
            row<AndroidApkUpdateService>(10),
            row<AppVersionController>(11),
            row<PodcastCategoriesProvider>(12),
            row<DiscoverNavPrefsService>(13),
            row<SearchHistoryService>(14),
            row<PodcastApi>(15),
            row<PodcastCorrectionApi>(16),
            row<PodcastDebugApi>(17),
            row<NetStateService>(18),
            row<TakedownService>(19),
            row<PodcastFaveApi>(20),
            row<PodcastDictApi>(21),
            row<PodcastVocabApi>(22),
            row<PodcastExplainApi>(23),
            row<PodcastNoteApi>(24),
            row<NoteController>(25),
            row<PodcastTranscriptionApi>(26),
            row<UserApi>(27),
            row<ProfileController>(28),
            row<AccountDeletionService>(29),
            row<RssFeedCacheStore>(30),
            row<PodcastFeedService>(31),
            row<PodcastLinkService>(32),
            row<WechatShareService>(33),
            row<SocialAuthService>(34),
            row<LanguageSettingsService>(35),
            row<CaptchaService>(36),
            row<CaptchaFailover>(37),
            row<AppResetService>(38),
            row<MinorModeService>(39),
            row<DevModeService>(40),
            row<PlaybackStore>(41),
            row<AudioProxyService>(42),
            row<EpisodeDownloadService>(43),
            row<AudioPlayerService>(44),
            row<StorageService>(45),
            row<SleepTimerService>(46),
            row<TempPlaylistService>(47),
            row<PlayQueueService>(48),
            row<SubtitleSettingsService>(49),
            row<TranscriptStatusStore>(50),
            row<SubtitleController>(51),
            row<PendingTranscriptionStore>(52),
            row<ShowTranscribableStore>(53),
            row<TranscriptionController>(54),
            row<LocalDictService>(55),
            row<DictionarySettingsService>(56),
            row<MdictService>(57),
            row<DictionaryController>(58),
            row<ClipboardLookupService>(59),
            row<ScreenLookupController>(60),
            row<WindowCloseService>(61),
            row<ListeningHistoryController>(62),
            row<QueueSyncService>(63),
            row<LocalizationController>(64),
            row<AppThemeController>(65)};
}

qk::Navigator *root()
{
    return qk::Navigator::root();
}

QString topName(qk::Navigator *nav)
{
    // A null navigator and an empty stack both give an empty name, so wait loops can poll this
    // while the navigators are still being set up.
    return nav && nav->top() ? nav->top()->name() : QString();
}

// What a route of the tables is opened with: the stand-in's show, one of its episodes, a word.
QVariant argumentsFor(const QString &name)
{
    const QString show = QString::fromLatin1(kShowId);
    if (name == u"/show")
        return show;
    // This route takes the author's name as a plain string, not an id.
    if (name == u"/author")
        return QStringLiteral("Quokka Studio");
    if (name == u"/vocab")
        return QStringLiteral("lighthouse");
    if (name == u"/otp-verification")
        return QVariantMap{{QStringLiteral("phoneNumber"), QStringLiteral("+8613912345678")}};
    // The episode and its show travel together in one typed value. Only the guid, title and show
    // fields are filled; the rest keep their defaults.
    if (name == u"/episode") {
        EpisodeDetailArguments args;
        args.episode.guid = QStringLiteral("ep-wiring");
        args.episode.title = QStringLiteral("The lighthouse keeper");
        args.showId = show;
        args.showTitle = QStringLiteral("Slow English");
        return QVariant::fromValue(args);
    }
    if (name == u"/note") {
        PodcastNote note;
        note.id = QStringLiteral("n-wiring");
        note.sentence = QStringLiteral("The lighthouse keeper climbed the stairs every night.");
        return QVariant::fromValue(note);
    }
    if (name == u"/feedback") {
        FeedbackArguments args;
        args.showId = show;
        args.showTitle = QStringLiteral("Slow English");
        return QVariant::fromValue(args);
    }
    // Other routes get an invalid QVariant, which means they open without arguments. A new route
    // that needs some has to be added above.
    return {};
}

} // namespace

class TestStartupWiring : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_home;
    std::optional<StandinServerProcess> m_api;
    std::unique_ptr<AppWindow> m_window;

    // Null unless /home is the top route and its page is the shell. The wait loops rely on that to
    // tell a finished start or redirect from one still under way.
    MainShellPage *shell() const
    {
        return topName(root()) == u"/home" ? qobject_cast<MainShellPage *>(root()->top()->page()) : nullptr;
    }

    void verifyNoneMissing(const QString &after)
    {
        // A failed QVERIFY2 returns from this helper only and marks the test as failed; the caller
        // runs on. The route loops therefore look at QTest::currentTestFailed() after each route.
        const QStringList missing = qk::Registry::instance().missingRegistrations();
        QVERIFY2(missing.isEmpty(), qPrintable(after + QStringLiteral(": ") + missing.join(u", ")));
    }

    // Pushes a tab route and waits until it is on top of that tab, then takes it off again.
    void openInTab(const QString &name, int navId)
    {
        qk::Navigator *nav = qk::Navigator::byId(navId);
        QVERIFY2(nav, qPrintable(name));
        // The tab comes to the front before the push, so the page opens in the visible tab and
        // openSearch() below acts on this one.
        qk::Registry::instance().require<ShellNavigation>()->switchTab(navId);
        // Taken before the push as the mark to return to. From a tab at depth 1, the show page
        // makes it 2 and its episode search 3; popUntilRoot() must bring it back to 1.
        const int depth = nav->depth();
        (void)AppNav::pushInTab(name, navId, argumentsFor(name));
        QVERIFY2(QTest::qWaitFor([&] { return topName(nav) == name; }, 10000), qPrintable(name));
        // Keeps the event loop running a little longer, so lookups the page makes just after
        // opening are also counted by the check that follows.
        QTest::qWait(100);
        verifyNoneMissing(name);
        if (name == u"/show") {
            // Search from a loaded show page searches its episodes.
            QTest::qWait(1500);
            qk::Registry::instance().require<ShellNavigation>()->openSearch();
            const bool searching =
                QTest::qWaitFor([&] { return topName(nav) == u"/show/episode-search"; }, 10000);
            QVERIFY2(searching, qPrintable(topName(nav)));
            QTest::qWait(100);
            verifyNoneMissing(QStringLiteral("/show/episode-search"));
            // Removes only the search page. Waiting for the show page to be on top again keeps the
            // popUntilRoot() below from running in the middle of this pop.
            nav->pop();
            QVERIFY(QTest::qWaitFor([&] { return topName(nav) == name; }, 5000));
        }
        nav->popUntilRoot();
        QVERIFY2(QTest::qWaitFor([&] { return nav->depth() <= depth; }, 5000), qPrintable(name));
    }

    // Pushes a top-level route and waits until it is on top, then takes it off again.
    void openAtTop(const QString &name)
    {
        if (name == u"/") {
            // The bootstrap page runs its redirect again and ends on the shell.
            root()->pushNamed(name);
            // Both conditions are needed. Just after the push the old /home still lies below "/",
            // so the depth is 2 and shell() is null; depth 1 with a shell on top means the
            // redirect has replaced the whole stack.
            QVERIFY(QTest::qWaitFor([&] { return root()->depth() == 1 && shell(); }, 20000));
            verifyNoneMissing(name);
            return;
        }
        // Depth before the push, normally 1 with only the shell on the stack. The wait after pop()
        // compares against it, so the next route starts from the same place.
        const int depth = root()->depth();
        (void)root()->pushNamed(name, argumentsFor(name));
        QVERIFY2(QTest::qWaitFor([&] { return topName(root()) == name; }, 10000), qPrintable(name));
        QTest::qWait(100);
        verifyNoneMissing(name);
        if (name == u"/force-upgrade" || name == u"/home") {
            // Neither pops: the shell comes back in place of the stack.
            root()->replaceAllNamed(QStringLiteral("/home"));
            // Pushing /home onto the shell already makes shell() non-null, so the depth has to be
            // checked too: it must fall from 2 to 1 before the next route opens.
            QVERIFY(QTest::qWaitFor([&] { return root()->depth() == 1 && shell(); }, 10000));
            return;
        }
        root()->pop();
        QVERIFY2(QTest::qWaitFor([&] { return root()->depth() <= depth; }, 5000), qPrintable(name));
    }

private Q_SLOTS:
    // Every view here is painted whole: no widget loses its painter to another.
    void init() { failOnDoublePainting(); }

    // The order here matters. Folders, environment variables, ports and the settings file must all
    // be in place before the window is created, because that runs app::main(), which picks them up
    // as it starts.
    void initTestCase()
    {
        m_home = m_tmp.path();
        // Comes before everything else that touches paths, so the in-process program works in the
        // temporary home and not in the user's own.
        ProgramHome::enterInProcess(m_home);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QDir().mkpath(m_home + "/standin-data");
        m_api.emplace(m_home + "/standin-data");
        QVERIFY2(m_api->startWithAuth(), qPrintable(m_api->error()));
        TestEnvPorts{m_api->port(), m_api->authPort()}.enterInProcess();
        // Set before the program starts, so even its earliest question about the version policy
        // gets this answer.
        m_api->setState({{"version_policy", {{"status", "none"}}}});
        const QString settings = m_home + "/data/Wombeck/Quokka/quokka_settings.json";
        QDir().mkpath(QFileInfo(settings).absolutePath());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the program reads it. With onboarding marked as done and the minor-mode
        // prompt suppressed, the start can go straight to the shell that the last wait below
        // expects.
        std::ofstream(settings.toStdString())
            << R"({"app_env.selected.v1": "test1", "onboarding.completed.v1": true,)"
            << R"( "minor_mode.prompt_suppressed.v1": true})";

        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        m_window = std::make_unique<AppWindow>(project);
        QVERIFY(m_window->create(QStringLiteral("Quokka")));
        m_window->resize(1280, 800);
        // Two waits, because the first frame may still show the bootstrap page; the tests need the
        // shell that its redirect ends on.
        QVERIFY(QTest::qWaitFor([this] { return m_window->shownAfterFirstFrame(); }, 30000));
        QVERIFY(QTest::qWaitFor([this] { return shell() != nullptr; }, 30000));
    }

    void cleanupTestCase()
    {
        // The window goes first, so the program stops while the server it talks to is still there.
        m_window.reset();
        m_api.reset();
    }

    // First checks that each table row exists, then that the orders strictly rise. Gaps are fine:
    // orders 10 and 14 for neighbouring rows pass, 10 and 9 fail. The interfaces in the second
    // list need only exist, at any position.
    void everyRowIsRegisteredInItsOrder()
    {
        const QList<Row> rows = registrationRows();
        // Empty until the first row that takes part in the comparison. Row 1 is exempt, so that is
        // row 2, which has nothing before it to compare with.
        std::optional<uint64_t> previous;
        for (const Row &r : rows) {
            QVERIFY2(r.order,
                     qPrintable(QStringLiteral("row %1 (%2) is not registered").arg(r.number).arg(r.name)));
            // Rows registered before the table (1, 30, 64, 65) keep no place in it.
            if (r.number == 1 || r.number == 30 || r.number == 64 || r.number == 65)
                continue;
            if (previous)
                QVERIFY2(
                    *r.order > *previous,
                    qPrintable(
                        QStringLiteral("row %1 (%2) is registered too early").arg(r.number).arg(r.name)));
            // Moves only on compared rows, so an exempt row leaves no hole in the check: row 31 is
            // compared with row 29, since row 30 is skipped.
            previous = r.order;
        }
        // The interfaces one feature offers another.
        const QList<Row> offered = {
            row<ShellNavigation>(0), row<AccountLinksProvider>(0), row<SignInGate>(0),
            row<OverlayPaneContext>(0), row<MiniPlayerViews>(0), row<qk::MediaControlsRaise>(0),
            row<EpisodeSubtitleViews>(0), row<EpisodeControlBars>(0), row<EpisodeNotesSections>(0),
            row<VocabularyNotesSection>(0), row<NoteDialogs>(0), row<DeletedAccountPrompts>(0),
            // What the desktop does for the program.
            row<qk::UrlOpener>(0), row<qk::ProcessRestarter>(0), row<qk::FilePicker>(0)};
        for (const Row &r : offered)
            QVERIFY2(r.order, qPrintable(r.name + QStringLiteral(" is not registered")));
        verifyNoneMissing(QStringLiteral("start"));
    }

    void cyclingTheChartStorefrontReloadsTheCharts()
    {
        // The discover tab in front registered its controller.
        qk::Registry::instance().require<ShellNavigation>()->switchTab(AppNav::kDiscoverNav);
        QVERIFY(QTest::qWaitFor([] { return DiscoverController::to() != nullptr; }, 10000));
        auto *dev = qk::Registry::instance().require<DevModeService>();
        QVERIFY(dev);
        auto chartRequestsFor = [this](const QString &storefront) {
            int n = 0;
            for (const auto &r : m_api->requests(QStringLiteral("/api/v1/podcast/charts")))
                if (QString::fromStdString(r["query"].get<std::string>())
                        .contains(u"storefront=" + storefront))
                    ++n;
            return n;
        };
        // Expects the cycle to go from us to cn and from anything else to us. The expectation is
        // worked out before the page is asked to switch.
        const QString next =
            dev->chartStorefront.value() == u"us" ? QStringLiteral("cn") : QStringLiteral("us");
        // Requests for this storefront may already be in the log, so the test needs a rise over
        // this count and not merely a count above zero.
        const int before = chartRequestsFor(next);

        (void)AppNav::pushInTab(QStringLiteral("/about"), AppNav::kSettingsNav);
        qk::Navigator *settings = qk::Navigator::byId(AppNav::kSettingsNav);
        QVERIFY(QTest::qWaitFor([&] { return topName(settings) == u"/about"; }, 10000));
        auto *about = qobject_cast<AboutPage *>(settings->top()->page());
        // The route's page may be the AboutPage itself or a widget that wraps one, so its children
        // are searched when the cast fails.
        if (!about)
            about = settings->top()->page()->findChild<AboutPage *>();
        QVERIFY(about);
        QVERIFY(waitReady(about->cycleChartStorefront()));
        QCOMPARE(dev->chartStorefront.value(), next);
        // The cycle can finish before the reload reaches the server, so the log is polled instead
        // of read once.
        QVERIFY(QTest::qWaitFor([&] { return chartRequestsFor(next) > before; }, 10000));
        settings->popUntilRoot();
        // Back to the first storefront for the rest of the run.
        QVERIFY(waitReady(dev->cycleChartStorefront()));
        verifyNoneMissing(QStringLiteral("storefront"));
    }

    // With QUOKKA_VIEW_PNG_DIR set: the settings tab and the filing page in both themes and layouts.
    void settingsViewsInBothThemesAndLayouts()
    {
        if (qEnvironmentVariableIsEmpty("QUOKKA_VIEW_PNG_DIR"))
            QSKIP("QUOKKA_VIEW_PNG_DIR is not set");
        auto *theme = qk::Registry::instance().require<AppThemeController>();
        QVERIFY(theme);
        qk::Navigator *settings = qk::Navigator::byId(AppNav::kSettingsNav);
        for (const bool dark : {false, true}) {
            theme->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
            for (const int width : {1280, 800}) {
                m_window->resize(width, 800);
                // A resize reaches the root navigator through the event loop. Without this wait
                // the shot could still show the previous layout.
                QVERIFY(QTest::qWaitFor([&] { return root()->width() == width; }, 5000));
                qk::Registry::instance().require<ShellNavigation>()->switchTab(AppNav::kSettingsNav);
                // Gives names such as dark-compact: 1280 lies above the 1024 limit and is called
                // wide, 800 lies below it and is called compact.
                const QString suffix = QStringLiteral("%1-%2")
                                           .arg(dark ? "dark" : "light")
                                           .arg(width >= 1024 ? "wide" : "compact");
                // Leaves time for the theme, layout and tab change to be painted before the window
                // is grabbed.
                QTest::qWait(400);
                saveViewShot(m_window->grab().toImage(), QStringLiteral("wiring-settings-") + suffix);
                (void)AppNav::pushInTab(QStringLiteral("/settings/filing-info"), AppNav::kSettingsNav);
                QVERIFY(
                    QTest::qWaitFor([&] { return topName(settings) == u"/settings/filing-info"; }, 10000));
                QTest::qWait(400);
                saveViewShot(m_window->grab().toImage(), QStringLiteral("wiring-filing-") + suffix);
                settings->popUntilRoot();
            }
        }
        // Theme and size return to what later slots expect, since they use the same window.
        theme->setThemeMode(ThemeMode::system);
        m_window->resize(1280, 800);
        verifyNoneMissing(QStringLiteral("shots"));
    }

    // The guest rows must stay first: the test signs in when a row asks for it but never signs
    // out, so a guest row placed after a signed-in one would run with an account.
    void everyRouteOpensInBothLayouts_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("wide, guest") << 1280 << false;
        QTest::newRow("compact, guest") << 800 << false;
        QTest::newRow("wide, signed in") << 1280 << true;
        QTest::newRow("compact, signed in") << 800 << true;
    }
    void everyRouteOpensInBothLayouts()
    {
        QFETCH(int, width);
        QFETCH(bool, signedIn);
        // The third row signs in and the fourth finds the login still there, so the code is
        // requested once.
        if (signedIn && !AuthController::to()->isLoggedIn())
            QVERIFY(signInWithStandinCode(*m_api, QStringLiteral("+8613912345678")));
        m_window->resize(width, 800);
        QVERIFY(QTest::qWaitFor([&] { return root()->width() == width; }, 5000));
        QTest::qWait(200);

        for (const auto &[name, navId] : MainShellPageState::tabRoutes()) {
            if (name == u"/show/episode-search")
                continue; // opened from the show page, which hands it the show
            // Routes listed with id 0 name no tab of their own, so they are opened in the discover
            // tab; the others go to the tab they are listed with.
            openInTab(name, navId == 0 ? AppNav::kDiscoverNav : navId);
            // Stops at the first failing route. The helper may have returned before taking its
            // page off, and the routes after it would then fail for that reason alone.
            if (QTest::currentTestFailed())
                return;
        }
        // Each tab's root once more, the settings tab's account section included.
        for (int navId = 1; navId <= 3; ++navId)
            qk::Registry::instance().require<ShellNavigation>()->switchTab(navId);
        // The loop above ends on tab 3, which leaves the settings list in front for the width
        // check below.
        QTest::qWait(200);
        // The settings list fits its column: no card runs out past the right edge (the wide
        // layout's column is narrower than "When Closing Window" beside its value on one line).
        QScrollArea *list = nullptr;
        // Hidden lists of the same name may exist, and their widths say nothing about the layout
        // on screen, so only a visible one is taken.
        for (auto *area : m_window->findChildren<QScrollArea *>(QStringLiteral("settings-tab-list")))
            if (area->isVisible())
                list = area;
        QVERIFY(list);
        // Retried because the layout may still be settling after the tab switch. A list 420 wide
        // in a viewport of 400 fails; equal widths pass.
        QTRY_VERIFY2(
            list->widget()->width() <= list->viewport()->width(),
            qPrintable(
                QStringLiteral("%1 > %2").arg(list->widget()->width()).arg(list->viewport()->width())));
        verifyNoneMissing(QStringLiteral("tab roots"));

        // The top-level routes come after the tab routes, as "/", "/home" and "/force-upgrade"
        // replace the whole stack and with it the shell that holds the tabs.
        for (const QString &name : AppPages::names()) {
            openAtTop(name);
            if (QTest::currentTestFailed())
                return;
        }
        verifyNoneMissing(QStringLiteral("every route"));
    }

    // With QUOKKA_VIEW_PNG_DIR set, signed in: a show page that stayed open while the theme changed,
    // the settings tab with its linked accounts open, and the dictionary list holding an imported
    // dictionary, in both themes and layouts.
    void signedInViewsInBothThemesAndLayouts()
    {
        if (qEnvironmentVariableIsEmpty("QUOKKA_VIEW_PNG_DIR"))
            QSKIP("QUOKKA_VIEW_PNG_DIR is not set");
        // Covers this slot being run alone; after the signed-in rows above the login is already
        // there.
        if (!AuthController::to()->isLoggedIn())
            QVERIFY(signInWithStandinCode(*m_api, QStringLiteral("+8613912345678")));
        auto *mdict = qk::Registry::instance().require<MdictService>();
        QVERIFY(mdict);
        // Imports only when the list is empty, so a dictionary that is already present is not
        // added twice and the size check below can ask for exactly one.
        if (mdict->bundles.value().isEmpty()) {
            MdictWriterOptions pocket;
            pocket.extraAttributes = {{QStringLiteral("Title"), QStringLiteral("Pocket English")}};
            const QString mdx = m_home + QStringLiteral("/Pocket English.mdx");
            QVERIFY(writeMdictFile(
                mdx, {{QStringLiteral("lighthouse"), QByteArray("<b>lighthouse</b> a tower")}}, pocket));
            // Answers each question of the import with yes through a future that is already
            // complete, so the import does not wait for anyone to confirm.
            const auto yes = [](const MdictBundle &) { return qk::Future<bool>::ready(true); };
            QVERIFY(waitReady(mdict->importFiles({{mdx, QStringLiteral("Pocket English.mdx")}}, yes)));
        }
        QCOMPARE(mdict->bundles.value().size(), 1);
        auto *theme = qk::Registry::instance().require<AppThemeController>();
        QVERIFY(theme);
        auto *shell = qk::Registry::instance().require<ShellNavigation>();
        qk::Navigator *discover = qk::Navigator::byId(AppNav::kDiscoverNav);
        qk::Navigator *settings = qk::Navigator::byId(AppNav::kSettingsNav);
        const auto shoot = [this](const QString &name) {
            QTest::qWait(500);
            saveViewShot(m_window->grab().toImage(), name);
        };
        // Here the compact layout is shot at 420 by 860, much narrower than the 800 used in the
        // other slots; the wide one stays at 1280 by 800.
        for (const int width : {1280, 420}) {
            const QString layout = width >= 1024 ? QStringLiteral("wide") : QStringLiteral("compact");
            m_window->resize(width, width >= 1024 ? 800 : 860);
            QVERIFY(QTest::qWaitFor([&] { return root()->width() == width; }, 5000));

            // The show page opens in one theme and is shot after each switch.
            theme->setThemeMode(ThemeMode::light);
            shell->switchTab(AppNav::kDiscoverNav);
            (void)AppNav::pushInTab(QStringLiteral("/show"), AppNav::kDiscoverNav, argumentsFor("/show"));
            QVERIFY(QTest::qWaitFor([&] { return topName(discover) == u"/show"; }, 10000));
            // Gives the show page time to load its content, so the shots show a filled page that
            // lives through the theme switch.
            QTest::qWait(1500);
            // Dark comes first because the page was opened in light. The light shot then also
            // follows a real switch, from dark back to light, and not the theme the page was built
            // with.
            for (const bool dark : {true, false}) {
                theme->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
                shoot(QStringLiteral("program-show-after-switch-%1-%2").arg(dark ? "dark" : "light", layout));
            }
            discover->popUntilRoot();

            for (const bool dark : {false, true}) {
                const QString suffix = QStringLiteral("%1-%2").arg(dark ? "dark" : "light", layout);
                theme->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
                shell->switchTab(AppNav::kSettingsNav);
                // The tab must be back at its root, as the pop at the end of the previous round
                // may still be running.
                QVERIFY(QTest::qWaitFor([&] { return settings->depth() == 1; }, 5000));
                shoot(QStringLiteral("program-settings-signed-in-") + suffix);
                AccountLinksSection *links = nullptr;
                // More than one section can exist in the window, so the visible one is used;
                // expanding a hidden one would not change the shot.
                for (auto *section : m_window->findChildren<AccountLinksSection *>())
                    if (section->isVisible())
                        links = section;
                QVERIFY(links);
                links->setExpanded(true);
                // The linked accounts arrive after the section is opened. Shooting before the user
                // is set would show the section without them.
                QVERIFY(QTest::qWaitFor([&] { return links->user().has_value(); }, 10000));
                // Climbs from the section to the nearest enclosing scroll area and scrolls it into
                // view with a margin of 40 pixels above and below; otherwise it could lie outside
                // the shot.
                for (QWidget *w = links->parentWidget(); w; w = w->parentWidget())
                    if (auto *area = qobject_cast<QScrollArea *>(w)) {
                        area->ensureWidgetVisible(links, 0, 40);
                        break;
                    }
                shoot(QStringLiteral("program-settings-linked-accounts-") + suffix);
                // Closed again so that the next theme's first settings shot starts from a
                // collapsed section.
                links->setExpanded(false);
                (void)AppNav::pushInTab(QStringLiteral("/settings/local-dict"), AppNav::kSettingsNav);
                QVERIFY(QTest::qWaitFor([&] { return topName(settings) == u"/settings/local-dict"; }, 10000));
                shoot(QStringLiteral("program-dictionaries-") + suffix);
                settings->popUntilRoot();
            }
        }
        // Restores the system theme and the starting size, as
        // settingsViewsInBothThemesAndLayouts() does.
        theme->setThemeMode(ThemeMode::system);
        m_window->resize(1280, 800);
        verifyNoneMissing(QStringLiteral("signed-in shots"));
    }
};

// The program runs in this process with real widgets, so the test needs the full application
// object that QTEST_MAIN creates and not the guiless variant.
QTEST_MAIN(TestStartupWiring)
#include "tst_startup_wiring_x11.moc"
