#include "services/dict/mdict/file_mdict_store.h"

#include "dict_reader/dict_errors.h"
#include "dict_reader/dict_reader.h"
#include "platform/durable_file.h"
#include "services/dict/mdict/file_mdict_store_detail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace mdict_store_detail;

namespace {

const QString kCatalog = QStringLiteral("catalog.json");
// The one temporary name of a catalogue being written: a save cut short leaves at most this file,
// which the next save replaces.
const QString kPendingCatalog = QStringLiteral("catalog.pending");
const QString kDownload = QStringLiteral("download");

bool isLowerHex64(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

} // namespace

FileMdictStore::FileMdictStore(QString root)
    : m_root(std::move(root))
    , m_context(std::make_unique<QObject>())
{}

FileMdictStore::~FileMdictStore() = default;

std::unique_ptr<MdictStore> createStore(const QString &root)
{
    return std::make_unique<FileMdictStore>(root);
}

QString FileMdictStore::root()
{
    if (!m_rootMade) {
        if (!QDir().mkpath(m_root))
            throw MdictFileSystemError(QStringLiteral("cannot create %1").arg(m_root).toStdString());
        m_rootMade = true;
    }
    return m_root;
}

QString FileMdictStore::folderPath(const QString &directory)
{
    return root() + u'/' + directory;
}

bool FileMdictStore::importable(const QString &name)
{
    const QString suffix = lowerSuffix(name);
    return suffix == u".mdx" || suffix == u".mdd" || suffix == u".css";
}

bool FileMdictStore::isPlainName(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F ||
            c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

void FileMdictStore::save(const QList<MdictBundle> &list)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const MdictBundle &bundle : list)
        array.push_back(bundle.toJson());
    const QByteArray text = QByteArray::fromStdString(array.dump());
    if (const auto error =
            qk::DurableFile::replaceVia(root() + u'/' + kCatalog, root() + u'/' + kPendingCatalog, text))
        throw MdictFileSystemError(error->toStdString());
    m_bundles = list;
}

// ---- Loading ----

qk::Future<QList<MdictBundle>> FileMdictStore::load()
{
    return qk::toFuture(loadTask());
}

QCoro::Task<QList<MdictBundle>> FileMdictStore::loadTask()
{
    const QString catalogPath = root() + u'/' + kCatalog;
    QFile file(catalogPath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw MdictFileSystemError(
                QStringLiteral("cannot read %1: %2").arg(catalogPath, file.errorString()).toStdString());
        const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString()); // throws on bad JSON
        if (!json.is_array())
            throw std::invalid_argument("the catalogue is not a list");
        QList<MdictBundle> list;
        for (const auto &element : json) {
            MdictBundle bundle = MdictBundle::fromJson(element);
            // Names reach the file system: they must stay inside their folder.
            bool plain = isPlainName(bundle.directory) && bundle.directory != kDownload &&
                         isPlainName(bundle.mdx) && isLowerHex64(bundle.id);
            for (const QString &name : bundle.files)
                plain = plain && isPlainName(name);
            if (!plain)
                throw std::invalid_argument("the catalogue names a file outside its folder");
            list.append(std::move(bundle));
        }
        m_bundles = std::move(list);
    }
    sweep();
    // A copy: QCoro moves from whatever co_return names, members included.
    QList<MdictBundle> loaded = m_bundles;
    co_return loaded;
}

void FileMdictStore::sweep()
{
    QSet<QString> keep{kDownload};
    for (const MdictBundle &bundle : std::as_const(m_bundles))
        keep.insert(bundle.directory);
    const QDir dir(root());
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (keep.contains(entry.fileName()) || (!entry.isDir() && !entry.isSymLink()))
            continue;
        if (!removeTree(entry.filePath()))
            throw MdictFileSystemError(
                QStringLiteral("cannot remove %1").arg(entry.filePath()).toStdString());
    }
    // Temporary files of writes that a killed process never renamed (catalogues saved before they
    // went through catalog.pending, the link download's meta.json): one more with every such kill.
    for (const QString &folder : {root(), downloadDirectory()}) {
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &file : files) {
            if (qk::DurableFile::isLeftoverTempName(file.fileName()) && !QFile::remove(file.filePath()))
                throw MdictFileSystemError(
                    QStringLiteral("cannot remove %1").arg(file.filePath()).toStdString());
        }
    }
}

// ---- Readers ----

qk::Future<std::shared_ptr<DictReader>> FileMdictStore::readerAt(const QString &path)
{
    if (const auto found = m_readers.constFind(path); found != m_readers.constEnd())
        return *found;
    qk::Future<std::shared_ptr<DictReader>> opening = qk::toFuture(openReader(path));
    m_readers.insert(path, opening);
    return opening;
}

QCoro::Task<std::shared_ptr<DictReader>> FileMdictStore::openReader(QString path)
{
    auto reader = std::make_shared<DictReader>(path);
    try {
        {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw DictFileError(
                    QStringLiteral("Cannot open dictionary file %1: %2").arg(path, file.errorString()));
            const QByteArray head = file.read(4);
            if (head.size() < 4)
                throw DictFormatError(QStringLiteral("Truncated MDict header"));
            const quint32 n = (quint32(uchar(head[0])) << 24) | (quint32(uchar(head[1])) << 16) |
                              (quint32(uchar(head[2])) << 8) | quint32(uchar(head[3]));
            if (n == 0 || n > 0x100000 || qint64(n) + 8 > file.size())
                throw DictFormatError(QStringLiteral("Invalid MDict header length"));
        }
        qk::Future<void> header = reader->initDict({true, false, false});
        co_await header;
        const QMap<QString, QString> &attributes = reader->header();
        const QString encrypted = attributes.value(QStringLiteral("Encrypted"));
        bool numeric = false;
        const qint64 flags = encrypted.toLongLong(&numeric);
        bool versionOk = false;
        double engine = attributes.value(QStringLiteral("RequiredEngineVersion")).toDouble(&versionOk);
        if (!versionOk)
            engine = 2.0;
        if (encrypted == u"Yes" || (numeric && (flags & 1)) || engine >= 3.0)
            importError("mdict.unsupportedFormat");
        qk::Future<void> rest = reader->initDict({false, true, true});
        co_await rest;
    } catch (...) {
        reader->close();
        throw;
    }
    co_return reader;
}

qk::Future<void> FileMdictStore::closePath(const QString &path)
{
    return qk::toFuture(closePathTask(path));
}

QCoro::Task<void> FileMdictStore::closePathTask(QString path)
{
    const auto found = m_readers.constFind(path);
    if (found == m_readers.constEnd())
        co_return;
    const qk::Future<std::shared_ptr<DictReader>> opening = *found;
    m_readers.erase(found);
    try {
        const std::shared_ptr<DictReader> reader = co_await opening;
        qk::Future<void> closing = reader->close();
        co_await closing;
    } catch (...) {
        // A failed opening or close leaves nothing to release.
    }
}

qk::Future<void> FileMdictStore::closeBundle(const MdictBundle &bundle)
{
    const QString folder = folderPath(bundle.directory);
    QList<QString> paths;
    for (const QString &name : bundle.files)
        paths.append(folder + u'/' + name);
    return qk::toFuture([](FileMdictStore *self, QList<QString> paths) -> QCoro::Task<void> {
        for (const QString &path : paths) {
            qk::Future<void> closing = self->closePath(path);
            co_await closing;
        }
    }(this, paths));
}

qk::Future<void> FileMdictStore::closeReadersOutside(const QString &folder)
{
    const auto inside = [](const QString &path, const QString &dir) {
        return path.startsWith(dir + u'/'); // whole path components: "1700-12/" is no prefix of "1700-123/"
    };
    QList<QString> paths;
    for (auto it = m_readers.constBegin(); it != m_readers.constEnd(); ++it) {
        if (!inside(it.key(), folder) && !(m_importingPath && inside(it.key(), *m_importingPath)))
            paths.append(it.key());
    }
    return qk::toFuture([](FileMdictStore *self, QList<QString> paths) -> QCoro::Task<void> {
        for (const QString &path : paths) {
            qk::Future<void> closing = self->closePath(path);
            co_await closing;
        }
    }(this, paths));
}

void FileMdictStore::removeVersion(const QString &folder)
{
    if (!isPlainName(folder) || folder == kDownload)
        return;
    removeTree(folderPath(folder));
}

qk::Future<void> FileMdictStore::close()
{
    return qk::toFuture(closeTask());
}

QCoro::Task<void> FileMdictStore::closeTask()
{
    const QList<QString> paths = m_readers.keys();
    for (const QString &path : paths) {
        qk::Future<void> closing = closePath(path);
        co_await closing;
    }
}

// ---- Deleting and the definition language ----

qk::Future<void> FileMdictStore::remove(const MdictBundle &bundle)
{
    return qk::toFuture(removeTask(bundle));
}

QCoro::Task<void> FileMdictStore::removeTask(MdictBundle bundle)
{
    QList<MdictBundle> list = m_bundles;
    list.removeIf([&bundle](const MdictBundle &b) { return b.id == bundle.id; });
    save(list);
    qk::Future<void> closing = closeBundle(bundle);
    co_await closing;
    removeVersion(bundle.directory);
}

qk::Future<void> FileMdictStore::saveLanguage(const MdictBundle &bundle, DefinitionLanguage language)
{
    try {
        QList<MdictBundle> list = m_bundles;
        for (MdictBundle &b : list) {
            if (b.id == bundle.id)
                b = b.withLanguage(language);
        }
        save(list);
        return qk::Future<void>::ready();
    } catch (...) {
        return qk::Future<void>::failed(std::current_exception());
    }
}
