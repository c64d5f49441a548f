// The share-link format, the parsing of incoming links, and when a pending link opens: after
// start-up, the newest only, never on onboarding or a forced update, refused when taken down, and an
// episode that cannot be resolved falls back to its show (against the stand-in server).
#include "platform/app_links.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/deeplink/podcast_link_service.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/takedown/takedown_service.h"
#include "support/standin_server.h"

#include <QTest>
#include <QTimeZone>

namespace {
// Has the form isValidShareBase asks for, https with the path /quokka and no trailing slash, since
// links are made by appending paths such as /e/1 to it.
const QString kBase = QStringLiteral("https://share.example.org/quokka");

// Reduces a parse result to one string so that a table column can hold the expected value. A link
// that was not understood becomes "none".
QString targetText(const std::optional<PodcastLinkTarget> &t)
{
    return t ? linkTargetText(*t) : QStringLiteral("none");
}
} // namespace

// Most tests need neither network nor feeds and pass null for both; the last one alone starts a
// server. Pending links open on a timer, so tests poll with QTRY macros for an opening and wait
// longer than the 300 ms delay to show that none comes.
class TestPodcastLinkService : public QObject
{
    Q_OBJECT

    struct Recorder
    {
        // One entry per opening, in order, as "show id" or "episode id guid", so that a wrong
        // target and a repeated opening both show up in a comparison.
        QStringList opened;
        int unavailable = 0;
        // Read again each time the service asks for the route, so a test moves the app to another
        // page by assigning here after the service was made.
        std::optional<QString> route = QStringLiteral("/home");
    };

    // A service on the recorded route whose openings are recorded.
    std::unique_ptr<PodcastLinkService> makeService(Recorder &rec, PodcastApi *api = nullptr,
                                                    PodcastFeedService *feeds = nullptr,
                                                    qk::AppLinks *links = nullptr)
    {
        // The lambda refers to rec, so rec has to outlive the service. The tests declare rec
        // first, and locals are destroyed in reverse order.
        auto s = std::make_unique<PodcastLinkService>(api, feeds, kBase, links, [&rec] { return rec.route; });
        record(*s, rec);
        return s;
    }
    static void record(PodcastLinkService &s, Recorder &rec)
    {
        (void)s.opening.listen(&s, [&rec](const LinkOpeningPtr &o) {
            // The observed value can be null, which carries no opening and must not be
            // dereferenced.
            if (!o)
                return;
            switch (o->kind) {
            case LinkOpening::Kind::show:
                rec.opened << QStringLiteral("show ") + o->showId;
                break;
            case LinkOpening::Kind::episode:
                rec.opened << QStringLiteral("episode %1 %2").arg(o->showId, o->episode.guid);
                break;
            case LinkOpening::Kind::unavailable:
                ++rec.unavailable;
                break;
            }
        });
    }

private Q_SLOTS:
    // In these rows a duration of -1 and an invalid date mean the value is absent, and the
    // parameter is then left out of the link.
    void episodeLinks_data()
    {
        QTest::addColumn<QString>("showId");
        QTest::addColumn<QString>("guid");
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QDateTime>("published");
        QTest::addColumn<QString>("expected");
        const QDateTime none;
        // 3723456 ms become d=3723, as the fraction of a second is cut off. In the last row 999 ms
        // give d=0, which is still written because a duration was given.
        QTest::newRow("the documented example")
            << "123"
            << "abc def"
            << "Hello" << qint64(3723456) << QDateTime(QDate(2024, 5, 7), QTime(1, 30), Qt::UTC)
            << "/e/123?g=abc+def&t=Hello&d=3723&p=2024-05-07";
        // A space in the query is written as a plus, so a real plus must become %2B or it would be
        // read back as a space.
        QTest::newRow("plus and space in the guid") << "1"
                                                    << "a+b c"
                                                    << "" << qint64(-1) << none << "/e/1?g=a%2Bb+c";
        QTest::newRow("spaces only title, no duration or date") << "1"
                                                                << "g"
                                                                << "   " << qint64(-1) << none << "/e/1?g=g";
        QTest::newRow("empty guid still written") << "1"
                                                  << ""
                                                  << "" << qint64(-1) << none << "/e/1?g=";
        // 23:30 on 6 May at two hours behind UTC is 01:30 on 7 May in UTC, so the link carries the
        // 7th.
        QTest::newRow("date in UTC") << "1"
                                     << "g"
                                     << "" << qint64(-1)
                                     << QDateTime(QDate(2024, 5, 6), QTime(23, 30), QTimeZone(-2 * 3600))
                                     << "/e/1?g=g&p=2024-05-07";
        // In the path a space is %20, and the slash is %2F so that the id stays one segment and is
        // read back whole.
        QTest::newRow("show id with space and slash") << "a b/c"
                                                      << "g"
                                                      << "" << qint64(999) << none << "/e/a%20b%2Fc?g=g&d=0";
    }
    void episodeLinks()
    {
        QFETCH(QString, showId);
        QFETCH(QString, guid);
        QFETCH(QString, title);
        QFETCH(qint64, durationMs);
        QFETCH(QDateTime, published);
        QFETCH(QString, expected);
        // Building and parsing work on text alone, so the service needs no API, feeds, app links
        // or route here.
        PodcastLinkService s(nullptr, nullptr, kBase, nullptr, {});
        const QString link = s.buildEpisodeLink(
            showId, guid, title, durationMs < 0 ? std::nullopt : std::optional<qint64>(durationMs),
            published.isValid() ? std::optional<QDateTime>(published) : std::nullopt);
        QCOMPARE(link, kBase + expected);
        // What is built is read back as the same episode (or its show when there is no guid).
        const auto back = s.tryParse(link);
        QVERIFY(back);
        // The empty guid is written as g= but does not name an episode, so reading the link back
        // gives the show.
        if (guid.trimmed().isEmpty())
            QCOMPARE(targetText(back), QStringLiteral("ShowLinkTarget(%1)").arg(showId));
        else
            QCOMPARE(targetText(back), QStringLiteral("EpisodeLinkTarget(%1, %2)").arg(showId, guid));
    }

    void titlesAreClippedWithoutSplittingACharacter()
    {
        QCOMPARE(PodcastLinkService::clipTitle(QString(100, u'a')).size(), 100);
        // The limit is 100 UTF-16 units, and the emoji takes two: 99 + 2 + 1 = 102. A cut at 100
        // would keep half of the emoji, so the clip goes back to 99. A title of exactly 100 units
        // is left as it is.
        const QString emoji = QString(99, u'a') + QString::fromUtf8("\U0001F600") + u'b';
        QCOMPARE(emoji.size(), 102);
        QCOMPARE(PodcastLinkService::clipTitle(emoji), QString(99, u'a'));
    }

    void showLinksRoundTrip()
    {
        PodcastLinkService s(nullptr, nullptr, kBase, nullptr, {});
        const QString link = s.buildShowLink(QStringLiteral("a b/c"));
        QCOMPARE(link, kBase + QStringLiteral("/s/a%20b%2Fc"));
        QCOMPARE(targetText(s.tryParse(link)), QStringLiteral("ShowLinkTarget(a b/c)"));
        QCOMPARE(s.wechatUniversalLink(), kBase + QStringLiteral("/links/"));
    }

    void incomingLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own scheme show") << "quokka://s/123"
                                         << "ShowLinkTarget(123)";
        QTest::newRow("own scheme long kind") << "quokka://show/123/extra"
                                              << "ShowLinkTarget(123)";
        QTest::newRow("episode without g opens the show") << "quokka://e/123"
                                                          << "ShowLinkTarget(123)";
        QTest::newRow("capital kind with g") << "quokka://E/123?g=x"
                                             << "EpisodeLinkTarget(123, x)";
        QTest::newRow("blank g opens the show") << "quokka://episode/123?g=%20"
                                                << "ShowLinkTarget(123)";
        QTest::newRow("unknown kind") << "quokka://author/123"
                                      << "none";
        QTest::newRow("no show id") << "quokka://s"
                                    << "none";
        QTest::newRow("web link") << "https://share.example.org/quokka/e/7?g=a+b&t=ignored"
                                  << "EpisodeLinkTarget(7, a b)";
        // Neither http, the port 8080 nor the capitals in host and path stop this link from
        // matching, so incoming links are read more loosely than the base address setting is
        // checked.
        QTest::newRow("host in capitals, http, port") << "http://SHARE.example.org:8080/Quokka/s/9"
                                                      << "ShowLinkTarget(9)";
        // Host and base path must both match; the following rows break one condition at a time,
        // and each gives no target.
        QTest::newRow("other host") << "https://example.org/quokka/s/9"
                                    << "none";
        QTest::newRow("other base path") << "https://share.example.org/other/s/9"
                                         << "none";
        QTest::newRow("base path alone") << "https://share.example.org/quokka"
                                         << "none";
        QTest::newRow("other scheme") << "ftp://share.example.org/quokka/s/9"
                                      << "none";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "none";
    }
    void incomingLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        PodcastLinkService s(nullptr, nullptr, kBase, nullptr, {});
        QCOMPARE(targetText(s.tryParse(link)), expected);
    }

    void shareBaseSetting_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("valid");
        QTest::newRow("https /quokka") << "https://a.example/quokka" << true;
        // A trailing slash is refused because appending /s/9 would put two slashes into the link.
        QTest::newRow("trailing slash") << "https://a.example/quokka/" << false;
        QTest::newRow("http") << "http://a.example/quokka" << false;
        QTest::newRow("other path") << "https://a.example/q" << false;
    }
    void shareBaseSetting()
    {
        QFETCH(QString, base);
        QFETCH(bool, valid);
        QCOMPARE(PodcastLinkService::isValidShareBase(base), valid);
        // The address this build is configured with has to meet the same rule, whatever the row
        // tests.
        QVERIFY(PodcastLinkService::isValidShareBase(PodcastLinkService::configuredShareBaseUrl()));
    }

    void coldStartWaitsForTheBootstrapPage()
    {
        Recorder rec;
        auto s = makeService(rec);
        rec.route = QStringLiteral("/");
        s->markBootstrapStarted();
        // The second argument marks the link that started the app. While start-up runs on the
        // route "/", the link is kept and no opening is scheduled, so the bootstrap page cannot
        // replace a page opened too early.
        s->handleUri(QStringLiteral("quokka://s/1"), true);
        QVERIFY(!s->consumeScheduled());
        // The bootstrap page replaced the routes and calls in.
        rec.route = QStringLiteral("/home");
        s->scheduleConsumeAfterBootstrap();
        // The call from the bootstrap page schedules the opening 300 ms later. The route was
        // changed first, because it is read again when that time is up.
        QCOMPARE(s->consumeInterval(), 300);
        QTRY_COMPARE(rec.opened, QStringList{QStringLiteral("show 1")});
        // An opened link is no longer pending, so a later attempt cannot open it a second time.
        QVERIFY(!s->pendingTarget());
    }

    void linksDuringStartUpRetryEvery500ms()
    {
        Recorder rec;
        auto s = makeService(rec);
        s->markBootstrapStarted();
        rec.route = QStringLiteral("/");
        s->handleUri(QStringLiteral("quokka://s/2"));
        // Tries at once instead of waiting for the timer. The route is still "/", so nothing
        // opens, the link is kept, and the next attempt is set for 500 ms.
        QVERIFY(waitReady(s->consumePendingTarget()));
        QVERIFY(rec.opened.isEmpty());
        QCOMPARE(s->consumeInterval(), 500);
        QVERIFY(s->consumeScheduled());
        rec.route = QStringLiteral("/home");
        // Start-up ends here, and the link held back by the earlier attempt opens without being
        // handed over again.
        s->scheduleConsumeAfterBootstrap();
        QTRY_COMPARE(rec.opened, QStringList{QStringLiteral("show 2")});
    }

    void onboardingAndForcedUpdateHoldTheLink_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("onboarding") << "/onboarding";
        QTest::newRow("forced update") << "/force-upgrade";
    }
    // Unlike the start-up case there is no retry: the single attempt ends, and the link stays
    // pending until something else asks for it to be opened.
    void onboardingAndForcedUpdateHoldTheLink()
    {
        QFETCH(QString, route);
        Recorder rec;
        auto s = makeService(rec);
        rec.route = route;
        s->handleUri(QStringLiteral("quokka://s/3"));
        QVERIFY(s->consumeScheduled());
        // The 300 ms consumption finds the route and stops without a retry.
        QTRY_VERIFY(!s->consumeScheduled());
        QTest::qWait(50);
        QVERIFY(rec.opened.isEmpty());
        QVERIFY(s->pendingTarget());
        QVERIFY(!s->consumeScheduled());
        // Finishing onboarding does not open it by itself.
        rec.route = QStringLiteral("/home");
        // Longer than the 300 ms delay, so an attempt triggered by the change of route would have
        // shown up by now.
        QTest::qWait(350);
        QVERIFY(rec.opened.isEmpty());
    }

    void onlyTheNewestLinkOpens()
    {
        Recorder rec;
        auto s = makeService(rec);
        s->handleUri(QStringLiteral("quokka://e/b?g=x"));
        // Text that does not parse opens nothing and does not stop the valid link after it.
        s->handleUri(QStringLiteral("not a link"));
        s->handleUri(QStringLiteral("quokka://s/a"));
        QTRY_COMPARE(rec.opened, QStringList{QStringLiteral("show a")});
        // Waits past another 300 ms delay to show that the replaced episode link does not open
        // after the newer one.
        QTest::qWait(350);
        QCOMPARE(rec.opened.size(), 1);
    }

    void takenDownLinksAreRefused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("show") << "quokka://s/gone";
        // The guid itself is not on the list; the episode is refused because its show is.
        QTest::newRow("episode of a taken-down show") << "quokka://e/gone?g=ok";
    }
    void takenDownLinksAreRefused()
    {
        QFETCH(QString, link);
        // The registered takedown list names the show.
        auto *takedowns = qk::Registry::instance().put<TakedownService>(
            std::make_unique<TakedownService>([](const QString &) {
                TakedownList list;
                list.version = QStringLiteral("1");
                list.showIds = {QStringLiteral("gone")};
                return qk::Future<std::optional<TakedownList>>::ready(list);
            }));
        // The list has to be loaded before the link comes in; the link is then reported once as
        // unavailable and opens nothing.
        QVERIFY(waitReady(takedowns->refresh()));
        QVERIFY(takedowns->isShowTakenDown(QStringLiteral("gone")));
        Recorder rec;
        auto s = makeService(rec);
        s->handleUri(link);
        QTRY_COMPARE(rec.unavailable, 1);
        QVERIFY(rec.opened.isEmpty());
        qk::Registry::instance().remove<TakedownService>();
    }

    void handedOverLinksArriveThroughAppLinks()
    {
        // The host's channel answers the start link; a second start's link arrives as latestLink.
        Recorder rec;
        // Declared before the service, which receives a pointer to it, so it is destroyed after
        // the service.
        qk::AppLinks links(nullptr);
        auto s = makeService(rec, nullptr, nullptr, &links);
        // Must come before the link is set, as init is what connects the service to the app links.
        QVERIFY(waitReady(s->init()));
        links.latestLink().set(QStringLiteral("quokka://s/handed"));
        QTRY_COMPARE(rec.opened, QStringList{QStringLiteral("show handed")});
        // The same link again is a new hand-over and opens again.
        links.latestLink().refresh();
        QTRY_COMPARE(rec.opened.size(), 2);
    }

    // The rows fail at different points: the feed lacks the guid, the show is unknown, or the show
    // has no feed. The outcome is the same, the show page for the id in the link, so the user
    // still lands somewhere useful.
    void unresolvableEpisodesFallBackToTheShow_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        QTest::newRow("guid not in the feed") << "quokka://e/show-slow-english?g=nope"
                                              << "show show-slow-english";
        QTest::newRow("unknown show") << "quokka://e/show-missing?g=x"
                                      << "show show-missing";
        QTest::newRow("show without a feed") << "quokka://e/show-no-feed?g=x"
                                             << "show show-no-feed";
    }
    void unresolvableEpisodesFallBackToTheShow()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        // Each row starts its own server. The client, API, cache and feed service are built on it
        // in order of dependency, and the PodcastLinkService comes last so that it is destroyed
        // first.
        StandinServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = server.baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        PodcastApi api(client);
        MemoryRssFeedCacheStore cache(10);
        CachedRssFeedService feeds(&cache);
        Recorder rec;
        auto s = makeService(rec, &api, &feeds);
        s->handleUri(link);
        // Allows ten seconds instead of the usual five, because real requests to the server come
        // before the fallback.
        QTRY_COMPARE_WITH_TIMEOUT(rec.opened, QStringList{expected}, 10000);
    }
};

// A core application without a GUI is enough, as openings are recorded and not shown; its event
// loop drives the timers.
QTEST_GUILESS_MAIN(TestPodcastLinkService)
#include "tst_podcast_link_service.moc"
