// The program on a desktop without a session bus: it starts no bus or secret service of its own
// (they would outlive it), and keeps its secrets in memory instead.
#include "support/program_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// Processes other than this one whose environment names home: what the program left running.
QList<qint64> processesOf(const QString &home)
{
    const QByteArray marker = "HOME=" + QFile::encodeName(home) + '\0';
    QList<qint64> found;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        bool ok = false;
        const qint64 pid = it.next().section(u'/', -1).toLongLong(&ok);
        if (!ok || pid == ::getpid())
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(marker))
            found << pid;
    }
    return found;
}

} // namespace

class TestNoDaemons : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void noBusNoDaemonsLeftBehind()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display: a bus is only started on one");
        ProgramHome home;
        QVERIFY(home.isValid());
        QProcess program;
        QProcessEnvironment env = home.environment();
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.insert("QT_QPA_PLATFORM", "xcb");
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(ProgramHome::program());
        QByteArray output;
        auto seen = [&](const char *text) {
            return QTest::qWaitFor(
                       [&] {
                           output += program.readAll();
                           return output.contains(text) || program.state() == QProcess::NotRunning;
                       },
                       5000) &&
                   output.contains(text);
        };
        QVERIFY2(seen("Bootstrap redirect"), output.right(2000).constData());
        // The developer switches read the secret store soon after the first page.
        const bool inMemory = seen("[Secrets] No secret service available");
        program.terminate();
        QVERIFY(program.waitForFinished(10000));

        QList<qint64> left;
        (void)QTest::qWaitFor([&] { return (left = processesOf(home.path())).isEmpty(); }, 2000);
        for (qint64 pid : left)
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("%1 processes left behind").arg(left.size())));
        QVERIFY2(inMemory, output.right(2000).constData());
    }
};

QTEST_GUILESS_MAIN(TestNoDaemons)
#include "tst_no_daemons_x11.moc"
