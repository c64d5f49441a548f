// The explanation stream: its event reader fed in pieces, and the whole exchange over the stand-in.
#include "services/api/api_client.h"
#include "services/api/podcast_explain_api.h"
#include "services/api/sse_reader.h"
#include "support/standin_server.h"

#include <QTest>

using nlohmann::json;

namespace {
// Tests the explanation stream at two levels: the event parser alone, fed byte arrays from memory,
// and the full API talking to a local server process. Events are flattened to short strings here,
// so a run can be compared as a plain list. The server tests share one server and one API object,
// set up once, with the server reset before each test. In them explain() builds a stream, listen()
// starts it, and the handlers record what arrives while the test polls with the event loop
// running. A stream ends with one exception pointer: null for success, otherwise a failure or a
// cancellation.
QString describe(const ExplainEventPtr &e)
{
    if (auto s = std::dynamic_pointer_cast<const ExplainSessionEvent>(e))
        return QStringLiteral("session:%1:%2").arg(s->sessionId).arg(s->roundsLeft);
    if (auto d = std::dynamic_pointer_cast<const ExplainDeltaEvent>(e))
        return QStringLiteral("delta:") + d->text;
    if (auto d = std::dynamic_pointer_cast<const ExplainDoneEvent>(e))
        return QStringLiteral("done:") + d->suggestion;
    if (auto r = std::dynamic_pointer_cast<const ExplainErrorEvent>(e))
        return QStringLiteral("error:%1:%2").arg(r->code).arg(r->message);
    // Reached by a null pointer or an event type with no branch above. No expected list contains
    // "?", so such an event fails the comparison.
    return QStringLiteral("?");
}

// Cuts are absolute offsets into bytes, in ascending order and within its size; each piece runs
// from the previous cut to the next. With cuts {3, 5} the parser gets bytes 0-2, 3-4, then the
// rest. An empty list feeds everything at once.
QStringList parseInPieces(const QByteArray &bytes, const QList<qsizetype> &cuts)
{
    QStringList out;
    ExplainSseParser parser([&](const ExplainEventPtr &e) { out.append(describe(e)); });
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        parser.feed(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
    }
    parser.feed(QByteArrayView(bytes).sliced(from));
    // Needed for input that stops without a blank line: the last event of kSample is still pending
    // until finish() delivers it.
    parser.finish();
    return out;
}

// Multi-byte text, a "\r\n" pair, a bare "\r", a comment, a split JSON object, unknown and
// empty events, and a last event without a closing blank line.
const QByteArray kSample = QByteArrayLiteral(
    ": hello\r\n"
    "event: session\r\ndata: {\"session_id\":\"s1\",\"rounds_left\":\"4\",\"cached\":true}\r\n\r\n"
    "event: delta\ndata:{\"text\":\"\xe8\xa2\x8b\xe9\xbc\xa0 \xf0\x9f\xa6\x98\"}\n\n"
    "event: delta\rdata: {\"text\":\r"
    "data: \"  two\"}\r\r"
    "data: {\"text\":\"no name\"}\n\n"
    "event: mystery\ndata: {\"text\":\"x\"}\n\n"
    "event: delta\ndata: not json\n\n"
    "event: error\ndata: {\"code\":9041,\"message\":\"slow down\"}\n\n"
    "event: done\ndata: {}");

// Five events survive. The rounds count is 0 because the sample sends "4" as a string, not a
// number. The two data lines of the second delta join into one JSON object, and the spaces inside
// its quotes are kept. The nameless event, the unknown one and the delta with invalid JSON leave
// no trace and do not stop the events after them.
const QStringList kSampleEvents = {QStringLiteral("session:s1:0"), QString::fromUtf8("delta:袋鼠 🦘"),
                                   QStringLiteral("delta:  two"), QStringLiteral("error:9041:slow down"),
                                   QStringLiteral("done:")};

#ifndef Q_MOC_RUN // moc cannot read raw string literals
// Compared as text with the dumped JSON, so key order and spacing count as well as values. The
// empty "before" and "after" arrays are still expected.
const char *const kFirstRequest =
    R"({"episode_id":"ep-ses-001","start_ms":1200,"target_type":"sentence","lang":"zh-Hans",)"
    R"("context":{"before":[],"sentence":"The kangaroo jumped.","after":[]}})";
const char *const kFollowUpRequest =
    R"({"episode_id":"ep-ses-001","start_ms":1200,"target_type":"word","target_text":"kangaroo",)"
    R"("lang":"zh-Hans","context":{"before":[],"sentence":"The kangaroo jumped.","after":[]},)"
    R"("session_id":"s1","messages":[{"role":"user","content":"hi"}],"question":"why?"})";
// One data row: fault is the JSON rule for the server to answer with, expected the exact text of
// the resulting ApiException. The field order matters, since the rows and the structured binding
// that reads them go by position.
struct Failure
{
    const char *name;
    const char *fault;
    const char *expected;
};
// The expected text shows status, code and message. The server's own message is kept for 429 and
// for the error inside a 200, but "busy" in the 503 row gives way to a fixed sentence. A body that
// is not JSON leaves the code null, and an empty 200 leaves the status null too.
const Failure kFailures[] = {
    {"rate limited", R"({"status":429,"code":9041,"message":"Too many"})",
     "ApiException(429, 9041, Too many)"},
    {"unavailable", R"({"status":503,"code":5030,"message":"busy"})",
     "ApiException(503, 5030, Service temporarily unavailable. Please try again later.)"},
    {"html error", R"({"status":502,"body":"<html>bad</html>"})", "ApiException(502, null, Request failed)"},
    {"no body", R"({"status":200,"body":""})",
     "ApiException(null, null, Service temporarily unavailable. Please try again later.)"},
    {"error envelope in a 200", R"({"status":200,"code":9050,"message":"Quota used up"})",
     "ApiException(200, 9050, Quota used up)"},
};
#endif
} // namespace

class TstExplainStreamApi : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Members are destroyed in reverse order, so m_api and m_client are released before m_server,
    // whose address the client was configured with.
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastExplainApi> m_api;

    ExplainRequest request(const QString &word) const
    {
        ExplainRequest r;
        r.episodeId = QStringLiteral("ep-ses-001");
        r.startMs = 1200;
        r.target = ExplainTarget::word;
        r.targetText = word;
        r.lang = QStringLiteral("zh-Hans");
        r.sentence = QStringLiteral("The kangaroo jumped.");
        return r;
    }

    // What one stream delivered. A null failure means success only once done is true, because it
    // is also null before the end.
    struct Run
    {
        QStringList events;
        bool done = false;
        std::exception_ptr failure;
    };

    // Both handlers keep a reference to run, so it must outlive the last call they can receive.
    void listen(const std::shared_ptr<ExplainStream> &stream, Run &run)
    {
        stream->listen([&run](const ExplainEventPtr &e) { run.events.append(describe(e)); },
                       [&run](std::exception_ptr f) {
                           run.done = true;
                           run.failure = f;
                       });
    }

    static QString failureText(const std::exception_ptr &f)
    {
        if (!f)
            return QStringLiteral("none");
        // An exception_ptr cannot be inspected directly, so it is rethrown and caught by type.
        // Anything but an ApiException falls through to "other".
        try {
            std::rethrow_exception(f);
        } catch (const ApiException &e) {
            return e.toString();
        } catch (...) {
        }
        return QStringLiteral("other");
    }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all the test functions, so none of them runs against a
        // missing server or a null m_api.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_api = std::make_unique<PodcastExplainApi>(m_client);
    }

    // Qt Test calls this before each test function and each data row, so the failure rows, which
    // all add a rule for the same path, each start after a reset.
    void init() { m_server.reset(); }

    void readerGivesTheSameEventsWhereverTheBodyIsCut()
    {
        QCOMPARE(parseInPieces(kSample, {}), kSampleEvents);
        // Every inner offset is tried, including those inside a multi-byte character, between "\r"
        // and "\n", and within a field name. For a = 1 the second comparison feeds byte 0, byte 1,
        // byte 2, then the rest.
        for (qsizetype a = 1; a < kSample.size(); ++a) {
            QCOMPARE(parseInPieces(kSample, {a}), kSampleEvents);
            // Byte by byte around the cut as well.
            if (a + 2 < kSample.size())
                QCOMPARE(parseInPieces(kSample, {a, a + 1, a + 2}), kSampleEvents);
        }
    }

    void readerRejectsMalformedUtf8()
    {
        ExplainSseParser parser([](const ExplainEventPtr &) {});
        // 0xff can never occur in UTF-8, so feed() throws at once without waiting for more input.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, parser.feed(QByteArray("data: \xff\n")));
        // The events complete before a bad byte still arrive.
        QStringList seen;
        ExplainSseParser mixed([&seen](const ExplainEventPtr &e) { seen << describe(e); });
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            mixed.feed(QByteArray("event: delta\ndata: {\"text\":\"a\"}\n\nevent: delta\ndata: \xff\n")));
        QCOMPARE(seen, QStringList{QStringLiteral("delta:a")});
        ExplainSseParser truncated([](const ExplainEventPtr &) {});
        // The first two bytes of a three-byte character are not yet an error, as the next piece
        // could complete them. Only finish() knows that nothing follows, so the throw is expected
        // there.
        truncated.feed(QByteArray("event: delta\ndata: {\"text\":\"\xe8\xa2"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, truncated.finish());
    }

    void requestBodyOmitsWhatIsEmpty()
    {
        ExplainRequest r = request(QStringLiteral("kangaroo"));
        // The target text "kangaroo" stays set, yet the expected body has no "target_text": a
        // sentence target leaves it out. Switching back to word below brings it in.
        r.target = ExplainTarget::sentence;
        QCOMPARE(QString::fromStdString(r.toJson().dump()), QString::fromUtf8(kFirstRequest));
        r.target = ExplainTarget::word;
        r.sessionId = QStringLiteral("s1");
        r.messages = {{QStringLiteral("user"), QStringLiteral("hi")}};
        r.question = QStringLiteral("why?");
        QCOMPARE(QString::fromStdString(r.toJson().dump()), QString::fromUtf8(kFollowUpRequest));
    }

    void streamsEveryDeltaOverTheStandIn()
    {
        const auto stream = m_api->explain(request(QStringLiteral("joey")));
        // explain() alone must not send anything; the request belongs to listen().
        QVERIFY(m_server.requests(QStringLiteral("/api/v1/podcast/explanations")).empty());
        Run run;
        listen(stream, run);
        // Deltas arrive while the reply is still being written.
        QTRY_VERIFY_WITH_TIMEOUT(run.events.size() >= 2, 10000);
        QVERIFY(!run.done);
        QTRY_VERIFY_WITH_TIMEOUT(run.done, 20000);
        QVERIFY2(!run.failure, qPrintable(failureText(run.failure)));
        // Only the 13 characters of "session:sess-" are compared, leaving the rest of the id and
        // the round count open.
        QCOMPARE(run.events.first().left(13), QStringLiteral("session:sess-"));
        QCOMPARE(run.events.last(), QStringLiteral("done:Ask about its pouch"));
        QString text;
        for (const QString &e : run.events) {
            // The deltas are joined after dropping the six characters of "delta:", so the check
            // does not depend on where the server splits the text.
            if (e.startsWith(u"delta:"))
                text += e.mid(6);
        }
        QCOMPARE(text, QString::fromUtf8("“joey” 是「袋鼠」的意思 🦘 — a marsupial.\nヨシ, done.\n\n"
                                         "## 词义\n\n"
                                         "- **袋鼠**：一种*有袋类*动物\n"
                                         "- 常见搭配：`kangaroo court`\n"
                                         "    - 意为“私设公堂”\n\n"
                                         "1. 先看句子结构\n"
                                         "2) 再看语气\n\n"
                                         "> 澳大利亚的国家象征之一。\n\n"
                                         "```\nThe kangaroo jumped.\n**not bold** in code\n```\n\n"
                                         "更多参见 [词典](http://dict.example/kangaroo) 或 <b>粗体</b>。\n"
                                         "3 * 4 * 5 = 60"));

        const json sent = m_server.requests(QStringLiteral("/api/v1/podcast/explanations")).at(0);
        QCOMPARE(recordedHeader(sent, QStringLiteral("Accept")), QStringLiteral("text/event-stream"));
        // "identity" asks for a body without compression, so the event text can be parsed as it
        // arrives.
        QCOMPARE(recordedHeader(sent, QStringLiteral("Accept-Encoding")), QStringLiteral("identity"));
    }

    void failuresEndTheStream_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected");
        for (const auto &[name, fault, expected] : kFailures)
            QTest::newRow(name) << QString::fromUtf8(fault) << QString::fromUtf8(expected);
    }

    void failuresEndTheStream()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        json rule = json::parse(fault.toStdString());
        rule["path"] = "/api/v1/podcast/explanations";
        // The rule must be in place before listen() starts the request it is meant to answer.
        m_server.addFault(rule);
        Run run;
        const auto stream = m_api->explain(request(QStringLiteral("joey")));
        listen(stream, run);
        QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);
        QVERIFY(run.events.isEmpty());
        QCOMPARE(failureText(run.failure), expected);
        // A server failure must not look like a cancellation, which callers tell apart with
        // isCancellation().
        QVERIFY(!isCancellation(run.failure));
    }

    // The done handler drops the last reference to the stream while cancel() runs, or cancels the
    // stream again itself: nothing touches the freed stream (checked under AddressSanitizer).
    void cancellingWhileTheHandlerDropsTheStream_data()
    {
        QTest::addColumn<bool>("cancelInHandler");
        QTest::newRow("cancelled from outside") << false;
        QTest::newRow("cancelled in its own completion") << true;
    }
    void cancellingWhileTheHandlerDropsTheStream()
    {
        QFETCH(bool, cancelInHandler);
        // The stream's only strong reference in this test sits in a shared slot that the handler
        // can empty. The handler captures the slot by raw pointer, so the stream does not own,
        // through its handler, the slot that owns it.
        auto holder =
            std::make_shared<std::shared_ptr<ExplainStream>>(m_api->explain(request(QStringLiteral("joey"))));
        int events = 0;
        bool done = false;
        std::exception_ptr failure;
        (*holder)->listen([&events](const ExplainEventPtr &) { ++events; },
                          [holder = holder.get(), &done, &failure, cancelInHandler](std::exception_ptr f) {
                              done = true;
                              failure = f;
                              if (cancelInHandler && *holder)
                                  (*holder)->cancel();
                              holder->reset();
                          });
        QTRY_VERIFY_WITH_TIMEOUT(events >= 1, 10000);
        // A raw pointer on purpose: a second shared_ptr would keep the stream alive through
        // cancel() and the case would no longer be exercised. It must not be used after that call.
        ExplainStream *stream = holder->get();
        stream->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(isCancellation(failure));
        // An empty slot shows that the handler ran to its end and released the stream.
        QVERIFY(!*holder);
    }

    void cancellingAbortsAndIsToldApart()
    {
        const auto token = CancelToken::create();
        const auto stream = m_api->explain(request(QStringLiteral("joey")), token);
        Run run;
        listen(stream, run);
        QTRY_VERIFY_WITH_TIMEOUT(run.events.size() >= 2, 10000);
        token->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);
        // Counted once the stream has ended; the count must be the same after pending events are
        // processed, so nothing is delivered after the completion.
        const qsizetype seen = run.events.size();
        QVERIFY(isCancellation(run.failure));
        // The server's closing event must be absent, which shows the reply was cut short and did
        // not simply finish before the cancel.
        QVERIFY(!run.events.contains(QStringLiteral("done:Ask about its pouch")));
        QCoreApplication::processEvents();
        QCOMPARE(run.events.size(), seen);

        // Cancelling the stream itself ends it the same way.
        Run second;
        const auto other = m_api->explain(request(QStringLiteral("joey")));
        listen(other, second);
        QTRY_VERIFY_WITH_TIMEOUT(!second.events.isEmpty(), 10000);
        other->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(second.done, 10000);
        QVERIFY(isCancellation(second.failure));
    }
};

// Creates a QCoreApplication without a GUI, which supplies the event loop that the polling macros
// run.
QTEST_GUILESS_MAIN(TstExplainStreamApi)
#include "tst_explain_stream_api.moc"
