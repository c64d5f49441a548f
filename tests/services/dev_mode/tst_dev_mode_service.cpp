/*
 * Checks that the developer-mode service restores its switches from a key-value store, writes
 * changes back and keeps its debug token out of the store file and the log. A test may seed the
 * store first, then make() starts a service on it; a second service built on the same store and
 * secret store shows what was really persisted. The service works on raw pointers to both, so it
 * has to be gone before cleanup() wipes the secrets and frees them. Log checks read the
 * application-wide logger, which init() empties.
 */
#include "platform/key_value_store.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Runs against the session's real Secret Service when one is running (tests/support/
// start-secret-service.sh), else against the in-memory fallback.
class TstDevModeService : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readsStoredSwitches_data();
    void readsStoredSwitches();
    void togglesAndSwitchesPersist();
    void storefrontCycles();
    void debugTokenKeptSecret();
    void plainTokenIsMovedIntoSecretStore();
    void wipeRemovesToken();

private:
    template<typename T>
    static void waitFor(const qk::Future<T> &f)
    {
        // The QTRY macro runs the event loop while it polls, so work finished by queued events can
        // complete. It contains a bare return, which is why this helper returns void.
        QTRY_VERIFY_WITH_TIMEOUT(f.isReady(), 20000);
    }
    QString fileText() const;
    QString logText() const;
    std::unique_ptr<DevModeService> make();

    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<SecretStore> m_secrets;
    // One test object serves the whole run, so the count keeps rising: the four rows of
    // readsStoredSwitches use s1.json to s4.json when all tests run in order, and no test sees
    // another's switches.
    int m_n = 0;
};

void TstDevModeService::init()
{
    m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QString("s%1.json").arg(++m_n)));
    // The process id keeps parallel runs apart, but within one run the name is the same for all
    // tests, so a token left behind would reach the next one.
    m_secrets =
        std::make_unique<SecretStore>(QString("quokka-test-%1").arg(QCoreApplication::applicationPid()));
    AppLogger::instance().clearRecords();
}

void TstDevModeService::cleanup()
{
    // Waiting matters: the wipe was handed raw pointers to both stores, which are freed right
    // after.
    waitFor(DevModeService::wipeSecrets(m_store.get(), m_secrets.get()));
    m_secrets.reset();
    m_store.reset();
}

QString TstDevModeService::fileText() const
{
    // Pushes pending writes out first, otherwise the raw file could lag behind the store and a
    // "not contained" check would prove nothing.
    m_store->flush();
    QFile f(m_store->path());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

QString TstDevModeService::logText() const
{
    QStringList all;
    for (const auto &r : AppLogger::instance().records())
        all << r.text();
    return all.join('\n');
}

std::unique_ptr<DevModeService> TstDevModeService::make()
{
    // Returns a service whose ready() future has completed, so stored values can be compared at
    // once.
    auto s = std::make_unique<DevModeService>(m_store.get(), m_secrets.get());
    s->onInit();
    waitFor(s->ready());
    return s;
}

void TstDevModeService::readsStoredSwitches_data()
{
    QTest::addColumn<QString>("storefront");
    QTest::addColumn<QString>("expected");
    // A null string means the key is not written at all, which tests the default.
    QTest::newRow("missing") << QString() << "us";
    QTest::newRow("cn") << "cn"
                        << "cn";
    QTest::newRow("other") << "jp"
                           << "us";
    // The match is case-sensitive: "CN" falls back to "us" like an unknown country.
    QTest::newRow("upper case") << "CN"
                                << "us";
}

void TstDevModeService::readsStoredSwitches()
{
    QFETCH(QString, storefront);
    QFETCH(QString, expected);
    if (!storefront.isNull())
        m_store->setString(DevModeService::kChartStorefrontKey, storefront);
    // Seeding has to come before make(), as the service picks the values up while starting.
    m_store->setBool(DevModeService::kQueueSyncKey, true);
    m_store->setString(DevModeService::kAudioProxyKey, "true"); // wrong type reads as the default
    auto s = make();
    QCOMPARE(s->chartStorefront.value(), expected);
    QVERIFY(s->queueSyncEnabled.value());
    QVERIFY(!s->audioProxyEnabled.value());
    QVERIFY(!s->enabled.value());
    QVERIFY(!s->langTagEnabled.value() && !s->daiTagEnabled.value() && !s->translateEpisodeEnabled.value());
    QCOMPARE(s->debugToken.value(), QString());
}

void TstDevModeService::togglesAndSwitchesPersist()
{
    auto s = make();
    QVERIFY(!DevModeService::readStoredEnabled(m_store.get()));
    int notified = 0;
    // Subscribed after start-up, so the count covers the two toggles alone: off to on, then on to
    // off.
    qk::ever(s->enabled, this, [&] { ++notified; });
    QCOMPARE(s->toggle().result(), true);
    QVERIFY(DevModeService::readStoredEnabled(m_store.get()));
    QCOMPARE(s->toggle().result(), false);
    QCOMPARE(notified, 2);
    QVERIFY(!DevModeService::readStoredEnabled(m_store.get()));
    QVERIFY(logText().contains("[DevMode] toggled to on") && logText().contains("[DevMode] toggled to off"));

    s->setQueueSyncEnabled(true);
    s->setAudioProxyEnabled(true);
    s->setTranslateEpisodeEnabled(true);
    s->setDaiTagEnabled(true);
    s->setLangTagEnabled(true);
    for (const char *line :
         {"queue sync on", "audio proxy on", "translate episode on", "dai tag on", "lang tag on"})
        QVERIFY2(logText().contains(QString("[DevMode] ") + line), line);
    QVERIFY(!m_store->hasPendingWrite()); // each change waited for its write
    auto again = make();
    QVERIFY(again->queueSyncEnabled.value() && again->audioProxyEnabled.value() &&
            again->translateEpisodeEnabled.value() && again->daiTagEnabled.value() &&
            again->langTagEnabled.value());
}

void TstDevModeService::storefrontCycles()
{
    auto s = make();
    // With nothing stored the service starts at "us", so the first step gives "cn" and the second
    // returns to "us".
    QCOMPARE(s->cycleChartStorefront().result(), QString("cn"));
    QCOMPARE(m_store->getString(DevModeService::kChartStorefrontKey), std::optional<QString>("cn"));
    QCOMPARE(s->cycleChartStorefront().result(), QString("us"));
    QVERIFY(logText().contains("[DevMode] chart storefront switched to us"));
}

void TstDevModeService::debugTokenKeptSecret()
{
    // A time-based token cannot match a leftover from an earlier run or other text in the file or
    // log.
    const QString token = "tok-" + QString::number(QDateTime::currentMSecsSinceEpoch());
    {
        auto s = make();
        waitFor(s->setDebugToken("  " + token + "  "));
        QCOMPARE(s->debugToken.value(), token);
    }
    QVERIFY(!fileText().contains(token));
    QVERIFY(!logText().contains(token));
    QVERIFY(logText().contains("[DevMode] debug token updated"));
    {
        auto s = make();
        QCOMPARE(s->debugToken.value(), token); // read back through the secret store
        // Blank input trims to nothing and counts as clearing, not as a token of spaces.
        waitFor(s->setDebugToken("   "));
        QCOMPARE(s->debugToken.value(), QString());
        QVERIFY(logText().contains("[DevMode] debug token cleared"));
    }
    auto s = make();
    QCOMPARE(s->debugToken.value(), QString());
}

void TstDevModeService::plainTokenIsMovedIntoSecretStore()
{
    // Seeds the token in plain text, padded with spaces; starting a service must trim it, move it
    // and delete the plain key.
    m_store->setString(DevModeService::kDebugTokenKey, " plain-secret-42 ");
    m_store->flush();
    QVERIFY(fileText().contains("plain-secret-42"));
    {
        auto s = make();
        QCOMPARE(s->debugToken.value(), QString("plain-secret-42"));
    }
    QVERIFY(!m_store->contains(DevModeService::kDebugTokenKey));
    QVERIFY(!fileText().contains("plain-secret-42"));
    // Reading the token back through another service is required only of a persistent secret
    // store.
    if (m_secrets->isPersistent()) {
        auto s = make();
        QCOMPARE(s->debugToken.value(), QString("plain-secret-42"));
    }
}

void TstDevModeService::wipeRemovesToken()
{
    auto s = make();
    waitFor(s->setDebugToken("wipe-me"));
    waitFor(DevModeService::wipeSecrets(m_store.get(), m_secrets.get()));
    // Asks the secret store directly, since the running service could still hold the value in
    // memory; nullopt means no entry, not an empty one.
    const auto read = m_secrets->read(DevModeService::kDebugTokenKey);
    waitFor(read);
    QCOMPARE(read.result(), std::nullopt);
}

QTEST_GUILESS_MAIN(TstDevModeService)
#include "tst_dev_mode_service.moc"
