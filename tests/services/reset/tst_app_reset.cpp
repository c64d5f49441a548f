/*
 * Runs the reset service against real settings files, a secret store and a playback database in a
 * temporary folder, and checks what is removed, what is kept and what is reported. Each test gets
 * paths and a secret service name of its own, passes its stores in through deps(), and reads the
 * outcome from the stores, the database file and the log. The open database, the settings pointer,
 * the selected environment and the log records belong to the process, so init and cleanup set them
 * up and clear them around each test.
 */
#include "app/config/app_config.h"
#include "platform/key_value_store.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "services/playback/playback_database.h"
#include "services/reset/app_reset_service.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

// Runs the event loop until the future is ready. It throws on a timeout because the QtTest check
// macros cannot be used in a function that returns a value; result() also throws if the future
// failed.
template<typename T>
T waitFor(qk::Future<T> f)
{
    QDeadlineTimer deadline(20000);
    while (!f.isReady() && !deadline.hasExpired())
        QTest::qWait(5);
    if (!f.isReady())
        throw std::runtime_error("timed out");
    return f.result();
}

// Waits for the end only: a future that ended in an error passes as well, so callers check the
// effect afterwards.
void waitDone(qk::Future<void> f)
{
    QTRY_VERIFY_WITH_TIMEOUT(f.isReady(), 20000);
}

// Searches the records gathered since init cleared them, so a match comes from the running test.
bool logged(const QString &needle)
{
    for (const auto &record : AppLogger::instance().records())
        if (record.text().contains(needle))
            return true;
    return false;
}

// Returns -1 when the file cannot be opened or the table cannot be read, which keeps a missing
// table apart from an empty one.
int rowCount(const QString &dbPath, const QString &table)
{
    const QString name = QStringLiteral("count-%1").arg(table);
    int n = -1;
    {
        // Connection and query live in this inner block because Qt wants no handle left when
        // removeDatabase drops the named connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        if (db.open()) {
            QSqlQuery q(db);
            // SQL cannot bind a table name, so it is put into the text; the callers pass fixed
            // names only.
            if (q.exec(QStringLiteral("SELECT count(*) FROM %1").arg(table)) && q.next())
                n = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return n;
}

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestAppReset : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_settings;
    std::unique_ptr<qk::KeyValueStore> m_prefs;
    std::unique_ptr<SecretStore> m_secrets;
    QString m_support;
    QString m_audio;
    QString m_outside;

    // The stores are passed as plain pointers, so they must outlive the service built from them.
    // They do, as cleanup resets them after the test's local service has gone.
    AppResetService::Deps deps()
    {
        AppResetService::Deps d;
        d.settings = m_settings.get();
        d.preferences = m_prefs.get();
        d.secrets = m_secrets.get();
        d.audioCacheFolder = m_audio;
        // The path is copied into the callback, so opening the database later does not depend on
        // this object.
        const QString support = m_support;
        d.openPlaybackDatabase = [support] { return PlaybackDatabase::open(support); };
        return d;
    }

    void seedDatabase()
    {
        // The database is opened through the app first, so that its tables exist before the second
        // connection below adds a row.
        waitDone(PlaybackDatabase::open(m_support));
        QVERIFY(PlaybackDatabase::isOpen());
        auto &db = PlaybackDatabase::held()->connection();
        Q_UNUSED(db)
        const QString path = QDir(m_support).filePath("quokka_playback.db");
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
        raw.setDatabaseName(path);
        QVERIFY(raw.open());
        QSqlQuery q(raw);
        // The second form is tried only when the first fails; either one leaves a single row.
        QVERIFY(q.exec("INSERT INTO playback_meta(user_id, key, value) VALUES('u1', 'sync_since', '5')") ||
                q.exec("INSERT INTO playback_meta VALUES('u1', 'sync_since', '5')"));
        raw.close();
        raw = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("seed"));
        // Proves that the row is in the file, so a later count of 0 must come from the wipe.
        QCOMPARE(rowCount(path, "playback_meta"), 1);
    }

private Q_SLOTS:
    void init()
    {
        static int n = 0;
        ++n;
        m_support = m_dir.filePath(QStringLiteral("support%1").arg(n));
        m_audio = m_dir.filePath(QStringLiteral("audio%1").arg(n));
        m_outside = m_dir.filePath(QStringLiteral("outside%1.txt").arg(n));
        QDir().mkpath(m_support);
        m_settings = std::make_unique<qk::KeyValueStore>(QDir(m_support).filePath("quokka_settings.json"));
        m_prefs = std::make_unique<qk::KeyValueStore>(QDir(m_support).filePath("quokka_preferences.json"));
        qk::KeyValueStore::setSettings(m_settings.get());
        // Secrets may be kept outside the temporary folder. The process id and the test number
        // keep parallel runs and earlier tests from sharing entries.
        m_secrets = std::make_unique<SecretStore>(
            QStringLiteral("quokka-reset-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(n));
        AppEnv::resetSelectedForTests();
        AppLogger::instance().clearRecords();
    }

    void cleanup()
    {
        // The database is released and the global settings pointer cleared before the stores they
        // may rely on are destroyed.
        PlaybackDatabase::release();
        qk::KeyValueStore::setSettings(nullptr);
        AppEnv::resetSelectedForTests();
        m_secrets.reset();
        m_prefs.reset();
        m_settings.reset();
    }

    void fullResetLeavesOnlyWhatItKeeps()
    {
        seedDatabase();
        // Each store gets entries that must go and one that must stay: here the chosen environment
        // stays, while onboarding and locale go. In the preferences and the secrets, the pending
        // deletion receipt and its token stay.
        m_settings->setString(AppEnv::kStoreKey, "test1");
        m_settings->setBool("onboarding.completed.v1", true);
        m_settings->setString("app_locale.v2.guest", "ja_JP");
        m_settings->flush();
        m_prefs->setString("auth.appContext.first", "x");
        m_prefs->setString("accountDeletion.pending.v1.u1", "receipt");
        m_prefs->flush();
        waitDone(m_secrets->write(QString::fromLatin1(DevModeService::kDebugTokenKey), "debug-secret"));
        waitDone(m_secrets->write("session.127.0.0.1:17840", "session-secret", SecretOwner::preferences));
        waitDone(
            m_secrets->write("accountDeletion.pending.v1.u1.token", "kept-secret", SecretOwner::preferences));
        write(QDir(m_audio).filePath("remote/abc.mp3"), "audio");
        write(m_outside, "not ours");
        // A link inside the cache points to a file outside it. The reset must delete the link and
        // leave its target alone.
        QVERIFY(QFile::link(m_outside, QDir(m_audio).filePath("remote/planted")));

        AppResetService reset(deps());
        waitDone(reset.resetAll(false));

        const QString db = QDir(m_support).filePath("quokka_playback.db");
        // A count of 0 also shows that the tables are still there, since a dropped table would
        // give -1.
        for (const char *table : {"playback_records", "playback_meta", "episode_downloads"})
            QCOMPARE(rowCount(db, table), 0);
        QCOMPARE(m_settings->keys(), QStringList{AppEnv::kStoreKey});
        QCOMPARE(m_settings->getString(AppEnv::kStoreKey).value_or(""), QStringLiteral("test1"));
        QCOMPARE(m_prefs->keys(), QStringList{"accountDeletion.pending.v1.u1"});
        QVERIFY(QDir(m_audio).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY2(QFile::exists(m_outside), "a planted link is removed, never followed");

        QVERIFY(!waitFor(m_secrets->read(QString::fromLatin1(DevModeService::kDebugTokenKey))));
        QVERIFY(!waitFor(m_secrets->read("session.127.0.0.1:17840")));
        QCOMPARE(waitFor(m_secrets->read("accountDeletion.pending.v1.u1.token")).value_or(""),
                 QStringLiteral("kept-secret"));
        QCOMPARE(waitFor(m_secrets->keys(SecretOwner::settings)), QStringList{});
        QCOMPARE(waitFor(m_secrets->keys(SecretOwner::preferences)),
                 QStringList{"accountDeletion.pending.v1.u1.token"});

        // Sign-in does not exist here: the reset completes with a warning.
        QVERIFY(logged("[Reset] auth sign-out failed (continuing)"));
        QVERIFY(logged("[Reset] full app reset done"));

        // The secret service itself holds only the kept secret.
        const QString tool = QStandardPaths::findExecutable("secret-tool");
        // Runs only where the tool is installed and the secrets really are stored in the system
        // service; elsewhere this part is passed over.
        if (!tool.isEmpty() && m_secrets->isPersistent()) {
            QProcess search;
            search.start(tool, {"search", "--all", "server", m_secrets->service()});
            QVERIFY(search.waitForFinished(10000));
            // Both output streams are joined, so a secret is found whichever one the tool prints
            // it on.
            const QString out =
                QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
            QVERIFY2(out.contains("kept-secret"), qPrintable(out));
            QVERIFY2(!out.contains("session-secret") && !out.contains("debug-secret"), qPrintable(out));
        }
        // The temporary folder does not cover the secret service, so the kept entry is removed by
        // hand.
        waitDone(m_secrets->remove("accountDeletion.pending.v1.u1.token"));
    }

    void wipeKeepsTheSessionAndPreferences()
    {
        seedDatabase();
        m_prefs->setString("auth.appContext.first", "x");
        m_prefs->flush();
        waitDone(m_secrets->write("session.host", "session-secret", SecretOwner::preferences));
        AppResetService reset(deps());
        // True means that each step of the wipe succeeded, including the audio cache, whose folder
        // this test did not create.
        QVERIFY(waitFor(reset.wipeLocalData()));
        QCOMPARE(m_prefs->keys(), QStringList{"auth.appContext.first"});
        QCOMPARE(waitFor(m_secrets->read("session.host")).value_or(""), QStringLiteral("session-secret"));
        QVERIFY2(!logged("audio cache clear failed"), "a missing audio cache folder counts as cleared");
        waitDone(m_secrets->remove("session.host"));
    }

    void closedDatabaseFailsTheWipeUnlessTheResetOpensIt()
    {
        PlaybackDatabase::release();
        AppResetService reset(deps());
        // With the database closed the wipe ends and returns false rather than throwing.
        QVERIFY(!waitFor(reset.wipeLocalData()));
        QVERIFY(logged("[Reset] playback database wipe ok=false"));
        QVERIFY(logged("[Reset] local data wipe done ok=false"));
        auto required = reset.resetAll(true);
        QTRY_VERIFY_WITH_TIMEOUT(required.isReady(), 20000);
        QVERIFY2(!required.hasError(), "the reset that must succeed opens the database first");
        QVERIFY(PlaybackDatabase::isOpen());
    }

    void requiredResetFailsOnAnIncompleteWipe()
    {
        // The database is open, so the image cache failure set up below is the only reason for the
        // wipe to be incomplete.
        waitDone(PlaybackDatabase::open(m_support));
        AppResetService::Deps d = deps();
        d.clearImageCache = []() -> qk::Future<void> {
            return qk::Future<void>::failed(std::make_exception_ptr(std::runtime_error("disk said no")));
        };
        m_prefs->setString("keep.me", "1");
        m_prefs->flush();
        AppResetService reset(d);
        auto required = reset.resetAll(true);
        QTRY_VERIFY_WITH_TIMEOUT(required.isReady(), 20000);
        QVERIFY(required.hasError());
        try {
            required.result();
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Local account data cleanup is incomplete"));
        }
        QVERIFY(logged("[Reset] image cache clear failed (continuing)"));
        // Nothing after the failed wipe ran.
        QCOMPARE(m_prefs->keys(), QStringList{"keep.me"});
        // Without the requirement the same reset goes on and never fails.
        auto lenient = reset.resetAll(false);
        QTRY_VERIFY_WITH_TIMEOUT(lenient.isReady(), 20000);
        QVERIFY(!lenient.hasError());
        // The entry that survived the required reset is now gone, which shows that the lenient one
        // went on to the steps after the failed wipe.
        QVERIFY(m_prefs->keys().isEmpty());
    }
};

QTEST_MAIN(TestAppReset)
#include "tst_app_reset.moc"
