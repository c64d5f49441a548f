// An import killed at any moment leaves the store whole: after the next load (which sweeps), the
// root holds only the folders its catalogue names, each with every file complete, download/, and no
// file but the catalogue and at most its pending copy.
#include "support/mdict_writer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

class TstMdictImportKilled : public QObject
{
    Q_OBJECT

    QString m_tool;
    QTemporaryDir m_dir;

    QByteArray run(const QStringList &args, int *code = nullptr)
    {
        QProcess process;
        process.start(m_tool, args);
        process.waitForFinished(60000);
        if (code)
            *code = process.exitCode();
        return process.readAllStandardOutput();
    }

private slots:
    void initTestCase()
    {
        m_tool = qEnvironmentVariable("QUOKKA_BINARY_DIR") + QStringLiteral("/bin/qk-mdict");
        QVERIFY2(QFileInfo(m_tool).isExecutable(), qPrintable(m_tool));
        QVERIFY(m_dir.isValid());
    }

    void killedAtTwentyPointsLeavesOnlyWholeDictionaries()
    {
        const QString mdx = m_dir.filePath(QStringLiteral("Big.mdx"));
        const QString mdd = m_dir.filePath(QStringLiteral("Big.mdd"));
        QVERIFY(writeMdictFile(mdx, mdictSyntheticEntries(60000, 190), mdictSyntheticOptions()));
        MdictWriterOptions resources = mdictSyntheticOptions();
        resources.encoding = std::nullopt;
        QVERIFY(writeMdictFile(mdd, {{QStringLiteral("\\a.png"), QByteArray(3 << 20, 'p')}}, resources));
        const QString root = m_dir.filePath(QStringLiteral("store"));
        QDir().mkpath(root + QStringLiteral("/download"));

        // How long a whole import takes here, to spread the kills over it.
        QElapsedTimer timer;
        timer.start();
        int code = -1;
        run({QStringLiteral("import"), root, mdx, mdd}, &code);
        QCOMPARE(code, 0);
        const qint64 wholeMs = std::max<qint64>(timer.elapsed(), 20);

        QRandomGenerator random(1219);
        for (int round = 0; round < 20; ++round) {
            QProcess child;
            child.start(m_tool, {QStringLiteral("import"), root, mdx, mdd});
            QVERIFY(child.waitForStarted());
            QTest::qWait(int(random.bounded(wholeMs + 1)));
            // An import that already ended has no process id: kill(0, ...) would kill the whole
            // process group, the test runner with it. QProcess signals only a running child.
            child.kill();
            child.waitForFinished();

            const auto catalog =
                nlohmann::json::parse(run({QStringLiteral("catalog"), root}).toStdString(), nullptr, false);
            QVERIFY2(catalog.is_array(), qPrintable(QString::number(round)));
            QStringList named{QStringLiteral("download")};
            for (const auto &entry : catalog) {
                const QString folder =
                    root + u'/' + QString::fromStdString(entry["directory"].get<std::string>());
                named.append(QString::fromStdString(entry["directory"].get<std::string>()));
                QCOMPARE(QFileInfo(folder + QStringLiteral("/Big.mdx")).size(), QFileInfo(mdx).size());
                QCOMPARE(QFileInfo(folder + QStringLiteral("/Big.mdd")).size(), QFileInfo(mdd).size());
            }
            QCOMPARE(catalog.size(), size_t(1)); // re-imports replace, never add
            QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            folders.sort();
            named.sort();
            QCOMPARE(folders, named);
            // A save cut at its rename leaves at most the one pending catalogue, never a file per kill.
            for (const QString &file : QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System))
                QVERIFY2(file == u"catalog.json" || file == u"catalog.pending", qPrintable(file));
        }
    }
};

QTEST_GUILESS_MAIN(TstMdictImportKilled)
#include "tst_mdict_import_killed.moc"
