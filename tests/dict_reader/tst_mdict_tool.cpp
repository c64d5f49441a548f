// The qk-mdict command-line tool over generated dictionaries.
#include "support/mdict_writer.h"

#include <QtTest>

// Each slot builds its own files in the shared temporary directory, runs the tool as a child
// process, and checks the exit code and the printed text. The slots write different file names, so
// they do not depend on the order they run in.
class TestMdictTool : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_tool;

    struct Result
    {
        // Stays -1 when the tool did not finish, which matches neither the 0 nor the 1 that the
        // tests expect.
        int code = -1;
        QString out;
        QString err;
    };

    // Runs the tool to its end and decodes both output channels as UTF-8. QProcess buffers them
    // while it waits, so reading after the exit loses nothing.
    Result run(const QStringList &args)
    {
        QProcess process;
        process.start(m_tool, args);
        // Also false when the program could not be started, so a failed start and a run beyond 30
        // seconds both give the default Result.
        if (!process.waitForFinished(30000))
            return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The build directory must come from the environment. A failed check here makes QtTest
        // skip the test slots instead of reporting each as a tool failure.
        m_tool = qEnvironmentVariable("QUOKKA_BINARY_DIR") + "/bin/qk-mdict";
        QVERIFY2(QFileInfo::exists(m_tool), qPrintable(m_tool));
    }

    void dictionaryCommands()
    {
        const QString path = m_dir.filePath("t.mdx");
        MdictWriterOptions options;
        options.extraAttributes = {{"Title", "Tiny"}};
        QVERIFY(writeMdictFile(path, mdictTextEntries({{"beta", "second"}, {"alpha", "first"}}), options));
        // The entries were handed over as beta, then alpha, and are expected back in that order,
        // so the listing is not sorted.
        auto list = run({"list", path});
        QCOMPARE(list.code, 0);
        QCOMPARE(list.out, QStringLiteral("beta\nalpha\n"));
        auto lookup = run({"lookup", path, "alpha"});
        QCOMPARE(lookup.out, QStringLiteral("first\n"));
        // A key that is not in the dictionary is told apart by exit code 1.
        QCOMPARE(run({"lookup", path, "gamma"}).code, 1);
        auto dump = run({"dump", path, "1"});
        QCOMPARE(dump.out, QStringLiteral("== beta\nsecond\n"));
        QVERIFY(run({"info", path}).out.contains("header Title: Tiny\n"));
    }

    void dumpReadsExactlyTheRecordsAsked()
    {
        // One record per block, the last block damaged: only a dump that reaches it fails.
        const QString path = m_dir.filePath("damaged-last.mdx");
        MdictWriterOptions options;
        // Both texts are six characters long, so a limit of 6 gives each record a block of its
        // own.
        options.recordBlockSize = 6;
        QByteArray bytes = buildMdict(mdictTextEntries({{"one", "first."}, {"two", "second"}}), options);
        // XOR with a nonzero mask changes the byte whatever it held, so the stored checksum no
        // longer matches.
        bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x55); // the last block's zlib checksum
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const auto one = run({"dump", path, "1"});
        QCOMPARE(one.code, 0);
        QCOMPARE(one.out, QStringLiteral("== one\nfirst.\n"));
        // Empty error output shows that the damaged second block was not even reported when one
        // record was asked for.
        QCOMPARE(one.err, QString());
        // A count of 0 means no records, not all of them.
        QCOMPARE(run({"dump", path, "0"}).out, QString());
        const auto two = run({"dump", path, "2"});
        QCOMPARE(two.code, 1);
        QVERIFY2(two.err.startsWith("error: Compressed data"), qPrintable(two.err));
    }

    void resourceToFile()
    {
        const QString path = m_dir.filePath("t.mdd");
        // The explicit length 6 keeps the bytes from the embedded NUL onwards, which a plain C
        // string would drop.
        const QByteArray png("\x89PNG\0\x01", 6);
        MdictWriterOptions options;
        options.encoding = std::nullopt;
        QVERIFY(writeMdictFile(path, {{"\\a.png", png}}, options));
        const QString target = m_dir.filePath("a.png");
        // With a fourth argument the value goes to that file, and the comparison below checks it
        // byte for byte, NUL included.
        QCOMPARE(run({"lookup", path, "\\a.png", target}).code, 0);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), png);
    }

    void usageErrorsExitWithOne_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList();
        QTest::newRow("import without files") << QStringList({"import", m_dir.filePath("store")});
        QTest::newRow("lookup without key") << QStringList({"lookup", m_dir.filePath("t.mdx")});
        QTest::newRow("unknown command") << QStringList({"frobnicate", m_dir.filePath("t.mdx")});
    }
    void usageErrorsExitWithOne()
    {
        QFETCH(QStringList, args);
        const auto result = run(args);
        QCOMPARE(result.code, 1);
        QVERIFY2(result.err.startsWith("usage: qk-mdict"), qPrintable(result.err));
    }

    // An import failure names its key and the values its text shows.
    void importErrorsCarryTheirValues()
    {
        const QString mdx = m_dir.filePath("Dict.mdx");
        QVERIFY(writeMdictFile(mdx, mdictTextEntries({{"alpha", "first"}}), {}));
        const QString picked = m_dir.filePath("picked");
        QVERIFY(QDir().mkpath(picked + "/a") && QDir().mkpath(picked + "/b"));
        QVERIFY(QFile::copy(mdx, picked + "/Dict.mdx"));
        // The same dictionary is passed twice from two directories. The expected message is the
        // bare key, with no name=value part after it.
        const auto result = run({"import", m_dir.filePath("store"), picked + "/Dict.mdx", mdx});
        QCOMPARE(result.code, 1);
        QCOMPARE(result.err, QStringLiteral("error: mdict.invalidFiles\n"));
        const QString zip = m_dir.filePath("dup.zip");
        QProcess zipper;
        zipper.setWorkingDirectory(picked);
        // The two .mdd entries differ in folder and in letter case, A.mdd against a.mdd, and must
        // still count as duplicates.
        QVERIFY(QFile::copy(mdx, picked + "/a/A.mdd") && QFile::copy(mdx, picked + "/b/a.mdd"));
        // The -n option lets ziptool create the archive. Each add_file takes the entry name, the
        // source file, an offset and a length, where 0 and 0 take the whole file.
        zipper.start("ziptool", {"-n", zip, "add_file", "Dict.mdx", picked + "/Dict.mdx", "0", "0",
                                 "add_file", "a/A.mdd", picked + "/a/A.mdd", "0", "0", "add_file", "b/a.mdd",
                                 picked + "/b/a.mdd", "0", "0"});
        QVERIFY(zipper.waitForFinished(30000));
        QCOMPARE(zipper.exitCode(), 0);
        const auto duplicate = run({"import", m_dir.filePath("store"), zip});
        QCOMPARE(duplicate.code, 1);
        QCOMPARE(duplicate.err, QStringLiteral("error: mdict.zipDuplicateName name=a.mdd\n"));
    }

    void damagedFileReportsError()
    {
        const QString path = m_dir.filePath("bad.mdx");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Four length bytes and seven of text make 11. Read big-endian, the length is 0x7fffffff,
        // or 2147483647, far more than the seven bytes that follow.
        file.write(QByteArray("\x7f\xff\xff\xff"
                              "garbage",
                              11));
        file.close();
        const auto result = run({"info", path});
        QCOMPARE(result.code, 1);
        QCOMPARE(result.err, QStringLiteral("error: Dictionary header length is invalid\n"));
    }
};

QTEST_GUILESS_MAIN(TestMdictTool)
#include "tst_mdict_tool.moc"
