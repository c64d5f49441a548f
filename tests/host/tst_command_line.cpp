// The program's own command line: the usage and the version answer without a display, a profile
// or the single-instance lock; an unknown option is refused; Qt's own options pass.
#include "host/platform/command_line.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Two table-driven tests cover the command line at two levels: one calls the parser directly, the
// other runs the built program and looks at its exit code, output and home directory. Qt Test runs
// each test once per row of the matching _data function, and the fetched names and types must
// agree with the columns declared there. The second test finds the program through
// QUOKKA_BINARY_DIR, which has to be set in the environment.
class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The action travels as an int, so the enum needs no metatype declaration and a mismatch
        // prints as a number.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("unknown");
        using A = CommandLine::Action;
        QTest::newRow("nothing") << QStringList() << int(A::Run) << QString();
        QTest::newRow("a link") << QStringList{"quokka://e/show-1?g=abc"} << int(A::Run) << QString();
        QTest::newRow("help") << QStringList{"--help"} << int(A::Help) << QString();
        // The link does not end option parsing: the option behind it still decides the action.
        QTest::newRow("version after a link")
            << QStringList{"quokka://x", "--version"} << int(A::Version) << QString();
        // "offscreen" is taken as the value of -platform, which leaves the link as the only
        // argument of the program's own.
        QTest::newRow("qt option with value")
            << QStringList{"-platform", "offscreen", "quokka://x"} << int(A::Run) << QString();
        // With the value after "=", the next argument is not swallowed, so -reverse is read as an
        // option itself.
        QTest::newRow("qt option, two dashes, inline value")
            << QStringList{"--platform=offscreen", "-reverse"} << int(A::Run) << QString();
        // The value of a Qt option is not read as an option of its own.
        QTest::newRow("value that looks like an option")
            << QStringList{"-style", "-fusion"} << int(A::Run) << QString();
        QTest::newRow("unknown") << QStringList{"--bogus"} << int(A::Unknown) << QString("--bogus");
        // "xcb" goes to -platform, so "-x" is the first argument refused, and it is reported with
        // its dash.
        QTest::newRow("unknown after qt option")
            << QStringList{"-platform", "xcb", "-x"} << int(A::Unknown) << QString("-x");
        // -reverse takes no value, so the whole argument, "=1" included, is reported as unknown.
        QTest::newRow("flag with a value")
            << QStringList{"-reverse=1"} << int(A::Unknown) << QString("-reverse=1");
        // After "--" even a dashed argument is positional, so the same "--bogus" that is refused
        // above passes.
        QTest::newRow("after the end of options") << QStringList{"--", "--bogus"} << int(A::Run) << QString();
    }
    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, unknown);
        // The rows hold no program name, so the parser is given the arguments alone.
        const CommandLine line = CommandLine::parse(arguments);
        QCOMPARE(int(line.action), action);
        QCOMPARE(line.unknownOption, unknown);
    }

    // The real program, with no display to connect to and an empty home: it answers and ends
    // without creating anything there.
    void programAnswersWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("Quokka 1.2.0+46\n")
                                 << QByteArray();
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: quokka") << QByteArray();
        // A refusal exits with 2 and writes to stderr only, whereas help prints its usage to
        // stdout and exits with 0.
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << 2 << QByteArray()
                                 << QByteArray("quokka: unknown option '--frobnicate'\nUsage: quokka");
    }
    void programAnswersWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QTemporaryDir home;
        QProcess p;
        // This starts empty rather than as a copy of the system environment, so a DISPLAY set for
        // the test run does not reach the program.
        QProcessEnvironment env;
        env.insert("PATH", qEnvironmentVariable("PATH"));
        env.insert("HOME", home.path());
        // The path lies under the home and is not created here, so a program that made it would
        // fail the listing at the end.
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("QT_QPA_PLATFORM", "xcb"); // and no DISPLAY: any connection attempt would fail
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("QUOKKA_BINARY_DIR") + "/bin/quokka", arguments);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        const QByteArray stdOut = p.readAllStandardOutput();
        const QByteArray stdErr = p.readAllStandardError();
        // Expected text is matched as a prefix, so the usage may grow; an empty expectation means
        // the stream must be wholly empty.
        QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), stdOut.constData());
        QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.startsWith(err), stdErr.constData());
        // Hidden entries count too, so a dot directory such as .config would fail the test.
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
