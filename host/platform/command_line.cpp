/*
 * Sorts the program's arguments into one action and then carries that action out. parse walks the
 * list from left to right and stops at the first argument that decides: help, version, or an
 * option found in neither table below. If none does, the default action Run stands. answer then
 * prints the matching text and gives an exit code, or gives no value so that the start goes on.
 */
#include "host/platform/command_line.h"

#include <QSet>

#include <cstdio>
#include <optional>

namespace {

// QGuiApplication and QApplication take these (each with one or two leading dashes); the first set
// is followed by a value, unless it is given as -option=value.
const QSet<QString> &qtOptionsWithValue()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid.
    static const QSet<QString> options{
        QStringLiteral("platform"),
        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),
        QStringLiteral("session"),
        QStringLiteral("display"),
        QStringLiteral("style"),
        QStringLiteral("stylesheet"),
        QStringLiteral("geometry"),
        QStringLiteral("title"),
        QStringLiteral("name"),
        QStringLiteral("visual"),
        QStringLiteral("fn"),
        QStringLiteral("font"),
        QStringLiteral("bg"),
        QStringLiteral("background"),
        QStringLiteral("fg"),
        QStringLiteral("foreground"),
        QStringLiteral("btn"),
        QStringLiteral("button"),
        QStringLiteral("qmljsdebugger"),
    };
    return options;
}

const QSet<QString> &qtFlags()
{
    static const QSet<QString> flags{
        QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
        QStringLiteral("dograb"),  QStringLiteral("sync"),        QStringLiteral("testability"),
        QStringLiteral("cmap"),
    };
    return flags;
}

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed here so that the text is out before the caller gets an exit code to end with.
    std::fflush(stream);
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine line;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--")) // everything after is a link or a file, not an option
            break;
        // A lone "-" and bare words such as a link are not options; they are left for others to
        // read.
        if (argument.size() < 2 || !argument.startsWith(u'-'))
            continue;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.action = Action::Help;
            return line;
        }
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v")) {
            line.action = Action::Version;
            return line;
        }
        // The name is what lies between the dashes and the first "=": "--style=fusion" gives
        // "style".
        QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype equals = name.indexOf(u'=');
        const bool inlineValue = equals >= 0;
        if (inlineValue)
            name.truncate(equals);
        if (qtOptionsWithValue().contains(name)) {
            // For "-display :0" this steps over ":0". The value is not looked at, so in "-style
            // --help" the second word is a value and the program starts. With the value missing, i
            // passes the end and the loop finishes.
            if (!inlineValue)
                ++i; // its value
            continue;
        }
        // A flag takes no value: "-sync" passes, "-sync=1" falls through to unknown.
        if (!inlineValue && qtFlags().contains(name))
            continue;
        line.action = Action::Unknown;
        line.unknownOption = argument;
        return line;
    }
    return line;
}

QString CommandLine::usage()
{
    return QStringLiteral("Usage: quokka [options] [quokka:LINK]\n"
                          "A podcast player for language learners. With a quokka: link, opens what it\n"
                          "names, handing it to the Quokka already running when there is one.\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     Show this text and exit.\n"
                          "  -v, --version  Show the version and exit.\n"
                          "Qt's own options (-platform, -display, -style, ...) are accepted too.\n");
}

QString CommandLine::versionText()
{
    return QStringLiteral("Quokka " QUOKKA_VERSION_NAME "+%1\n").arg(QUOKKA_BUILD_NUMBER);
}

std::optional<int> CommandLine::answer(const CommandLine &line)
{
    switch (line.action) {
    case Action::Run:
        return std::nullopt;
    case Action::Help:
        print(stdout, usage());
        return 0;
    case Action::Version:
        print(stdout, versionText());
        return 0;
    case Action::Unknown:
        // The option is filled in before the usage is appended, so arg never searches the usage
        // text for placeholders.
        print(stderr, QStringLiteral("quokka: unknown option '%1'\n").arg(line.unknownOption) + usage());
        return 2;
    }
    return std::nullopt;
}
