// The single-instance lock's folder: named per data folder, private to the user, and refused when
// someone else owns it.
#include "host/platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Pins down which lock a data folder maps to and what ensure() does with the folder it is given:
// tighten its mode, lock it, or leave it alone when it belongs to someone else. Each test builds
// its own QTemporaryDir, so no key, lock or folder mode carries over to the next. The instances
// stay in scope until their test ends, because a second one is refused only while the first still
// holds its lock.
class TestSingleInstanceFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keyFollowsTheDataFolder()
    {
        QTemporaryDir dir;
        // Makes both a and a/b, so "a/b/.." names a real folder that resolves to a.
        QVERIFY(QDir().mkpath(dir.filePath("a/b")));
        const QString key = SingleInstance::keyFor(dir.filePath("a"));
        QCOMPARE(SingleInstance::keyFor(dir.filePath("a/b/..")), key);
        QCOMPARE(SingleInstance::keyFor(dir.filePath("a/")), key);
        QVERIFY(SingleInstance::keyFor(dir.filePath("a/b")) != key);
        QVERIFY(SingleInstance::keyFor(dir.filePath("not-made-yet")) != key);
    }

    void folderIsMadePrivate()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("runtime/quokka");
        QVERIFY(QDir().mkpath(folder));
        // Mode 0755 lets group and others read and enter, so the mask check below passes only if
        // ensure() tightened the folder.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        SingleInstance instance(folder, dir.filePath("data"));
        QVERIFY(instance.ensure(false));
        // Qt keeps group in 0x0070 and others in 0x0007: mode 0755 would leave 0x0055 here, a
        // private folder leaves 0.
        QCOMPARE(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions());
        QVERIFY(QFile::exists(instance.lockPath()));
        // The same profile a second time is refused; another profile is not.
        SingleInstance again(folder, dir.filePath("data"));
        QVERIFY(!again.ensure(false));
        SingleInstance other(folder, dir.filePath("data2"));
        QVERIFY(other.ensure(false));
    }

    void folderOfSomeoneElseIsRefused_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("owned by another user") << false;
        QTest::newRow("a link to a folder of another user") << true;
    }
    void folderOfSomeoneElseIsRefused()
    {
        QFETCH(bool, link);
        if (::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        QTemporaryDir dir;
        const QString theirs = dir.filePath("theirs");
        QVERIFY(QDir().mkpath(theirs));
        QVERIFY(::chmod(QFile::encodeName(theirs).constData(), 0777) == 0);
        // The skip above ensures the effective user is 0, so owner 65534 is someone else.
        QVERIFY(::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0);
        QString folder = theirs;
        if (link) {
            folder = dir.filePath("mine");
            // The link belongs to the user running the test and only its target does not, so
            // checking the link's own owner would miss this case.
            QVERIFY(QFile::link(theirs, folder));
        }
        // The start is not blocked, but nothing is put in that folder.
        SingleInstance instance(folder, dir.filePath("data"));
        QVERIFY(instance.ensure(false));
        // QDir::Hidden matters: a lock file whose name starts with a dot would otherwise go
        // unnoticed.
        QCOMPARE(QDir(theirs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstanceFolder)
#include "tst_single_instance_folder.moc"
