// A display and a session bus of the test's own, with the accessibility bus on it: keys, clicks and
// pointer moves sent by a test then reach no other test's windows, and no other test's reach it.
// Made in main() before the application, which then connects to them.
#pragma once

#include <QProcess>
#include <QString>

#include <memory>

class IsolatedDesktop
{
public:
    IsolatedDesktop() = default;
    ~IsolatedDesktop();
    IsolatedDesktop(const IsolatedDesktop &) = delete;
    IsolatedDesktop &operator=(const IsolatedDesktop &) = delete;

    // Starts Xvfb (1280 x 800) and sets DISPLAY; with `accessibility`, a session bus of its own
    // (DBUS_SESSION_BUS_ADDRESS) and the accessibility bus launcher on it.
    bool start(bool accessibility);
    QString error() const { return m_error; }

private:
    bool startProcess(std::unique_ptr<QProcess> &process, const QString &program, const QStringList &arguments,
                      QString *firstLine);

    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_accessibilityBus;
    QString m_error;
};
