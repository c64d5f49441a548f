// The MDict store on disk. Layout of the root:
//   catalog.json   the catalogue: a JSON array of bundles, written whole through a durable replace
//   <t>-<r>/       one dictionary's files under their own base names (t: microseconds at the
//                  import's start, r: a random 32-bit number), perhaps audio-cache/current.<ext>
//   download/      the link download's working folder, never a dictionary
// Everything outside input reaches the disk only as a plain base name inside a folder of the root:
// catalogue entries and zip records naming anything else are refused, and nothing here follows a
// symbolic link when deleting.
#pragma once

#include "services/dict/mdict/mdict_store.h"

#include <QCoroTask>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <atomic>

class FileMdictStore : public MdictStore
{
public:
    explicit FileMdictStore(QString root);
    ~FileMdictStore() override;

    qk::Future<QList<MdictBundle>> load() override;
    qk::Future<MdictBundle> importFiles(MdictImportRequest request) override;
    qk::Future<MdictBundle> importZipUrl(QUrl link, std::function<bool()> isCancelled,
                                         std::function<void(double, const QString &)> progress) override;
    std::optional<QUrl> pendingZipUrl() override;

    // The link download's working folder and its state file (none when missing or unusable).
    QString downloadDirectory();
    std::optional<nlohmann::json> downloadMeta();
    qk::Future<void> remove(const MdictBundle &bundle) override;
    qk::Future<void> saveLanguage(const MdictBundle &bundle, DefinitionLanguage language) override;
    qk::Future<void> close() override;
    QList<MdictBundle> bundles() const override { return m_bundles; }
    qk::Future<std::optional<MdictEntry>> lookup(const MdictBundle &bundle, const QString &word) override;
    qk::Future<std::optional<MdictResource>> resource(const MdictBundle &bundle,
                                                      const QString &name) override;
    qk::Future<std::optional<QString>> audioPath(const MdictBundle &bundle,
                                                 const QString &reference) override;

    // The MIME type of a resource by its extension.
    static QString mimeTypeOf(const QString &name);

    // The root folder, made on first use. Throws MdictFileSystemError when it cannot be made.
    QString root();
    // Writes the whole catalogue, then makes it the one in memory. Throws on failure, leaving both
    // the file and the memory as they were.
    void save(const QList<MdictBundle> &list);

    // The opening of a reader for the file: shared by every asker; a failed opening keeps failing
    // until the path is closed.
    qk::Future<std::shared_ptr<DictReader>> readerAt(const QString &path);
    qk::Future<void> closePath(const QString &path);
    qk::Future<void> closeBundle(const MdictBundle &bundle);
    // Deletes a dictionary folder of the root with its contents; errors are ignored (the next
    // load sweeps it).
    void removeVersion(const QString &folder);
    // Closes every open reader outside the dictionary's folder and outside the running import.
    qk::Future<void> closeReadersOutside(const QString &folder);

    const std::optional<QString> &importingPath() const { return m_importingPath; }

    // ".mdx", ".mdd" or ".css", in any case.
    static bool importable(const QString &name);
    // A name that stays inside its folder: not empty, not "." or "..", no slash, backslash, NUL
    // or other control character.
    static bool isPlainName(const QString &name);

    struct ZipRecord
    {
        qint64 index = 0;
        QString name; // base name
        quint64 size = 0;
        quint64 compressedSize = 0;
        quint32 crc = 0;
    };
    // The importable records of the archive in central-directory order, keyed by base name.
    static QList<ZipRecord> zipEntries(const QString &zipPath);
    // Writes one record to a new file at target, checking its length and CRC-32; onBytes gets
    // every decoded chunk's length; cancel stops it with MdictImportCancelled. Runs on any thread.
    static void extractZipEntry(const QString &zipPath, const ZipRecord &record, const QString &target,
                                const std::atomic<bool> &cancel, const std::function<void(qint64)> &onBytes);

    static constexpr qsizetype kMaxZipRecords = 100'000;

private:
    QCoro::Task<QList<MdictBundle>> loadTask();
    QCoro::Task<MdictBundle> importTask(MdictImportRequest request);
    // The request in flight and whether the user cancelled, shared with the cancel poll.
    struct DownloadToken
    {
        QPointer<QNetworkReply> reply;
        bool cancelled = false;
        bool finished = false;
    };
    QCoro::Task<MdictBundle> importZipUrlTask(QUrl link, std::function<bool()> isCancelled,
                                              std::function<void(double, const QString &)> progress);
    QCoro::Task<void> downloadZip(QUrl link, QString zipPath, std::shared_ptr<DownloadToken> token,
                                  std::function<void(double, const QString &)> report);
    QCoro::Task<void> removeTask(MdictBundle bundle);
    QCoro::Task<void> closeTask();
    QCoro::Task<std::optional<MdictEntry>> lookupTask(MdictBundle bundle, QString word);
    QCoro::Task<std::optional<MdictResource>> resourceTask(MdictBundle bundle, QString name);
    QCoro::Task<std::optional<QString>> audioPathTask(MdictBundle bundle, QString reference);
    QCoro::Task<std::shared_ptr<DictReader>> openReader(QString path);
    QCoro::Task<void> closePathTask(QString path);
    // Copies or extracts in a worker, reporting each chunk here on the UI thread.
    QCoro::Task<void>
    transfer(std::function<void(const std::atomic<bool> &, const std::function<void(qint64)> &)> work,
             std::function<void(qint64)> onBytes, std::function<bool()> isCancelled);
    void sweep();
    QString folderPath(const QString &directory);

    QString m_root;
    bool m_rootMade = false;
    QList<MdictBundle> m_bundles;
    QHash<QString, qk::Future<std::shared_ptr<DictReader>>> m_readers;
    std::optional<QString> m_importingPath;
    // Receives the workers' chunk reports on the UI thread.
    std::unique_ptr<QObject> m_context;
};

// A file-system failure of the store (the management section shows it as a failed import).
class MdictFileSystemError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
