// The store's lookups: an entry by word, a resource by name and a sound's file, each from the
// bundle's open readers.
#include "services/dict/mdict/file_mdict_store.h"

#include "dict_reader/dict_reader.h"
#include "dict_reader/mdict_resource_refs.h"
#include "platform/durable_file.h"
#include "services/dict/mdict/file_mdict_store_detail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

using namespace mdict_store_detail;

// ---- Lookups, resources and sounds ----

QString FileMdictStore::mimeTypeOf(const QString &name)
{
    static const QHash<QString, QString> types = {{QStringLiteral(".css"), QStringLiteral("text/css")},
                                                  {QStringLiteral(".png"), QStringLiteral("image/png")},
                                                  {QStringLiteral(".jpg"), QStringLiteral("image/jpeg")},
                                                  {QStringLiteral(".jpeg"), QStringLiteral("image/jpeg")},
                                                  {QStringLiteral(".gif"), QStringLiteral("image/gif")},
                                                  {QStringLiteral(".webp"), QStringLiteral("image/webp")},
                                                  {QStringLiteral(".svg"), QStringLiteral("image/svg+xml")},
                                                  {QStringLiteral(".ttf"), QStringLiteral("font/ttf")},
                                                  {QStringLiteral(".otf"), QStringLiteral("font/otf")},
                                                  {QStringLiteral(".woff"), QStringLiteral("font/woff")},
                                                  {QStringLiteral(".woff2"), QStringLiteral("font/woff2")},
                                                  {QStringLiteral(".mp3"), QStringLiteral("audio/mpeg")},
                                                  {QStringLiteral(".wav"), QStringLiteral("audio/wav")},
                                                  {QStringLiteral(".ogg"), QStringLiteral("audio/ogg")},
                                                  {QStringLiteral(".m4a"), QStringLiteral("audio/mp4")}};
    return types.value(lowerSuffix(name), QStringLiteral("application/octet-stream"));
}

qk::Future<std::optional<MdictEntry>> FileMdictStore::lookup(const MdictBundle &bundle, const QString &word)
{
    return qk::toFuture(lookupTask(bundle, word));
}

QCoro::Task<std::optional<MdictEntry>> FileMdictStore::lookupTask(MdictBundle bundle, QString word)
{
    const QString folder = folderPath(bundle.directory);
    qk::Future<void> closing = closeReadersOutside(folder);
    co_await closing;
    qk::Future<std::shared_ptr<DictReader>> opening = readerAt(folder + u'/' + bundle.mdx);
    const std::shared_ptr<DictReader> reader = co_await opening;

    QStringList candidates;
    const auto add = [&candidates](const QString &c) {
        if (!candidates.contains(c))
            candidates.append(c);
    };
    add(word.trimmed());
    add(word.trimmed().toLower());
    if (!word.isEmpty())
        add(word.left(1).toUpper() + word.mid(1).toLower());
    add(word.toUpper());

    static const QString kLink = QStringLiteral("@@@LINK=");
    for (const QString &candidate : std::as_const(candidates)) {
        QSet<QString> visited;
        QString key = candidate;
        for (int step = 0; step < 8; ++step) {
            if (visited.contains(key))
                break;
            visited.insert(key);
            const auto info = reader->locate(key);
            if (!info)
                break;
            qk::Future<QString> reading = reader->readOneMdx(*info);
            const QString html = co_await reading;
            const QString trimmed = html.trimmed();
            if (!trimmed.startsWith(kLink)) {
                MdictEntry entry;
                entry.bundle = bundle;
                entry.headword = key;
                entry.html = html;
                auto references = mdictWordAudioReferences(html);
                for (const QString &reference : references) {
                    qk::Future<std::optional<MdictResource>> asking = resource(bundle, reference);
                    const std::optional<MdictResource> sound = co_await asking;
                    if (sound && sound->mimeType.startsWith(u"audio/")) {
                        entry.hasAudio = true;
                        break;
                    }
                }
                co_return entry;
            }
            key = trimmed.mid(kLink.size()).remove(QChar(u'\0')).trimmed();
        }
    }
    co_return std::nullopt;
}

qk::Future<std::optional<MdictResource>> FileMdictStore::resource(const MdictBundle &bundle,
                                                                  const QString &name)
{
    return qk::toFuture(resourceTask(bundle, name));
}

QCoro::Task<std::optional<MdictResource>> FileMdictStore::resourceTask(MdictBundle bundle, QString name)
{
    const std::optional<QString> normalized = normalizeMdictResource(name);
    if (!normalized)
        co_return std::nullopt;
    const QString folder = folderPath(bundle.directory);
    if (bundle.files.contains(*normalized) && lowerSuffix(*normalized) == u".css" &&
        isPlainName(*normalized)) {
        QFile file(folder + u'/' + *normalized);
        if (!file.open(QIODevice::ReadOnly))
            co_return std::nullopt;
        co_return MdictResource{file.readAll(), QStringLiteral("text/css")};
    }
    const QString backslashed = u'\\' + QString(*normalized).replace(u'/', u'\\');
    for (const QString &file : std::as_const(bundle.files)) {
        if (lowerSuffix(file) != u".mdd")
            continue;
        qk::Future<std::shared_ptr<DictReader>> opening = readerAt(folder + u'/' + file);
        const std::shared_ptr<DictReader> mdd = co_await opening;
        std::optional<RecordOffsetInfo> info = mdd->locate(backslashed);
        if (!info)
            info = mdd->locate(*normalized);
        if (!info)
            continue;
        qk::Future<QByteArray> reading = mdd->readOneMdd(*info);
        const QByteArray data = co_await reading;
        co_return MdictResource{data, mimeTypeOf(*normalized)};
    }
    co_return std::nullopt;
}

qk::Future<std::optional<QString>> FileMdictStore::audioPath(const MdictBundle &bundle,
                                                             const QString &reference)
{
    return qk::toFuture(audioPathTask(bundle, reference));
}

QCoro::Task<std::optional<QString>> FileMdictStore::audioPathTask(MdictBundle bundle, QString reference)
{
    qk::Future<std::optional<MdictResource>> asking = resource(bundle, reference);
    const std::optional<MdictResource> sound = co_await asking;
    if (!sound || !sound->mimeType.startsWith(u"audio/"))
        co_return std::nullopt;
    const QString cache = folderPath(bundle.directory) + QStringLiteral("/audio-cache");
    if (!QDir().mkpath(cache))
        co_return std::nullopt;
    // The extension as written, only when it is a plain one.
    const qsizetype dot = reference.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : reference.mid(dot + 1);
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,5}$"));
    const QString target =
        QStringLiteral("current") + (plain.match(extension).hasMatch() ? u'.' + extension : QString());
    const QFileInfoList entries =
        QDir(cache).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() != target)
            removeTree(entry.filePath());
    }
    const QString path = cache + u'/' + target;
    if (const auto error = qk::DurableFile::replace(path, sound->data))
        throw MdictFileSystemError(error->toStdString());
    co_return path;
}
