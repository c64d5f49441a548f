// Queue sync between two listening profiles of one user (two database files, two API clients with
// tokens of their own) through the real stand-in server process: edits travel both ways in order,
// conflicts and removals settle alike on both, passes are bounded, and a failed run loses nothing.
#include "services/queue/queue_test_support.h"

#include "platform/binding.h"
#include "services/api/api_client.h"
#include "services/api/api_exception.h"
#include "services/api/podcast_queue_api.h"
#include "services/queue/queue_sync_service.h"
#include "support/standin_server.h"
#include "support/standin_token_provider.h"

#include <QTemporaryDir>
#include <QTest>

using namespace queue_test;
using nlohmann::json;

namespace {
const QString kShow = QStringLiteral("show-slow-english");
const QString kUser = QStringLiteral("learner-7");
// Fault rules take this path alone, while the hit counter is asked with the method in front, as
// "POST " plus this path.
const QString kSyncPath = QStringLiteral("/api/v1/podcast/queue/sync");

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// A profile that syncs: its own token of the user, its own client, the switch on.
struct SyncedProfile : Profile
{
    // The callbacks below capture this, so a profile must stay at one address. The declared
    // destructor and the unique_ptr members already rule out moving and copying, and the tests
    // hold profiles by unique_ptr.
    SyncedProfile(const QString &dbPath, const QString &baseUrl, const QString &token)
        : Profile(dbPath)
        , tokens(std::make_shared<StandinTokenProvider>(baseUrl))
    {
        // Half the qint64 maximum leaves room to add a margin to the value without overflow.
        tokens->signIn(token, token + QStringLiteral("-refresh"), std::numeric_limits<qint64>::max() / 2);
        ApiClientConfig config;
        config.apiBaseUrl = baseUrl;
        config.tokenProvider = tokens;
        // Two seconds is far below the 30 s that syncOnce waits, so a run that meets a stalled
        // reply can still end in time.
        config.transferTimeoutMs = 2000;
        client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        api = std::make_unique<PodcastQueueApi>(client);
        user = kUser;
        // User and switch are read through callbacks from the fields, so a test can change them
        // after construction and the service sees the new value when it next asks.
        sync =
            std::make_unique<QueueSyncService>([this] { return user; }, [this] { return enabled; },
                                               [this] {
                                                   // A run writes to the store directly. Queue and
                                                   // history are therefore read again here, or
                                                   // queueGuids and historyGuids would go on showing
                                                   // what they held before the sync.
                                                   ++applied;
                                                   queue->reload();
                                                   history->reload();
                                               },
                                               store,
                                               [this](const QList<PlaybackRecord> &records, qint64 sinceMs) {
                                                   // The counter and the batch size are noted before
                                                   // the hook runs, and the request goes out last. A
                                                   // hook that is told 2 can thus still add a server
                                                   // fault that request 2 will meet.
                                                   ++calls;
                                                   sentBatches << int(records.size());
                                                   if (beforeCall)
                                                       beforeCall(calls);
                                                   return api->sync(records, sinceMs);
                                               },
                                               &lifecycle);
    }
    // Members die in reverse order of declaration, so enabled, the counters and beforeCall would
    // be gone before sync, whose callbacks use them. Ending the service first keeps those
    // callbacks from reaching dead members or the base class's store.
    ~SyncedProfile() { sync.reset(); }

    // One run to its end; false when it did not end.
    bool syncOnce()
    {
        const auto run = sync->syncNow();
        // True says only that the run ended and the service is idle. A run that met a fault
        // returns true as well, so callers look at dirty rows, calls or the stored cursor for the
        // outcome.
        return waitReady(run, 30000) && !sync->syncing();
    }

    std::shared_ptr<StandinTokenProvider> tokens;
    std::shared_ptr<ApiClient> client;
    std::unique_ptr<PodcastQueueApi> api;
    // The service gets the address of this value, so it is declared before sync and outlives it.
    qk::Rx<qk::AppLifecycleState> lifecycle{qk::AppLifecycleState::Resumed};
    std::unique_ptr<QueueSyncService> sync;
    bool enabled = true;
    int applied = 0;
    int calls = 0;
    // One entry for each request, holding the number of records sent. It grows across runs and is
    // not cleared between them.
    QList<int> sentBatches;
    // Called with the 1-based number of the request about to go out; may be empty.
    std::function<void(int call)> beforeCall;
};
} // namespace

// The server process and the fake clock serve the whole class, while init gives each test two new
// profiles and a reset server. Tests make edits on one profile, run syncOnce on each side in a
// chosen order, and compare database rows, queue order and request counts.
class TstQueueSyncProfiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Installed as the process-wide clock in initTestCase. It moves only when a test advances it,
    // so edits made without an advance in between share one millisecond.
    qk::FakeClock m_clock;
    StandinServerProcess m_server;
    std::unique_ptr<SyncedProfile> m_a;
    std::unique_ptr<SyncedProfile> m_b;
    // Numbers the database files (p1.db, p2.db and so on). It is not set back between tests, so
    // each profile starts from a file that no earlier one has used.
    int m_serial = 0;

    // Puts a second between two edits, so they get different change times and it is clear which
    // one is newer.
    void later() { m_clock.advance(1000); }

    // The token must belong to a session added since the last server reset, or the profile's
    // requests count as not signed in.
    std::unique_ptr<SyncedProfile> profile(const char *token)
    {
        return std::make_unique<SyncedProfile>(m_dir.filePath(QStringLiteral("p%1.db").arg(++m_serial)),
                                               m_server.baseUrl(), S(token));
    }

    void queueUp(SyncedProfile &p, const QString &guid)
    {
        later();
        const auto added = p.queue->playNext(record(kShow, guid));
        // The future has to be ready at once, as no event loop runs here. A failed check leaves
        // only this helper: the test is marked as failed, but its slot runs on.
        QVERIFY(added.isReady() && added.result());
    }

    // Rows of one profile in a form to compare: guid, queued, played, position, kept or tombstone.
    static QStringList rowsOf(SyncedProfile &p)
    {
        // Reads the table itself, so a tombstone still stored would show up as d1. sort_key is
        // reduced to set or not set: two profiles may hold different key values and still compare
        // equal, and the order is checked through queueGuids instead. A queued, unplayed row at
        // its start reads "e3 q1 p0 @0 d0".
        auto s = p.db->connection().prepare(
            "SELECT rss_guid, sort_key IS NOT NULL, played, position_ms, deleted FROM playback_records "
            "WHERE user_id = ?1 ORDER BY show_id, rss_guid");
        s.bind(1, kUser);
        QStringList out;
        while (s.step())
            out << QStringLiteral("%1 q%2 p%3 @%4 d%5")
                       .arg(s.text(0))
                       .arg(s.integer(1))
                       .arg(s.integer(2))
                       .arg(s.integer(3))
                       .arg(s.integer(4));
        return out;
    }

    // What the server holds for the user, read as a fresh device would.
    QStringList serverKeys()
    {
        // The request goes through the API and not the sync service, with no records and cursor 0,
        // so it asks for the rows from the beginning and changes nothing on the profiles under
        // test. A timeout comes back as a list entry, which makes the caller's comparison fail
        // with readable text.
        auto fresh = profile("server-reader");
        const auto f = fresh->api->sync({}, 0);
        if (!waitReady(f))
            return {S("timed out")};
        QStringList keys;
        for (const auto &row : f.result().rows)
            keys << row.record.showId + u'/' + row.record.rssGuid + (row.deleted ? S(" deleted") : S(""));
        return keys;
    }

private slots:
    void initTestCase()
    {
        // The clock is set before any profile is built, so their stores and timers use the fake
        // time from the start.
        qk::Clock::setInstance(&m_clock);
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    }
    void cleanupTestCase()
    {
        // Profiles go first, then the server they talk to, and the clock last, since m_clock is a
        // member and must not stay installed after this object is gone.
        m_a.reset();
        m_b.reset();
        m_server.stop();
        qk::Clock::setInstance(nullptr);
    }
    void init()
    {
        // The old profiles end before the server is reset, so none of their requests can land in
        // the new test's counts. The sessions are then added again, and the three tokens name one
        // user, which is what makes the devices share a queue.
        m_a.reset();
        m_b.reset();
        m_server.reset();
        for (const char *token : {"device-a", "device-b", "server-reader"})
            m_server.addSession(S(token), S(token) + S("-refresh"), kUser);
        m_a = profile("device-a");
        m_b = profile("device-b");
    }

    void twoProfilesShareOneQueue()
    {
        // A queues three episodes behind the one it plays, reorders, removes one and finishes one.
        m_a->play(kShow, episode(S("e0")));
        // playNext puts an episode right behind the one playing, so the last one added comes
        // first: adding e3, e2, e1 gives e0, e1, e2, e3.
        for (const char *g : {"e3", "e2", "e1"})
            queueUp(*m_a, S(g));
        QCOMPARE(m_a->queueGuids(), (QStringList{S("e0"), S("e1"), S("e2"), S("e3")}));
        later();
        // Moves e3 from index 3 to 1, giving e0, e3, e1, e2. Index 2 is then e1, which the removal
        // below takes out.
        QVERIFY(!m_a->queue->reorder(3, 1).hasError());
        later();
        QVERIFY(!m_a->queue->removeAt(2).hasError());
        QCOMPARE(m_a->queueGuids(), (QStringList{S("e0"), S("e3"), S("e2")}));
        later();
        // Finishing e0 moves it to the history and starts e3, the next in the queue.
        m_a->engine->finish();
        QCOMPARE(m_a->playingGuid(), S("e3"));

        QVERIFY(m_a->syncOnce());
        QVERIFY(m_b->syncOnce());
        QCOMPARE(m_b->queueGuids(), m_a->queueGuids());
        QCOMPARE(m_b->historyGuids(), QStringList{S("e0")});
        QCOMPARE(m_b->applied, 1);
        // The removed, never started e1 went as a tombstone and is gone on both.
        QVERIFY(!rowsOf(*m_a).join(u',').contains(S("e1")));
        QCOMPARE(rowsOf(*m_b), rowsOf(*m_a));
        const QStringList keys = serverKeys();
        // A key listed twice would make the set smaller than the list, so equal sizes prove one
        // server row per episode.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        QVERIFY(keys.contains(kShow + S("/e1 deleted")));

        // A later run whose reply is cut after the server took the change; the rerun converges.
        queueUp(*m_b, S("e4"));
        // The rule covers three replies. The first run has to meet them all, because the second is
        // expected to get through.
        m_server.addFault(json{{"path", kSyncPath.toStdString()}, {"cut_after", 20}, {"times", 3}});
        QVERIFY(m_b->syncOnce());
        // The server already holds e4, but B got no readable reply and must keep the row as
        // unsent. The rerun sends it a second time, and the comparisons below show that this adds
        // no duplicate.
        QVERIFY(!m_b->store.dirtyRows(kUser, 10).isEmpty());
        QVERIFY(m_b->syncOnce());
        QVERIFY(m_b->store.dirtyRows(kUser, 10).isEmpty());
        QVERIFY(m_a->syncOnce());
        QCOMPARE(m_a->queueGuids(), (QStringList{S("e3"), S("e4"), S("e2")}));
        QCOMPARE(m_a->queueGuids(), m_b->queueGuids());
        QCOMPARE(rowsOf(*m_a), rowsOf(*m_b));
    }

    void conflictsResolveToTheNewerChange()
    {
        // Both profiles first get the same row for c, so the two edits that follow compete for one
        // row.
        m_a->play(kShow, episode(S("c")));
        QVERIFY(m_a->syncOnce());
        QVERIFY(m_b->syncOnce());
        m_b->play(kShow, episode(S("c")));
        // A moves on first, B later: B's position is the newer change, whichever syncs first.
        later();
        QVERIFY(!m_a->player->seekTo(100000).hasError());
        // Pausing has the player save the position just sought, stamped with the current fake
        // time.
        m_a->player->onAppPaused();
        later();
        QVERIFY(!m_b->player->seekTo(200000).hasError());
        m_b->player->onAppPaused();
        // B sends 200000, then A sends its older 100000. B syncs once more because only then would
        // it pick up the older value, had the server let it win.
        QVERIFY(m_b->syncOnce());
        QVERIFY(m_a->syncOnce());
        QVERIFY(m_b->syncOnce());
        QCOMPARE(m_a->store.find(kUser, kShow, S("c"))->positionMs, qint64(200000));
        QCOMPARE(m_b->store.find(kUser, kShow, S("c"))->positionMs, qint64(200000));
    }

    void passesAreBounded_data()
    {
        QTest::addColumn<int>("dirty");
        QTest::addColumn<bool>("alwaysMore");
        QTest::addColumn<QList<int>>("batches");
        QTest::addColumn<int>("appliedRuns");
        // The server answers with the rows changed since the cursor, the sent ones among them.
        QTest::newRow("450 dirty rows go as 200, 200, 50") << 450 << false << QList<int>{200, 200, 50} << 1;
        // Even with nothing to send, one request goes out to ask for changes from elsewhere. No
        // rows come back, so nothing is applied.
        QTest::newRow("nothing dirty: one empty request") << 0 << false << QList<int>{0} << 0;
        QList<int> twenty;
        for (int i = 0; i < 20; ++i)
            twenty << 0;
        // With has_more set in each reply, only the service's own limit of 20 requests ends the
        // run.
        QTest::newRow("a server always answering has_more: 20 requests") << 0 << true << twenty << 0;
    }
    void passesAreBounded()
    {
        QFETCH(int, dirty);
        QFETCH(bool, alwaysMore);
        QFETCH(QList<int>, batches);
        QFETCH(int, appliedRuns);
        for (int i = 0; i < dirty; ++i) {
            m_clock.advance(1);
            QVERIFY(
                !m_a->store.upsertProgress(kUser, record(kShow, QStringLiteral("d%1").arg(i))).hasError());
        }
        // This rule is a complete canned reply rather than a broken one. It lasts for 100
        // requests, far more than the expected 20, so the run cannot end because the rule ran out.
        if (alwaysMore)
            m_server.addFault(
                json{{"path", kSyncPath.toStdString()},
                     {"status", 200},
                     {"code", 0},
                     {"data", {{"records", json::array()}, {"next_since_ms", 9}, {"has_more", true}}},
                     {"times", 100}});
        QVERIFY(m_a->syncOnce());
        QCOMPARE(m_a->sentBatches, batches);
        // The server's own count must agree with the batches noted in the profile, so a request
        // repeated beneath the API would be noticed.
        QCOMPARE(m_server.hits(S("POST ") + kSyncPath), int(batches.size()));
        QVERIFY(m_a->store.dirtyRows(kUser, 1).isEmpty());
        // The canned cursor is kept even though the run stopped at its limit with more still
        // promised.
        if (alwaysMore)
            QCOMPARE(m_a->store.readMeta(kUser, S("sync_since")), std::optional<QString>(S("9")));
        QCOMPARE(m_a->applied, appliedRuns);
    }

    void aFailedPassLosesNothing_data()
    {
        // Each row is the JSON text of a fault rule; the test adds the path, so the rows hold only
        // what goes wrong.
        QTest::addColumn<QString>("fault");
        QTest::newRow("503 on the second pass") << S("{\"status\":503,\"code\":503,\"message\":\"busy\"}");
        QTest::newRow("body cut on the second pass") << S("{\"cut_after\":40,\"times\":3}");
        QTest::newRow("stalled second pass") << S("{\"stall\":true}");
        QTest::newRow("portal page on the second pass") << S("{\"not_envelope\":\"html\"}");
        QTest::newRow("empty 200 on the second pass") << S("{\"not_envelope\":\"empty\"}");
    }
    void aFailedPassLosesNothing()
    {
        QFETCH(QString, fault);
        // B has rows on the server for A to take; A has 250 of its own, so its run takes two passes.
        m_b->play(kShow, episode(S("from-b")));
        QVERIFY(m_b->syncOnce());
        for (int i = 0; i < 250; ++i) {
            m_clock.advance(1);
            QVERIFY(
                !m_a->store.upsertProgress(kUser, record(kShow, QStringLiteral("a%1").arg(i))).hasError());
        }
        json rule = json::parse(fault.toStdString());
        rule["path"] = kSyncPath.toStdString();
        // The fault is added just before request 2, so the first 200 rows go through and only the
        // remaining 50 meet it.
        m_a->beforeCall = [this, rule](int call) {
            if (call == 2)
                m_server.addFault(rule);
        };
        QVERIFY(m_a->syncOnce());
        // The run stops at the failed pass. calls counts API calls, so attempts repeated inside
        // the client would not raise it.
        QCOMPARE(m_a->calls, 2);
        // The first pass's rows were applied: the queue shows what the store holds.
        QCOMPARE(m_a->applied, 1);
        QCOMPARE(m_a->queueGuids(), QStringList{S("from-b")});
        // 250 rows less the 200 confirmed by the first pass leaves 50. The limit of 300 lies above
        // 250, so rows wrongly left dirty would be counted too.
        QCOMPARE(m_a->store.dirtyRows(kUser, 300).size(), 50);
        m_a->beforeCall = {};
        // The held reply is let go before the rerun. The other rules have no such key and read as
        // false.
        if (rule.value("stall", false))
            m_server.release();
        QVERIFY(m_a->syncOnce());
        QVERIFY(m_a->store.dirtyRows(kUser, 1).isEmpty());
        QVERIFY(m_b->syncOnce());
        QCOMPARE(rowsOf(*m_b), rowsOf(*m_a));
        // A's 250 rows and the one from B.
        QCOMPARE(rowsOf(*m_a).size(), 251);
    }

    // A captive portal answering the first of three passes: the run stops there with every change
    // still to send, and the next run sends them all.
    void aPortalPageOnTheFirstPassMarksNothingSynced()
    {
        for (int i = 0; i < 450; ++i) {
            m_clock.advance(1);
            QVERIFY(
                !m_a->store.upsertProgress(kUser, record(kShow, QStringLiteral("d%1").arg(i))).hasError());
        }
        m_server.addFault(json{{"path", kSyncPath.toStdString()}, {"not_envelope", "html"}});
        QVERIFY(m_a->syncOnce());
        QCOMPARE(m_a->calls, 1);
        // The limit of 500 is above 450, so the count is complete and not cut off by the query.
        QCOMPARE(m_a->store.dirtyRows(kUser, 500).size(), 450);
        QCOMPARE(m_a->store.readMeta(kUser, S("sync_since")), std::optional<QString>());
        QVERIFY(m_a->syncOnce());
        // The list spans both runs: the first 200 is the batch that met the portal page, and 200,
        // 200, 50 is the full resend.
        QCOMPARE(m_a->sentBatches, (QList<int>{200, 200, 200, 50}));
        QVERIFY(m_a->store.dirtyRows(kUser, 1).isEmpty());
        // B reads everything the server holds: every change arrived.
        QVERIFY(m_b->syncOnce());
        QCOMPARE(rowsOf(*m_b), rowsOf(*m_a));
        QCOMPARE(rowsOf(*m_b).size(), 450);
    }

    void theCursor_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("replyHasCursor");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("none reads as 0") << std::optional<QString>() << false << qint64(0) << S("0");
        // The text must be a number as a whole: "12ab" counts as 0 and not as 12.
        QTest::newRow("unreadable reads as 0")
            << std::optional<QString>(S("12ab")) << false << qint64(0) << S("0");
        QTest::newRow("a reply without a cursor keeps the sent one")
            << std::optional<QString>(S("1234")) << false << qint64(1234) << S("1234");
        QTest::newRow("the reply's cursor is stored")
            << std::optional<QString>(S("1234")) << true << qint64(1234) << S("777");
    }
    void theCursor()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, replyHasCursor);
        QFETCH(qint64, sent);
        QFETCH(QString, storedAfter);
        // Writing an empty optional stands for having no cursor stored, which is the first data
        // row.
        QVERIFY(!m_a->store.writeMeta(kUser, S("sync_since"), stored).hasError());
        json data{{"records", json::array()}};
        if (replyHasCursor)
            data["next_since_ms"] = 777;
        m_server.addFault(
            json{{"path", kSyncPath.toStdString()}, {"status", 200}, {"code", 0}, {"data", data}});
        QVERIFY(m_a->syncOnce());
        const json seen = m_server.requests(kSyncPath);
        QCOMPARE(int(seen.size()), 1);
        // The server log keeps the request body as text, so it is parsed a second time to reach
        // since_ms.
        const json body = json::parse(seen[0]["body"].get<std::string>());
        QCOMPARE(body["since_ms"].get<qint64>(), sent);
        QCOMPARE(m_a->store.readMeta(kUser, S("sync_since")), std::optional<QString>(storedAfter));
        QCOMPARE(m_a->applied, 0);
    }

    void theServerPagesItsRepliesAndRefusesGuests()
    {
        for (int i = 0; i < 5; ++i)
            QVERIFY(
                !m_a->store.upsertProgress(kUser, record(kShow, QStringLiteral("r%1").arg(i))).hasError());
        QVERIFY(m_a->syncOnce());
        // The page size shrinks only after A has sent its five rows. B then receives them as 2, 2
        // and 1, which makes three calls although it has nothing of its own to send.
        m_server.control("POST", S("/__state"), json{{"queue_page_size", 2}});
        QVERIFY(m_b->syncOnce());
        QCOMPARE(m_b->calls, 3);
        QCOMPARE(rowsOf(*m_b), rowsOf(*m_a));
        QCOMPARE(rowsOf(*m_b).size(), 5);

        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        // This client has no token provider, so its request carries no sign-in and the server
        // answers 401.
        auto guestClient = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        PodcastQueueApi guest(guestClient);
        const auto refused = guest.sync({}, 0);
        QVERIFY(waitReady(refused));
        QVERIFY(refused.hasError());
        // result() throws the stored error. hasError is checked first because without a throw the
        // comparison in the handler would not run.
        try {
            refused.result();
        } catch (const ApiException &e) {
            QCOMPARE(e.toString(), S("ApiException(401, 401, Sign-in required)"));
        }
    }

    void nothingIsSentWithoutUserOrSwitch_data()
    {
        QTest::addColumn<std::optional<QString>>("user");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("guest") << std::optional<QString>() << true;
        QTest::newRow("blank user id") << std::optional<QString>(S("   ")) << true;
        QTest::newRow("switch off") << std::optional<QString>(kUser) << false;
    }
    void nothingIsSentWithoutUserOrSwitch()
    {
        QFETCH(std::optional<QString>, user);
        QFETCH(bool, enabled);
        // The fields are set before the first trigger. The steps below then go through start, a
        // local change, a change of user and a return to the foreground, and none may send.
        m_a->user = user;
        m_a->enabled = enabled;
        m_a->play(kShow, episode(S("x")));
        m_a->sync->onInit();
        m_a->sync->onLocalChanged();
        // Longer than the 5 s wait after a local change, so a run scheduled by mistake would have
        // started by now.
        m_clock.advance(6000);
        QVERIFY(m_a->sync->onUserChanged().isReady());
        m_a->lifecycle.set(qk::AppLifecycleState::Paused);
        m_a->lifecycle.set(qk::AppLifecycleState::Resumed);
        QCOMPARE(m_a->calls, 0);
        QCOMPARE(m_server.hits(S("POST ") + kSyncPath), 0);
    }

    void triggers()
    {
        m_a->sync->onInit();
        QVERIFY(QTest::qWaitFor([&] { return !m_a->sync->syncing(); }));
        QCOMPARE(m_a->calls, 1);
        // Local changes 3 s apart: one run, 5 s after the last.
        m_a->sync->onLocalChanged();
        // The second change comes at 3000 ms and restarts the wait: nothing has run at 7900, and
        // the run starts at 8000. Without the restart it would have started at 5000.
        m_clock.advance(3000);
        m_a->sync->onLocalChanged();
        m_clock.advance(4900);
        QCOMPARE(m_a->calls, 1);
        m_clock.advance(100);
        QCOMPARE(m_a->calls, 2);
        QVERIFY(QTest::qWaitFor([&] { return !m_a->sync->syncing(); }));
        // A change of user cancels the wait and syncs at once; so does a return to the foreground.
        m_a->sync->onLocalChanged();
        QVERIFY(waitReady(m_a->sync->onUserChanged()));
        QCOMPARE(m_a->calls, 3);
        // Moves past the end of the cancelled wait; a timer still alive would raise the count to
        // 4.
        m_clock.advance(6000);
        QCOMPARE(m_a->calls, 3);
        // The value starts as Resumed, so it has to leave that state before a return can be
        // noticed. The call count rises inside set itself, before any event loop runs.
        m_a->lifecycle.set(qk::AppLifecycleState::Hidden);
        m_a->lifecycle.set(qk::AppLifecycleState::Resumed);
        QCOMPARE(m_a->calls, 4);
        // Nothing is scheduled during a run; closing ends the watches.
        QVERIFY(m_a->sync->syncing());
        m_a->sync->onLocalChanged();
        QCOMPARE(m_clock.pendingTimers(), 0);
        QVERIFY(QTest::qWaitFor([&] { return !m_a->sync->syncing(); }));
        // Starts a wait that onClose must cancel. Neither the elapsed time nor the lifecycle
        // change after it may raise the count above 4.
        m_a->sync->onLocalChanged();
        m_a->sync->onClose();
        m_clock.advance(6000);
        m_a->lifecycle.set(qk::AppLifecycleState::Hidden);
        m_a->lifecycle.set(qk::AppLifecycleState::Resumed);
        QCOMPARE(m_a->calls, 4);
    }

    void teardownDuringARun()
    {
        m_a->play(kShow, episode(S("t")));
        m_server.addFault(json{{"path", kSyncPath.toStdString()}, {"hold", true}});
        const auto run = m_a->sync->syncNow();
        // Waits until the server has the request and is holding its reply, so the profile is
        // certain to be destroyed in the middle of a run.
        QVERIFY(QTest::qWaitFor([&] { return m_server.hits(S("POST ") + kSyncPath) == 1; }));
        m_a.reset();
        m_server.release();
        // The reply arrives (or the client gives up) with nothing left to resume into.
        QVERIFY(QTest::qWaitFor([&] { return run.isReady(); }, 10000));
    }

    void aProgressWriteDuringARunStaysDirty()
    {
        m_a->play(kShow, episode(S("w")));
        m_server.addFault(json{{"path", kSyncPath.toStdString()}, {"hold", true}});
        const auto run = m_a->sync->syncNow();
        QVERIFY(QTest::qWaitFor([&] { return m_server.hits(S("POST ") + kSyncPath) == 1; }));
        // Saved in the same millisecond as the row that is on its way.
        QVERIFY(!m_a->player->seekTo(42000).hasError());
        m_a->player->onAppPaused();
        m_server.release();
        QVERIFY(waitReady(run));
        // The held request carried the old position. The write made meanwhile leaves the row
        // dirty, so the same run makes a second pass with 42000. A check by change time alone
        // would miss it, as both saves share one millisecond.
        QCOMPARE(m_a->calls, 2);
        QVERIFY(m_b->syncOnce());
        QCOMPARE(m_b->store.find(kUser, kShow, S("w"))->positionMs, qint64(42000));
    }
};

// Runs with a core application only: no display is needed, but there is an event loop for the
// network replies.
QTEST_GUILESS_MAIN(TstQueueSyncProfiles)
#include "tst_queue_sync_profiles.moc"
