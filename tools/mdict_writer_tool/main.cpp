// qk-mdict-write: writes small MDict dictionaries.
//   qk-mdict-write mdx OUT TITLE TSV       one entry per line of TSV: the key, a tab, the record's HTML
//   qk-mdict-write mdd OUT NAME=FILE...     one resource per argument, NAME as the dictionary names it
//                                           ("img/run.png" is stored as "\img\run.png")
#include "support/mdict_writer.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

// Returns the exit code, so a caller can report and leave main in one statement.
int fail(const QString &message)
{
    std::fprintf(stderr, "error: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // The program name is already dropped, so args[0] is the mode. Arguments past TSV are ignored.
    if (args.size() >= 4 && args[0] == u"mdx") {
        QFile tsv(args[3]);
        if (!tsv.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1").arg(args[3]));
        QList<QPair<QString, QString>> records;
        for (const QByteArray &line : tsv.readAll().split('\n')) {
            const qsizetype tab = line.indexOf('\t');
            // Skips lines without a tab (-1) or with an empty key (0), and so also the empty piece
            // after a final newline.
            if (tab <= 0)
                continue;
            // Only the first tab separates: a, tab, b, tab, c gives key a and a record that keeps
            // the second tab.
            records.append({QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1))});
        }
        // Dictionaries store their keys sorted.
        std::sort(records.begin(), records.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        MdictWriterOptions options;
        options.extraAttributes = {{QStringLiteral("Title"), args[2]}};
        if (!writeMdictFile(args[1], mdictTextEntries(records), options))
            return fail(QStringLiteral("cannot write %1").arg(args[1]));
        return 0;
    }
    if (args.size() >= 3 && args[0] == u"mdd") {
        QList<MdictWriterEntry> entries;
        for (const QString &arg : args.mid(2)) {
            // The first equals sign separates, so the file path may contain others but NAME may
            // not: a=b=c reads file b=c.
            const qsizetype eq = arg.indexOf(u'=');
            if (eq <= 0)
                return fail(QStringLiteral("expected NAME=FILE, got %1").arg(arg));
            QFile file(arg.mid(eq + 1));
            if (!file.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
            // left() returns a copy, so replace() leaves arg and the file path untouched.
            entries.append({u'\\' + arg.left(eq).replace(u'/', u'\\'), file.readAll()});
        }
        // Sorted after the slashes are turned, since that changes the order: a/b comes before a0,
        // but a\b comes after it.
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.key < b.key; });
        MdictWriterOptions options;
        // Resources are written without a text encoding, unlike the mdx branch, which keeps the
        // default.
        options.encoding = std::nullopt;
        if (!writeMdictFile(args[1], entries, options))
            return fail(QStringLiteral("cannot write %1").arg(args[1]));
        return 0;
    }
    // Reached for an unknown mode or too few arguments; exit code 2 tells this apart from the 1 of
    // fail().
    std::fprintf(stderr, "usage: qk-mdict-write mdx OUT TITLE TSV | mdd OUT NAME=FILE...\n");
    return 2;
}
