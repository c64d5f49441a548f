/*
 * Drives a TranscriptionController with a fake clock, a pending-record store over a temporary
 * settings file, and lambdas in place of the server, the sign-in page and the toast. init() builds
 * the stores and resets what the lambdas read; a test that needs the controller then calls
 * start(), which wires the lambdas into Deps and runs onInit(). From there a test sets
 * m_nowPlaying, calls requestForCurrent() or advances the clock, and lets settle() run the event
 * loop. The outcome is read from m_requests, m_polls, m_announced and m_reloads, from the stored
 * list and from the controller's own state.
 */
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_exception.h"
#include "services/transcription/show_transcribable_store.h"
#include "services/transcription/transcript_status_store.h"
#include "services/transcription/transcription_controller.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

using OptError = std::optional<TranscriptionRequestError>;
// addColumn<OptError>() and QFETCH carry the expected error through Qt's metatype system, so the
// optional type is declared to it under its alias.
Q_DECLARE_METATYPE(OptError)

class TestTranscriptionController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void pendingListKeepsTheNewestHundred();
    void storedListIsReadLeniently();
    void requestAddsOneRecordPerGuid();
    void requestFailures_data();
    void requestFailures();
    void requestWithoutGuidOrSignIn();
    void pollPeriodFollowsThePage();
    void backgroundStopsPollingAndResumePollsAtOnce();
    void readyOnScreenReloadsElseAnnounces();
    void overlappingPollsAnnounceOnce();
    void guestsNeverPoll();

private:
    NowPlayingPtr episode(const QString &guid, const QString &show = QStringLiteral("show-1"),
                          bool fallback = false);
    void start();
    void settle();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    std::unique_ptr<KeyValuePendingTranscriptionStore> m_pending;
    std::unique_ptr<qk::FakeClock> m_clock;
    std::unique_ptr<TranscriptionController> m_controller;
    // The controller gets the addresses of this and of m_lifecycle. Both are declared after
    // m_controller, so they would be destroyed before it; cleanup() therefore resets the
    // controller while they still exist.
    qk::Rx<NowPlayingPtr> m_nowPlaying;
    qk::Rx<qk::AppLifecycleState> m_lifecycle{qk::AppLifecycleState::Resumed};
    // Only the notifier of this value reaches the controller; who is signed in comes from m_user.
    // init() does not set it back, so it stays 1 for tests that run after the one that changes it.
    qk::Rx<int> m_session{0};
    std::optional<QString> m_user = QStringLiteral("user-1");
    bool m_signInAnswer = true;
    // Runs inside the sign-in gate before the gate answers, so a test can change state while the
    // sign-in page is open.
    std::function<void()> m_duringSignIn;
    int m_reloads = 0;
    QList<PendingTranscription> m_announced;
    QList<TranscriptRef> m_requests;
    std::function<qk::Future<TranscriptStatus>()> m_requestAnswer;
    // One entry for each fetchStatuses call, so the size is the number of polls and an entry is
    // what that poll asked for.
    QList<QList<TranscriptRef>> m_polls;
    // Keyed by guid alone: the show does not matter to the answer, so two shows with the same guid
    // would get the same status.
    QHash<QString, TranscriptStatus> m_serverStatus;
    // Filled only while m_holdPolls is true. The test completes these promises itself, which keeps
    // several polls open at once.
    QList<qk::Promise<QList<EpisodeTranscriptStatus>>> m_heldPolls;
    bool m_holdPolls = false;
};

// The title comes from the guid ("e1" gives "Title e1"), so a test can tell which episode a record
// was made from. With fallback true the guid does not count as one: requestForCurrent() then
// reports missingGuid and sends nothing.
NowPlayingPtr TestTranscriptionController::episode(const QString &guid, const QString &show, bool fallback)
{
    auto np = std::make_shared<NowPlaying>();
    np->guid = guid;
    np->showId = show;
    np->title = QStringLiteral("Title ") + guid;
    np->audioUrl = QStringLiteral("http://127.0.0.1:9/") + guid + QStringLiteral(".mp3");
    np->showTitle = QStringLiteral("Show");
    np->durationMs = 60000;
    np->guidIsFallback = fallback;
    return np;
}

void TestTranscriptionController::settle()
{
    // Five passes leave room for a continuation that queues further events. No real time is waited
    // for: to let a poll period go by, a test has to advance m_clock and then settle.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Qt Test calls this before each test function, and before each data row of requestFailures. The
// controller is not made here, so a test can still change m_user or an answer before start().
void TestTranscriptionController::init()
{
    // A new folder for each test means no pending record carries over. The previous m_kv was
    // released in cleanup(), before this assignment deletes the folder its file was in.
    m_dir = std::make_unique<QTemporaryDir>();
    m_kv = std::make_unique<qk::KeyValueStore>(m_dir->filePath(QStringLiteral("settings.json")));
    m_pending = std::make_unique<KeyValuePendingTranscriptionStore>(m_kv.get());
    m_clock = std::make_unique<qk::FakeClock>();
    // Installed before start(), so that the controller's timers and timestamps come from the fake
    // clock. The clock of the test before was taken out in cleanup(), so replacing m_clock leaves
    // no pointer to a destroyed one.
    qk::Clock::setInstance(m_clock.get());
    m_user = QStringLiteral("user-1");
    m_signInAnswer = true;
    m_duringSignIn = nullptr;
    m_reloads = 0;
    m_announced.clear();
    m_requests.clear();
    m_polls.clear();
    m_serverStatus.clear();
    m_heldPolls.clear();
    m_holdPolls = false;
    // The default answer is complete at once and says queued, the case that leaves a pending
    // record and starts polling.
    m_requestAnswer = [] { return qk::Future<TranscriptStatus>::ready(TranscriptStatus::queued); };
    // The observables live as long as the test object, so the last test's values are still in
    // them. No controller exists at this point to react to the reset.
    m_nowPlaying.set(nullptr);
    m_lifecycle.set(qk::AppLifecycleState::Resumed);
    // A fresh store for each data row too: requestFailures expects a show to be marked in just one
    // row, and a mark left from an earlier row would spoil the rest.
    qk::Registry::instance().put<ShowTranscribableStore>(std::make_unique<ShowTranscribableStore>(
        [](const QString &) { return qk::Future<Show>::ready(Show{}); }));
    // Its own fetch answers with an empty list, so a status that a test finds in this store was
    // put there by the controller.
    qk::Registry::instance().put<TranscriptStatusStore>(std::make_unique<TranscriptStatusStore>(
        [](const QList<TranscriptRef> &) { return qk::Future<QList<EpisodeTranscriptStatus>>::ready({}); }));
}

void TestTranscriptionController::cleanup()
{
    // The controller goes first because it was given pointers to m_pending and the observables and
    // uses the registry stores and the clock. m_pending goes before m_kv for the same reason: it
    // holds the raw pointer.
    m_controller.reset();
    qk::Registry::instance().remove<ShowTranscribableStore>();
    qk::Registry::instance().remove<TranscriptStatusStore>();
    qk::Clock::setInstance(nullptr);
    m_pending.reset();
    m_kv.reset();
}

// The lambdas read the members when they are called, not now, so a test can change m_user,
// m_requestAnswer or m_serverStatus after start() and the next call sees it.
void TestTranscriptionController::start()
{
    TranscriptionController::Deps deps;
    deps.nowPlaying = &m_nowPlaying;
    deps.currentUser = [this] { return m_user; };
    deps.reloadSubtitles = [this] { ++m_reloads; };
    deps.pending = m_pending.get();
    deps.requestTranscription = [this](const QString &show, const QString &guid) {
        // Recorded before the answer is made, so a request that fails is counted as well.
        m_requests << TranscriptRef{show, guid};
        return m_requestAnswer();
    };
    deps.fetchStatuses = [this](const QList<TranscriptRef> &refs) {
        m_polls << refs;
        QList<EpisodeTranscriptStatus> out;
        for (const TranscriptRef &r : refs) {
            // An episode without an entry is left out of the answer, which is not the same as
            // being reported as none: pollPeriodFollowsThePage inserts none explicitly to get its
            // record dropped.
            if (!m_serverStatus.contains(r.rssGuid))
                continue;
            EpisodeTranscriptStatus s;
            s.showId = r.showId;
            s.rssGuid = r.rssGuid;
            s.status = m_serverStatus.value(r.rssGuid);
            out << s;
        }
        // When polls are held, the list built above is discarded and the test supplies the value
        // later.
        if (!m_holdPolls)
            return qk::Future<QList<EpisodeTranscriptStatus>>::ready(out);
        qk::Promise<QList<EpisodeTranscriptStatus>> p;
        // The list keeps a copy of the promise that shares its state with the returned future, so
        // completing the copy completes the poll.
        m_heldPolls << p;
        return p.future();
    };
    deps.signInGate = [this] {
        if (m_duringSignIn)
            m_duringSignIn();
        return qk::Future<bool>::ready(m_signInAnswer);
    };
    deps.sessionChanged = m_session.notifier();
    deps.lifecycle = &m_lifecycle;
    deps.announceReady = [this](const PendingTranscription &r) { m_announced << r; };
    m_controller = std::make_unique<TranscriptionController>(std::move(deps));
    m_controller->onInit();
}

void TestTranscriptionController::pendingListKeepsTheNewestHundred()
{
    // The spaces are deliberate: the store trims the id, so the records land under "user-1", where
    // they are read back below.
    const std::optional<QString> user = QStringLiteral(" user-1 ");
    for (int i = 0; i < 101; ++i) {
        // Record g0 is dated 1000 ms and g1 to g100 run from 1001000 to 1100000 ms, so g0 is the
        // oldest of 101 and the one that must give way to the limit of 100.
        PendingTranscription r = PendingTranscription::fromNowPlaying(
            *episode(QStringLiteral("g%1").arg(i)),
            QDateTime::fromMSecsSinceEpoch(1000 * (i == 0 ? 1 : 1000 + i)));
        (void)m_pending->add(user, r);
    }
    const QList<PendingTranscription> entries = m_pending->entries(QStringLiteral("user-1"));
    QCOMPARE(entries.size(), 100);
    // Entries come newest first, whatever order they were added in; g100 has the latest time.
    QCOMPARE(entries.first().rssGuid, QStringLiteral("g100"));
    QVERIFY(std::none_of(entries.cbegin(), entries.cend(),
                         [](const PendingTranscription &r) { return r.rssGuid == QStringLiteral("g0"); }));
    QVERIFY(m_kv->contains(QStringLiteral("podcast_pending_transcriptions.v1.user-1")));
    // Guests have no list.
    (void)m_pending->add(std::nullopt, entries.first());
    (void)m_pending->add(QStringLiteral("   "), entries.first());
    QVERIFY(m_pending->entries(std::nullopt).isEmpty());
    // The list survives a new start of the store.
    QVERIFY(m_kv->flush());
    // A second store on the same path can only see what flush() has put on disk.
    qk::KeyValueStore again(m_kv->path());
    QCOMPARE(KeyValuePendingTranscriptionStore(&again).entries(QStringLiteral("user-1")).size(), 100);
}

void TestTranscriptionController::storedListIsReadLeniently()
{
    // Four entries, two usable. "a" has a number as show id, a time written as text, a duration
    // that is no number and a blank cover, so it keeps "7" and the time but has no duration or
    // cover. "b" is not an object and "c" has no guid, so both are skipped without losing the
    // others.
    m_kv->setString(QStringLiteral("podcast_pending_transcriptions.v1.user-1"),
                    QStringLiteral(R"({"a": {"rss_guid": "a", "show_id": 7, "added_at": "1700000000000",
                        "duration_ms": "x", "cover_url": "  "},
                       "b": 5, "c": {"title": "no guid"},
                       "d": {"rss_guid": "d", "added_at": 1700000001000, "duration_ms": 9000, "show_title": " S "}})"));
    const QList<PendingTranscription> entries = m_pending->entries(QStringLiteral("user-1"));
    QCOMPARE(entries.size(), 2);
    // "d" comes first because its time is 1000 ms later than that of "a", not because of its place
    // in the JSON.
    QCOMPARE(entries[0].rssGuid, QStringLiteral("d"));
    QCOMPARE(entries[0].durationMs, 9000);
    QCOMPARE(entries[0].showTitle, QStringLiteral("S"));
    QCOMPARE(entries[1].showId, QStringLiteral("7"));
    QCOMPARE(entries[1].addedAt.toMSecsSinceEpoch(), 1700000000000);
    QVERIFY(!entries[1].durationMs);
    QVERIFY(!entries[1].coverUrl);
    // Valid JSON of the wrong shape, an array instead of an object, gives an empty list and not an
    // error.
    m_kv->setString(QStringLiteral("podcast_pending_transcriptions.v1.user-1"), QStringLiteral("[1, 2]"));
    QVERIFY(m_pending->entries(QStringLiteral("user-1")).isEmpty());
    // A record survives its JSON form.
    const PendingTranscription r = PendingTranscription::fromNowPlaying(*episode(QStringLiteral("z")),
                                                                        QDateTime::fromMSecsSinceEpoch(5000));
    QCOMPARE(PendingTranscription::fromJson(r.toJson()), r);
}

void TestTranscriptionController::requestAddsOneRecordPerGuid()
{
    start();
    m_nowPlaying.set(episode(QStringLiteral("e1")));
    auto sent = m_controller->requestForCurrent();
    settle();
    QVERIFY(sent.isReady());
    QCOMPARE(m_requests, (QList<TranscriptRef>{{"show-1", "e1"}}));
    QCOMPARE(m_controller->currentRequestStatus(), TranscriptStatus::queued);
    QCOMPARE(m_pending->entries(m_user).size(), 1);
    // One pending record is enough to start polling; setPlayerActive(true) has not been called, so
    // the period is the slow one.
    QCOMPARE(m_controller->currentInterval(), TranscriptionController::kSlowIntervalMs);
    // Moves the time on so that the second record can be told from the first. The same guid
    // replaces its record: the count stays 1 and addedAt becomes the new time.
    m_clock->advance(1000);
    (void)m_controller->requestForCurrent();
    settle();
    QCOMPARE(m_pending->entries(m_user).size(), 1);
    QCOMPARE(m_pending->entries(m_user).first().addedAt.toMSecsSinceEpoch(), m_clock->nowMs());

    // Answered ready: the subtitles reload, no record.
    m_nowPlaying.set(episode(QStringLiteral("e2")));
    m_requestAnswer = [] { return qk::Future<TranscriptStatus>::ready(TranscriptStatus::ready); };
    (void)m_controller->requestForCurrent();
    settle();
    QCOMPARE(m_reloads, 1);
    // Still 1: that is the record of e1, and e2 added none.
    QCOMPARE(m_pending->entries(m_user).size(), 1);

    // A second request while one is being sent does nothing.
    qk::Promise<TranscriptStatus> held;
    // The lambda holds a copy of the promise; setting the value on held below completes the future
    // that was handed out.
    m_requestAnswer = [held] { return held.future(); };
    m_nowPlaying.set(episode(QStringLiteral("e3")));
    (void)m_controller->requestForCurrent();
    QVERIFY(m_controller->isRequestingCurrent());
    (void)m_controller->requestForCurrent();
    // Two requests for e1, one for e2 and one for e3 make 4; the repeated call for e3 would have
    // made 5.
    QCOMPARE(m_requests.size(), 4);
    held.setValue(TranscriptStatus::processing);
    settle();
    QVERIFY(!m_controller->isRequestingCurrent());
    QCOMPARE(m_controller->currentRequestStatus(), TranscriptStatus::processing);
}

// Each row gives a server code, the error it must turn into, and whether the show is then marked
// as not transcribable. Only 9022 marks the show; codes without a meaning of their own become
// generic.
void TestTranscriptionController::requestFailures_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<OptError>("error");
    QTest::addColumn<bool>("marksShow");
    QTest::newRow("9020") << 9020 << OptError(TranscriptionRequestError::notInFeed) << false;
    QTest::newRow("9021") << 9021 << OptError(TranscriptionRequestError::feedFetchFailed) << false;
    QTest::newRow("9022") << 9022 << OptError(TranscriptionRequestError::notSupported) << true;
    QTest::newRow("other code") << 500 << OptError(TranscriptionRequestError::generic) << false;
    QTest::newRow("not from the server") << -1 << OptError(TranscriptionRequestError::generic) << false;
}

void TestTranscriptionController::requestFailures()
{
    QFETCH(int, code);
    QFETCH(OptError, error);
    QFETCH(bool, marksShow);
    m_requestAnswer = [code] {
        // A negative code stands for a failure that carries no server code, so an exception of
        // another type than ApiException is thrown into the future.
        if (code < 0)
            return qk::Future<TranscriptStatus>::failed(
                std::make_exception_ptr(std::runtime_error("socket")));
        return qk::Future<TranscriptStatus>::failed(std::make_exception_ptr(ApiException("no", 200, code)));
    };
    start();
    m_nowPlaying.set(episode(QStringLiteral("e1"), QStringLiteral("late")));
    (void)m_controller->requestForCurrent();
    settle();
    QCOMPARE(m_controller->requestError(), error);
    // The failure must also end the sending state, or the next request would be ignored as a
    // repeat.
    QVERIFY(!m_controller->requesting());
    QVERIFY(m_pending->entries(m_user).isEmpty());
    // A show counts as transcribable until the store is told otherwise, so the rows with marksShow
    // false expect transcribableFor() to be true.
    QCOMPARE(!ShowTranscribableStore::maybe()->transcribableFor(QStringLiteral("late")), marksShow);
}

void TestTranscriptionController::requestWithoutGuidOrSignIn()
{
    start();
    // The guid is just the audio address and is flagged as a fallback, so the server could not
    // find the episode by it.
    m_nowPlaying.set(episode(QStringLiteral("http://127.0.0.1:9/a.mp3"), QStringLiteral("show-1"), true));
    (void)m_controller->requestForCurrent();
    settle();
    QCOMPARE(m_controller->requestError(), OptError(TranscriptionRequestError::missingGuid));
    QVERIFY(m_requests.isEmpty());
    // Clears missingGuid so that the check at the end shows that a refused sign-in and a changed
    // episode report no error of their own.
    m_controller->clearError();

    m_nowPlaying.set(episode(QStringLiteral("e1")));
    m_signInAnswer = false;
    (void)m_controller->requestForCurrent();
    settle();
    QVERIFY(m_requests.isEmpty());

    // The episode changes while the sign-in page is open: nothing is sent.
    m_signInAnswer = true;
    // The request starts for e1 and the gate then answers true with e2 current. Neither may be
    // sent: e1 is no longer shown, and nobody asked for e2.
    m_duringSignIn = [this] { m_nowPlaying.set(episode(QStringLiteral("e2"))); };
    (void)m_controller->requestForCurrent();
    settle();
    QVERIFY(m_requests.isEmpty());
    QVERIFY(!m_controller->requestError());
}

void TestTranscriptionController::pollPeriodFollowsThePage()
{
    start();
    // Without a pending record there is no period at all, not a slow one.
    QCOMPARE(m_controller->currentInterval(), std::nullopt);
    m_nowPlaying.set(episode(QStringLiteral("e1")));
    (void)m_controller->requestForCurrent();
    settle();
    QCOMPARE(m_controller->currentInterval(), TranscriptionController::kSlowIntervalMs);
    m_controller->setPlayerActive(true);
    // The fast period needs both conditions: the page is active and the episode shown has a
    // pending record. The next steps take the second one away and give it back.
    QCOMPARE(m_controller->currentInterval(), TranscriptionController::kFastIntervalMs);
    // Another show with the same guid is another episode.
    m_nowPlaying.set(episode(QStringLiteral("e1"), QStringLiteral("show-2")));
    QCOMPARE(m_controller->currentInterval(), TranscriptionController::kSlowIntervalMs);
    m_nowPlaying.set(episode(QStringLiteral("e1")));
    QCOMPARE(m_controller->currentInterval(), TranscriptionController::kFastIntervalMs);

    m_serverStatus.insert(QStringLiteral("e1"), TranscriptStatus::processing);
    // The fast period is 20000 ms: one millisecond short of it there must be no poll, and the next
    // millisecond brings the first.
    m_clock->advance(19999);
    settle();
    QCOMPARE(m_polls.size(), 0);
    m_clock->advance(1);
    settle();
    QCOMPARE(m_polls.size(), 1);
    QCOMPARE(m_controller->currentRequestStatus(), TranscriptStatus::processing);
    // A poll also passes its statuses on to the shared store, where other readers find them by
    // show and guid.
    QCOMPARE(TranscriptStatusStore::maybe()->statusOf(QStringLiteral("show-1"), QStringLiteral("e1")),
             TranscriptStatus::processing);
    m_clock->advance(20000);
    settle();
    QCOMPARE(m_polls.size(), 2);

    m_controller->setPlayerActive(false);
    QCOMPARE(m_controller->currentInterval(), TranscriptionController::kSlowIntervalMs);
    // A poll that finds "none" drops the record without a toast, and polling ends.
    m_serverStatus.insert(QStringLiteral("e1"), TranscriptStatus::none);
    // One slow period, so exactly one more poll is due, the third.
    m_clock->advance(60000);
    settle();
    QCOMPARE(m_polls.size(), 3);
    QVERIFY(m_pending->entries(m_user).isEmpty());
    QVERIFY(m_announced.isEmpty());
    QCOMPARE(m_controller->currentInterval(), std::nullopt);
    // No timer is left on the fake clock, so polling has stopped and is not merely running without
    // anything to ask.
    QCOMPARE(m_clock->pendingTimers(), 0);
}

void TestTranscriptionController::backgroundStopsPollingAndResumePollsAtOnce()
{
    start();
    m_nowPlaying.set(episode(QStringLiteral("e1")));
    (void)m_controller->requestForCurrent();
    settle();
    m_lifecycle.set(qk::AppLifecycleState::Hidden);
    QCOMPARE(m_controller->currentInterval(), std::nullopt);
    // Twice the slow period, so a timer left running in the background would show up as polls.
    m_clock->advance(120000);
    settle();
    QCOMPARE(m_polls.size(), 0);
    m_lifecycle.set(qk::AppLifecycleState::Inactive);
    // Coming from Hidden, Inactive is not enough to start polling again; that takes Resumed.
    QCOMPARE(m_controller->currentInterval(), std::nullopt);
    m_lifecycle.set(qk::AppLifecycleState::Resumed);
    settle();
    // The clock has not moved since Resumed, so this poll comes from the change of state and not
    // from a timer.
    QCOMPARE(m_polls.size(), 1);
    QCOMPARE(m_controller->currentInterval(), TranscriptionController::kSlowIntervalMs);
    // A change of user empties the statuses and polls at once.
    m_session.set(1);
    // m_user is still "user-1", so the record of e1 is still there and the poll has something to
    // ask about.
    settle();
    QCOMPARE(m_polls.size(), 2);
}

void TestTranscriptionController::readyOnScreenReloadsElseAnnounces()
{
    start();
    m_nowPlaying.set(episode(QStringLiteral("e1")));
    (void)m_controller->requestForCurrent();
    m_nowPlaying.set(episode(QStringLiteral("e2")));
    (void)m_controller->requestForCurrent();
    settle();
    QCOMPARE(m_pending->entries(m_user).size(), 2);
    // With the page active and e2 current, e2 is the episode on screen: it gets the reload, while
    // e1, which the user cannot see, is announced.
    m_controller->setPlayerActive(true);
    m_serverStatus.insert(QStringLiteral("e1"), TranscriptStatus::ready);
    m_serverStatus.insert(QStringLiteral("e2"), TranscriptStatus::ready);
    (void)m_controller->pollOnce();
    settle();
    QCOMPARE(m_reloads, 1);
    QCOMPARE(m_announced.size(), 1);
    QCOMPARE(m_announced[0].rssGuid, QStringLiteral("e1"));
    QCOMPARE(m_announced[0].title, QStringLiteral("Title e1"));
    // Both records go once ready is known, or the next poll would reload and announce again.
    QVERIFY(m_pending->entries(m_user).isEmpty());
}

void TestTranscriptionController::overlappingPollsAnnounceOnce()
{
    start();
    m_nowPlaying.set(episode(QStringLiteral("e1")));
    (void)m_controller->requestForCurrent();
    settle();
    // With nothing on screen the ready answer has to be announced; otherwise it could end in a
    // reload and the count below would prove nothing.
    m_nowPlaying.set(nullptr);
    m_serverStatus.insert(QStringLiteral("e1"), TranscriptStatus::ready);
    m_holdPolls = true;
    (void)m_controller->pollOnce();
    (void)m_controller->pollOnce();
    // A poll still under way does not hold back the next one, so two answers can report the same
    // episode.
    QCOMPARE(m_heldPolls.size(), 2);
    // Both answers say ready for e1. Whichever is handled first announces it; the other must find
    // that it has been dealt with.
    for (auto &p : m_heldPolls) {
        EpisodeTranscriptStatus s;
        s.showId = QStringLiteral("show-1");
        s.rssGuid = QStringLiteral("e1");
        s.status = TranscriptStatus::ready;
        p.setValue({s});
    }
    settle();
    QCOMPARE(m_announced.size(), 1);
}

void TestTranscriptionController::guestsNeverPoll()
{
    // Done before start(), so the controller never sees a signed-in user. The gate still answers
    // true, which lets the request through.
    m_user.reset();
    start();
    m_nowPlaying.set(episode(QStringLiteral("e1")));
    (void)m_controller->requestForCurrent();
    settle();
    // A guest's request is sent, but no record is kept for it, so no period starts, and an
    // explicit pollOnce() does not reach the server either.
    QCOMPARE(m_requests.size(), 1);
    QVERIFY(m_pending->entries(m_user).isEmpty());
    QCOMPARE(m_controller->currentInterval(), std::nullopt);
    (void)m_controller->pollOnce();
    settle();
    QVERIFY(m_polls.isEmpty());
}

QTEST_GUILESS_MAIN(TestTranscriptionController)
#include "tst_transcription_controller.moc"
