// The episode page with a real playback service (over an engine the test drives): which section it
// opens on, the wait for subtitles and its slow move, following the now-playing episode only from
// the previous one's page on top, the fave toggle against the stand-in, the description backfill,
// link handling, and the layouts (full screen, book and tabletop with a fold state set here).
#include "app/nav/app_nav.h"
#include "features/episode_detail/episode_detail_page.h"
#include "features/episode_detail/episode_detail_views.h"
#include "features/main/player_expansion.h"
#include "features/player/subtitle_controller.h"
#include "features/show_detail/transcript_badge.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_fave_api.h"
#include "services/audio/audio_player_service.h"
#include "services/auth/auth_token_provider.h"
#include "services/language/language_settings_service.h"
#include "services/playback/playback_database.h"
#include "services/playback/sqlite_playback_store.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/transcription/transcript_status_store.h"
#include "support/desktop_stand_ins.h"
#include "support/member_session.h"
#include "support/standin_server.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Each operation finishes at once with a ready future, so a test never waits on media. Only play()
// and pause() move the inherited playing value; load(), stop() and seek() leave it alone, and
// nothing reports a position. A test that needs a state beyond playing or paused has to set it
// itself.
class TestEngine final : public AudioEngine
{
public:
    qk::Future<void> load(const QString &, std::optional<qint64>) override
    {
        return qk::Future<void>::ready();
    }
    qk::Future<void> play() override
    {
        playing.set(true);
        return qk::Future<void>::ready();
    }
    qk::Future<void> pause() override
    {
        playing.set(false);
        return qk::Future<void>::ready();
    }
    qk::Future<void> stop() override { return qk::Future<void>::ready(); }
    qk::Future<void> seek(qint64) override { return qk::Future<void>::ready(); }
    qk::Future<void> setSpeed(double) override { return qk::Future<void>::ready(); }
    qk::Future<void> setVolume(double) override { return qk::Future<void>::ready(); }
    void dispose() override {}
    std::optional<QString> cachedAudioFilePath(bool) const override { return std::nullopt; }
};

class FixedToken : public AuthTokenProvider
{
public:
    qk::Future<std::optional<QString>> accessToken() override
    {
        return qk::Future<std::optional<QString>>::ready(QStringLiteral("token-e"));
    }
    qk::Future<std::optional<QString>> refreshedAccessToken() override { return accessToken(); }
};

// The guid also makes the title and the audio URL, so two guids give two distinct episodes. The
// default description is non-empty; passing an empty one is what makes a page ask the feed for it.
// play() builds its own episode with the same guid but a URL without ".mp3", so the two agree on
// show and guid, not on URL.
RssEpisode episode(const QString &guid, const QString &description = QStringLiteral("<p>Notes</p>"))
{
    RssEpisode e;
    e.guid = guid;
    e.title = QStringLiteral("Episode ") + guid;
    e.audioUrl = QStringLiteral("https://a.example/") + guid + QStringLiteral(".mp3");
    e.description = description;
    e.durationMs = 600000;
    return e;
}

// The show id is fixed to the one play() passes, so the guid alone decides whether a page's
// episode is the playing one. An absent initial section leaves the choice to the page.
EpisodeDetailArguments argsFor(const QString &guid, bool asPlayer, bool autoplay,
                               std::optional<int> initial = std::nullopt)
{
    EpisodeDetailArguments a;
    a.episode = episode(guid);
    a.showId = QStringLiteral("show");
    a.showTitle = QStringLiteral("The Show");
    a.openedAsPlayer = asPlayer;
    a.autoplay = autoplay;
    a.initialSection = initial;
    return a;
}

} // namespace

// The player and the expansion state are made once and live in the process-wide registry through
// every test. init() puts back what a test may have changed; services a single test registers are
// removed by that test.
class TestEpisodeDetailPage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Members are destroyed in reverse order, so the key-value store, the playback store and the
    // database go before the temporary directory that holds their files. Keep the directory
    // declared first.
    std::shared_ptr<PlaybackDatabase> m_db;
    std::unique_ptr<SqlitePlaybackStore> m_store;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    // Not owned: the registry holds the service, and the pointer is good from initTestCase() until
    // cleanupTestCase() clears the registry.
    AudioPlayerService *m_player = nullptr;
    // The program's subtitle controller; its status requests never answer, so the test sets its
    // loading and aligning states itself.
    SubtitleController *m_subtitles = nullptr;
    // The promises are kept here so that the futures handed to the controller stay pending. The
    // list is not cleared between tests.
    std::vector<qk::Promise<QList<EpisodeTranscriptStatus>>> m_statusRequests;

    // Starts an episode of "show" and waits until the service reports it as now playing. The
    // checks return from this helper only, so after a failure the calling test is marked failed
    // but still runs on.
    void play(const QString &guid)
    {
        QVERIFY(waitReady(m_player->playEpisode(RssEpisode(guid, false, guid, std::nullopt, 600000,
                                                           QStringLiteral("https://a.example/") + guid, {},
                                                           std::nullopt, false),
                                                std::nullopt, QStringLiteral("show"), std::nullopt)));
        QCOMPARE(m_player->nowPlaying.value()->guid, guid);
    }
    // Switching on twice in one test keeps the same controller and the values set on it; since
    // init() switches it off, each test that wants one starts with a new one. Pages are not handed
    // the controller, so call this before building the page.
    void installSubtitleController(bool on)
    {
        auto &registry = qk::Registry::instance();
        if (!on) {
            // The pointer is cleared along with the registration because both the early return
            // below and openingSection() take a non-null value to mean that a controller is
            // installed.
            registry.remove<SubtitleController>();
            m_subtitles = nullptr;
            return;
        }
        if (m_subtitles)
            return;
        SubtitleController::Deps deps;
        deps.player = SubtitlePlayback::of(*m_player);
        deps.statusFetcher = [this](const QList<TranscriptRef> &) {
            // The future is taken from the promise just added, so each request gets its own and no
            // two requests share an answer.
            m_statusRequests.emplace_back();
            return m_statusRequests.back().future();
        };
        m_subtitles = registry.put<SubtitleController>(std::make_unique<SubtitleController>(std::move(deps)));
    }

    // A tab navigator whose "/episode" route builds the page, as the shell's does.
    std::unique_ptr<qk::Navigator> makeNavigator()
    {
        // The inner function builds the page only when the route asks for it, and passes the route
        // itself so that the page can tell where it sits in the stack. Any other name gives a
        // blank widget, which is enough to cover an episode page.
        auto nav =
            std::make_unique<qk::Navigator>(41, [](const qk::RouteSettings &s) -> std::unique_ptr<qk::Route> {
                if (s.name == QLatin1String("/episode"))
                    return std::make_unique<qk::Route>(s, [](qk::Route &r) -> QWidget * {
                        return new EpisodeDetailPage(EpisodeDetailArguments::from(r.arguments()), &r);
                    });
                return std::make_unique<qk::Route>(s, [](qk::Route &) { return new QWidget; });
            });
        nav->resize(420, 760);
        nav->show();
        return nav;
    }
    // Null when the stack is empty or another kind of page is on top. The tests use the result
    // directly, so call it only while an episode page is on top, and call it anew after each
    // change because following may put another page there.
    EpisodeDetailPage *topPage(qk::Navigator &nav)
    {
        return nav.top() ? qobject_cast<EpisodeDetailPage *>(nav.top()->page()) : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Pushes and pops then take effect without a transition. The pager's slow move is separate
        // and still animates, which theWaitEndsWithASlowMoveOnceSettled() depends on.
        qk::Navigator::setAnimationsEnabled(false);
        m_db = PlaybackDatabase::openFile(m_dir.filePath(QStringLiteral("p.db")));
        m_store = std::make_unique<SqlitePlaybackStore>(m_db);
        m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("kv.json")));
        // The options replace what would reach outside the test: an engine is reported as
        // available, the one created is TestEngine, and toasts are dropped.
        AudioPlayerService::Options o;
        o.isEngineAvailable = [] { return true; };
        o.createEngine = [] { return std::make_unique<TestEngine>(); };
        o.showToast = [](const QString &, const QString &, int) {};
        // The player keeps using the store and key-value store made above, so both must outlive
        // it. The URL callback returns its input in a ready future, so no lookup delays a play.
        m_player = qk::Registry::instance().put<AudioPlayerService>(std::make_unique<AudioPlayerService>(
            [] { return UserId(QStringLiteral("u")); }, [] { return qk::Future<void>::ready(); },
            [](const NowPlayingPtr &) {}, *m_store, PlaybackPreferences(m_kv.get()),
            [](const QString &url) { return qk::Future<QString>::ready(url); }, o));
        qk::Registry::instance().put<PlayerExpansion>(std::make_unique<PlayerExpansion>(m_kv.get()));
    }
    // Clearing here, while the fixture's members still exist, destroys the player and the
    // expansion state before the stores they were given. Left until after the fixture is gone,
    // they would hold dangling pointers.
    void cleanupTestCase() { qk::Registry::instance().clear(); }
    // Qt Test runs this before every test function and before every data row, so a row of
    // openingSection() that plays g1 does not leave it playing for the next one.
    void init()
    {
        (void)m_player->stop();
        installSubtitleController(false);
        PlayerExpansion::maybe()->collapse();
    }

    // makeNavigator() passes the result of from() straight to the page, so a route carrying the
    // wrong kind of argument ends up as this same empty page: from() gives no value for a plain
    // string, and without a value there is neither a layout nor a pager.
    void withoutArgumentsThePageIsEmpty()
    {
        EpisodeDetailPage page(std::nullopt);
        QCOMPARE(page.layoutKind(), EpisodeLayout::none);
        QVERIFY(!page.pager());
        QCOMPARE(EpisodeDetailArguments{}.autoplay, false);
        QVERIFY(!EpisodeDetailArguments::from(QStringLiteral("not arguments")));
    }

    // An initial value of -1 stands for no initial section. The page waits in just one row: opened
    // as the player, autoplay on, a controller present, the episode not yet playing and no initial
    // section asked for.
    void openingSection_data()
    {
        QTest::addColumn<bool>("asPlayer");
        QTest::addColumn<bool>("autoplay");
        QTest::addColumn<int>("initial");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("subtitles");
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("waiting");
        // Opened from a list, the page starts on section 0 and does not wait, even with a
        // controller installed.
        QTest::newRow("from a list") << false << false << -1 << false << true << 0 << false;
        // Without autoplay nothing is about to start, so there are no subtitles to wait for and
        // the page opens on section 1 at once.
        QTest::newRow("player, not playing, no autoplay")
            << true << false << -1 << false << true << 1 << false;
        // isLoading is false here as well, yet the page waits: the episode is not playing yet, so
        // a settled controller says nothing about its subtitles.
        QTest::newRow("player, autoplay, subtitles pending")
            << true << true << -1 << false << true << 0 << true;
        // With no controller nothing could ever end a wait, so the page goes to section 1
        // directly.
        QTest::newRow("player, autoplay, no subtitle controller")
            << true << true << -1 << false << false << 1 << false;
        // The episode is already playing and its subtitles have settled, so there is nothing left
        // to wait for.
        QTest::newRow("player, playing, subtitles settled")
            << true << false << -1 << true << true << 1 << false;
        // The same inputs as the pending row except for the initial section: 2 replaces both the
        // default section and the wait.
        QTest::newRow("initial section wins") << true << true << 2 << false << true << 2 << false;
    }
    // The order matters: the page picks its section while it is constructed, so the controller,
    // the playing episode and the loading state must all be in place first. The page is never
    // shown, so these values come from the constructor alone.
    void openingSection()
    {
        QFETCH(bool, asPlayer);
        QFETCH(bool, autoplay);
        QFETCH(int, initial);
        QFETCH(bool, playing);
        QFETCH(bool, subtitles);
        QFETCH(int, section);
        QFETCH(bool, waiting);
        installSubtitleController(subtitles);
        if (playing)
            play(QStringLiteral("g1"));
        // The playing episode's subtitles have settled.
        if (m_subtitles)
            m_subtitles->isLoading.set(false);
        EpisodeDetailPage page(argsFor(QStringLiteral("g1"), asPlayer, autoplay,
                                       initial < 0 ? std::nullopt : std::optional<int>(initial)));
        QCOMPARE(page.section(), section);
        QCOMPARE(page.waitingForSubtitles(), waiting);
        // Docked because init() collapsed the player and no fold state was set.
        QCOMPARE(page.layoutKind(), EpisodeLayout::docked);
        QCOMPARE(page.pager()->currentPage(), section);
    }

    // The badge beside the date follows the transcript status store while the page is open, and a
    // ready transcript counts as original-only against the learner's native language.
    void theTranscriptBadgeFollowsTheStoreAndTheNativeLanguage()
    {
        auto &registry = qk::Registry::instance();
        // The fetcher answers with an empty list, so the statuses this test sees come only from
        // its own put() calls.
        auto *store = registry.put<TranscriptStatusStore>(
            std::make_unique<TranscriptStatusStore>([](const QList<TranscriptRef> &) {
                return qk::Future<QList<EpisodeTranscriptStatus>>::ready({});
            }));
        auto *language =
            registry.put<LanguageSettingsService>(std::make_unique<LanguageSettingsService>(m_kv.get()));
        QVERIFY(waitReady(language->setNativeLang(QStringLiteral("ja"))));
        const QString guid = QStringLiteral("badge");
        EpisodeDetailPage page(argsFor(guid, false, false));
        page.resize(420, 760);
        page.show();
        // Looks the badge up afresh on each call, so the checks hold even if the page replaces the
        // widget between two of them.
        auto badge = [&] {
            return page.findChild<TranscriptBadge *>(QStringLiteral("episode-transcript-badge"));
        };
        QVERIFY(badge());
        // Runs the work queued by opening the page, so that "none" is its settled answer and not
        // just the value before any update.
        qk::Scheduler::instance().drain();
        QCOMPARE(badge()->status(), TranscriptStatus::none);
        QVERIFY(!badge()->isVisible());

        store->put(QStringLiteral("show"), guid, TranscriptStatus::processing, {});
        QTRY_COMPARE(badge()->status(), TranscriptStatus::processing);
        QVERIFY(badge()->isVisible());
        // The ready transcript lists "ja", which is also the native language set above, so it is
        // not original-only.
        store->put(QStringLiteral("show"), guid, TranscriptStatus::ready, {QStringLiteral("ja")});
        QTRY_COMPARE(badge()->status(), TranscriptStatus::ready);
        QVERIFY(!badge()->originalOnly());
        // Not "zh-Hans" by default: the translation into the learner's language counts.
        QVERIFY(waitReady(language->setNativeLang(QStringLiteral("zh-Hans"))));
        // The store did not change here. Only the native language did, so this shows that the
        // badge listens to the language setting too.
        QTRY_VERIFY(badge()->originalOnly());
        QVERIFY(transcriptOriginalOnly(QStringLiteral("show"), guid));
        QVERIFY(waitReady(language->setNativeLang(QStringLiteral("ja"))));
        QTRY_VERIFY(!badge()->originalOnly());

        // Both services belong to this test alone; removing them lets the later pages open without
        // either.
        registry.remove<LanguageSettingsService>();
        registry.remove<TranscriptStatusStore>();
    }

    // Loading is on before the page is built, so it opens on section 0 and waits. It must also be
    // shown, because autoplay starts only after a first frame.
    void theWaitEndsWithASlowMoveOnceSettled()
    {
        installSubtitleController(true);
        m_subtitles->isLoading.set(true);
        EpisodeDetailPage page(argsFor(QStringLiteral("g2"), true, true));
        page.resize(420, 760);
        page.show();
        QVERIFY(page.waitingForSubtitles());
        // Autoplay starts after the first frame.
        QTRY_VERIFY(m_player->isCurrent(QStringLiteral("show"), QStringLiteral("g2")));
        // Playback has started but loading is still on, so the page has not moved.
        QCOMPARE(page.section(), 0);
        // Two changes in one turn lead to one check that sees both.
        m_subtitles->aligning.set(true);
        m_subtitles->isLoading.set(false);
        m_subtitles->aligning.set(false);
        qk::Scheduler::instance().drain();
        // section() already names the target while the pager is still on its way: section() is 1
        // at once, and page() is the moving position that reaches 1.0 only at the end.
        QCOMPARE(page.section(), 1);
        QVERIFY(!page.waitingForSubtitles());
        QVERIFY(page.pager()->isAnimating());
        QTRY_COMPARE(page.pager()->page(), 1.0);
    }

    // goToSection() ends the wait for good. Subtitles that settle afterwards must not pull the
    // reader from section 2 to section 1; draining the scheduler gives such a late move its chance
    // to happen before the check.
    void aUserMoveCancelsTheWait()
    {
        installSubtitleController(true);
        m_subtitles->isLoading.set(true);
        EpisodeDetailPage page(argsFor(QStringLiteral("g3"), true, true));
        QVERIFY(page.waitingForSubtitles());
        page.goToSection(2);
        QVERIFY(!page.waitingForSubtitles());
        m_subtitles->isLoading.set(false);
        qk::Scheduler::instance().drain();
        QCOMPARE(page.section(), 2);
    }

    // The page follows only if it sits on top and shows the episode that was playing just before
    // the change. Here a to b meets both conditions, b to c fails the first, and c to d fails the
    // second because the page still shows b.
    void followsTheNowPlayingEpisodeOnlyFromThePreviousOnesPage()
    {
        auto nav = makeNavigator();
        play(QStringLiteral("a"));
        // The route goes through the navigator's own factory, so the page gets its route and
        // arguments the way makeNavigator() sets them up. Section 2 is asked for so that a reset
        // to a default section would show.
        nav->push(nav->factory()(qk::RouteSettings{
            QStringLiteral("/episode"), QVariant::fromValue(argsFor(QStringLiteral("a"), true, false, 2))}));
        QCOMPARE(topPage(*nav)->section(), 2);
        play(QStringLiteral("b"));
        qk::Scheduler::instance().drain();
        QTRY_COMPARE(topPage(*nav)->args()->episode.guid, QStringLiteral("b"));
        // Following keeps the reader's section, and a depth of 1 shows that no second page was
        // stacked up.
        QCOMPARE(topPage(*nav)->section(), 2);
        QCOMPARE(nav->depth(), 1);
        // A page pushed over it: no follow, and an expanded player collapses.
        nav->push(nav->factory()(qk::RouteSettings{QStringLiteral("/other"), {}}));
        PlayerExpansion::maybe()->expand();
        play(QStringLiteral("c"));
        qk::Scheduler::instance().drain();
        QCOMPARE(nav->depth(), 2);
        QVERIFY(!PlayerExpansion::maybe()->expanded.value());
        // Uncovering the page does not make it catch up: it still shows b although c is now
        // playing.
        nav->pop();
        QCOMPARE(topPage(*nav)->args()->episode.guid, QStringLiteral("b"));
        // The page of an episode that was not playing never follows.
        play(QStringLiteral("d"));
        qk::Scheduler::instance().drain();
        QCOMPARE(topPage(*nav)->args()->episode.guid, QStringLiteral("b"));
    }

    // Only http and https reach the opener. The other rows include well-formed links with other
    // schemes, so being a valid URL is not enough.
    void linksLeaveOnlyForTheWeb_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("launched");
        QTest::newRow("https") << "https://example.org/page" << true;
        QTest::newRow("http") << "http://example.org/page" << true;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("own scheme") << "quokka://s/1" << false;
        QTest::newRow("garbage") << "::::" << false;
    }
    void linksLeaveOnlyForTheWeb()
    {
        QFETCH(QString, link);
        QFETCH(bool, launched);
        StandInUrlOpener &browser = registerStandIn<StandInUrlOpener>();
        EpisodeDetailPage page(argsFor(QStringLiteral("g4"), false, false));
        page.openLink(link);
        QCOMPARE(browser.opened.size(), launched ? 1 : 0);
        qk::Registry::instance().remove<qk::UrlOpener>();
    }

    // The token and user id given to addSession() are the same ones FixedToken and MemberSession
    // use; if they differed, the requests would not belong to the signed-in user.
    void faveAgainstTheServer()
    {
        StandinServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        server.addSession(QStringLiteral("token-e"), QStringLiteral("r"), QStringLiteral("user-e"));
        ApiClientConfig config;
        config.apiBaseUrl = server.baseUrl();
        config.tokenProvider = std::make_shared<FixedToken>();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        auto &registry = qk::Registry::instance();
        registry.put<PodcastFaveApi>(std::make_unique<PodcastFaveApi>(client));
        MemberSession member;
        member.signIn(QStringLiteral("user-e"), QStringLiteral("token-e"));
        {
            EpisodeDetailPage page(argsFor(QStringLiteral("g5"), false, false));
            // The second toggle comes while the first is still in flight. It must complete without
            // a request of its own and without turning the heart back, so one POST is counted and
            // the heart stays on. The heart is on before any reply arrives.
            const auto first = page.toggleFave();
            const auto second = page.toggleFave();
            QVERIFY(page.faved());
            QVERIFY(waitReady(first) && waitReady(second));
            QCOMPARE(server.hits(QStringLiteral("POST /api/v1/podcast/faves")), 1);
        }
        // A new page reads the saved state, matched by show and guid.
        EpisodeDetailPage again(argsFor(QStringLiteral("g5"), false, false));
        // Retried because the saved state comes over the network after the page is built. The
        // first page is already gone, so this one can only have learned it from the server.
        QTRY_VERIFY(again.faved());
        // A failing request restores the heart.
        config.apiBaseUrl = QStringLiteral("http://127.0.0.1:9");
        registry.put<PodcastFaveApi>(std::make_unique<PodcastFaveApi>(
            std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); })));
        // The heart is on, the toggle turns it off and the failure turns it on again. The future
        // still completes, and the busy flag is released so that a later toggle is possible.
        QVERIFY(waitReady(again.toggleFave()));
        QVERIFY(again.faved());
        QVERIFY(!again.faveBusy());
        registry.remove<PodcastFaveApi>();
    }

    void anEmptyDescriptionIsFilledFromTheFeed()
    {
        StandinServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = server.baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        auto &registry = qk::Registry::instance();
        // The feed service gets a pointer to this local cache, so the service has to leave the
        // registry before the function ends.
        MemoryRssFeedCacheStore cache(10);
        registry.put<PodcastApi>(std::make_unique<PodcastApi>(client));
        registry.put<PodcastFeedService>(std::make_unique<CachedRssFeedService>(&cache));
        // The show title and image are left out as well, so the checks below can tell that the
        // feed fills them along with the description.
        EpisodeDetailArguments a;
        a.episode = episode(QStringLiteral("picture-0001"), QString());
        a.showId = QStringLiteral("show-picture-book");
        EpisodeDetailPage page(a);
        QVERIFY(page.shownote().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!page.shownote().isEmpty(), 10000);
        QCOMPARE(page.args()->showTitle.value_or(QString()), QStringLiteral("Picture Book Hour"));
        QVERIFY(page.args()->episode.imageUrl);
        // The show notes keep only web links.
        QString links;
        for (const auto &block : page.shownote())
            for (const auto &span : block.spans())
                if (span.linkUrl())
                    links += *span.linkUrl() + u' ';
        // The first condition keeps the other two honest: if the notes had no links at all, the
        // checks for unwanted schemes would pass without proving anything.
        QVERIFY2(links.contains(QStringLiteral("/files/probe.bin")) &&
                     !links.contains(QStringLiteral("javascript")) &&
                     !links.contains(QStringLiteral("file:")),
                 qPrintable(links));
        registry.remove<PodcastFeedService>();
        registry.remove<PodcastApi>();
    }

    void layouts()
    {
        QWidget window;
        window.resize(1200, 800);
        FoldScope fold(&window);
        // The window owns the page as its child. No Qt layout manages it, so its geometry has to
        // be set by hand here and again after the window is resized.
        auto *page = new EpisodeDetailPage(argsFor(QStringLiteral("lay"), true, false), nullptr, &window);
        page->setGeometry(0, 0, 1200, 800);
        window.show();
        QCOMPARE(page->layoutKind(), EpisodeLayout::docked);
        QVERIFY(page->findChild<FullscreenToggle *>());
        PlayerExpansion::maybe()->expand();
        qk::Scheduler::instance().drain();
        QCOMPARE(page->layoutKind(), EpisodeLayout::fullscreen);
        // Expanding changes the layout only; section 1, where a page opened as the player starts
        // without autoplay, is kept.
        QCOMPARE(page->section(), 1);
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("episode-split-handle")));
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("notes-pane-title")));
        // A vertical hinge half open: the book posture.
        fold.setState(FoldState(HingeStatus::partiallyOpen, QRectF(590, 0, 20, 800)));
        qk::Scheduler::instance().drain();
        QTRY_COMPARE(page->layoutKind(), EpisodeLayout::book);
        QTRY_VERIFY(page->findChild<BookHeader *>());
        // An index of -1, before any page is current, reads as page 1 of 12. With no pages there
        // is no folio text at all.
        QCOMPARE(BookFolio::folioText(-1, 12), QStringLiteral("\u2014 1 / 12 \u2014"));
        QCOMPARE(BookFolio::folioText(-1, 0), QString());
        // The hinge is still half open, yet the layout goes back to docked: the book layout needs
        // the expanded player as well as the posture.
        PlayerExpansion::maybe()->collapse();
        qk::Scheduler::instance().drain();
        QCOMPARE(page->layoutKind(), EpisodeLayout::docked);
        // A horizontal hinge: tabletop, only while this episode plays.
        window.resize(800, 1000);
        page->setGeometry(0, 0, 800, 1000);
        fold.setState(FoldState(HingeStatus::partiallyOpen, QRectF(0, 490, 800, 20)));
        qk::Scheduler::instance().drain();
        // The hinge strip runs from 490 to 510 in a window 1000 high, so it leaves two halves of
        // 490. The posture is refreshed here after both the size and the fold have changed.
        page->refreshPosture();
        QTRY_COMPARE(page->posture(), FoldPosture::tabletop);
        // The posture comes from the fold alone, while the layout also asks whether this episode
        // is playing. That is why the posture is tabletop and the layout still docked until play()
        // below, with the player collapsed throughout.
        QCOMPARE(page->layoutKind(), EpisodeLayout::docked);
        play(QStringLiteral("lay"));
        QTRY_COMPARE(page->layoutKind(), EpisodeLayout::tabletop);
        QTRY_VERIFY(page->findChild<TabletopCaption *>());
        (void)m_player->stop();
    }
};

// The class has Q_OBJECT and is declared in a .cpp, so the .moc include that follows must stay;
// without it the program would not link.
QTEST_MAIN(TestEpisodeDetailPage)
#include "tst_episode_detail_page.moc"
