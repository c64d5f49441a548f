#include "platform/process_restart.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

namespace qk {

RestartResult ProcessRestart::restartDefault()
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return {false, QStringLiteral("no_application"), QStringLiteral("No application object is running")};
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(QCoreApplication::arguments().mid(1));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kRelaunchVariable), QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(env);
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return {false, QStringLiteral("start_failed"), process.errorString()};
    QTimer::singleShot(0, app, [] { QCoreApplication::quit(); });
    return {true, {}, {}};
}

ProcessRestart::Request &ProcessRestart::request()
{
    static Request request = &ProcessRestart::restartDefault;
    return request;
}

} // namespace qk
