/*
 * Checks two caches that avoid asking a server again for what they hold: episode transcript
 * statuses, gathered over one event loop turn and sent in batches, and a flag per show, fetched
 * one id at a time. The status tests queue requests, call settle() so the store can send them and
 * take in the answers, then compare the recorded batches with the store's contents. The fake
 * server answers at once, fails, or holds its replies until released, which makes the order of
 * batches visible.
 */
#include "services/transcription/show_transcribable_store.h"
#include "services/transcription/transcript_status_store.h"

#include <QCoreApplication>
#include <QTest>

class TestTranscriptStatusStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestsOfOneTurnGoOutTogether();
    void largeTurnsGoInSequentialBatches();
    void failedBatchIsAskedAgain();
    void pairKeysDoNotCollide();
    void originalOnly_data();
    void originalOnly();
    void refreshAllFetchesEveryKnownEpisodeAgain();
    void showFlagIsLearntOnce();
};

namespace {

// A server that answers each batch when the test releases it, recording what was asked.
struct FakeServer
{
    // One entry per request, each with the episodes of that batch in the order sent, so its size
    // is the number of requests.
    QList<QList<TranscriptRef>> calls;
    // Filled only while answerAtOnce is false, in step with answers.
    QList<qk::Promise<QList<EpisodeTranscriptStatus>>> pending;
    bool answerAtOnce = true;
    // Comes before answerAtOnce: a failing server never holds a reply back.
    bool fail = false;
    QStringList langs{QStringLiteral("zh-Hans")};
    QList<EpisodeTranscriptStatus> backfilled;

    // The first letter of the guid decides the status: "r1" is ready, "p2" is still processing.
    // Each language in langs gets one translation source, and with no languages the field stays
    // unset, not an empty map.
    EpisodeTranscriptStatus statusFor(const TranscriptRef &ref) const
    {
        EpisodeTranscriptStatus s;
        s.showId = ref.showId;
        s.rssGuid = ref.rssGuid;
        s.status = ref.rssGuid.startsWith(u'r') ? TranscriptStatus::ready : TranscriptStatus::processing;
        QMap<QString, QList<TranslationSourceUrl>> translations;
        for (const QString &l : langs)
            translations.insert(l, {{1, QStringLiteral("http://127.0.0.1:9/t")}});
        if (!translations.isEmpty())
            s.translations = translations;
        return s;
    }

    // The callback points to this object and reads its flags at each request, so a test can switch
    // from failing to working between two requests. A failed batch is recorded in calls too.
    TranscriptStatusStore::FetchStatuses fetch()
    {
        return [this](const QList<TranscriptRef> &refs) {
            calls << refs;
            if (fail)
                return qk::Future<QList<EpisodeTranscriptStatus>>::failed(
                    std::make_exception_ptr(std::runtime_error("server down")));
            QList<EpisodeTranscriptStatus> out;
            for (const TranscriptRef &r : refs)
                out << statusFor(r);
            if (answerAtOnce)
                return qk::Future<QList<EpisodeTranscriptStatus>>::ready(out);
            // Copies of a promise share one state: fulfilling the copy kept in pending completes
            // the future returned here.
            qk::Promise<QList<EpisodeTranscriptStatus>> p;
            pending << p;
            answers << out;
            return p.future();
        };
    }
    // Answers the oldest held batch, and needs at least one to be held. Both entries leave their
    // lists before the value is set, because setting it may make the store send the next batch and
    // append to them.
    void releaseNext()
    {
        auto p = pending.takeFirst();
        p.setValue(answers.takeFirst());
    }
    // Worked out when the request comes in, so changing langs later does not alter a held reply.
    QList<QList<EpisodeTranscriptStatus>> answers;
};

// Gives queued sends and their follow-ups several turns of the event loop. It does not wait for
// time to pass, which is enough because the fake server answers from memory.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Five requests shrink to three: the second "r1" is a duplicate and the one with an empty show id
// is ignored. Nothing goes out until the event loop turns.
void TestTranscriptStatusStore::requestsOfOneTurnGoOutTogether()
{
    FakeServer server;
    TranscriptStatusStore store(server.fetch(),
                                [&server](const EpisodeTranscriptStatus &s) { server.backfilled << s; });
    int changes = 0;
    store.statuses.listen(&store, [&changes] { ++changes; });
    store.requestStatus(QStringLiteral("s"), QStringLiteral("r1"));
    store.requestStatus(QStringLiteral("s"), QStringLiteral("p2"));
    store.requestStatus(QStringLiteral("s"), QStringLiteral("r1"));
    store.requestStatus(QStringLiteral("s"), QStringLiteral("r3"));
    store.requestStatus(QString(), QStringLiteral("r4"));
    QCOMPARE(server.calls.size(), 0);
    settle();
    QCOMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls[0], (QList<TranscriptRef>{{"s", "r1"}, {"s", "p2"}, {"s", "r3"}}));
    QCOMPARE(store.statusOf(QStringLiteral("s"), QStringLiteral("r1")), TranscriptStatus::ready);
    QCOMPARE(store.statusOf(QStringLiteral("s"), QStringLiteral("p2")), TranscriptStatus::processing);
    QCOMPARE(server.backfilled.size(), 3);
    // The listener hears of the batch as a whole and not of each episode, so a long list causes
    // one update.
    QCOMPARE(changes, 1);
    // Known episodes are never asked again.
    store.requestStatus(QStringLiteral("s"), QStringLiteral("p2"));
    settle();
    QCOMPARE(server.calls.size(), 1);
}

// 450 episodes are split into 200, 200 and 50 in the order requested, so the second batch starts
// at "r200".
void TestTranscriptStatusStore::largeTurnsGoInSequentialBatches()
{
    FakeServer server;
    server.answerAtOnce = false;
    TranscriptStatusStore store(server.fetch());
    for (int i = 0; i < 450; ++i)
        store.requestStatus(QStringLiteral("s"), QStringLiteral("r%1").arg(i));
    settle();
    // The other 250 episodes must wait: the next batch goes out only once this one has been
    // answered.
    QCOMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls[0].size(), 200);
    QCOMPARE(server.calls[0].first().rssGuid, QStringLiteral("r0"));
    server.releaseNext();
    settle();
    QCOMPARE(server.calls.size(), 2);
    QCOMPARE(server.calls[1].size(), 200);
    QCOMPARE(server.calls[1].first().rssGuid, QStringLiteral("r200"));
    server.releaseNext();
    settle();
    QCOMPARE(server.calls.size(), 3);
    QCOMPARE(server.calls[2].size(), 50);
    server.releaseNext();
    settle();
    QCOMPARE(store.statuses().size(), 450);
}

// A failure must not mark the episode as known, or it would stay without a status. The second
// request for it therefore reaches the server.
void TestTranscriptStatusStore::failedBatchIsAskedAgain()
{
    FakeServer server;
    server.fail = true;
    TranscriptStatusStore store(server.fetch());
    store.requestStatus(QStringLiteral("s"), QStringLiteral("r1"));
    settle();
    QCOMPARE(server.calls.size(), 1);
    QVERIFY(!store.statusOf(QStringLiteral("s"), QStringLiteral("r1")));
    server.fail = false;
    store.requestStatus(QStringLiteral("s"), QStringLiteral("r1"));
    settle();
    QCOMPARE(server.calls.size(), 2);
    QCOMPARE(store.statusOf(QStringLiteral("s"), QStringLiteral("r1")), TranscriptStatus::ready);
}

// Values set through put() go straight into the store without a request, and both pairs must keep
// their own status.
void TestTranscriptStatusStore::pairKeysDoNotCollide()
{
    FakeServer server;
    TranscriptStatusStore store(server.fetch());
    // "a|b" + "c" and "a" + "b|c" would share the text key "a|b|c".
    store.put(QStringLiteral("a|b"), QStringLiteral("c"), TranscriptStatus::ready, {});
    store.put(QStringLiteral("a"), QStringLiteral("b|c"), TranscriptStatus::queued, {});
    QCOMPARE(store.statusOf(QStringLiteral("a|b"), QStringLiteral("c")), TranscriptStatus::ready);
    QCOMPARE(store.statusOf(QStringLiteral("a"), QStringLiteral("b|c")), TranscriptStatus::queued);
    // A recorded episode counts as known.
    store.requestStatus(QStringLiteral("a"), QStringLiteral("b|c"));
    settle();
    QCOMPARE(server.calls.size(), 0);
}

// An episode is original only when its transcript is ready and the wanted language is missing.
// While it is processing or unknown the answer is false, since nothing is known about its
// translations yet.
void TestTranscriptStatusStore::originalOnly_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QStringList>("langs");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<bool>("originalOnly");
    QTest::newRow("ready, has the language") << "r1" << QStringList{"zh-Hans"} << "zh-Hans" << false;
    QTest::newRow("ready, lacks the language") << "r1" << QStringList{"zh-Hans"} << "ja" << true;
    QTest::newRow("ready, no translations") << "r1" << QStringList{} << "ja" << true;
    QTest::newRow("processing") << "p1" << QStringList{"zh-Hans"} << "ja" << false;
    // The empty guid makes the test skip the request and look up an episode the store has never
    // heard of.
    QTest::newRow("unknown") << "" << QStringList{} << "ja" << false;
}

void TestTranscriptStatusStore::originalOnly()
{
    QFETCH(QString, guid);
    QFETCH(QStringList, langs);
    QFETCH(QString, lang);
    QFETCH(bool, originalOnly);
    FakeServer server;
    server.langs = langs;
    TranscriptStatusStore store(server.fetch());
    if (!guid.isEmpty()) {
        store.requestStatus(QStringLiteral("s"), guid);
        settle();
    }
    QCOMPARE(store.isOriginalOnly(QStringLiteral("s"), guid.isEmpty() ? QStringLiteral("x") : guid, lang),
             originalOnly);
}

// An ordinary request for a known episode is dropped, but this call asks for both again, together
// in one batch, and its future is done when the answer is in.
void TestTranscriptStatusStore::refreshAllFetchesEveryKnownEpisodeAgain()
{
    FakeServer server;
    TranscriptStatusStore store(server.fetch());
    store.requestStatus(QStringLiteral("s"), QStringLiteral("r1"));
    store.requestStatus(QStringLiteral("s"), QStringLiteral("r2"));
    settle();
    auto done = store.refreshAll();
    settle();
    QVERIFY(done.isReady());
    QCOMPARE(server.calls.size(), 2);
    QCOMPARE(server.calls[1].size(), 2);
}

// A show counts as transcribable until its flag is learnt. Repeated calls while the first fetch is
// open add no request, and neither does an empty id.
void TestTranscriptStatusStore::showFlagIsLearntOnce()
{
    QStringList asked;
    QList<qk::Promise<Show>> replies;
    ShowTranscribableStore store([&](const QString &id) {
        asked << id;
        qk::Promise<Show> p;
        replies << p;
        return p.future();
    });
    QVERIFY(store.transcribableFor(QStringLiteral("late")));
    store.ensure(QStringLiteral("late"));
    store.ensure(QStringLiteral("late"));
    store.ensure(QString());
    QCOMPARE(asked, QStringList{"late"});
    Show show;
    show.id = QStringLiteral("late");
    show.transcribable = false;
    // No event loop runs here, so the store must take in the answer within this call.
    replies.takeFirst().setValue(show);
    QVERIFY(store.contains(QStringLiteral("late")));
    QVERIFY(!store.transcribableFor(QStringLiteral("late")));
    store.ensure(QStringLiteral("late"));
    QCOMPARE(asked.size(), 1);

    // A failed fetch leaves no flag, so a later ensure asks again.
    store.ensure(QStringLiteral("other"));
    replies.takeFirst().setException(std::make_exception_ptr(std::runtime_error("down")));
    QVERIFY(!store.contains(QStringLiteral("other")));
    QVERIFY(store.transcribableFor(QStringLiteral("other")));
    store.ensure(QStringLiteral("other"));
    // One request for "late" and two for "other": the failed one and its repeat.
    QCOMPARE(asked.size(), 3);
}

// Needs no display: the core application it creates is enough for the event loop that settle()
// turns.
QTEST_GUILESS_MAIN(TestTranscriptStatusStore)
#include "tst_transcript_status_store.moc"
