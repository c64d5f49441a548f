/*
 * Starts a virtual X server and, on request, a session bus with the accessibility launcher on it,
 * as child processes of the test. Each step depends on the one before: the display number and the
 * bus address are read from the first line a child prints and put into the environment, which
 * later children inherit. A failed step ends start() with the reason in m_error, and the children
 * already running stay up until the destructor stops them.
 */
#include "support/isolated_desktop.h"

#include <csignal>

#include <sys/prctl.h>

namespace {

void stop(std::unique_ptr<QProcess> &process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    // Asks first and kills only after 3 seconds without an exit, so a hanging child delays the
    // teardown but does not block it for good.
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

} // namespace

IsolatedDesktop::~IsolatedDesktop()
{
    // Reverse order of starting: clients go before the bus and the display they are connected to.
    stop(m_accessibilityBus);
    stop(m_bus);
    stop(m_xvfb);
}

bool IsolatedDesktop::startProcess(std::unique_ptr<QProcess> &process, const QString &program,
                                   const QStringList &arguments, QString *firstLine)
{
    process = std::make_unique<QProcess>();
    // A test that crashes takes its display and buses with it.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Xvfb tries display numbers in use before it finds a free one, and says so.
    if (program == u"Xvfb")
        process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted(5000)) {
        m_error = program + QStringLiteral(" cannot start: ") + process->errorString();
        return false;
    }
    if (!firstLine)
        return true;
    // Loops until a whole line is there, as one read may deliver only part of it. The 10 seconds
    // hold for each wait, not for all of them together.
    while (!process->canReadLine()) {
        if (!process->waitForReadyRead(10000)) {
            m_error = program + QStringLiteral(" printed nothing");
            return false;
        }
    }
    *firstLine = QString::fromLocal8Bit(process->readLine()).trimmed();
    return true;
}

bool IsolatedDesktop::start(bool accessibility)
{
    QString display;
    // The server picks a free display number and prints it.
    if (!startProcess(m_xvfb, QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")},
                      &display))
        return false;
    qputenv("DISPLAY", (QStringLiteral(":") + display).toLocal8Bit());
    if (!accessibility)
        return true;

    QString address;
    if (!startProcess(
            m_bus, QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
            &address))
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
    const QString launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    // The launcher is not asked for a line, so success means only that its process has started.
    return startProcess(m_accessibilityBus, launcher, {QStringLiteral("--launch-immediately")}, nullptr);
}
