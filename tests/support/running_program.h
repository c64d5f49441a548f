// One run of the real program under test, started in a ProgramHome, and the desktop tools the
// program tests drive it with. The run's output is kept; with QUOKKA_PROGRAM_LOG set it is appended
// to that file when the run ends, for a look after a failure. A run that logs a missing registration
// fails the test.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class ProgramHome;

// Runs a tool to its end (60 s at most: OCR alone takes many seconds on a loaded machine); out gets
// its trimmed standard output.
bool runTool(const QString &program, const QStringList &args, QString *out = nullptr);

struct RunningProgram
{
    QProcess process;
    QString log;

    ~RunningProgram();

    // The output's lines that report a lookup of an interface nobody registered. Reading the
    // output fails the running test function on the first of them, and so does the end of the run.
    QStringList missingRegistrations() const;

    // Reads the output until it holds needle or the program ended; the bound is sized for a loaded
    // machine, where a start takes many times its idle time.
    bool waitForLog(const QString &needle, int ms = 60000);
    // The program's first mapped window (by xdotool), empty when none shows in time.
    QString visibleWindow(int ms = 60000);

    // Starts the program in the home's environment with the X platform; env adds or replaces
    // variables first.
    static std::unique_ptr<RunningProgram>
    start(const ProgramHome &home, const QProcessEnvironment &extra = {}, const QStringList &removed = {});

private:
    void failOnMissingRegistrations();
    bool m_reported = false;
};
