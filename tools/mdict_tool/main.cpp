// qk-mdict: inspect MDict dictionaries from the command line.
//   qk-mdict info FILE                 header attributes and sizes
//   qk-mdict list FILE [LIMIT]         keys in file order
//   qk-mdict lookup FILE KEY [OUT]     the record of KEY (text, or bytes to OUT / stdout for .mdd)
//   qk-mdict dump FILE [LIMIT]         every record in file order (the first LIMIT only)
//   qk-mdict import ROOT FILE...       imports into the store rooted at ROOT; prints the new entry
//   qk-mdict catalog ROOT              loads (and sweeps) the store at ROOT; prints its catalogue
#include "dict_reader/dict_errors.h"
#include "dict_reader/dict_reader.h"
#include "services/dict/mdict/file_mdict_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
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

// Every usage error, an import without files among them, exits 1 like any other failure.
int usage()
{
    QTextStream(stderr) << "usage: qk-mdict info|list|lookup|dump FILE [KEY|LIMIT] [OUT]\n"
                           "       qk-mdict import ROOT FILE...\n"
                           "       qk-mdict catalog ROOT\n";
    return 1;
}

// "mdict.zipDuplicateName name=a.mdd": the key with the values its text shows, in name order.
QString describe(const MdictImportException &e)
{
    QString text = e.key;
    QStringList names = e.params.keys();
    names.sort();
    for (const QString &name : names)
        text += u' ' + name + u'=' + e.params.value(name);
    return text;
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

// The store's commands: failures print "error: " and the failure's key with its values, or its message.
int runStore(const QStringList &args)
{
    FileMdictStore store(args[2]);
    try {
        wait(store.load());
        if (args[1] == u"catalog") {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const MdictBundle &bundle : store.bundles())
                list.push_back(bundle.toJson());
            out() << QString::fromStdString(list.dump()) << '\n';
            return 0;
        }
        MdictImportRequest request;
        for (const QString &path : args.mid(3))
            request.files.append({path, QFileInfo(path).fileName()});
        request.confirmReplace = [](const MdictBundle &) { return qk::Future<bool>::ready(true); };
        const MdictBundle bundle = wait(store.importFiles(request));
        out() << QString::fromStdString(bundle.toJson().dump()) << '\n';
        return 0;
    } catch (const MdictImportException &e) {
        QTextStream(stderr) << "error: " << describe(e) << '\n';
    } catch (const MdictImportCancelled &) {
        QTextStream(stderr) << "error: cancelled\n";
    } catch (const std::exception &e) {
        QTextStream(stderr) << "error: " << e.what() << '\n';
    }
    return 1;
}

int run(const QStringList &args)
{
    if (args.size() < 3)
        return usage();
    const QString command = args[1];
    if (command == u"catalog")
        return args.size() == 3 ? runStore(args) : usage();
    if (command == u"import")
        return args.size() >= 4 ? runStore(args) : usage();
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
