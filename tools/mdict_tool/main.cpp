// qk-mdict: inspect MDict dictionaries from the command line.
//   qk-mdict info FILE                 header attributes and sizes
//   qk-mdict list FILE [LIMIT]         keys in file order
//   qk-mdict lookup FILE KEY [OUT]     the record of KEY (text, or bytes to OUT / stdout for .mdd)
//   qk-mdict dump FILE [LIMIT]         every record in file order (the first LIMIT only)
#include "dict_reader/dict_errors.h"
#include "dict_reader/dict_reader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

template<typename T>
decltype(auto) wait(const qk::Future<T> &future)
{
    if (!future.isReady()) {
        QEventLoop loop;
        future.onFinished([&loop] { loop.quit(); });
        if (!future.isReady())
            loop.exec();
    }
    return future.result();
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int usage()
{
    QTextStream(stderr) << "usage: qk-mdict info|list|lookup|dump FILE [KEY|LIMIT] [OUT]\n";
    return 2;
}

QCoro::Task<int> dump(DictReader &reader, qsizetype limit)
{
    const auto &keys = reader.keyList();
    if (limit == 0)
        co_return 0;
    qsizetype index = 0;
    auto scan = reader.readWithOffset();
    auto it = co_await scan.begin();
    while (it != scan.end()) {
        out() << "== " << keys[index].key << '\n';
        if (reader.isMdx())
            out() << wait(reader.readOneMdx(*it)) << '\n';
        else
            out() << wait(reader.readOneMdd(*it)).size() << " bytes\n";
        ++index;
        // The scan reads ahead on every step: stop before asking for record LIMIT + 1.
        if (limit >= 0 && index >= limit)
            break;
        co_await ++it;
    }
    co_return 0;
}

int run(const QStringList &args)
{
    if (args.size() < 3)
        return usage();
    const QString command = args[1];
    DictReader reader(args[2]);
    wait(reader.initDict());

    if (command == u"info") {
        out() << "path: " << reader.path() << '\n';
        for (auto it = reader.header().cbegin(); it != reader.header().cend(); ++it)
            out() << "header " << it.key() << ": " << it.value() << '\n';
        out() << "version: " << reader.version() << '\n'
              << "encoding: " << reader.encoding() << '\n'
              << "encrypted: " << reader.encrypt() << '\n'
              << "entries: " << reader.numEntries() << '\n'
              << "keys: " << reader.keyList().size() << '\n'
              << "record blocks: " << reader.recordBlockCount() << '\n'
              << "record data bytes: " << reader.recordDataSize().value_or(0) << '\n';
        return 0;
    }
    if (command == u"list") {
        const qsizetype limit = args.size() > 3 ? args[3].toLongLong() : -1;
        qsizetype shown = 0;
        for (const auto &entry : reader.keyList()) {
            if (limit >= 0 && shown++ >= limit)
                break;
            out() << entry.key << '\n';
        }
        return 0;
    }
    if (command == u"lookup") {
        if (args.size() < 4)
            return usage();
        const auto info = reader.locate(args[3]);
        if (!info) {
            QTextStream(stderr) << "not found: " << args[3] << '\n';
            return 1;
        }
        if (reader.isMdx()) {
            out() << wait(reader.readOneMdx(*info)) << '\n';
            return 0;
        }
        const QByteArray bytes = wait(reader.readOneMdd(*info));
        if (args.size() > 4) {
            QFile file(args[4]);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return 1;
        } else {
            out().flush();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        }
        return 0;
    }
    if (command == u"dump") {
        const qsizetype limit = args.size() > 3 ? args[3].toLongLong() : -1;
        const auto result = qk::toFuture(dump(reader, limit));
        return wait(result);
    }
    return usage();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        const int code = run(app.arguments());
        out().flush();
        return code;
    } catch (const DictReaderError &e) {
        out().flush();
        QTextStream(stderr) << "error: " << e.message() << '\n';
        return 1;
    }
}
