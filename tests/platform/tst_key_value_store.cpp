/*
 * Checks a settings store that keeps typed values in memory and writes them to one JSON file.
 * Setters change the memory at once and leave a pending write, which the event loop, flush or the
 * store's destruction carries to disk. To see what really reached the disk, the cases open a
 * second store on the same path. Damaged files and a full disk are covered too, where neither the
 * old bytes nor the newest values may be lost.
 */
#include "platform/key_value_store.h"

#include "support/full_disk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestKeyValueStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The first store goes out of scope without a flush, so its destructor must have written the
    // pending values before the second store opens the path.
    void typesSurviveAReopen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        {
            qk::KeyValueStore store(path);
            store.setBool("flag.v1", true);
            store.setInt("count.v1", 1);
            // This is 9007199254740992, the end of the range in which a double holds every integer
            // exactly.
            store.setInt("big.v1", int64_t(1) << 53);
            // A whole number on purpose: the file has to record it so that it comes back as a real
            // and not as the integer 7, and getInt below must find nothing.
            store.setDouble("ratio.v1", 7.0);
            store.setString("name.v1", QStringLiteral("夸卡"));
            store.setStringList("list.v1", {"a", "", "ü"});
            // A write is visible at once.
            QCOMPARE(store.getBool("flag.v1"), std::optional<bool>(true));
        }
        qk::KeyValueStore store(path);
        QCOMPARE(store.getBool("flag.v1"), std::optional<bool>(true));
        QCOMPARE(store.getInt("flag.v1"), std::nullopt); // a bool is not the integer 1
        QCOMPARE(store.getBool("count.v1"), std::nullopt);
        QCOMPARE(store.getInt("count.v1"), std::optional<int64_t>(1));
        QCOMPARE(store.getDouble("count.v1"), std::nullopt); // integers stay apart from reals
        QCOMPARE(store.getInt("big.v1"), std::optional<int64_t>(int64_t(1) << 53));
        QCOMPARE(store.getDouble("ratio.v1"), std::optional<double>(7.0));
        QCOMPARE(store.getInt("ratio.v1"), std::nullopt);
        QCOMPARE(store.getString("name.v1"), std::optional<QString>(QStringLiteral("夸卡")));
        QCOMPARE(store.getStringList("list.v1"), std::optional<QStringList>({"a", "", "ü"}));
        QCOMPARE(store.getString("missing"), std::nullopt);
    }

    void writesAreCoalescedAndFlushed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        qk::KeyValueStore store(path);
        for (int i = 0; i < 100; ++i)
            store.setInt("n", i);
        // A hundred changes leave one write pending. It is carried out by the event loop that
        // QTRY_VERIFY turns, with no call to flush.
        QVERIFY(store.hasPendingWrite());
        QTRY_VERIFY(!store.hasPendingWrite());
        QVERIFY(QFile::exists(path));
        store.remove("n");
        QVERIFY(store.flush());
        // Opened while the first store is still alive, so the missing key proves that flush
        // brought the removal to the file.
        qk::KeyValueStore reread(path);
        QVERIFY(!reread.contains("n"));
    }

    void corruptFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("{not json");
        // Valid JSON, but refused all the same because the top level has to be an object.
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("truncated") << QByteArray("{\"a\": tr");
        // The length is given because the literal begins with a zero byte and would otherwise be
        // taken as empty.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe", 3);
    }
    void corruptFileIsMovedAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        // Recovery happens in the constructor: the store starts empty with a note, and the damaged
        // bytes survive unchanged under a new name beside the path.
        qk::KeyValueStore store(path);
        QVERIFY(!store.recoveryNote().isEmpty());
        QVERIFY(store.keys().isEmpty());
        const QStringList aside = QDir(dir.path()).entryList({"settings.json.corrupt-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        store.setBool("fresh", true);
        // The original path must be usable again after the damaged file was moved away.
        QVERIFY(store.flush());
        QCOMPARE(qk::KeyValueStore(path).getBool("fresh"), std::optional<bool>(true));
    }

    // A change on a full disk leaves the file as it was, is reported once for the stretch of
    // failures, and reaches the file once there is space again.
    void fullDiskKeepsTheOldFile()
    {
        FullDisk disk;
        QVERIFY(disk.isValid());
        const QString path = disk.filePath("quokka_settings.json");
        auto readBack = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        qk::KeyValueStore store(path);
        // Attached before the disk fills, so that it counts each report from the first failure on.
        QSignalSpy failures(&store, &qk::KeyValueStore::writeFailed);
        store.setString("app_env.selected.v1", "test1");
        QVERIFY(store.flush());
        const QByteArray before = readBack();
        QVERIFY(!before.isEmpty());

        QVERIFY(disk.fill());
        store.setDouble("shell.pane_width.v1", 412.5);
        QVERIFY(!store.flush());
        store.setDouble("shell.pane_width.v1", 420.5);
        // The second failure belongs to the same stretch as the first, so the signal count below
        // stays at one.
        QVERIFY(!store.flush());
        QCOMPARE(readBack(), before);
        QCOMPARE(failures.size(), 1);
        const QString message = failures.first().first().toString();
        QVERIFY2(message.startsWith("[Storage] ") && message.contains(path), qPrintable(message));
        // The message carries the system's own reason, which differs with how the support class
        // makes writes fail.
        const char *reason = disk.isRealFileSystem() ? "No space left on device" : "File too large";
        QVERIFY2(message.contains(reason), qPrintable(message));
        QCOMPARE(QDir(disk.path()).entryList({"*.tmp*"}, QDir::Files | QDir::Hidden), QStringList());
        // The failed writes don't roll back memory: the newest value, 420.5, is still served and
        // still waits to be written.
        QCOMPARE(store.getDouble("shell.pane_width.v1"), std::optional<double>(420.5));
        QVERIFY(store.hasPendingWrite());

        disk.release();
        // Only the sidebar key changes here, yet the reopened store below also finds 420.5. A
        // retry therefore writes all the values, not just the latest change.
        store.setBool("shell.sidebar.v1", true); // the next change retries
        QTRY_VERIFY(!store.hasPendingWrite());
        QCOMPARE(failures.size(), 1);
        // A temporary file left by a write cut short is cleared at the next open.
        QFile stray(path + ".tmp-99999-0");
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.close();
        qk::KeyValueStore reread(path);
        QVERIFY(!QFile::exists(stray.fileName()));
        QCOMPARE(reread.getDouble("shell.pane_width.v1"), std::optional<double>(420.5));
        QCOMPARE(reread.getString("app_env.selected.v1"), std::optional<QString>("test1"));
    }
};

QTEST_GUILESS_MAIN(TestKeyValueStore)
#include "tst_key_value_store.moc"
