// Files replaced whole or not at all, on a real file system that runs out of space.
#include "platform/durable_file.h"

#include "support/full_disk.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// The marker text keeps a file that can't be opened apart from one that is empty, so a lost target
// shows up plainly in a failed comparison.
QByteArray readBack(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Hidden files are asked for because QDir leaves them out by default, and a temporary file may
// have a name starting with a dot.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({"*.tmp*"}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestDurableFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // bufferBytes 0 writes through; the others gather writes, some smaller than one chunk.
    void replacesWholeOrNotAtAll_data()
    {
        QTest::addColumn<int>("bufferBytes");
        QTest::addColumn<bool>("full");
        QTest::newRow("unbuffered") << 0 << false;
        // Seven bytes is less than the 10-byte chunks written below, while 1 << 20 holds the whole
        // content, so there a full disk may not show until commit.
        QTest::newRow("small buffer") << 7 << false;
        QTest::newRow("large buffer") << (1 << 20) << false;
        QTest::newRow("unbuffered, full disk") << 0 << true;
        QTest::newRow("large buffer, full disk") << (1 << 20) << true;
    }
    void replacesWholeOrNotAtAll()
    {
        QFETCH(int, bufferBytes);
        QFETCH(bool, full);
        FullDisk disk;
        QVERIFY(disk.isValid());
        const QString path = disk.filePath("out.bin");
        QCOMPARE(qk::DurableFile::replace(path, "old contents"), std::nullopt);

        QByteArray expected;
        // Gives 10 * 2 + 90 * 3 + 200 * 4 = 1090 bytes, written below as 109 chunks of 10.
        for (int i = 0; i < 300; ++i)
            expected += QByteArray::number(i) + ' ';
        // The disk is filled only after the old contents are in place, so that the failing
        // replacement has something to preserve.
        if (full)
            QVERIFY(disk.fill());
        qk::DurableFile file(path, size_t(bufferBytes));
        // The first failure ends the loop and skips the commit. Which step fails depends on the
        // buffer size, so only the combined outcome is compared.
        bool ok = file.open();
        for (int at = 0; ok && at < expected.size(); at += 10)
            ok = file.write(expected.constData() + at, size_t(qMin<qsizetype>(10, expected.size() - at)));
        ok = ok && file.commit();
        disk.release();

        QCOMPARE(ok, !full);
        QCOMPARE(readBack(path), full ? QByteArray("old contents") : expected);
        // The file object is still alive here, so a failed write or commit must have removed its
        // temporary file without waiting for the destructor.
        QCOMPARE(leftovers(disk.path()), QStringList());
        if (full) {
            QVERIFY2(file.errorString().contains(disk.path()), qPrintable(file.errorString()));
            QVERIFY2(file.errorString().contains("errno"), qPrintable(file.errorString()));
        }
    }

    void failuresNameThePathAndTheReason()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath("no-such-folder/out.bin");
        // The returned optional holds the error text; an empty one means success.
        const auto error = qk::DurableFile::replace(missing, "x");
        QVERIFY(error);
        QVERIFY2(error->contains(missing) && error->contains("No such file or directory"),
                 qPrintable(*error));

        // A link at the target is replaced, never written through.
        const QString target = dir.filePath("target");
        const QString link = dir.filePath("link");
        QCOMPARE(qk::DurableFile::replace(target, "kept"), std::nullopt);
        QVERIFY(QFile::link(target, link));
        // The new file takes the place of the link's own name. The target therefore keeps "kept",
        // and the link's path becomes a regular file holding "new".
        QCOMPARE(qk::DurableFile::replace(link, "new"), std::nullopt);
        QCOMPARE(readBack(target), QByteArray("kept"));
        QCOMPARE(readBack(link), QByteArray("new"));
        QVERIFY(!QFileInfo(link).isSymLink());

        // A file not committed leaves nothing behind.
        {
            // Leaving this block without a commit is the point: the destructor has to discard the
            // half-written temporary file and leave the target alone.
            qk::DurableFile abandoned(target);
            QVERIFY(abandoned.open());
            QVERIFY(abandoned.write(QByteArray("half")));
        }
        QCOMPARE(readBack(target), QByteArray("kept"));
        QCOMPARE(leftovers(dir.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestDurableFile)
#include "tst_durable_file.moc"
