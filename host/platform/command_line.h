// What the command line asks of the program before anything else runs: the usage or the version
// (answered without a display, a profile or the single-instance lock), an unknown option (the
// usage, exit code 2), or a normal start. Qt's own options pass through to QApplication.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct CommandLine
{
    enum class Action
    {
        Run,
        Help,
        Version,
        Unknown
    };

    Action action = Action::Run;
    QString unknownOption; // set with Action::Unknown

    // arguments: the process arguments after the program name.
    static CommandLine parse(const QStringList &arguments);
    static QString usage();
    static QString versionText();

    // Prints what the action asks for; returns the exit code, or nothing when the program runs.
    static std::optional<int> answer(const CommandLine &line);
};
