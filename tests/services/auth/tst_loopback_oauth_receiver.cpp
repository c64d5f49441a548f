// The browser's way back to the program over real loopback sockets: only the browser's GET of the
// one callback address is served, once; everything else gets 404 and leaves the wait alone; heads
// that are too large or too slow are dropped; the wait ends by callback, cancel or time-out.
#include "platform/clock.h"
#include "services/auth/loopback_oauth_receiver.h"
#include "services/logger/app_logger.h"
#include "support/standin_server.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

namespace {

using Callback = std::optional<QUrl>;

// One raw HTTP exchange: what the receiver answered (empty when it dropped the connection).
QByteArray exchange(quint16 port, const QByteArray &request, int timeoutMs = 5000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A refused connection gives an empty answer, which statusOf() turns into 0. Tests use that to
    // tell a closed port from a refusal with a status.
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(request);
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            // Reading happens while qWaitFor() runs the event loop. The receiver lives in this
            // same thread, so a blocking read would keep it from ever answering.
            answer += socket.readAll();
            // The end of the answer is the other side closing the connection, so no length has to
            // be parsed.
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    return answer + socket.readAll();
}

QByteArray get(const QByteArray &target, quint16 port, const QByteArray &method = "GET",
               const QByteArray &host = {})
{
    const QByteArray h = host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host;
    return method + ' ' + target + " HTTP/1.1\r\nHost: " + h + "\r\nUser-Agent: test\r\n\r\n";
}

// "HTTP/1.1 " is nine characters, so the three after it are the status: "HTTP/1.1 404 Not Found"
// gives 404. Anything else, an empty answer included, gives 0.
int statusOf(const QByteArray &answer)
{
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

} // namespace

// Each test opens a session through startWaiting(), plays the browser with raw sockets and then
// looks at two futures: m_wait, the result of authorize(), and m_waitEnded, which was handed out
// when the wait began. The sockets are real but the time is not: limits pass only when a test
// advances m_clock.
class TstLoopbackOAuthReceiver : public QObject
{
    Q_OBJECT

    std::unique_ptr<qk::FakeClock> m_clock;
    int m_launched = 0;
    // Set to false before startWaiting() to play a browser that does not open.
    bool m_launcherAnswers = true;
    std::unique_ptr<LoopbackOAuthSession> m_session;
    qk::Future<Callback> m_wait;
    // Empty until the wait has begun, so a test can tell a wait that never started from one that
    // is still running.
    std::optional<qk::Future<void>> m_waitEnded;
    std::function<void()> m_cancel;

    LoopbackOAuthSettings settings()
    {
        LoopbackOAuthSettings s;
        // Counts the call and opens no browser. The ready future lets authorize() go on without
        // the event loop, which is why a failed launch can be checked right after startWaiting().
        s.launcher = [this](const QUrl &) {
            ++m_launched;
            return qk::Future<bool>::ready(m_launcherAnswers);
        };
        s.page = [](bool success) {
            return success ? QStringLiteral("<p>done</p>") : QStringLiteral("<p>no</p>");
        };
        return s;
    }

    // Opens a session and starts waiting for the browser.
    void startWaiting()
    {
        // The receiver is a temporary that is gone after this line; the session stands on its own.
        m_session = LoopbackOAuthReceiver(settings()).open();
        m_wait = m_session->authorize(QUrl(QStringLiteral("https://accounts.example/authorize")),
                                      [this](qk::Future<void> ended, std::function<void()> cancel) {
                                          m_waitEnded = ended;
                                          m_cancel = std::move(cancel);
                                      });
    }

    QByteArray callbackPath() const { return m_session->redirectUrl().path().toLatin1(); }

private slots:
    void init()
    {
        // A new clock for each test, installed before any session opens, so that the session's
        // time limits are measured on it.
        m_clock = std::make_unique<qk::FakeClock>();
        qk::Clock::setInstance(m_clock.get());
        m_launched = 0;
        m_launcherAnswers = true;
        // The test object is shared by all tests, so what an earlier wait left behind has to be
        // cleared.
        m_waitEnded.reset();
        m_cancel = {};
        AppLogger::instance().clearRecords();
    }

    void cleanup()
    {
        // The session goes first, while its clock is still installed; then the clock is taken out
        // of use and only then destroyed.
        m_session.reset();
        qk::Clock::setInstance(nullptr);
        m_clock.reset();
    }

    void callbackAddressIsLoopbackWithRandomState()
    {
        startWaiting();
        const QUrl redirect = m_session->redirectUrl();
        QCOMPARE(redirect.scheme(), QStringLiteral("http"));
        QCOMPARE(redirect.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(redirect.port() > 0);
        // The path ends in 32 hex digits, 128 random bits, so another local program cannot guess
        // the address.
        QVERIFY(
            QRegularExpression(QStringLiteral("^/callback/[0-9a-f]{32}$")).match(redirect.path()).hasMatch());
        QVERIFY(LoopbackOAuthReceiver::drawState() != LoopbackOAuthReceiver::drawState());
        QCOMPARE(m_launched, 1);
        // The wait has begun and is still open: authorize() has handed over its future, but that
        // has not ended.
        QVERIFY(m_waitEnded && !m_waitEnded->isReady());
    }

    // Requests that are not the browser's callback are refused and the wait goes on.
    void strayRequestsKeepTheWait_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("pathSuffix");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::newRow("other path") << QByteArray("GET") << QByteArray("/x") << QByteArray() << 404;
        QTest::newRow("POST to the callback") << QByteArray("POST") << QByteArray() << QByteArray() << 404;
        // HEAD is refused even at the right path; only GET counts as the callback.
        QTest::newRow("HEAD of the callback") << QByteArray("HEAD") << QByteArray() << QByteArray() << 404;
        // It reaches the right socket, but its Host header is not the address and port the session
        // gave out. The path alone is not enough.
        QTest::newRow("host by name") << QByteArray("GET") << QByteArray() << QByteArray("localhost") << 404;
        QTest::newRow("another host")
            << QByteArray("GET") << QByteArray() << QByteArray("evil.example") << 404;
        // With the blank that get() adds, three blanks follow the method, so the line cannot be
        // split into method, target and version: 400, not 404.
        QTest::newRow("broken request line") << QByteArray("GET  ") << QByteArray() << QByteArray() << 400;
    }

    void strayRequestsKeepTheWait()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, pathSuffix);
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        startWaiting();
        const quint16 port = m_session->port();
        const QByteArray answer =
            exchange(port, get(callbackPath() + pathSuffix + "?code=c1", port, method, host));
        QCOMPARE(statusOf(answer), status);
        QVERIFY(answer.contains("Connection: close"));
        QVERIFY(!m_wait.isReady());
        // The browser's own callback is still served.
        const QByteArray ok = exchange(port, get(callbackPath() + "?code=c2&state=s", port));
        QCOMPARE(statusOf(ok), 200);
        // Tried repeatedly, because the socket may see its answer before the wait has been
        // completed.
        QTRY_VERIFY(m_wait.isReady());
        const Callback callback = m_wait.result();
        QVERIFY(callback);
        // c2 and not c1: nothing of the refused request has found its way into the result.
        QCOMPARE(QUrlQuery(*callback).queryItemValue(QStringLiteral("code")), QStringLiteral("c2"));
        QCOMPARE(callback->path(), QString::fromLatin1(callbackPath()));
    }

    void callbackIsServedOnce()
    {
        startWaiting();
        const quint16 port = m_session->port();
        // A connection opened before the callback, its request sent after.
        QTcpSocket early;
        early.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(early.waitForConnected(5000));
        // Lets the receiver accept this connection before the callback arrives; otherwise it would
        // count as a new one and be turned away.
        QTest::qWait(50);

        const QByteArray answer = exchange(port, get(callbackPath() + "?code=secret-code-1", port));
        QCOMPARE(statusOf(answer), 200);
        QVERIFY(answer.contains("Content-Type: text/html; charset=utf-8"));
        QVERIFY(answer.contains("Cache-Control: no-store"));
        QVERIFY(answer.endsWith("<p>done</p>"));
        QTRY_VERIFY(m_wait.isReady());
        QVERIFY(m_waitEnded && m_waitEnded->isReady());
        QVERIFY(m_session->isAccepted());

        early.write(get(callbackPath() + "?code=secret-code-2", port));
        QByteArray late;
        (void)QTest::qWaitFor(
            [&] {
                late += early.readAll();
                return early.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        // An accepted connection still gets a proper 404, while a new one below gets no answer at
        // all, hence the 0.
        QCOMPARE(statusOf(late), 404);
        // New connections are no longer taken.
        QCOMPARE(statusOf(exchange(port, get(callbackPath() + "?code=secret-code-3", port), 1000)), 0);
        // The code itself never reaches the log.
        for (const auto &record : AppLogger::instance().records())
            QVERIFY2(!record.text().contains(u"secret-code"), qPrintable(record.text()));
        // The session closes itself a little later.
        m_clock->advance(3000);
        QVERIFY(m_session->isClosed());
    }

    void failedCallbackShowsTheFailurePage()
    {
        startWaiting();
        const quint16 port = m_session->port();
        const QByteArray answer =
            exchange(port, get(callbackPath() + "?error=access_denied&error_code=access_denied", port));
        // The browser gets 200 for a refused sign-in as well; only the page differs. The wait too
        // ends with the address and not with an error, so its caller has to read the error from
        // the query.
        QCOMPARE(statusOf(answer), 200);
        QVERIFY(answer.endsWith("<p>no</p>"));
        QTRY_VERIFY(m_wait.isReady());
        QCOMPARE(QUrlQuery(*m_wait.result()).queryItemValue(QStringLiteral("error")),
                 QStringLiteral("access_denied"));
    }

    void oversizedOrSlowHeadsAreDropped()
    {
        startWaiting();
        const quint16 port = m_session->port();
        // The head has no closing blank line, so the 431 shows that the size limit acts while the
        // head is still coming in.
        const QByteArray huge = "GET " + callbackPath() + "?code=" + QByteArray(9000, 'a') + " HTTP/1.1\r\n";
        QCOMPARE(statusOf(exchange(port, huge)), 431);

        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(slow.waitForConnected(5000));
        slow.write("GET " + callbackPath() + "?code=slow HTTP/1.1\r\nHost: 127.0.0.1");
        // The connection has to be accepted before the clock moves, or its time limit would start
        // only after the jump.
        QTest::qWait(50);
        m_clock->advance(5000);
        QTRY_COMPARE(slow.state(), QAbstractSocket::UnconnectedState);
        // A slow head is dropped without an answer, unlike the oversized one.
        QCOMPARE(slow.readAll(), QByteArray());
        QVERIFY(!m_wait.isReady());
        QCOMPARE(statusOf(exchange(port, get(callbackPath() + "?code=c", port))), 200);
        QTRY_VERIFY(m_wait.isReady());
    }

    void waitEndsByCancelOrTimeOut_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("timed out") << false;
    }

    void waitEndsByCancelOrTimeOut()
    {
        QFETCH(bool, cancel);
        startWaiting();
        // One second short of five minutes: 299 000 ms leave the wait open, and the 1000 ms added
        // below reach 300 000 and end it.
        m_clock->advance(299'000);
        QVERIFY(!m_wait.isReady());
        if (cancel) {
            m_cancel();
            // Cancelling is an ordinary end with an empty value, and it takes effect within the
            // call. A time-out is an error, which result() throws.
            QVERIFY(m_wait.isReady() && !m_wait.hasError());
            QCOMPARE(m_wait.result(), Callback());
        } else {
            m_clock->advance(1000);
            QVERIFY(m_wait.isReady() && m_wait.hasError());
            QVERIFY_THROWS_EXCEPTION(LoopbackTimeout, m_wait.result());
        }
        QVERIFY(m_waitEnded->isReady());
        // A callback after the end is refused.
        const quint16 port = m_session->port();
        // 404 and not 0: the port is still listening after the wait has ended, but the callback no
        // longer counts.
        QCOMPARE(statusOf(exchange(port, get(callbackPath() + "?code=c", port))), 404);
        QString log;
        for (const auto &record : AppLogger::instance().records())
            log += record.text() + u'\n';
        QVERIFY(log.contains(cancel ? u"[LoopbackOAuth] canceled" : u"[LoopbackOAuth] timed out"));
    }

    void browserThatDoesNotOpenFailsTheWait()
    {
        m_launcherAnswers = false;
        startWaiting();
        QVERIFY(m_wait.isReady() && m_wait.hasError());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, m_wait.result());
        // The launch failed before the wait began, so nobody was handed a way to cancel it.
        QVERIFY(!m_waitEnded);
    }

    void closeDropsOpenConnections()
    {
        startWaiting();
        const quint16 port = m_session->port();
        QTcpSocket open;
        open.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(open.waitForConnected(5000));
        QTest::qWait(50);
        m_session->close();
        // Closing the session ends the wait as cancelling does, with an empty value and no error.
        QVERIFY(m_wait.isReady() && !m_wait.result());
        QTRY_COMPARE(open.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(statusOf(exchange(port, get(callbackPath() + "?code=c", port), 1000)), 0);
    }
};

QTEST_MAIN(TstLoopbackOAuthReceiver)
#include "tst_loopback_oauth_receiver.moc"
