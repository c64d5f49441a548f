// Real processes of the program: a second start hands over and ends, a killed instance leaves no
// lock behind, and a relaunch waits for its parent.
// quokka-test-resource: test-environment-port (the program probes the loopback test server)
#include "platform/process_restart.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QHash<QProcess *, QByteArray> m_output;
    QString m_program;

    QString runtimeFolder() const { return m_home.filePath("runtime/quokka"); }
    QString socketPath() const { return runtimeFolder() + "/single_instance.sock"; }

    std::unique_ptr<QProcess> start(const QStringList &args, const QString &relaunchParent = {})
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home.path());
        env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
        env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        env.insert("XDG_DATA_HOME", m_home.filePath("data"));
        env.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.remove(qk::ProcessRestart::kRelaunchVariable);
        if (!relaunchParent.isEmpty())
            env.insert(qk::ProcessRestart::kRelaunchVariable, relaunchParent);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(m_program, args);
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
        QDir().mkpath(m_home.filePath("runtime"));
        QFile::setPermissions(m_home.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_program = qEnvironmentVariable("QUOKKA_BINARY_DIR") + "/bin/quokka";
        // The loopback test environment: nothing the program asks for leaves this machine.
        QDir().mkpath(m_home.filePath("data/Wombeck/Quokka"));
        QFile settings(m_home.filePath("data/Wombeck/Quokka/quokka_settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"app_env.selected.v1": "test1"})");
        QVERIFY2(QFile::exists(m_program), qPrintable(m_program));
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
        ::kill(pid_t(first->processId()), SIGKILL);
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
