/*
 * Checks a service that turns an audio address into a proxied one, using two callbacks: one that
 * asks for the proxied address and one that says whether proxying is on. Both tests count the
 * calls reaching the first callback, which tells a remembered answer from a fresh request. No
 * network is involved, because the callbacks return futures that are already settled.
 */
#include "services/audio/audio_proxy_service.h"

#include <QTest>

#include <stdexcept>

class TestAudioProxyService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolve_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("calls");
        QTest::newRow("switch off") << false << "https://a.example/e.mp3"
                                    << "https://a.example/e.mp3" << 0;
        // With the switch on, an empty address still comes back empty and makes no request.
        QTest::newRow("empty address") << true << ""
                                       << "" << 0;
        QTest::newRow("proxied once, then remembered")
            << true << "https://a.example/e.mp3"
            << "https://proxy.example/p?u=https://a.example/e.mp3" << 1;
    }

    void resolve()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QFETCH(int, calls);
        int made = 0;
        AudioProxyService proxy(
            [&made](const QString &u) {
                ++made;
                return qk::Future<QString>::ready(QStringLiteral("https://proxy.example/p?u=") + u);
            },
            [enabled] { return enabled; });
        // Both rounds use one service object. With the switch on, the second answer has to come
        // from memory, so the count ends at 1 and not 2.
        for (int round = 0; round < 2; ++round)
            QCOMPARE(QCoro::waitFor(proxy.resolve(url)), expected);
        QCOMPARE(made, calls);
    }

    // A failure reaches the caller and is not remembered: the next call asks again.
    void failureIsNotRemembered()
    {
        int made = 0;
        AudioProxyService proxy(
            [&made](const QString &) {
                if (++made == 1)
                    return qk::Future<QString>::failed(
                        std::make_exception_ptr(std::runtime_error("proxy down")));
                return qk::Future<QString>::ready(QStringLiteral("https://proxy.example/ok"));
            },
            [] { return true; });
        const auto first = proxy.resolve(QStringLiteral("https://a.example/e.mp3"));
        QTRY_VERIFY(first.isReady());
        QVERIFY(first.hasError());
        QCOMPARE(QCoro::waitFor(proxy.resolve(QStringLiteral("https://a.example/e.mp3"))),
                 QStringLiteral("https://proxy.example/ok"));
        // One failed and one successful request for the same address.
        QCOMPARE(made, 2);
    }
};

QTEST_GUILESS_MAIN(TestAudioProxyService)
#include "tst_audio_proxy_service.moc"
