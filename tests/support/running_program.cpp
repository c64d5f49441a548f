/*
 * Starts the program as a child process, gathers its output and ends it when the RunningProgram is
 * destroyed. Output enters log only when waitForLog or the destructor reads it, and both then
 * check it for missing registrations. Window lookups go through xdotool, run by the same helper
 * the tests use for other tools.
 */
#include "support/running_program.h"

#include "support/program_home.h"

#include <QFile>
#include <QTest>

bool runTool(const QString &program, const QStringList &args, QString *out)
{
    QProcess p;
    p.start(program, args);
    // This is false on a timeout and also when the tool could not be started. The QProcess
    // destructor kills a tool that is still running.
    if (!p.waitForFinished(60000))
        return false;
    // The output is handed over even when the exit code then makes the result false.
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

RunningProgram::~RunningProgram()
{
    // What no waitForLog call has read yet is fetched here, so the check and the log file below
    // cover it too.
    log += QString::fromUtf8(process.readAll());
    failOnMissingRegistrations();
    if (!qEnvironmentVariableIsEmpty("QUOKKA_PROGRAM_LOG")) {
        QFile out(qEnvironmentVariable("QUOKKA_PROGRAM_LOG"));
        if (out.open(QIODevice::Append))
            out.write(log.toUtf8());
    }
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // The program gets five seconds to close by itself before it is killed.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QStringList RunningProgram::missingRegistrations() const
{
    QStringList lines;
    for (const QString &line : log.split(u'\n'))
        if (line.contains(QLatin1String(kMissingRegistrationLine)))
            lines << line.trimmed();
    return lines;
}

void RunningProgram::failOnMissingRegistrations()
{
    const QStringList missing = missingRegistrations();
    // m_reported keeps one run from failing the test again each time the log is read, as the log
    // keeps its old lines.
    if (missing.isEmpty() || m_reported || !QTest::currentTestFunction())
        return;
    m_reported = true;
    QTest::qFail(qPrintable(missing.join(u'\n')), __FILE__, __LINE__);
}

bool RunningProgram::waitForLog(const QString &needle, int ms)
{
    // The wait also ends when the program exits, so the needle is looked up once more to tell the
    // two apart. Text logged before this call counts as well.
    return QTest::qWaitFor(
               [&] {
                   log += QString::fromUtf8(process.readAll());
                   failOnMissingRegistrations();
                   return log.contains(needle) || process.state() == QProcess::NotRunning;
               },
               ms) &&
           log.contains(needle);
}

QString RunningProgram::visibleWindow(int ms)
{
    QString id;
    (void)QTest::qWaitFor(
        [&] {
            QString out;
            runTool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(process.processId())},
                    &out);
            // xdotool prints one id per line; an empty first line means no window yet, and the
            // search is repeated.
            id = out.section('\n', 0, 0).trimmed();
            return !id.isEmpty();
        },
        ms);
    return id;
}

std::unique_ptr<RunningProgram>
RunningProgram::start(const ProgramHome &home, const QProcessEnvironment &extra, const QStringList &removed)
{
    auto r = std::make_unique<RunningProgram>();
    QProcessEnvironment env = home.environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Removal comes before the extra variables, so a name given in both ends up set.
    for (const QString &name : removed)
        env.remove(name);
    env.insert(extra);
    r->process.setProcessEnvironment(env);
    // With both channels merged, readAll also returns standard error, where log messages commonly
    // go.
    r->process.setProcessChannelMode(QProcess::MergedChannels);
    r->process.start(ProgramHome::program());
    return r;
}
