#include "platform/clock.h"
#include "services/logger/app_logger.h"
#include "services/network/net_state_service.h"
#include "support/standin_server.h"

#include <QTcpServer>
#include <QTest>

class TstNetStateService : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;

    QString url(const QString &path) const { return m_server.baseUrl() + path; }

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.error())); }
    void init() { m_server.reset(); }

    void anyReplyCounts_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("403") << QByteArray(R"({"status":403,"body":"no"})");
        QTest::newRow("redirect") << QByteArray(
            R"({"status":302,"body":"","headers":{"Location":"/files/elsewhere"}})");
        // An empty object adds no fault, so the server gives its own answer for a path it has no
        // file for.
        QTest::newRow("missing file") << QByteArray("{}");
    }

    void anyReplyCounts()
    {
        QFETCH(QByteArray, fault);
        auto rule = nlohmann::json::parse(fault.toStdString());
        if (!rule.empty()) {
            rule["path"] = "/files/probe";
            m_server.addFault(rule);
        }
        const auto f = defaultNetProbe(url("/files/probe"), 3000);
        QVERIFY(waitReady(f));
        QVERIFY(f.result());
        const auto seen = m_server.requests("/files/");
        // The redirect is not followed.
        QCOMPARE(seen.size(), size_t(1));
        // Both ends of an HTTP range are inclusive, so this asks for two bytes and not for the
        // whole file.
        QCOMPARE(recordedHeader(seen[0], "Range"), QStringLiteral("bytes=0-1"));
        QCOMPARE(recordedHeader(seen[0], "User-Agent"), QStringLiteral("quokka/1.0"));
    }

    void failuresCountAsUnreachable()
    {
        // Listening and closing again yields a port number that was free a moment ago, so a
        // connection to it should be refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        for (const QString &address :
             {QStringLiteral("http://127.0.0.1:%1/").arg(port), QStringLiteral("ftp://127.0.0.1/"),
              QStringLiteral("not an address")}) {
            const auto f = defaultNetProbe(address, 3000);
            QVERIFY(waitReady(f));
            // result() would throw for a future that failed, so this also shows that a bad address
            // gives a plain false and not an error.
            QVERIFY2(!f.result(), qPrintable(address));
        }
    }

    void trickleIsBoundedByWallClock()
    {
        qk::FakeClock clock;
        qk::Clock::setInstance(&clock);
        // A server that keeps sending a byte now and then never trips an inactivity timer.
        m_server.addFault({{"path", "/files/slow"},
                           {"status", 200},
                           {"body", std::string(200, 'x')},
                           {"trickle_bytes", 1},
                           {"trickle_interval_ms", 200},
                           {"times", -1}});
        const auto f = defaultNetProbe(url("/files/slow"), 3000);
        // The request must have reached the server before the clock moves, or the test would only
        // cover a probe that never connected.
        QTRY_COMPARE(m_server.hits("GET /files/slow"), 1);
        QVERIFY(!f.isReady());
        // The body needs 200 x 200 ms, about 40 s, in real time. Only the fake clock can end the
        // probe here, and it does so inside advance(), as no event loop runs before the next
        // check.
        clock.advance(3000);
        QVERIFY(f.isReady());
        QVERIFY(!f.result());
        qk::Clock::setInstance(nullptr);
    }

    void oneReachableTargetOpensAndRunsAreShared()
    {
        qk::FakeClock clock;
        qk::Clock::setInstance(&clock);
        m_server.addFault({{"path", "/files/never"}, {"stall", true}});
        int loads = 0;
        NetStateService service([&] {
            ++loads;
            return qk::Future<QStringList>::ready(
                {url("/files/never"), url("/files/forbidden"), "file:///etc/passwd"});
        });
        int notified = 0;
        service.state.listen(&service, [&] { ++notified; });
        m_server.addFault({{"path", "/files/forbidden"}, {"status", 403}, {"body", "x"}});
        // The clock stands still during this run, so the stalled target cannot time out; the 403
        // from the second target alone must settle the state.
        const auto a = service.probe();
        // Called while the first run is still in flight, so it joins that run: one load and one
        // hit in total.
        const auto b = service.probe();
        QVERIFY(waitReady(a));
        QVERIFY(b.isReady());
        QCOMPARE(loads, 1);
        QCOMPARE(service.state(), NetState::open);
        QCOMPARE(service.headerValue(), QStringLiteral("open"));
        QCOMPARE(notified, 1);
        QCOMPARE(m_server.hits("GET /files/forbidden"), 1);

        // At 599 s the last result is still fresh and no targets are loaded. One more second makes
        // 600 s, which starts a second run.
        clock.advance(599'000);
        QVERIFY(service.probeIfStale().isReady());
        QCOMPARE(loads, 1);
        clock.advance(1'000);
        QVERIFY(waitReady(service.probeIfStale()));
        QCOMPARE(loads, 2);
        // Same state again: no notification and no log line.
        QCOMPARE(notified, 1);
        qk::Clock::setInstance(nullptr);
    }

    void failedTargetLoadFallsBackAndUnreachableIsAResult()
    {
        QStringList probed;
        QList<int> timeouts;
        NetStateService service(
            [] {
                return qk::Future<QStringList>::failed(std::make_exception_ptr(std::runtime_error("down")));
            },
            [&](const QString &address, int timeoutMs) {
                probed.append(address);
                timeouts.append(timeoutMs);
                return qk::Future<bool>::ready(false);
            });
        // The logger is shared by the process, so records of earlier tests could otherwise satisfy
        // the search below.
        AppLogger::instance().clearRecords();
        QVERIFY(waitReady(service.probe()));
        QCOMPARE(probed, NetStateService::fallbackTargets);
        // One entry per probed address: the fallback list has two, and each gets 3000 ms.
        QCOMPARE(timeouts, QList<int>({3000, 3000}));
        QVERIFY(service.isRestricted());
        QVERIFY(service.lastProbeAt());
        bool warned = false;
        for (const auto &r : AppLogger::instance().records())
            warned = warned || r.text().contains("Load net probe targets failed");
        QVERIFY(warned);
    }

    void flipIsLogged()
    {
        AppLogger::instance().clearRecords();
        NetStateService service(
            [] {
                // The first target fails and the second succeeds, so one success is enough to
                // open. The log line counts both loaded targets, not just the one that answered.
                return qk::Future<QStringList>::ready({"http://a/", "https://b/"});
            },
            [](const QString &address, int) { return qk::Future<bool>::ready(address.startsWith("https")); });
        QVERIFY(waitReady(service.probe()));
        bool logged = false;
        for (const auto &r : AppLogger::instance().records())
            logged = logged || r.text().contains("Net state flipped restricted -> open (targets=2)");
        QVERIFY(logged);
    }
};

QTEST_MAIN(TstNetStateService)
#include "tst_net_state_service.moc"
