// The explanation conversation over the stand-in's real stream: the state table (first answer,
// follow-ups until the rounds run out, failures of the stream, the reply and the connection, retry,
// a newer run or dispose silencing the old stream), the failure keys and retry rule, and saving the
// conversation through the notes API.
#include "features/explain/explain_controller.h"
#include "services/api/api_client.h"
#include "services/api/podcast_explain_api.h"
#include "services/api/podcast_note_api.h"
#include "services/notes/note_controller.h"
#include "support/standin_server.h"

#include <QTcpServer>
#include <QTest>

using nlohmann::json;

// Gives an empty string for a value of another type, so a comparison fails with a readable message
// instead of nlohmann's exception ending the test.
static QString str(const json &j)
{
    return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString();
}

namespace {
// Writes a conversation as the first letters of its roles: aua is an answer, a question from the
// user and the answer to it.
QString roles(const QList<ExplainMessage> &messages)
{
    QStringList out;
    for (const auto &m : messages)
        out << m.role.left(1);
    return out.join(QString());
}
} // namespace

// The server process, client and note store are shared by the tests, while each test builds its
// own controller. The members are destroyed in reverse order, so the store goes before the notes
// API it points to, and the server goes last.
class TstExplainController : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastExplainApi> m_api;
    std::unique_ptr<PodcastNoteApi> m_notes;
    std::unique_ptr<NoteController> m_store;

    // The same word in the same sentence for each test. For a sentence target the target text
    // stays empty, which withoutANoteStoreNothingIsSaved relies on when it checks that the request
    // has no target_text.
    static ExplainSubject subject(ExplainTarget target = ExplainTarget::word)
    {
        ExplainSubject s;
        s.episodeId = QStringLiteral("ep-ses-001");
        s.startMs = 4200;
        s.sentence = QStringLiteral("The kangaroo jumped over the fence.");
        s.target = target;
        s.targetText = target == ExplainTarget::sentence ? QString() : QStringLiteral("kangaroo");
        s.before = {QStringLiteral("It was morning.")};
        s.after = {QStringLiteral("Then it slept.")};
        return s;
    }

    // Builds the controller without starting it; the first request goes out with start(). It
    // refers to m_api and m_store, which outlive it.
    std::unique_ptr<ExplainController> make(ExplainTarget target = ExplainTarget::word)
    {
        return std::make_unique<ExplainController>(*m_api, QStringLiteral("zh-Hans"), m_store.get(),
                                                   subject(target));
    }

    // Runs the event loop until the phase leaves streaming, and returns false on timeout. Both
    // idle and failed count as settled, so the caller must check which one it got. A controller
    // that was not started, or was disposed while streaming, stays in streaming and would run into
    // the timeout.
    static bool settled(const ExplainController &c, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return c.phase() != ExplainPhase::streaming; }, timeoutMs);
    }

    json explainRequests() { return m_server.requests(QStringLiteral("/api/v1/podcast/explanations")); }
    // The server records each body as a string, hence the second parse. At least one explanation
    // request must have arrived, since back() on an empty list is undefined.
    json lastBody()
    {
        const json all = explainRequests();
        return json::parse(all.back()["body"].get<std::string>());
    }

    // For the runs that should succeed. A failed check returns from this helper alone: the failure
    // is recorded, but the calling test carries on with its next line.
    void answered(ExplainController &c)
    {
        QVERIFY(settled(c));
        QCOMPARE(c.phase(), ExplainPhase::idle);
    }

private slots:
    // Runs once. A failure to start the server fails this slot, and Qt Test then skips the test
    // functions, which could not work without it.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_api = std::make_unique<PodcastExplainApi>(m_client);
        m_notes = std::make_unique<PodcastNoteApi>(m_client);
        m_store = std::make_unique<NoteController>(m_notes.get());
    }

    // Runs before each test function and each data row, so scripted replies and stored notes of
    // one case do not reach the next. The count of one note in snapshotAndSaving depends on it.
    void init()
    {
        m_server.reset();
        m_store->clear();
    }

    void firstAnswerThenFollowUpsUntilNoRoundsLeft()
    {
        auto c = make();
        // The phase is streaming from construction, before a request exists, and this is why
        // canAsk() is false here too.
        QCOMPARE(c->phase(), ExplainPhase::streaming);
        QVERIFY(explainRequests().empty());
        QVERIFY(!c->canAsk());
        c->start();
        // The answer grows while it streams; no request is a message.
        QTRY_VERIFY_WITH_TIMEOUT(c->streamingText().size() > 10, 10000);
        QVERIFY(c->messages().isEmpty());
        answered(*c);
        QCOMPARE(roles(c->messages()), QStringLiteral("a"));
        QVERIFY(c->messages()[0].content.startsWith(QString::fromUtf8("“kangaroo” 是「袋鼠」")));
        QVERIFY(c->messages()[0].content.endsWith(QStringLiteral("3 * 4 * 5 = 60")));
        QVERIFY(c->streamingText().isEmpty());
        QCOMPARE(c->suggestion(), QStringLiteral("Ask about its pouch"));
        QCOMPARE(c->roundsLeft(), 2);
        QVERIFY(c->sessionId().startsWith(u"sess-"));
        QVERIFY(!c->lastQuestion());
        const json first = lastBody();
        // The first request carries just the subject. Session, history and question appear once
        // there is an answer to follow up on.
        QVERIFY(!first.contains("session_id") && !first.contains("messages") && !first.contains("question"));
        QCOMPARE(str(first["target_type"]), QStringLiteral("word"));
        QVERIFY(first["context"]["before"] == json::array({"It was morning."}));

        // A 250-character question goes out and stays as its first 200 UTF-16 units.
        const QString longQuestion = QString(124, u'问') + QString::fromUtf8("🦘") + QString(124, u'x');
        // The blanks around the question must be trimmed before the cut, otherwise two of the 200
        // units would be spaces.
        c->ask(QStringLiteral("  ") + longQuestion + QStringLiteral("  "));
        QCOMPARE(c->phase(), ExplainPhase::streaming);
        QCOMPARE(c->suggestion(), QString());
        // The question joins the messages at once, before its answer arrives, and the old
        // suggestion is already gone.
        QCOMPARE(c->messages().last().content, longQuestion.left(200));
        QVERIFY(!c->canAsk());
        answered(*c);
        QCOMPARE(roles(c->messages()), QStringLiteral("aua"));
        QCOMPARE(c->roundsLeft(), 1);
        const json second = lastBody();
        QCOMPARE(str(second["question"]), longQuestion.left(200));
        QCOMPARE(QString::fromStdString(second["session_id"].get<std::string>()), c->sessionId());
        // The history is the conversation before the question.
        QCOMPARE(second["messages"].size(), size_t(1));
        QCOMPARE(str(second["messages"][0]["role"]), QStringLiteral("assistant"));

        // A blank question sends the suggestion.
        QCOMPARE(c->suggestion(), QStringLiteral("Ask about its pouch"));
        c->ask(QStringLiteral(" \n "));
        QCOMPARE(c->messages().last().content, QStringLiteral("Ask about its pouch"));
        answered(*c);
        QCOMPARE(c->roundsLeft(), 0);
        QCOMPARE(c->suggestion(), QString());
        QVERIFY(!c->canAsk());
        // With no rounds left both forms of ask are refused, the typed question and the blank one.
        // The roles staying at auaua show that a refused question is not added to the conversation
        // either.
        const qsizetype sent = explainRequests().size();
        c->ask(QStringLiteral("one more?"));
        c->ask(QString());
        QCOMPARE(explainRequests().size(), size_t(sent));
        QCOMPARE(roles(c->messages()), QStringLiteral("auaua"));
    }

    void askIsRefusedUntilAnAnswer()
    {
        auto c = make();
        c->ask(QStringLiteral("too early"));
        QVERIFY(c->messages().isEmpty());
        c->start();
        c->ask(QStringLiteral("while streaming"));
        QVERIFY(c->messages().isEmpty());
        answered(*c);
        // With no suggestion a blank question does nothing.
        c->suggestion = QString();
        c->ask(QStringLiteral("   "));
        QCOMPARE(c->messages().size(), 1);
    }

    // Each row scripts one reply and gives the code, message key and retry rule the controller
    // must report. Rate limiting ends as 9183 whether it comes as an event in the stream or as
    // status 429, while 503 keeps its status as the code. A stream that stops after its session
    // and one with only white space both end as 9186.
    void failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("retryable");
        QTest::newRow("unsupported 9180")
            << "error:9180" << qint64(9180) << "explain.error.unsupported" << false;
        QTest::newRow("unsupported 9181")
            << "error:9181" << qint64(9181) << "explain.error.unsupported" << false;
        QTest::newRow("quota") << "error:9182" << qint64(9182) << "explain.error.quota" << false;
        QTest::newRow("rate limited event")
            << "error:9183" << qint64(9183) << "explain.error.rateLimited" << true;
        QTest::newRow("session expired")
            << "error:9184" << qint64(9184) << "explain.error.sessionExpired" << false;
        QTest::newRow("no rounds") << "error:9185" << qint64(9185) << "explain.error.rounds" << false;
        QTest::newRow("rate limited reply")
            << "http:429" << qint64(9183) << "explain.error.rateLimited" << true;
        QTest::newRow("unavailable reply") << "http:503" << qint64(503) << "explain.error.failed" << true;
        QTest::newRow("stream ends after the session")
            << "cut_after_session" << qint64(9186) << "explain.error.failed" << true;
        QTest::newRow("only white space") << "blank" << qint64(9186) << "explain.error.failed" << true;
    }
    void failures()
    {
        QFETCH(QString, mode);
        QFETCH(qint64, code);
        QFETCH(QString, key);
        QFETCH(bool, retryable);
        // The list holds a single mode, which the first request uses up, so the retry further down
        // gets a normal answer.
        m_server.setState({{"explain_next", {mode.toStdString()}}});
        auto c = make();
        c->start();
        QVERIFY(settled(*c));
        QCOMPARE(c->phase(), ExplainPhase::failed);
        QCOMPARE(c->errorCode(), std::optional<qint64>(code));
        // The server did reply, so this is a failure with a code and not a lost connection;
        // noConnectionIsOffline covers the opposite case.
        QVERIFY(!c->offline());
        QCOMPARE(c->errorKey(), key);
        QCOMPARE(c->retryable(), retryable);
        QVERIFY(c->streamingText().isEmpty());
        QVERIFY(c->messages().isEmpty());
        QVERIFY(!c->canSave());

        const qsizetype sent = explainRequests().size();
        c->retry();
        // For a failure that cannot be retried, retry() does nothing: the phase stays failed and
        // no request is added.
        if (!retryable) {
            QCOMPARE(c->phase(), ExplainPhase::failed);
            QCOMPARE(explainRequests().size(), size_t(sent));
            return;
        }
        // Retrying repeats the first request, now with the session the server opened.
        answered(*c);
        QCOMPARE(roles(c->messages()), QStringLiteral("a"));
        QVERIFY(!c->errorCode());
        const json again = lastBody();
        QVERIFY(!again.contains("question"));
        // With an http: mode the reply failed before a stream opened, so there is no session to
        // send. With the other retryable modes, error:9183 for one, the failed stream had already
        // given its session and the retry must carry it.
        QCOMPARE(again.contains("session_id"), !mode.startsWith(u"http:"));
    }

    void failedFollowUpRetriesTheSameQuestion()
    {
        auto c = make();
        c->start();
        answered(*c);
        m_server.setState({{"explain_next", {"cut_after_session"}}});
        c->ask(QStringLiteral("why a pouch?"));
        QVERIFY(settled(*c));
        QCOMPARE(c->phase(), ExplainPhase::failed);
        // The question stays; the suggestion, rounds and session survive the failure.
        QCOMPARE(roles(c->messages()), QStringLiteral("au"));
        QCOMPARE(c->lastQuestion(), std::optional<QString>(QStringLiteral("why a pouch?")));
        // The count is already down from the 2 that followed the first answer, so the cut stream
        // used up this round and the retry still goes through.
        QCOMPARE(c->roundsLeft(), 1);
        c->retry();
        answered(*c);
        // The retry takes up the question that is already there: adding it again would give auua.
        QCOMPARE(roles(c->messages()), QStringLiteral("aua"));
        const json body = lastBody();
        QCOMPARE(str(body["question"]), QStringLiteral("why a pouch?"));
        // The history again holds just the first answer, although the unanswered question now
        // stands in the messages.
        QCOMPARE(body["messages"].size(), size_t(1));
    }

    void noConnectionIsOffline()
    {
        // A port that was just free: the connection is refused.
        QTcpServer probe;
        // Without a port argument the system picks a free one. Closing the probe frees it again,
        // so nothing listens there when the client connects.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        ApiClientConfig config;
        config.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
        PodcastExplainApi api(std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); }));
        ExplainController c(api, QStringLiteral("ja"), nullptr, subject());
        c.start();
        QVERIFY(settled(c));
        QVERIFY(c.offline());
        // Offline is its own flag and leaves the code unset; the key and the retry rule have to
        // work without a code.
        QVERIFY(!c.errorCode());
        QCOMPARE(c.errorKey(), QStringLiteral("explain.error.offline"));
        QVERIFY(c.retryable());
    }

    void errorKeysAndRetry_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("code"); // -1: none
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("retryable");
        // The key looks at the offline flag first, but the retry rule sees the code alone. Offline
        // with 9182 therefore shows the offline message and still cannot be retried.
        QTest::newRow("offline wins over a code") << true << 9182 << "explain.error.offline" << false;
        QTest::newRow("offline") << true << -1 << "explain.error.offline" << true;
        QTest::newRow("no code") << false << -1 << "explain.error.failed" << true;
        // 9179 and 9186 lie just outside the range 9180 to 9185 that has its own keys, so they
        // check both ends of it.
        QTest::newRow("9179") << false << 9179 << "explain.error.failed" << true;
        QTest::newRow("9186") << false << 9186 << "explain.error.failed" << true;
        QTest::newRow("0") << false << 0 << "explain.error.failed" << true;
    }
    void errorKeysAndRetry()
    {
        QFETCH(bool, offline);
        QFETCH(int, code);
        QFETCH(QString, key);
        QFETCH(bool, retryable);
        // A negative value stands for no code, because the column is a plain int. Zero stays a
        // real code and has its own row.
        const std::optional<qint64> c = code < 0 ? std::nullopt : std::optional<qint64>(code);
        QCOMPARE(ExplainController::errorKeyFor(offline, c), key);
        QCOMPARE(ExplainController::isRetryable(c), retryable);
    }

    // A second run cancels the first: its late events never reach the conversation.
    void newerRunSilencesTheOldStream()
    {
        // Just the first request is slow, which leaves time to start the second run while the
        // first one is still sending.
        m_server.setState({{"explain_next", {"slow"}}});
        auto c = make();
        c->start();
        QTRY_VERIFY_WITH_TIMEOUT(!c->streamingText().isEmpty(), 10000);
        c->start();
        // start() drops the partial text of the old run at once, before the new stream delivers
        // anything.
        QCOMPARE(c->streamingText(), QString());
        answered(*c);
        QCOMPARE(roles(c->messages()), QStringLiteral("a"));
        // Nothing of the slow stream arrives later.
        const QList<ExplainMessage> after = c->messages();
        // Gives the event loop time to deliver leftovers of the first stream. A late event would
        // add a message or fill the streaming text again.
        QTest::qWait(300);
        QCOMPARE(c->messages(), after);
        QVERIFY(c->streamingText().isEmpty());
    }

    void disposeFreezesEverything()
    {
        m_server.setState({{"explain_next", {"slow"}}});
        auto c = make();
        c->start();
        QTRY_VERIFY_WITH_TIMEOUT(!c->streamingText().isEmpty(), 10000);
        c->dispose();
        const QString text = c->streamingText();
        // The wait is a fixed time because the phase no longer changes after dispose(), so
        // settled() could not end. The slow stream would have added text in the meantime.
        QTest::qWait(500);
        QCOMPARE(c->streamingText(), text);
        QCOMPARE(c->phase(), ExplainPhase::streaming);
        QVERIFY(!c->errorCode());
        // Neither call has an effect on a disposed controller: a new run would have cleared the
        // text that was there.
        c->retry();
        c->start();
        QCOMPARE(c->streamingText(), text);
    }

    void snapshotAndSaving()
    {
        auto c = make();
        c->start();
        answered(*c);
        QVERIFY(c->canSave());
        const qk::Future<std::optional<PodcastNote>> first = c->save(QStringLiteral("pouch!"));
        // saving() is true as soon as save() returns, before the server replies, and this flag is
        // what refuses the second save.
        QVERIFY(c->saving());
        // A second save while one runs is refused.
        const qk::Future<std::optional<PodcastNote>> twice = c->save(QStringLiteral("again"));
        // A refused save is a future that is ready at once with an empty optional and no error. A
        // failed request gives an error instead, as failedSaveChangesNothing shows.
        QVERIFY(twice.isReady() && !twice.result());
        QTRY_VERIFY_WITH_TIMEOUT(first.isReady(), 10000);
        QVERIFY(!first.hasError());
        QVERIFY(first.result());
        QVERIFY(!c->saving());
        // This counts the messages covered by the last save, not the saves: it is 1 for the single
        // answer and 3 after the second save, which covers aua. canSave() is false in between
        // because nothing new has been answered.
        QCOMPARE(c->savedCount(), 1);
        QCOMPARE(c->savedNote()->annotation, QStringLiteral("pouch!"));
        QVERIFY(!c->canSave());
        // The note joins the store's list of its episode.
        QCOMPARE(m_store->episodeNotes(subject().episodeId).size(), 1);
        QCOMPARE(m_store->episodeNotes(subject().episodeId).first().id, first.result()->id);
        json note = json::parse(
            m_server.requests(QStringLiteral("/api/v1/podcast/notes")).back()["body"].get<std::string>());
        QCOMPARE(str(note["target_type"]), QStringLiteral("word"));
        QCOMPARE(str(note["target_text"]), QStringLiteral("kangaroo"));
        QCOMPARE(QString::fromStdString(note["session_id"].get<std::string>()), c->sessionId());
        QCOMPARE(note["snapshot"].size(), size_t(1));

        // A question without its answer is not saved: the snapshot ends with the last answer.
        m_server.setState({{"explain_next", {"cut_after_session"}}});
        c->ask(QStringLiteral("and then?"));
        QVERIFY(settled(*c));
        QCOMPARE(roles(c->messages()), QStringLiteral("au"));
        QCOMPARE(roles(c->snapshot()), QStringLiteral("a"));
        // The snapshot is still the one message saved before, so there is nothing to save until
        // the retry brings the answer.
        QVERIFY(!c->canSave());
        c->retry();
        answered(*c);
        QVERIFY(c->canSave());
        const auto second = c->save(QStringLiteral("pouch!"));
        QTRY_VERIFY_WITH_TIMEOUT(second.isReady(), 10000);
        QCOMPARE(c->savedCount(), 3);
        note = json::parse(
            m_server.requests(QStringLiteral("/api/v1/podcast/notes")).back()["body"].get<std::string>());
        QCOMPARE(note["snapshot"].size(), size_t(3));
        QCOMPARE(QString::fromStdString(note["session_id"].get<std::string>()), c->sessionId());
    }

    void failedSaveChangesNothing()
    {
        auto c = make();
        c->start();
        answered(*c);
        // Makes the notes request fail while explanations keep working, so the conversation itself
        // is intact when the save ends.
        m_server.addFault(
            {{"path", "/api/v1/podcast/notes"}, {"status", 500}, {"code", 500}, {"message", "down"}});
        const auto saved = c->save(QString());
        QTRY_VERIFY_WITH_TIMEOUT(saved.isReady(), 10000);
        QVERIFY(saved.hasError());
        QVERIFY(!c->saving());
        QVERIFY(!c->savedNote());
        QCOMPARE(c->savedCount(), 0);
        // Saving must stay possible after the error, so the same conversation can be saved again.
        QVERIFY(c->canSave());
    }

    void withoutANoteStoreNothingIsSaved()
    {
        // The null store is the point here: save() must come back at once with an empty result and
        // must not leave the saving flag set.
        ExplainController c(*m_api, QStringLiteral("zh-Hans"), nullptr, subject(ExplainTarget::sentence));
        c.start();
        answered(c);
        const auto saved = c.save(QStringLiteral("x"));
        QVERIFY(saved.isReady() && !saved.result());
        QVERIFY(!c.saving());
        QVERIFY(!lastBody().contains("target_text"));
    }

    // Both columns use the letters of roles(). Trailing questions are dropped however many there
    // are, so auuu leaves a, while a question followed by an answer stays.
    void snapshotDropsTrailingQuestions_data()
    {
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("snapshot");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only a question") << "u"
                                         << "";
        QTest::newRow("ends with an answer") << "aua"
                                             << "aua";
        QTest::newRow("one unanswered") << "auau"
                                        << "aua";
        QTest::newRow("two unanswered") << "auuu"
                                        << "a";
    }
    void snapshotDropsTrailingQuestions()
    {
        QFETCH(QString, messages);
        QFETCH(QString, snapshot);
        ExplainController c(*m_api, QStringLiteral("zh-Hans"), nullptr, subject());
        QList<ExplainMessage> list;
        // Each letter becomes a message with a dummy text; a letter other than u counts as the
        // assistant.
        for (QChar r : messages)
            list.append(
                {r == u'u' ? QStringLiteral("user") : QStringLiteral("assistant"), QStringLiteral("x")});
        // The conversation is set directly and the controller is not started, so the rule is
        // tested without a request and with lists such as auuu.
        c.messages = list;
        QCOMPARE(roles(c.snapshot()), snapshot);
    }
};

// The application object created here provides the event loop that the waits above run, and
// without it no network reply would be delivered.
QTEST_MAIN(TstExplainController)
#include "tst_explain_controller.moc"
