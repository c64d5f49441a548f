// The show page's controller and page against the stand-in server: feeds with and without a cache,
// a show without a feed, the display order and cover rules, paging of the rows, follow for guests
// and signed-in users, the shell's registry, and the row's highlight rule.
#include "app/localization/translator.h"
#include "features/show_detail/show_detail_controller.h"
#include "features/show_detail/show_detail_page.h"
#include "features/show_detail/show_episode_row.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_fave_api.h"
#include "services/auth/auth_token_provider.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/takedown/takedown_service.h"
#include "services/transcription/show_transcribable_store.h"
#include "support/member_session.h"
#include "support/standin_server.h"
#include "widgets/state_views.h"
#include "widgets/virtual_row_list.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds an episode whose title and audio address are derived from the guid, so a test can tell
// episodes apart by guid alone. Without an image argument the episode has no cover of its own.
RssEpisode ep(const QString &guid, std::optional<QString> image = std::nullopt)
{
    RssEpisode e;
    e.guid = guid;
    e.title = QStringLiteral("Episode ") + guid;
    e.audioUrl = QStringLiteral("https://a.example/") + guid + QStringLiteral(".mp3");
    e.imageUrl = image;
    return e;
}

// The guids count up from "0" to n - 1 in list order, which lets a test read order and gaps from
// them. With n = 0 the list is empty.
QList<RssEpisode> many(int n)
{
    QList<RssEpisode> list;
    for (int i = 0; i < n; ++i)
        list << ep(QString::number(i));
    return list;
}

// An API client that sends a bearer token, so favourites belong to one stand-in user.
class FixedToken : public AuthTokenProvider
{
public:
    // The token must be the one that init() registers with the server for "user-a"; otherwise the
    // server could not link requests to that user. The future is ready at once, so no test has to
    // wait for it.
    qk::Future<std::optional<QString>> accessToken() override
    {
        return qk::Future<std::optional<QString>>::ready(QStringLiteral("token-a"));
    }
    // Refreshing hands back the same token, so the identity never changes during a run.
    qk::Future<std::optional<QString>> refreshedAccessToken() override { return accessToken(); }
};

} // namespace

// The server, client and two APIs last for the whole run, while the feed cache and feed service
// are replaced before every test. Most tests drive a controller directly and look at its
// observable values; the last ones build real pages, which take their services from the registry.
class TestShowDetail : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastApi> m_api;
    std::unique_ptr<PodcastFaveApi> m_faves;
    std::unique_ptr<MemoryRssFeedCacheStore> m_cache;
    std::unique_ptr<CachedRssFeedService> m_feeds;
    std::optional<MemberSession> m_member;

    // The controller receives plain pointers to the fixture's services, so it must be gone before
    // the next init() replaces the feed service. The tests see to that by keeping it in a local.
    std::unique_ptr<ShowDetailController> controller(const QString &id)
    {
        return std::make_unique<ShowDetailController>(id, m_api.get(), m_feeds.get(), m_faves.get());
    }

    // Loading has two stages: the show first, then its feed. The feed's future can be asked for
    // only after the first stage, and a show without a feed has none, which is not a failure here.
    void loaded(ShowDetailController &c)
    {
        QVERIFY(waitReady(c.loadShow()));
        if (c.feedFuture())
            QVERIFY(waitReady(*c.feedFuture()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // An empty data folder: the catalogue's file feeds answer 404, the generated ones work.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        config.tokenProvider = std::make_shared<FixedToken>();
        m_client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_api = std::make_unique<PodcastApi>(m_client);
        m_faves = std::make_unique<PodcastFaveApi>(m_client);
    }
    // Runs before every test. The session is added after the reset so that it is there when the
    // test starts, and a new cache keeps feeds stored by one test from being served to the next.
    void init()
    {
        m_server.reset();
        m_server.addSession(QStringLiteral("token-a"), QStringLiteral("refresh-a"), QStringLiteral("user-a"));
        m_cache = std::make_unique<MemoryRssFeedCacheStore>(50);
        m_feeds = std::make_unique<CachedRssFeedService>(m_cache.get());
        // The member session is built on the first call and kept from then on. Signing out each
        // time makes every test start as a guest.
        if (!m_member)
            m_member.emplace();
        m_member->signOut();
    }

    void aShowWithoutAFeedIsEmptyWithoutLoading()
    {
        auto c = controller(QStringLiteral("show-no-feed"));
        bool everLoading = false;
        // The flag latches: once loading has been true it stays set, so even a short flicker
        // during the load is caught. Looking at the end value alone would miss it.
        c->episodesLoading.listen(c.get(), [&](const bool &v) { everLoading = everLoading || v; });
        loaded(*c);
        QVERIFY2(c->show.value(), qPrintable(c->error.value().value_or(QString())));
        QVERIFY(c->episodes.value().isEmpty());
        QVERIFY(!everLoading);
        QVERIFY(!c->episodesError.value());
        QVERIFY(!c->feedFuture());
    }

    // All 5000 episodes must be in the controller's list at once; paging limits the rows shown,
    // not the list.
    void aLongFeedLoadsAndPagesAgainstTheUnfilteredList()
    {
        auto c = controller(QStringLiteral("show-long-feed"));
        loaded(*c);
        QCOMPARE(c->episodes.value().size(), 5000);
        QCOMPARE(c->episodes.value().first().guid, QStringLiteral("long-0001"));
        QCOMPARE(c->channelDescription.value(), QStringLiteral("Stories from Five Thousand Stories."));
        // A second read is served from the cache first.
        auto again = controller(QStringLiteral("show-long-feed"));
        // The feed's future is deliberately not awaited. The full list is there once the show has
        // loaded, which can only come from the cache filled by the first controller.
        QVERIFY(waitReady(again->loadShow()));
        QCOMPARE(again->episodes.value().size(), 5000);
        QVERIFY(!again->episodesLoading.value());
    }

    // A cache kept in files is read on a worker: the cached list shows once the read answers, and
    // the fetched one replaces it, never the other way round.
    void aFileCacheIsReadOffTheUiThreadBeforeTheFetch()
    {
        QTemporaryDir dir;
        // The store, the service on top of it and the controller are declared in order of
        // dependence, so they are destroyed the other way round and none outlives what it points
        // to.
        FileRssFeedCacheStore files(dir.path());
        // The file is seeded with 30 episodes against the feed's 5000, so the length of a list
        // tells where it came from.
        QVERIFY(waitReady(files.write(QStringLiteral("show-long-feed"), many(30))));
        CachedRssFeedService feeds(&files);
        ShowDetailController c(QStringLiteral("show-long-feed"), m_api.get(), &feeds, m_faves.get());
        QList<qsizetype> shown;
        c.episodes.listen(&c, [&](const QList<RssEpisode> &list) { shown << list.size(); });
        QVERIFY(waitReady(c.loadShow()));
        QVERIFY(c.show.value());
        QVERIFY(c.feedFuture());
        QVERIFY(waitReady(*c.feedFuture()));
        // Every change of the list is recorded, so this checks the order as well as the result. A
        // late cache read would show up as 5000 followed by 30.
        QCOMPARE(shown, (QList<qsizetype>{30, 5000}));
        QVERIFY(!c.episodesLoading.value());
        // The fetched feed was also written back to the files, in place of the 30 seeded episodes.
        QCOMPARE(files.read(QStringLiteral("show-long-feed")).size(), 5000);
    }

    // Loading a show tells the episode pages whether it can be transcribed.
    void theShowRecordsWhetherItCanBeTranscribed()
    {
        auto &registry = qk::Registry::instance();
        // The store's own loader fails on every call, so a flag found in it must have been
        // recorded by the controller's load.
        auto *store = registry.put<ShowTranscribableStore>(
            std::make_unique<ShowTranscribableStore>([](const QString &) {
                return qk::Future<Show>::failed(std::make_exception_ptr(std::runtime_error("no")));
            }));
        for (const auto &[id, flag] : {std::pair{QStringLiteral("show-late-night"), false},
                                       std::pair{QStringLiteral("show-slow-english"), true}}) {
            auto c = controller(id);
            QVERIFY(waitReady(c->loadShow()));
            QVERIFY2(store->contains(id), qPrintable(id));
            QCOMPARE(store->transcribableFor(id), flag);
        }
        // The registry is shared by the whole process, so the store is taken out again before
        // other tests run.
        registry.remove<ShowTranscribableStore>();
    }

    // The count starts at 100 and grows in steps of 100 while it is below the list's length. With
    // 250 episodes it goes 100, 200, 300 and then stays: it may pass the length by part of a step,
    // but does not grow further.
    void pagingStopsAtTheList()
    {
        // No services are needed, since nothing is loaded: the list is set by hand and the test
        // looks at the controller's own rule.
        ShowDetailController c(QStringLiteral("s"), nullptr, nullptr, nullptr);
        c.episodes.set(many(250));
        QList<int> counts{c.visibleCount.value()};
        for (int i = 0; i < 4; ++i) {
            c.showMoreEpisodes();
            counts << c.visibleCount.value();
        }
        QCOMPARE(counts, (QList<int>{100, 200, 300, 300, 300}));
    }

    void failingFeeds_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::newRow("nothing cached: error with retry") << false;
        QTest::newRow("cached: the cache stays, no error") << true;
    }
    // The server has no file for this feed, so the fetch fails in both rows. What differs is
    // whether three cached episodes exist: with them the list stays at 3 and no error shows,
    // without them the list is empty and the error is set.
    void failingFeeds()
    {
        QFETCH(bool, cached);
        if (cached)
            QVERIFY(waitReady(m_cache->write(QStringLiteral("show-slow-english"), many(3))));
        auto c = controller(QStringLiteral("show-slow-english"));
        QList<bool> loading;
        // The listener is attached before the load starts, so it sees every change. With a cache
        // the loading state is never reported as true; without one it goes true and then false.
        c->episodesLoading.listen(c.get(), [&](const bool &v) { loading << v; });
        loaded(*c);
        QCOMPARE(c->episodes.value().size(), cached ? 3 : 0);
        QCOMPARE(c->episodesError.value().has_value(), !cached);
        QCOMPARE(loading, cached ? QList<bool>{false} : (QList<bool>{true, false}));
    }

    // An empty id must end in the error state and not stay loading. The request list proves that
    // the controller stopped before asking the server.
    void theEmptyShowIdFailsWithoutARequest()
    {
        auto c = controller(QString());
        QVERIFY(waitReady(c->loadShow()));
        QVERIFY(c->error.value());
        QVERIFY(!c->show.value());
        QVERIFY(!c->loading.value());
        QCOMPARE(m_server.requests(QStringLiteral("/api/v1/podcast/shows")).size(), size_t(0));
    }

    // Of the guids 0 to 3, number 1 is taken down, leaving "0,2,3". Toggling the order gives
    // "3,2,0", so the filter holds in both directions.
    void displayOrderReversesAndFilters()
    {
        auto &registry = qk::Registry::instance();
        TakedownList list;
        list.version = QStringLiteral("t");
        // The key joins show and episode, so the show id here has to equal the controller's "s"
        // for the episode to be filtered.
        list.episodeKeys.insert(TakedownList::episodeKey(QStringLiteral("s"), QStringLiteral("1")));
        auto *takedowns = registry.put<TakedownService>(std::make_unique<TakedownService>(
            [list](const QString &) { return qk::Future<std::optional<TakedownList>>::ready(list); }));
        // The list takes effect through a refresh, so this has to finish before the first
        // displayed order is read.
        QVERIFY(waitReady(takedowns->refresh()));
        ShowDetailController c(QStringLiteral("s"), nullptr, nullptr, nullptr);
        c.episodes.set(many(4));
        // Asks the controller again on each call, so the second comparison sees the order after
        // the toggle.
        auto guids = [&] {
            QStringList g;
            for (const auto &e : c.displayEpisodes())
                g << e.guid;
            return g.join(u',');
        };
        QCOMPARE(guids(), QStringLiteral("0,2,3"));
        c.toggleSortOrder();
        QCOMPARE(guids(), QStringLiteral("3,2,0"));
        registry.remove<TakedownService>();
    }

    // Episode covers are worth showing only when at least two different images occur among the
    // first eight episodes. Seven of a and one b qualify; eight of a followed by b do not, as the
    // ninth is not looked at.
    void episodeCovers_data()
    {
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<bool>("covers");
        const QString a = QStringLiteral("https://i.example/a.png"),
                      b = QStringLiteral("https://i.example/b.png");
        QTest::newRow("eight of the same") << QStringList(8, a) << false;
        QTest::newRow("one different among eight") << (QStringList(7, a) << b) << true;
        QTest::newRow("different only at nine") << (QStringList(8, a) << b) << false;
        QTest::newRow("missing images do not count") << (QStringList{QString(), a, QString()}) << false;
    }
    void episodeCovers()
    {
        QFETCH(QStringList, images);
        QFETCH(bool, covers);
        ShowDetailController c(QStringLiteral("s"), nullptr, nullptr, nullptr);
        QList<RssEpisode> list;
        // An empty string in the test data stands for an episode with no image at all, so it is
        // turned into an absent value.
        for (int i = 0; i < images.size(); ++i)
            list << ep(QString::number(i),
                       images[i].isEmpty() ? std::nullopt : std::optional<QString>(images[i]));
        c.episodes.set(list);
        QCOMPARE(c.showEpisodeCovers(), covers);
    }

    // Goes through the whole cycle on one controller: a guest's attempt, a follow after signing
    // in, and an unfollow. The server is asked in between, so the follow is not judged by the
    // controller's own state alone.
    void followNeedsASession()
    {
        auto c = controller(QStringLiteral("show-picture-book"));
        loaded(*c);
        QVERIFY(!c->faved.value());
        // A guest who does not sign in sends nothing.
        QVERIFY(waitReady(c->toggleFave()));
        // The guest's attempt still finishes normally; the missing request, not an error, is what
        // shows that nothing was sent.
        QCOMPARE(m_server.hits(QStringLiteral("POST /api/v1/podcast/faves")), 0);
        QVERIFY(!c->faved.value());
        m_member->signIn();
        QVERIFY(waitReady(c->toggleFave()));
        QVERIFY(c->faved.value());
        QVERIFY(!c->faveBusy.value());
        // The follow is the caller's own: the show now reads as followed.
        auto again = controller(QStringLiteral("show-picture-book"));
        QVERIFY(waitReady(again->loadShow()));
        QVERIFY(again->faved.value());
        const auto saved = c->faveEpisode(c->episodes.value().first());
        QVERIFY(waitReady(saved));
        QCOMPARE(saved.result(), EpisodeFaveResult::success);
        QVERIFY(waitReady(c->toggleFave()));
        QVERIFY(!c->faved.value());
    }

    // No id is passed, so the page has to take it from the route's arguments. The same route
    // settings are then the key under which the registry finds its controller.
    void theRegistryForgetsDisposedPages()
    {
        const qk::RouteSettings settings{QStringLiteral("/show"), QStringLiteral("show-bare")};
        auto *page = new ShowDetailPage(std::nullopt, settings);
        QCOMPARE(page->controller()->showId, QStringLiteral("show-bare"));
        // The page need not be registered by the time its constructor returns, so queued work is
        // run first and the lookup is then retried for a while.
        qk::Scheduler::instance().drain();
        QTRY_VERIFY(ShowDetailRegistry::instance().controllerFor(settings) == page->controller());
        // The controller goes away with its page, so the registry must drop the entry; a later
        // lookup would otherwise return a dangling pointer. A lookup without route settings finds
        // nothing either.
        delete page;
        QVERIFY(!ShowDetailRegistry::instance().controllerFor(settings));
        QVERIFY(!ShowDetailRegistry::instance().controllerFor(std::nullopt));
    }

    void readShowId_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QVariant(QStringLiteral("7")) << "7";
        QTest::newRow("map with a number") << QVariant(QVariantMap{{QStringLiteral("showId"), 42}}) << "42";
        QTest::newRow("map without it") << QVariant(QVariantMap{{QStringLiteral("id"), 1}}) << "<none>";
        QTest::newRow("nothing") << QVariant() << "<none>";
    }
    void readShowId()
    {
        QFETCH(QVariant, arguments);
        QFETCH(QString, expected);
        QCOMPARE(ShowDetailPage::readShowId(arguments).value_or(QStringLiteral("<none>")), expected);
    }

    void pageStates()
    {
        auto &registry = qk::Registry::instance();
        // The pages below are created with an id only and look up both services in the registry,
        // so these must be put there first.
        registry.put<PodcastApi>(std::make_unique<PodcastApi>(m_client));
        registry.put<PodcastFeedService>(std::make_unique<CachedRssFeedService>(m_cache.get()));
        {
            ShowDetailPage missing(QString(), std::nullopt);
            missing.resize(400, 700);
            QTRY_VERIFY(missing.findChild<AppErrorState *>(QStringLiteral("show-detail-error")));
        }
        ShowDetailPage page(QStringLiteral("show-long-feed"), std::nullopt);
        page.resize(420, 800);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(page.shownEpisodes().size(), 5000, 10000);
        // Rows are built for the viewport only, and the count grows by 100 near the end.
        QTRY_VERIFY(page.list()->liveRowCount() > 0);
        // Three numbers are kept apart here: 5000 episodes loaded, 100 rows offered to the list,
        // and fewer than 30 row widgets alive for an 800 pixel high page.
        QVERIFY(page.list()->liveRowCount() < 30);
        QCOMPARE(page.list()->rowCount(), 100);
        // Jumping to the end of the first 100 rows makes the page offer the next 100. The number
        // of live widgets must stay small all the same, so rows left behind are not kept.
        page.list()->setScrollOffset(page.list()->contentHeight());
        QTRY_COMPARE(page.list()->rowCount(), 200);
        QVERIFY(page.list()->liveRowCount() < 30);
        QVERIFY(page.scrolled());
        // The limit itself does not count as scrolled; one pixel more does.
        page.list()->setScrollOffset(ShowDetailPage::kTitleOffset);
        QVERIFY(!page.scrolled());
        page.list()->setScrollOffset(ShowDetailPage::kTitleOffset + 1);
        QVERIFY(page.scrolled());
        {
            ShowDetailPage empty(QStringLiteral("show-no-feed"), std::nullopt);
            empty.resize(420, 800);
            QTRY_VERIFY(empty.findChild<AppEmptyState *>(QStringLiteral("show-episodes-state")));
            QCOMPARE(empty.findChild<AppEmptyState *>(QStringLiteral("show-episodes-state"))->message(),
                     trKey(QStringLiteral("showDetail.episodesEmpty")));
            // No summary and no channel description: no summary section.
            ShowDetailPage bare(QStringLiteral("show-bare"), std::nullopt);
            bare.resize(420, 800);
            // The episodes are awaited first, so the missing summary is checked on a loaded page
            // and not on one that has yet to be filled.
            QTRY_COMPARE_WITH_TIMEOUT(bare.shownEpisodes().size(), 2, 10000);
            QVERIFY(!bare.findChild<QWidget *>(QStringLiteral("show-summary")));
        }
        registry.remove<PodcastFeedService>();
        registry.remove<PodcastApi>();
    }

    void highlights_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no pattern") << QString() << "abc"
                                    << "abc";
        // "x*" matches the empty text at every position of "abc". Such matches have no length and
        // must not produce runs of their own.
        QTest::newRow("empty matches only") << "x*"
                                            << "abc"
                                            << "abc";
        QTest::newRow("two matches") << "an"
                                     << "a banana"
                                     << "a b[an][an]a";
        // The match is by pattern and not by word, so "then" is split into a highlighted "the" and
        // a plain "n".
        QTest::newRow("case-insensitive") << "(?i)the"
                                          << "The end, then"
                                          << "[The] end, [the]n";
    }
    // Puts the runs back together with brackets around the matches, so one string shows both the
    // split and the flags. Text lost or repeated between runs would show up as well.
    void highlights()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // An empty pattern cell is passed as no expression at all, which is a different case from
        // an expression that matches empty text.
        const auto runs = highlightRuns(
            text, pattern.isEmpty() ? std::nullopt
                                    : std::optional<QRegularExpression>(QRegularExpression(pattern)));
        QString out;
        for (const auto &[run, match] : runs)
            out += match ? u'[' + run + u']' : run;
        QCOMPARE(out, expected);
    }
};

QTEST_MAIN(TestShowDetail)
#include "tst_show_detail.moc"
