/*
 * Checks how the application picks its environment and server addresses, and how it describes
 * itself in version labels and request headers. The tests feed stored values, environment
 * variables or plain strings to AppEnv, AppConfig, SignInSettings and AppInfoService and compare
 * the outcome. Three things outlive a test: the selected environment, which init resets, and the
 * shared settings store and two port variables, which the tests that set them put back. The
 * key-value files lie in one temporary directory, with different names for different tests.
 */
#include "app/config/app_config.h"
#include "app/config/app_info_service.h"
#include "app/config/sign_in_settings.h"
#include "platform/key_value_store.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

class TstAppConfig : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so no test sees an
    // environment chosen by the one before.
    void init() { AppEnv::resetSelectedForTests(); }
    void readStored_data();
    void readStored();
    void selectionFixedForTheProcess();
    void environments();
    void testEnvPortsMoveForARun_data();
    void testEnvPortsMoveForARun();
    void urlRules_data();
    void urlRules();
    void buildNumber_data();
    void buildNumber();
    void channel_data();
    void channel();
    void headersInOrder();
    void deviceIdSurvivesRestart();

private:
    QTemporaryDir m_dir;
};

void TstAppConfig::readStored_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");
    // A null string stands for no stored value at all; readStored checks isNull, so an empty
    // string would be stored.
    QTest::newRow("missing") << QString() << int(AppEnv::prod);
    QTest::newRow("test1") << "test1" << int(AppEnv::test1);
    QTest::newRow("test2") << "test2" << int(AppEnv::test2);
    // Names match exactly by case, and an unknown one falls back to production.
    QTest::newRow("case differs") << "Test2" << int(AppEnv::prod);
    QTest::newRow("other") << "staging" << int(AppEnv::prod);
}

void TstAppConfig::readStored()
{
    QFETCH(QString, stored);
    QFETCH(int, expected);
    qk::KeyValueStore store(m_dir.filePath("env.json"));
    // The rows share one file, so what the row before stored has to go first.
    store.clear();
    if (!stored.isNull())
        store.setString("app_env.selected.v1", stored);
    QCOMPARE(int(AppEnv::readStored(&store).member()), expected);
    // A number where text belongs is a failed read, not a crash.
    store.setInt("app_env.selected.v1", 2);
    QCOMPARE(AppEnv::readStored(&store), AppEnv(AppEnv::prod));
}

void TstAppConfig::selectionFixedForTheProcess()
{
    qk::KeyValueStore store(m_dir.filePath("sel.json"));
    // AppConfig::resolved and AppEnv::save take no store as an argument and work through these
    // shared settings.
    qk::KeyValueStore::setSettings(&store);
    // Read before the save, while the store is empty, so production is the selection in force that
    // the save must leave alone.
    QCOMPARE(AppConfig::resolved().apiBaseUrl, AppEnv(AppEnv::prod).apiBaseUrl());
    AppEnv::save(AppEnv::test2);
    // Nothing is left to write when save returns, so a restart straight after it finds the new
    // choice.
    QVERIFY(!store.hasPendingWrite());
    QCOMPARE(store.getString("app_env.selected.v1"), std::optional<QString>("test2"));
    QCOMPARE(AppConfig::resolved().apiBaseUrl, AppEnv(AppEnv::prod).apiBaseUrl());
    QCOMPARE(AppConfig::appTrack(), QString("prod"));
    AppEnv::resetSelectedForTests(); // as after a restart
    QCOMPARE(AppConfig::resolved().apiBaseUrl, AppEnv(AppEnv::test2).apiBaseUrl());
    QCOMPARE(AppConfig::appTrack(), QString("test"));
    qk::KeyValueStore::setSettings(nullptr);
}

void TstAppConfig::environments()
{
    QCOMPARE(AppEnv(AppEnv::test1).toString(), QString("AppEnv.test1"));
    QCOMPARE(AppEnv(AppEnv::test1).apiBaseUrl(), QString("http://127.0.0.1:17841"));
    QCOMPARE(AppEnv(AppEnv::test1).authBaseUrl(), QString("http://127.0.0.1:17840"));
    QCOMPARE(AppEnv(AppEnv::prod).track(), QString("prod"));
    QCOMPARE(AppEnv(AppEnv::test2).track(), QString("test"));
    QVERIFY(AppEnv(AppEnv::prod).apiBaseUrl().startsWith("https://"));
    QVERIFY(AppEnv(AppEnv::test2).authBaseUrl().startsWith("https://"));
    const AppConfig c = AppConfig::forEnv(AppEnv::prod);
    QCOMPARE(c.authAnonKey.size(), 208);
    // Three non-empty runs of URL-safe characters joined by dots, the shape of a compact JWT; the
    // content is not checked.
    QVERIFY(QRegularExpression("^[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+$")
                .match(c.authAnonKey)
                .hasMatch());
    QVERIFY(c.privacyPolicyUrl.endsWith("privacy.html"));
    QCOMPARE(AppConfig::validateAllEnvironments(), std::nullopt);
}

void TstAppConfig::testEnvPortsMoveForARun_data()
{
    QTest::addColumn<QByteArray>("apiPort");
    QTest::addColumn<QByteArray>("authPort");
    QTest::addColumn<QString>("api");
    QTest::addColumn<QString>("auth");
    // A null byte array means unset. Each port falls back by itself to its built-in value, as in
    // the row that moves only the API port.
    QTest::newRow("unset") << QByteArray() << QByteArray() << "17841"
                           << "17840";
    QTest::newRow("both") << QByteArray("40001") << QByteArray("40002") << "40001"
                          << "40002";
    QTest::newRow("api only") << QByteArray("40001") << QByteArray() << "40001"
                              << "17840";
    QTest::newRow("not a number") << QByteArray("http://evil.example") << QByteArray("80x") << "17841"
                                  << "17840";
    // 0 and 65536 lie just outside the usable ports, 1 to 65535.
    QTest::newRow("out of range") << QByteArray("0") << QByteArray("65536") << "17841"
                                  << "17840";
}

// Tests start their stand-in on free ports and hand them to the program: every test-environment
// address follows, and no other environment listens.
void TstAppConfig::testEnvPortsMoveForARun()
{
    QFETCH(QByteArray, apiPort);
    QFETCH(QByteArray, authPort);
    QFETCH(QString, api);
    QFETCH(QString, auth);
    // Null removes the variable, so that a value in the environment the test was started from
    // cannot reach the unset cases.
    const auto set = [](const char *name, const QByteArray &value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    set(kTestEnvApiPortVariable, apiPort);
    set(kTestEnvAuthPortVariable, authPort);
    // Runs on every way out, including the early return of a failed QCOMPARE, so neither port
    // reaches the next row or test.
    const auto unset = qScopeGuard([] {
        qunsetenv(kTestEnvApiPortVariable);
        qunsetenv(kTestEnvAuthPortVariable);
    });
    const QString apiBase = "http://127.0.0.1:" + api;
    const QString authBase = "http://127.0.0.1:" + auth;
    const AppConfig test = AppConfig::forEnv(AppEnv::test1);
    QCOMPARE(test.apiBaseUrl, apiBase);
    QCOMPARE(test.cdnBaseUrl, apiBase);
    QCOMPARE(test.catalogBaseUrl, apiBase + "/catalog");
    QCOMPARE(test.authBaseUrl, authBase);
    const SignInSettings signIn = SignInSettings::forEnv(AppEnv::test1);
    for (const QUrl &origin : signIn.providerOrigins)
        QCOMPARE(origin, QUrl(authBase));
    QCOMPARE(signIn.turnstileBaseUrl, QUrl(apiBase + "/"));
    QCOMPARE(signIn.turnstileScriptUrl, QUrl(apiBase + "/turnstile/v0/api.js"));
    // Checked while the variables are still set: these environments must ignore them.
    for (const AppEnv env : {AppEnv(AppEnv::prod), AppEnv(AppEnv::test2)}) {
        QVERIFY(AppConfig::forEnv(env).apiBaseUrl.startsWith("https://"));
        QVERIFY(!AppConfig::forEnv(env).authBaseUrl.contains("127.0.0.1"));
        QVERIFY(SignInSettings::forEnv(env).turnstileBaseUrl.scheme() == "https");
    }
    // A built-in address that is not loopback never moves.
    QCOMPARE(testEnvAddress("https://api.example.com", TestEnvPort::api), QString("https://api.example.com"));
}

void TstAppConfig::urlRules_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://api.example.com" << true;
    QTest::newRow("http loopback v4") << "http://127.0.0.1:17841" << true;
    // The whole 127 block is loopback, not one address alone.
    QTest::newRow("http loopback 127/8") << "http://127.3.4.5" << true;
    QTest::newRow("http localhost") << "http://localhost:8080" << true;
    QTest::newRow("http loopback v6") << "http://[::1]:80" << true;
    QTest::newRow("http lan") << "http://192.168.1.10:17841" << false;
    QTest::newRow("http host") << "http://api.example.com" << false;
    // The host only begins like a loopback address and is a name under another domain, so
    // comparing prefixes would wrongly allow it.
    QTest::newRow("http lookalike") << "http://127.0.0.1.evil.example" << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1" << false;
    QTest::newRow("no host") << "https://" << false;
}

void TstAppConfig::urlRules()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(isAllowedServerUrl(url), allowed);
    AppConfig c = AppConfig::forEnv(AppEnv::prod);
    // The same rule must hold inside validate, which returns a problem text or nullopt; a refused
    // address must be quoted in that text.
    c.authBaseUrl = url;
    QCOMPARE(!c.validate().has_value(), allowed);
    if (!allowed)
        QVERIFY(c.validate()->contains(url));
    c.authBaseUrl.clear(); // no authentication is a valid configuration
    QCOMPARE(c.validate(), std::nullopt);
}

void TstAppConfig::buildNumber_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("label");
    QTest::newRow("normal") << " 1.2.0 "
                            << "46"
                            << "1.2.0 (46)";
    // A build has to be a whole number of 1 or more; zero, a negative number, a fraction or text
    // becomes 1.
    QTest::newRow("zero") << "1.2.0"
                          << "0"
                          << "1.2.0 (1)";
    QTest::newRow("negative") << "1.2.0"
                              << "-3"
                              << "1.2.0 (1)";
    QTest::newRow("fraction") << "1.2.0"
                              << "4.5"
                              << "1.2.0 (1)";
    QTest::newRow("text") << "1.2.0"
                          << "abc"
                          << "1.2.0 (1)";
    // An empty version falls back to 0.1.0, which gives the label also shown before init.
    QTest::newRow("empty") << ""
                           << ""
                           << "0.1.0 (1)";
}

void TstAppConfig::buildNumber()
{
    QFETCH(QString, version);
    QFETCH(QString, build);
    QFETCH(QString, label);
    qk::KeyValueStore store(m_dir.filePath("info.json"));
    AppInfoService info;
    QCOMPARE(info.currentVersionLabel(), QString("0.1.0 (1)"));
    info.init(&store, [&] { return PackageInfo{version, build}; });
    QCOMPARE(info.currentVersionLabel(), label);
}

void TstAppConfig::channel_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "default";
    // Spaces are trimmed and case is folded, so this gives the same channel as the empty string
    // above.
    QTest::newRow("default") << " Default "
                             << "default";
    QTest::newRow("exe") << " EXE"
                         << "exe";
    QTest::newRow("msstore") << "msstore"
                             << "msstore";
}

void TstAppConfig::channel()
{
    QFETCH(QString, configured);
    QFETCH(QString, expected);
    QCOMPARE(AppInfoService::resolveChannel(configured), expected);
}

void TstAppConfig::headersInOrder()
{
    qk::KeyValueStore store(m_dir.filePath("headers.json"));
    qk::KeyValueStore::setSettings(&store);
    AppInfoService info;
    QStringList names;
    for (const auto &h : info.buildRequestHeaders("ja-JP"))
        names << h.first;
    QVERIFY(!names.contains("X-Device-Id")); // not before init
    info.init(&store);
    const RequestHeaders h = info.buildRequestHeaders("ja-JP");
    // Compared as a whole, so the order, spelling and number of headers all count. Version and
    // build are what init uses without a package function, and the track is prod because the
    // settings hold no chosen environment.
    const RequestHeaders expected{
        {"X-Client-Type", "app"},     {"X-App-Name", "quokka"},          {"X-App-Platform", "windows"},
        {"X-App-Channel", "default"}, {"X-App-Track", "prod"},           {"X-App-Version", "1.2.0"},
        {"X-App-Build", "46"},        {"X-Device-Id", *info.deviceId()}, {"Accept-Language", "ja-JP"}};
    QCOMPARE(h, expected);
    qk::KeyValueStore::setSettings(nullptr);
}

void TstAppConfig::deviceIdSurvivesRestart()
{
    const QString path = m_dir.filePath("device.json");
    QString first;
    {
        // The inner block ends this store before the file is opened again, so the second read
        // depends on what reached the disk.
        qk::KeyValueStore store(path);
        // An empty id counts as none, so init has to make one and store it.
        store.setString("stat_device_id", "");
        AppInfoService info;
        info.init(&store);
        first = *info.deviceId();
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(first).hasMatch());
        QCOMPARE(store.getString("stat_device_id"), std::optional<QString>(first));
        QVERIFY(!store.hasPendingWrite()); // written through at once: an early end keeps it
    }
    qk::KeyValueStore reopened(path);
    AppInfoService info;
    info.init(&reopened);
    QCOMPARE(*info.deviceId(), first);
    // Two fresh stores draw different ids.
    qk::KeyValueStore a(m_dir.filePath("a.json")), b(m_dir.filePath("b.json"));
    // An id built from the machine alone would come out the same for both and fail here.
    QVERIFY(fallbackDeviceId(&a) != fallbackDeviceId(&b));
}

// These tests need no GUI, so the runner makes a QCoreApplication. The moc file is included after
// it because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TstAppConfig)
#include "tst_app_config.moc"
