// Real processes of the program: a second start of one profile hands over and ends, another
// profile runs beside it, a killed instance leaves no lock behind, and a relaunch waits for its
// parent.
#include "platform/process_restart.h"
#include "support/program_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestSingleInstance : public QObject
{
    Q_OBJECT

    ProgramHome m_home;
    QHash<QProcess *, QByteArray> m_output;

    QString runtimeFolder() const { return m_home.filePath("runtime/quokka"); }

    std::unique_ptr<QProcess> start(const QStringList &args, const QString &relaunchParent = {},
                                    const QHash<QString, QString> &changes = {})
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = m_home.environment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (!relaunchParent.isEmpty())
            env.insert(qk::ProcessRestart::kRelaunchVariable, relaunchParent);
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(ProgramHome::program(), args);
        return p;
    }

    // Waits until p runs as the instance: it got past the lock and built its first page. A socket
    // file alone proves nothing, since a killed instance leaves its file behind.
    bool waitForInstance(QProcess &p)
    {
        QByteArray output;
        const bool started = QTest::qWaitFor(
            [&] {
                output += p.readAll();
                return output.contains("Bootstrap redirect") || p.state() == QProcess::NotRunning;
            },
            15000);
        m_output[&p] += output;
        return started && p.state() == QProcess::Running;
    }

    void stop(QProcess &p)
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(m_home.addDataFolder("data2"));
        QVERIFY2(QFile::exists(ProgramHome::program()), qPrintable(ProgramHome::program()));
    }

    // The lock is per profile: another data folder is another instance, even while the first runs;
    // without a runtime folder the lock lives in a private folder of the user's own.
    void eachProfileIsOneInstance_data()
    {
        QTest::addColumn<bool>("runtimeDir");
        QTest::newRow("runtime folder") << true;
        QTest::newRow("no runtime folder") << false;
    }
    void eachProfileIsOneInstance()
    {
        QFETCH(bool, runtimeDir);
        QHash<QString, QString> env;
        if (!runtimeDir)
            env.insert("XDG_RUNTIME_DIR", QString());
        auto first = start({}, {}, env);
        QVERIFY(waitForInstance(*first));
        QHash<QString, QString> other = env;
        other.insert("XDG_DATA_HOME", m_home.filePath("data2"));
        auto second = start({}, {}, other);
        QVERIFY(waitForInstance(*second));
        QTest::qWait(800);
        QCOMPARE(second->state(), QProcess::Running); // it runs instead of handing over

        auto third = start({}, {}, env); // the first profile again
        QVERIFY(third->waitForFinished(5000));
        QCOMPARE(third->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);
        if (!runtimeDir) {
            const QString folder = m_home.filePath("cache/quokka/runtime");
            QCOMPARE(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions());
            QCOMPARE(QDir(folder).entryList({"*.lock"}, QDir::Files | QDir::Hidden).size(), 2);
        }
        stop(*first);
        stop(*second);
    }

    void secondStartHandsOverAndEnds()
    {
        auto first = start({});
        QVERIFY(waitForInstance(*first));
        QByteArray firstOutput = m_output.take(first.get());
        connect(first.get(), &QProcess::readyRead, this, [&] { firstOutput += first->readAll(); });

        QElapsedTimer timer;
        timer.start();
        auto second = start({"quokka://e/show-1?g=abc"});
        QVERIFY(second->waitForFinished(5000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));

        // The running instance's link service takes the handed-over link.
        QTRY_VERIFY_WITH_TIMEOUT(
            firstOutput.contains("Deep link received coldStart=false EpisodeLinkTarget(show-1, abc)"), 5000);
        QVERIFY(first->state() == QProcess::Running);

        // The folder is private to the user.
        QCOMPARE(QFile::permissions(runtimeFolder()) & 0x0077, QFileDevice::Permissions());
        stop(*first);
    }

    void killedInstanceLeavesNoLockBehind()
    {
        auto first = start({});
        QVERIFY(waitForInstance(*first));
        QVERIFY(first->state() == QProcess::Running);
        first->kill();
        QVERIFY(first->waitForFinished(5000));

        auto next = start({});
        QVERIFY(waitForInstance(*next));
        QTest::qWait(800);
        QCOMPARE(next->state(), QProcess::Running); // it runs instead of handing over
        stop(*next);
    }

    void relaunchWaitsForItsParent()
    {
        auto old = start({});
        QVERIFY(waitForInstance(*old));
        auto relaunched = start({}, QString::number(old->processId()));
        // Longer than an ordinary start's wait: the relaunch is still waiting, not handing over.
        QTest::qWait(1500);
        QCOMPARE(relaunched->state(), QProcess::Running);
        old->terminate();
        QVERIFY(old->waitForFinished(5000));
        QVERIFY(waitForInstance(*relaunched));
        QTest::qWait(500);
        QCOMPARE(relaunched->state(), QProcess::Running);
        stop(*relaunched);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
