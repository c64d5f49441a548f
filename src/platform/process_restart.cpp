#include "platform/process_restart.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

namespace qk {

RestartResult DetachedProcessRestarter::restart()
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return {false, QStringLiteral("no_application"), QStringLiteral("No application object is running")};
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments(QCoreApplication::arguments().mid(1));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ProcessRestart::kRelaunchVariable),
               QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(env);
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return {false, QStringLiteral("start_failed"), process.errorString()};
    // exit(), not quit(): a quit is cancelled by a window that refuses to close (the main window
    // hides to the tray), and this process must end whatever closing the window does.
    QTimer::singleShot(0, app, [] { QCoreApplication::exit(0); });
    return {true, {}, {}};
}

} // namespace qk
