// The library's controllers against the stand-in: follows and their merged timeline from real
// feeds, single-flight and forced loads, failures that keep what was shown, a reload racing the
// older feed queue, the per-show cut after takedowns, the orderings, filter and paging, and a change
// of signed-in user while an old reply is still on its way.
#include "app/localization/translator.h"
#include "features/discover/library_harness.h"
#include "features/discover/mine_timeline_controller.h"
#include "services/takedown/takedown_service.h"

#include <QTest>

namespace {
using Json = nlohmann::json;

// Day 0 is 1 January 2024 at 08:00 UTC and a larger number is a later date, so day(31) is 1
// February. The fixed base keeps the orderings below independent of the clock.
QDateTime day(int d)
{
    return QDateTime(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC).addDays(d);
}

// The guid doubles as title and file name, so a check on the guid alone identifies an episode.
// Passing std::nullopt for the date builds an episode without one.
RssEpisode dated(const QString &guid, std::optional<QDateTime> at)
{
    RssEpisode e;
    e.guid = guid;
    e.title = guid;
    e.audioUrl = QStringLiteral("https://a.example/") + guid + QStringLiteral(".mp3");
    e.publishedAt = at;
    return e;
}

// Without a second argument the follow has no follow time, which leaves the ordering of follows
// nothing to fall back on when the show has no dated episode either.
FaveItem followed(const QString &id, std::optional<QDateTime> followedAt = std::nullopt)
{
    FaveItem f;
    f.showId = id;
    f.title = id;
    f.createdAt = followedAt;
    return f;
}

// An item with a guid is a saved episode and is listed by that guid; a followed show leaves it
// empty and is listed by its show id. That lets one helper read both controllers' lists.
QStringList ids(const QList<FaveItem> &items)
{
    QStringList out;
    for (const FaveItem &f : items)
        out << (f.rssGuid.isEmpty() ? f.showId : f.rssGuid);
    return out;
}

// Counts reads of the follow list alone. Writes to the same path use other methods, and the query
// must contain type=show, so other listings on the path do not disturb the count.
int followListings(StandinServerProcess &server)
{
    int n = 0;
    for (const Json &r : server.requests(QStringLiteral("/api/v1/podcast/faves")))
        if (r["method"] == "GET" && r["query"].get<std::string>().find("type=show") != std::string::npos)
            ++n;
    return n;
}
} // namespace

// Two kinds of test share this class. Those that call ensure() run the registered controllers
// against the harness server, while those that build a controller from two null pointers set the
// follows and call merge() by hand, to pin ordering, limits and paging with exact data.
class TestMineTimeline : public QObject
{
    Q_OBJECT
    LibraryHarness h;

private Q_SLOTS:
    // When this check fails Qt Test runs none of the test functions, so the server's own error
    // text is the one message that explains why.
    void initTestCase() { QVERIFY2(h.start(), qPrintable(h.server.error())); }
    // Qt Test calls this before each test function and also before each data row, so both rows of
    // the failed-load test begin from a reset harness.
    void init() { h.reset(); }
    void cleanupTestCase() { h.teardown(); }

    void followsAndTheirFeedsMergeIntoOneTimeline()
    {
        QVERIFY(
            h.follow({QStringLiteral("gen-002"), QStringLiteral("gen-001"), QStringLiteral("show-no-feed")}));
        auto *c = MineTimelineController::ensure();
        int mostPending = 0;
        // The counter is back at 0 once loadAll() has finished, so the peak has to be caught by a
        // listener while the feeds are being fetched.
        c->pendingFeeds.listen(c, [&](const int &n) { mostPending = std::max(mostPending, n); });
        QVERIFY(LibraryHarness::loadAll(*c));
        QVERIFY(!c->error());
        // Only the two shows with a feed address take part in the queue.
        QCOMPARE(mostPending, 2);
        QCOMPARE(c->visibleCount(), MineTimelineController::pageSize);
        const QList<TimelineEntry> tl = c->timeline();
        // Each generated feed yields 12 episodes, so two shows give 24 and the show without a feed
        // adds none.
        QCOMPARE(tl.size(), 24);
        // Comparing neighbours from index 1 proves the whole list is in descending order; equal
        // dates are allowed. The dereference relies on each generated episode having a date.
        for (qsizetype i = 1; i < tl.size(); ++i)
            QVERIFY(*tl[i - 1].episode.publishedAt >= *tl[i].episode.publishedAt);
        QCOMPARE(tl.first().show.showId, QStringLiteral("gen-001"));
        QVERIFY(tl.first().show.feedUrl && tl.first().show.feedUrl->endsWith(QStringLiteral("gen-001.xml")));
        // The feedless show keeps its place by follow time (today), ahead of shows updated in 2024.
        QCOMPARE(ids(c->follows()), (QStringList{QStringLiteral("show-no-feed"), QStringLiteral("gen-001"),
                                                 QStringLiteral("gen-002")}));
        QVERIFY(!c->lastUpdatedAt(QStringLiteral("show-no-feed")));
        // The first timeline entry belongs to gen-001, so its date is also that show's newest and
        // must be what the show reports as its last update.
        QCOMPARE(c->lastUpdatedAt(QStringLiteral("gen-001")), tl.first().episode.publishedAt);

        // A second library fills from the feed cache before any network answer.
        qk::Registry::instance().remove<MineTimelineController>();
        // One delayed reply for each of the two feeds: the network cannot deliver an episode for
        // 1.5 seconds, so whatever appears sooner comes from the cache.
        h.server.addFault({{"path", "/catalogue-feeds/*"}, {"times", 2}, {"delay_ms", 1500}});
        auto *again = MineTimelineController::ensure();
        QVERIFY(waitReady(again->load()));
        QTRY_COMPARE(again->timeline().size(), 24);
        // A positive count here shows that the 24 episodes arrived while feed requests were still
        // open.
        QVERIFY(again->pendingFeeds() > 0);
        // The wait lets the delayed feeds finish inside this test; the longer limit leaves room
        // for both delays.
        QTRY_COMPARE_WITH_TIMEOUT(again->pendingFeeds(), 0, 10000);
    }

    void loadsAreSingleFlightAndSkipAfterSuccess()
    {
        QVERIFY(h.follow({QStringLiteral("gen-001")}));
        auto *c = MineTimelineController::ensure();
        const auto first = c->load();
        // Even a forced load does not start a second run beside a running one. It returns a future
        // that is already finished, so a caller who needs the result has to wait on the first
        // future.
        const auto whileRunning = c->load(true);
        QVERIFY(whileRunning.isReady());
        QVERIFY(waitReady(first));
        QCOMPARE(followListings(h.server), 1);
        // After a success the unforced load is finished at once and the request count stays at 1.
        // Forcing it below raises the count to 2.
        QVERIFY(c->load().isReady());
        QCOMPARE(followListings(h.server), 1);
        QVERIFY(LibraryHarness::loadAll(*c, true));
        QCOMPARE(followListings(h.server), 2);
    }

    // The second row answers with HTML, so a body that cannot be parsed as JSON must end in the
    // same error as a plain 500.
    void aFailedLoadKeepsWhatWasLoaded_data()
    {
        QTest::addColumn<Json>("fault");
        QTest::newRow("server error") << Json{{"path", "/api/v1/podcast/faves"}, {"status", 500}};
        QTest::newRow("proxy error page")
            << Json{{"path", "/api/v1/podcast/faves"}, {"status", 502}, {"body", "<html>Bad gateway</html>"}};
    }
    void aFailedLoadKeepsWhatWasLoaded()
    {
        QFETCH(Json, fault);
        QVERIFY(h.follow({QStringLiteral("gen-001")}));
        auto *c = MineTimelineController::ensure();
        QVERIFY(LibraryHarness::loadAll(*c));
        // The fault is set after the first load, so there is something to keep. It names no count
        // and is spent by one request, which is why the last load of this test succeeds.
        h.server.addFault(fault);
        // The future completes on failure too; the outcome has to be read from error(), not from
        // the future.
        QVERIFY(waitReady(c->load(true)));
        QCOMPARE(c->error(), trKey(QStringLiteral("discover.mine.followsError")));
        QVERIFY(!c->loading());
        QCOMPARE(c->follows().size(), 1);
        QCOMPARE(c->timeline().size(), 12);
        // After a failure even an unforced load fetches again.
        QVERIFY(waitReady(c->load()));
        QVERIFY(!c->error());
    }

    void unfollowingAndReloadingDropsTheShowAndItsFilter()
    {
        QVERIFY(h.follow({QStringLiteral("gen-001"), QStringLiteral("gen-002")}));
        auto *c = MineTimelineController::ensure();
        QVERIFY(LibraryHarness::loadAll(*c));
        c->toggleShowFilter(QStringLiteral("gen-002"));
        // 12 of the 24 episodes remain, which proves the filter was on before the show was
        // unfollowed.
        QCOMPARE(c->filteredTimeline().size(), 12);
        QVERIFY(h.unfollow(QStringLiteral("gen-002")));
        QVERIFY(LibraryHarness::loadAll(*c));
        // A filter left on gen-002 would match none of the remaining episodes and leave the
        // filtered list empty.
        QVERIFY(!c->filterShowId());
        QCOMPARE(c->timeline().size(), 12);
        for (const TimelineEntry &e : c->timeline())
            QCOMPARE(e.show.showId, QStringLiteral("gen-001"));
    }

    void aReloadStopsTheOlderFeedQueue()
    {
        QStringList shows;
        // The number is padded with zeros to three digits, so 1 becomes gen-001 and 9 becomes
        // gen-009.
        for (int i = 1; i <= 9; ++i)
            shows << QStringLiteral("gen-%1").arg(i, 3, 10, QChar(u'0'));
        QVERIFY(h.follow(shows));
        // Four slow feeds keep the first queue busy while the second load begins.
        h.server.addFault({{"path", "/catalogue-feeds/*"}, {"times", 4}, {"delay_ms", 800}});
        auto *c = MineTimelineController::ensure();
        QList<int> pending;
        c->pendingFeeds.listen(c, [&](const int &n) { pending << n; });
        // This waits for the follow list but not for the feeds, so the first queue is still at
        // work when its generation is noted and the forced reload starts.
        QVERIFY(waitReady(c->load()));
        const int older = c->generation();
        QVERIFY(LibraryHarness::loadAll(*c, true));
        QVERIFY(c->generation() > older);
        // The older queue's workers stop counting once the new queue owns the counter.
        QCOMPARE(c->pendingFeeds(), 0);
        // Longer than the 800 ms delay, so replies meant for the older queue have had time to land
        // before the counter is read again.
        QTest::qWait(1000);
        QCOMPARE(c->pendingFeeds(), 0);
        // An old worker that still counted down would push the counter below zero. Checking the
        // recorded values also catches a dip that a later value has covered up.
        QVERIFY(*std::min_element(pending.begin(), pending.end()) >= 0);
        QCOMPARE(c->timeline().size(), 9 * 12);
        // The episode carries the older generation, so merge() must ignore it. Its date lies in
        // 2051, so if it were accepted it would change both the size and the first entry.
        c->merge(QStringLiteral("gen-001"), {dated(QStringLiteral("stale"), day(9999))}, older);
        QCOMPARE(c->timeline().size(), 9 * 12);
        QVERIFY(c->timeline().first().episode.guid != QStringLiteral("stale"));
    }

    void aShowKeepsItsNewestHundredAfterTakedowns()
    {
        auto &registry = qk::Registry::instance();
        // The list takes down e149, the newest of the 150 episodes built below, so the order of
        // takedown and cut shows in the result.
        TakedownList list;
        list.version = QStringLiteral("t");
        list.episodeKeys.insert(TakedownList::episodeKey(QStringLiteral("s"), QStringLiteral("e149")));
        auto *takedowns = registry.put<TakedownService>(std::make_unique<TakedownService>(
            [list](const QString &) { return qk::Future<std::optional<TakedownList>>::ready(list); }));
        // The list has to be loaded before merge() runs, or e149 would not yet count as taken
        // down.
        QVERIFY(waitReady(takedowns->refresh()));
        MineTimelineController c(nullptr, nullptr);
        c.follows.set({followed(QStringLiteral("s"))});
        QList<RssEpisode> feed;
        // The feed runs from oldest to newest, so keeping its first hundred entries would give e0
        // to e99 and fail the checks.
        for (int i = 0; i < 150; ++i)
            feed << dated(QStringLiteral("e%1").arg(i), day(i));
        c.merge(QStringLiteral("s"), feed, c.generation());
        // A failing QCOMPARE leaves the function at once, so the service is removed before the
        // checks; otherwise a failure would leave this list registered for later tests.
        registry.remove<TakedownService>();
        QCOMPARE(c.timeline().size(), 100);
        // Takedowns apply before the cut: without e149 the newest hundred are e148 down to e49.
        // Cutting first would keep e149 to e50 and then lose e149, leaving 99 that end at e50.
        QCOMPARE(c.timeline().first().episode.guid, QStringLiteral("e148"));
        QCOMPARE(c.timeline().last().episode.guid, QStringLiteral("e49"));
        // A show that is no longer followed contributes nothing.
        c.merge(QStringLiteral("gone"), {dated(QStringLiteral("x"), day(500))}, c.generation());
        QCOMPARE(c.timeline().size(), 100);
    }

    void descendingOrder_data()
    {
        QTest::addColumn<std::optional<QDateTime>>("a");
        QTest::addColumn<std::optional<QDateTime>>("b");
        QTest::addColumn<bool>("aFirst");
        QTest::addColumn<bool>("bFirst");
        const std::optional<QDateTime> none;
        // Two absent dates, like two equal ones, come before each other in neither direction. A
        // sort comparator must be strict in this way, because std::sort has undefined behaviour
        // otherwise.
        QTest::newRow("both absent") << none << none << false << false;
        QTest::newRow("absent after present") << none << std::optional(day(1)) << false << true;
        QTest::newRow("later first") << std::optional(day(2)) << std::optional(day(1)) << true << false;
        QTest::newRow("equal") << std::optional(day(2)) << std::optional(day(2)) << false << false;
    }
    void descendingOrder()
    {
        QFETCH(std::optional<QDateTime>, a);
        QFETCH(std::optional<QDateTime>, b);
        QFETCH(bool, aFirst);
        QFETCH(bool, bFirst);
        QCOMPARE(MineTimelineController::compareDesc(a, b), aFirst);
        QCOMPARE(MineTimelineController::compareDesc(b, a), bFirst);
    }

    void followsOrderByLatestEpisodeElseFollowTime()
    {
        MineTimelineController c(nullptr, nullptr);
        c.follows.set({followed(QStringLiteral("never-dated")),
                       followed(QStringLiteral("followed-late"), day(10)),
                       followed(QStringLiteral("updated"), day(0)),
                       followed(QStringLiteral("undated-episode"), day(5))});
        const int g = c.generation();
        c.merge(QStringLiteral("updated"), {dated(QStringLiteral("u1"), day(20))}, g);
        c.merge(QStringLiteral("undated-episode"), {dated(QStringLiteral("n1"), std::nullopt)}, g);
        // The latest episode date wins over the follow time: updated counts as day 20 although it
        // was followed on day 0. An undated episode gives no update time, so that show falls back
        // to day 5, behind day 10. The show with neither date goes last.
        QCOMPARE(ids(c.follows()),
                 (QStringList{QStringLiteral("updated"), QStringLiteral("followed-late"),
                              QStringLiteral("undated-episode"), QStringLiteral("never-dated")}));
        // The undated episode comes after every dated one.
        QCOMPARE(c.timeline().size(), 2);
        QCOMPARE(c.timeline().last().episode.guid, QStringLiteral("n1"));
        QVERIFY(!c.lastUpdatedAt(QStringLiteral("undated-episode")));
    }

    void filterAndPaging()
    {
        MineTimelineController c(nullptr, nullptr);
        c.follows.set({followed(QStringLiteral("s")), followed(QStringLiteral("t"))});
        QList<RssEpisode> s, t;
        for (int i = 0; i < 65; ++i)
            s << dated(QStringLiteral("s%1").arg(i), day(i));
        for (int i = 0; i < 5; ++i)
            t << dated(QStringLiteral("t%1").arg(i), day(i));
        c.merge(QStringLiteral("s"), s, c.generation());
        c.merge(QStringLiteral("t"), t, c.generation());
        c.toggleShowFilter(QStringLiteral("s"));
        // The filter leaves 65 episodes. The count grows by 30 while it is below that, so 60 still
        // becomes 90, but 90 covers the list and stays. It moves in whole pages and is not trimmed
        // to 65.
        QList<int> counts{c.visibleCount()};
        for (int i = 0; i < 3; ++i) {
            c.showMore();
            counts << c.visibleCount();
        }
        QCOMPARE(counts, (QList<int>{30, 60, 90, 90}));
        QCOMPARE(c.filteredTimeline().size(), 65);
        // Choosing another show replaces the active filter and returns to the first page; choosing
        // the same show again, as below, clears it and brings back all 70 episodes.
        c.toggleShowFilter(QStringLiteral("t"));
        QCOMPARE(c.filterShowId(), QStringLiteral("t"));
        QCOMPARE(c.visibleCount(), 30);
        QCOMPARE(c.filteredTimeline().size(), 5);
        c.toggleShowFilter(QStringLiteral("t"));
        QVERIFY(!c.filterShowId());
        QCOMPARE(c.filteredTimeline().size(), 70);
        QCOMPARE(c.selectSubTab(2), 2);
        QCOMPARE(c.subTab(), 2);
    }

    void savedEpisodesComeNewestFirstAndReloadEveryTime()
    {
        // The first seven characters of each guid are its show id, so gen-001-e01 is saved under
        // gen-001.
        for (const char *guid : {"gen-001-e01", "gen-002-e03", "gen-003-e02"}) {
            QVERIFY(h.save(QString::fromLatin1(guid).left(7), QString::fromLatin1(guid)));
            // The pause separates the save times, since two saves in the same millisecond would
            // have no defined newest.
            QTest::qWait(5);
        }
        auto *faved = FavedEpisodesController::ensure();
        QVERIFY(waitReady(faved->load()));
        QCOMPARE(ids(faved->items()),
                 (QStringList{QStringLiteral("gen-003-e02"), QStringLiteral("gen-002-e03"),
                              QStringLiteral("gen-001-e01")}));
        // The plain load() after this one meets the fault, which proves that saved episodes are
        // requested again after a success; the timeline controller would have skipped that load.
        h.server.addFault({{"path", "/api/v1/podcast/faves"}, {"status", 503}});
        QVERIFY(waitReady(faved->load()));
        QVERIFY(faved->error());
        QCOMPARE(faved->items().size(), 3);
        QVERIFY(waitReady(faved->load()));
        QVERIFY(!faved->error());
    }

    // The previous user's follows, filter and saved episodes must not show for the next user, and
    // a reply of the old session that lands after the switch must not overwrite the new user's.
    void aNewUserStartsFromNothing()
    {
        // User a gets a follow and a saved episode, user b a different follow and nothing saved.
        // Data that leaks from a to b therefore shows up as gen-001 or as any saved episode.
        QVERIFY(h.follow({QStringLiteral("gen-001")}));
        QVERIFY(h.save(QStringLiteral("gen-001"), QStringLiteral("gen-001-e01")));
        h.signIn(QStringLiteral("b"));
        QVERIFY(h.follow({QStringLiteral("gen-002")}));
        h.signIn(QStringLiteral("a"));

        auto *c = MineTimelineController::ensure();
        auto *faved = FavedEpisodesController::ensure();
        QVERIFY(LibraryHarness::loadAll(*c));
        QVERIFY(waitReady(faved->load()));
        c->toggleShowFilter(QStringLiteral("gen-001"));
        QCOMPARE(faved->items().size(), 1);

        // user-a's reload is slow; user-b signs in while it is on its way.
        h.server.addFault({{"path", "/api/v1/podcast/faves"}, {"times", 2}, {"delay_ms", 1200}});
        const auto slowFollows = c->load(true);
        const auto slowFaved = faved->load();
        QVERIFY(c->loading());
        h.signIn(QStringLiteral("b"));
        // Nothing waits between the sign-in and these checks: the old user's state has to be gone
        // as soon as signIn() returns, not when the next load completes.
        QVERIFY(c->follows().isEmpty());
        QVERIFY(c->timeline().isEmpty());
        QVERIFY(!c->filterShowId());
        QVERIFY(!c->loading());
        QVERIFY(!c->loaded());
        QVERIFY(faved->items().isEmpty());
        QVERIFY(!faved->loading());

        // The new user's forced load is not dropped by the old one still running.
        QVERIFY(LibraryHarness::loadAll(*c, true));
        QVERIFY(waitReady(faved->load()));
        // Both old futures must still complete after the switch. Waiting for them before the final
        // checks ensures that the late replies have had their chance to overwrite b's data.
        QVERIFY(waitReady(slowFollows));
        QVERIFY(waitReady(slowFaved));
        QCOMPARE(ids(c->follows()), QStringList{QStringLiteral("gen-002")});
        QCOMPARE(c->timeline().size(), 12);
        QVERIFY(faved->items().isEmpty());
        QVERIFY(!c->loading());

        // Signing out empties the library as well.
        h.signOut();
        QVERIFY(c->follows().isEmpty());
    }
};

// The controllers need an event loop but no widgets, so a QCoreApplication is enough. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMineTimeline)
#include "tst_mine_timeline.moc"
