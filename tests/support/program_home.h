// A fresh home for runs of the real program: a private runtime folder and data folders with the
// loopback test environment selected, so nothing the program asks for leaves this machine.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// What the program logs when it looks up an interface nobody registered; a run that logs it fails.
inline constexpr const char *kMissingRegistrationLine = "[Registry] missing registration";

// The loopback test environment's ports for the program under test, handed to it in the variables
// app/config reads for that environment: a test's own stand-in on free ports, or ports that nothing
// listens on, never the fixed ones a trial run may hold.
struct TestEnvPorts
{
    quint16 api = 0;
    quint16 auth = 0;

    // Two loopback ports nothing listens on now, for a run that must find no server.
    static TestEnvPorts closed();
    void insertInto(QProcessEnvironment &env) const;
    // For the application running in this test process.
    void enterInProcess() const;
};

class ProgramHome
{
public:
    ProgramHome();

    // True once the home and its first data folder ("data") exist.
    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // One more data folder (another profile) beside the first, with the same settings.
    bool addDataFolder(const QString &name);

    // The system's environment pointed at this home and the data folder named, with the test
    // environment's ports (closed ones until setPorts); no relaunch.
    QProcessEnvironment environment(const QString &dataFolder = QStringLiteral("data")) const;
    void setPorts(TestEnvPorts ports) { m_ports = ports; }
    TestEnvPorts ports() const { return m_ports; }
    // The program under test.
    static QString program();
    // Points this test process, which runs the application in-process, at home: its HOME and XDG
    // folders, no audio output, closed test environment ports (until TestEnvPorts::enterInProcess;
    // a child process keeps those it was handed), and the program's organisation and application
    // names. From then on a logged missing registration fails the test function that runs.
    static void enterInProcess(const QString &home);
    // Writes the settings of a returning user of the loopback test environment into home's data
    // folder: onboarded, the minor-mode prompt answered.
    static bool writeReturningUserSettings(const QString &home);

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    TestEnvPorts m_ports = TestEnvPorts::closed();
};
