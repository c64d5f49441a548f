// The whole program against the loopback stand-in server in the test environment: its requests
// carry the client's identity, the device id survives a restart, and the UI language follows the
// user's locale.
#include "support/program_home.h"
#include "support/standin_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Every run shares one home folder, so what the program stores in one run is there for the next;
// the restart check depends on this.
class TestProgramRequests : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    StandinServerProcess m_standin;

    // Runs the program until its network probe reached the stand-in; the probe's request headers.
    QMap<QString, QString> runOnce(const QString &lang)
    {
        // A probe left from an earlier run would end the wait below at once and hand back that
        // run's headers.
        m_standin.reset();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.insert("LANG", lang);
        env.insert("LC_ALL", lang);
        // LANGUAGE can take precedence over LC_ALL and LANG when UI languages are chosen, so a
        // value inherited from the tester's session could defeat the row's locale.
        env.remove("LANGUAGE");
        TestEnvPorts{m_standin.port(), TestEnvPorts::closed().auth}.insertInto(env);
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(qEnvironmentVariable("QUOKKA_BINARY_DIR") + "/bin/quokka");
        nlohmann::json seen;
        (void)QTest::qWaitFor(
            [&] {
                // The output is read only to be dropped, so it doesn't pile up in QProcess; with
                // the channels merged, one read covers stderr too.
                program.readAll();
                seen = m_standin.requests("/api/v1/podcast/net-probe");
                // A program that exits early or fails to start ends the wait without using up the
                // 60 seconds.
                return !seen.empty() || program.state() == QProcess::NotRunning;
            },
            60000);
        // The kill leaves no time for saving at exit, so the device id must already be stored when
        // the probe arrives. Waiting for the end keeps two runs from overlapping in the same home.
        program.kill();
        program.waitForFinished(5000);
        QMap<QString, QString> headers;
        // An empty map means no probe was seen.
        if (seen.empty())
            return headers;
        // Header names ignore case in HTTP, so they are lowered here and callers look them up in
        // lower case. Only the first probe counts, and a repeated name keeps its last value.
        for (const auto &pair : seen.front()["headers"])
            headers.insert(QString::fromStdString(pair[0].get<std::string>()).toLower(),
                           QString::fromStdString(pair[1].get<std::string>()));
        return headers;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QDir().mkpath(m_home.filePath("runtime"));
        // The XDG rules ask for a runtime folder that only its owner can reach (0700).
        QFile::setPermissions(m_home.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(m_home.filePath("data/Wombeck/Quokka"));
        QFile settings(m_home.filePath("data/Wombeck/Quokka/quokka_settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"app_env.selected.v1": "test1"})");
        settings.close();
        // On a free port, handed to the program with the test environment selected.
        QVERIFY2(m_standin.start(), qPrintable(m_standin.error()));
    }

    void identityHeadersAndStableDeviceId()
    {
        const auto first = runOnce("en_US.UTF-8");
        QVERIFY2(!first.isEmpty(), "the program never reached the stand-in server");
        QCOMPARE(first.value("x-app-name"), QStringLiteral("quokka"));
        QCOMPARE(first.value("x-app-version"), QStringLiteral("1.2.0"));
        QCOMPARE(first.value("x-app-build"), QStringLiteral("46"));
        QCOMPARE(first.value("x-app-track"), QStringLiteral("test"));
        QCOMPARE(first.value("accept-language"), QStringLiteral("en-US"));
        const QString deviceId = first.value("x-device-id");
        QVERIFY2(QRegularExpression("^[0-9a-f]{32}$").match(deviceId).hasMatch(), qPrintable(deviceId));

        const auto again = runOnce("en_US.UTF-8");
        // A second run without a probe fails here too: its value is empty, while deviceId has
        // matched 32 hex digits.
        QCOMPARE(again.value("x-device-id"), deviceId);
    }

    // Each row is a fresh start of the program: "ja_JP.UTF-8" goes in as LANG and LC_ALL, and
    // "ja-JP" must come out in the header.
    void uiLanguageFollowsTheLocale_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("acceptLanguage");
        QTest::newRow("japanese") << "ja_JP.UTF-8"
                                  << "ja-JP";
        QTest::newRow("chinese") << "zh_CN.UTF-8"
                                 << "zh-CN";
        QTest::newRow("french falls back to english") << "fr_FR.UTF-8"
                                                      << "en-US";
    }
    void uiLanguageFollowsTheLocale()
    {
        QFETCH(QString, lang);
        QFETCH(QString, acceptLanguage);
        const auto headers = runOnce(lang);
        QVERIFY(!headers.isEmpty());
        QCOMPARE(headers.value("accept-language"), acceptLanguage);
    }
};

// The test itself needs only a core application and its event loop; the program it starts draws
// offscreen.
QTEST_GUILESS_MAIN(TestProgramRequests)
#include "tst_program_requests.moc"
