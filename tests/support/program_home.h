// A fresh home for runs of the real program: a private runtime folder and data folders with the
// loopback test environment selected, so nothing the program asks for leaves this machine.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// What the program logs when it looks up an interface nobody registered; a run that logs it fails.
inline constexpr const char *kMissingRegistrationLine = "[Registry] missing registration";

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

    // The system's environment pointed at this home and the data folder named; no relaunch.
    QProcessEnvironment environment(const QString &dataFolder = QStringLiteral("data")) const;
    // The program under test.
    static QString program();
    // Points this test process, which runs the application in-process, at home: its HOME and XDG
    // folders, no audio output, and the program's organisation and application names. From then on
    // a logged missing registration fails the test function that runs.
    static void enterInProcess(const QString &home);

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};
