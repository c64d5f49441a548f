// Importing into the store: the checks on the picked files, the copy or the extraction from a zip
// archive into a new version folder, the validation and the catalogue entry.
#include "services/dict/mdict/file_mdict_store.h"

#include "dict_reader/dict_errors.h"
#include "dict_reader/dict_reader.h"
#include "platform/worker.h"
#include "services/dict/mdict/file_mdict_store_detail.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>

#include <fcntl.h>
#include <gumbo.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace mdict_store_detail;

namespace {

// Buffer size for copying and extracting. It also sets how quickly a cancel takes effect, since
// both loops check the flag and report progress once per chunk.
constexpr qint64 kChunkBytes = 1024 * 1024;

// Stage keys passed to the progress callback with the fraction. Copying or extracting covers the
// transfer, validating starts at 0.82, and done is sent only with 1.0.
const QString kCopying = QStringLiteral("mdict.copying");
const QString kExtracting = QStringLiteral("mdict.extracting");
const QString kValidating = QStringLiteral("mdict.validating");
const QString kDone = QStringLiteral("mdict.done");

// Cuts at the last dot only, so "a.b.mdx" gives "a.b". A name without a dot comes back whole.
QString stemOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

// True for bytes below 0x20 and for 0x7F. The cast to uchar matters: where char is signed, bytes
// from 0x80 up would be negative and every non-ASCII name would count as having control bytes.
bool hasControlByte(QByteArrayView bytes)
{
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7F; });
}

// Joins the text below a node in document order by recursion. Comments and other node types give
// an empty string, so only visible text and whitespace remain.
QString textContent(const GumboNode *node)
{
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
        node->type == GUMBO_NODE_CDATA)
        return QString::fromUtf8(node->v.text.text);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT)
        return {};
    // Elements and the document keep their children in different members of the union v, so the
    // node type must select which one is read.
    const GumboVector &children =
        node->type == GUMBO_NODE_ELEMENT ? node->v.element.children : node->v.document.children;
    QString text;
    for (unsigned i = 0; i < children.length; ++i)
        text += textContent(static_cast<const GumboNode *>(children.data[i]));
    return text;
}

// The plain text of an HTML fragment (the dictionary's Title).
QString htmlText(const QString &html)
{
    const QByteArray utf8 = html.toUtf8();
    GumboOutput *output =
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    const QString text = textContent(output->root);
    // The text has already been copied into a QString, so the parse tree can be freed here.
    // Nothing may point into it afterwards.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return text;
}

// SHA-256 of a file as 64 lower-case hexadecimal digits (worker thread).
QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MdictFileSystemError(
            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads from the device until its end, so a large dictionary is hashed without being
    // loaded into memory whole. It returns false if the reading fails.
    if (!hash.addData(&file))
        throw MdictFileSystemError(QStringLiteral("cannot read %1").arg(path).toStdString());
    return QString::fromLatin1(hash.result().toHex());
}

// A new file for writing, never through an existing file or link.
int createNew(const QString &path)
{
    // O_EXCL together with O_CREAT makes the call fail if the name exists, even as a symbolic
    // link. The caller owns the returned descriptor; Fd takes it over in this file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw MdictFileSystemError(QStringLiteral("cannot create %1: %2")
                                       .arg(path, QString::fromLocal8Bit(strerror(errno)))
                                       .toStdString());
    return fd;
}

// Loops until all bytes are written, because write may accept only part of them. A call
// interrupted by a signal is retried with the same data.
void writeAll(int fd, const char *data, qint64 size, const QString &path)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 does not set errno, so it is reported as a full disk instead of with a
        // stale error code.
        if (n <= 0)
            throw MdictFileSystemError(
                QStringLiteral("cannot write %1: %2")
                    .arg(path, QString::fromLocal8Bit(strerror(n < 0 ? errno : ENOSPC)))
                    .toStdString());
        data += n;
        size -= n;
    }
}

// Closes its descriptor on every way out, including exceptions; -1 means there is nothing to
// close. Do not copy it, or the same descriptor would be closed twice.
struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies exactly length bytes (the length measured when the import began) into a new file.
void copyChunks(const QString &source, const QString &target, qint64 length, const std::atomic<bool> &cancel,
                const std::function<void(qint64)> &onBytes)
{
    // Unbuffered, because the reads already come in large chunks and a second buffer inside QFile
    // would only add a copy.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw MdictFileSystemError(
            QStringLiteral("cannot read %1: %2").arg(source, in.errorString()).toStdString());
    Fd out{createNew(target)};
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    qint64 left = length;
    // A source that has grown since it was measured is cut at length, and one that has shrunk
    // raises an error. The bytes reported therefore add up to the total on which progress is
    // based. A length of 0 leaves an empty file and reports nothing.
    while (left > 0) {
        if (cancel.load())
            throw MdictImportCancelled();
        const qint64 n = in.read(chunk.data(), std::min(left, kChunkBytes));
        if (n <= 0)
            throw MdictFileSystemError(QStringLiteral("%1 ended early").arg(source).toStdString());
        writeAll(out.fd, chunk.constData(), n, target);
        left -= n;
        onBytes(n);
    }
    // Write errors that the system delayed show up here. The destructor of Fd ignores the result
    // of close, so this is the last place to notice them.
    if (::fsync(out.fd) != 0)
        throw MdictFileSystemError(QStringLiteral("cannot write %1").arg(target).toStdString());
}

// Flushes the folder's own entries, because fsync on a file does not guarantee that its name
// survives a crash. This is best effort: a failure is not reported and does not stop the import.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Owns a read-only libzip handle. The constructor does not throw, so callers must test zip for
// null before using it. zip_discard closes the archive without writing anything back. Like Fd, it
// must not be copied.
struct ZipArchive
{
    zip_t *zip = nullptr;
    explicit ZipArchive(const QString &path)
    {
        int error = 0;
        zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    }
    ~ZipArchive()
    {
        if (zip)
            zip_discard(zip);
    }
};

} // namespace

// ---- Zip archives ----

QList<FileMdictStore::ZipRecord> FileMdictStore::zipEntries(const QString &zipPath)
{
    // Lists the entries worth importing without extracting anything. Unwanted entries are skipped
    // silently, while a wanted entry that cannot be extracted fails the whole archive.
    ZipArchive archive(zipPath);
    if (!archive.zip)
        importError("mdict.zipInvalid");
    const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
    if (count <= 0 || count > kMaxZipRecords)
        importError("mdict.zipInvalid");
    QList<ZipRecord> records;
    QSet<QString> seen;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip marks in valid which fields it has filled in, so each field is tested there
        // before it is used.
        if (zip_stat_index(archive.zip, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            importError("mdict.zipInvalid");
        // libzip decodes a name without the UTF-8 flag as CP437, where the control bytes are
        // printable signs (0x07 is "•"): they are looked for in the name as stored.
        const char *raw = zip_get_name(archive.zip, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!raw)
            importError("mdict.zipInvalid");
        if (hasControlByte(QByteArrayView(raw, qsizetype(std::strlen(raw)))))
            continue;
        const QString name = QString::fromUtf8(stat.name);
        // Splits at both kinds of slash, since some archives store backslashes. Folders are
        // dropped: "dict/a.mdx" and "dict\a.mdx" both become "a.mdx".
        const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
        const QString base = parts.last();
        // This filter comes before the encryption and method checks, so an unreadable file of no
        // interest, such as a hidden one, does not reject the archive.
        if (base.startsWith(u'.') || parts.contains(QStringLiteral("__MACOSX")) || !importable(base) ||
            !isPlainName(base))
            continue;
        // With the folders dropped, "x/a.mdd" and "y/A.mdd" would land in the same place.
        // Comparing in lower case catches this also for file systems that ignore case.
        if (seen.contains(base.toLower()))
            importError("mdict.zipDuplicateName", {{QStringLiteral("name"), base}});
        // Missing information about encryption counts as not encrypted, whereas a missing
        // compression method below counts as unsupported.
        const bool encrypted =
            (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
        const bool method = (stat.valid & ZIP_STAT_COMP_METHOD) &&
                            (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
        // Size and CRC must be known here, because extractZipEntry compares the extracted bytes
        // with them and importTask adds up the sizes for the space check.
        if (encrypted || !method || !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_CRC))
            importError("mdict.zipInvalid");
        seen.insert(base.toLower());
        // The index is kept so that extraction can find the same entry after opening the archive
        // again.
        records.append(ZipRecord{i, base, stat.size, stat.comp_size, stat.crc});
    }
    return records;
}

// Runs on a worker thread through transfer and opens its own archive handle, so it shares no
// libzip state with other calls. On failure a partial target file remains; importTask removes it
// with the whole folder.
void FileMdictStore::extractZipEntry(const QString &zipPath, const ZipRecord &record, const QString &target,
                                     const std::atomic<bool> &cancel,
                                     const std::function<void(qint64)> &onBytes)
{
    ZipArchive archive(zipPath);
    if (!archive.zip)
        importError("mdict.zipInvalid");
    zip_file_t *entry = zip_fopen_index(archive.zip, zip_uint64_t(record.index), 0);
    if (!entry)
        importError("mdict.zipInvalid");
    // Declared after the archive, so it is destroyed first: the entry closes before the archive
    // does.
    const auto closeEntry = qScopeGuard([entry] { zip_fclose(entry); });
    Fd out{createNew(target)};
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    quint64 done = 0;
    // Calling crc32 with a null buffer returns the required starting value. Each chunk then
    // continues from the previous result.
    quint32 crc = quint32(crc32(0, nullptr, 0));
    while (true) {
        if (cancel.load())
            throw MdictImportCancelled();
        const zip_int64_t n = zip_fread(entry, chunk.data(), zip_uint64_t(chunk.size()));
        if (n < 0)
            importError("mdict.zipInvalid"); // damaged data or a wrong CRC-32
        if (n == 0)
            break;
        done += quint64(n);
        // A record that inflates past its declared size is refused at once, not at its end.
        if (done > record.size)
            importError("mdict.zipInvalid");
        crc = quint32(crc32(crc, reinterpret_cast<const Bytef *>(chunk.constData()), uInt(n)));
        writeAll(out.fd, chunk.constData(), n, target);
        onBytes(n);
    }
    // Catches an entry that ends early, which the check inside the loop cannot see. Comparing with
    // the values from zipEntries also reveals an archive whose entry changed after it was listed.
    if (done != record.size || crc != record.crc)
        importError("mdict.zipInvalid");
    if (::fsync(out.fd) != 0)
        throw MdictFileSystemError(QStringLiteral("cannot write %1").arg(target).toStdString());
}

// Runs work on a worker thread while onBytes and isCancelled are called on the thread of the
// context object. The arguments are taken by value so that they outlive the suspension.
QCoro::Task<void> FileMdictStore::transfer(
    std::function<void(const std::atomic<bool> &, const std::function<void(qint64)> &)> work,
    std::function<void(qint64)> onBytes, std::function<bool()> isCancelled)
{
    // Shared between the worker and the queued reports, because a report may still be waiting when
    // the work has ended. A cancel that is first seen after the last chunk no longer stops this
    // transfer; importTask checks again later.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    QPointer<QObject> context(m_context.get());
    // Reported chunks reach the UI thread in order; the cancel request is read there.
    const auto report = [context, cancel, onBytes, isCancelled](qint64 n) {
        QMetaObject::invokeMethod(
            context.data(),
            [cancel, onBytes, isCancelled, n] {
                onBytes(n);
                if (isCancelled && isCancelled())
                    cancel->store(true);
            },
            Qt::QueuedConnection);
    };
    qk::Future<void> job = qk::runInWorker([work, cancel, report] { work(*cancel, report); });
    co_await job;
}

// ---- Importing ----

qk::Future<MdictBundle> FileMdictStore::importFiles(MdictImportRequest request)
{
    return qk::toFuture(importTask(std::move(request)));
}

// Steps in order: check the selection, fill a new version folder, identify the dictionary, read
// samples from it, then save the catalogue. The store's existing folders are only read until the
// save succeeds. The request is taken by value because the lambdas below refer to it across
// suspensions.
QCoro::Task<MdictBundle> FileMdictStore::importTask(MdictImportRequest request)
{
    const auto cancelled = [&request] { return request.isCancelled && request.isCancelled(); };
    const auto report = [&request](double fraction, const QString &key) {
        if (request.progress)
            request.progress(fraction, key);
    };
    const auto checkCancel = [&cancelled] {
        if (cancelled())
            throw MdictImportCancelled();
    };

    // Checking the selection; nothing is written yet.
    if (request.files.isEmpty())
        throw MdictImportCancelled();
    const bool zip = std::any_of(request.files.cbegin(), request.files.cend(),
                                 [](const MdictPickedFile &f) { return lowerSuffix(f.name) == u".zip"; });
    // An archive must be picked alone and cannot add files to an existing dictionary.
    if (zip && (request.files.size() != 1 || request.supplement))
        importError("mdict.zipAlone");

    // One file to bring in. A loose file has a path and a length; a zip entry has a record
    // instead, with an empty path and a length of 0.
    struct Source
    {
        QString name;
        QString path; // a picked or existing file
        qint64 length = 0;
        std::optional<ZipRecord> record;
    };
    QList<Source> accepted;
    // Compares names exactly, including case. It finds duplicates among the picked files and later
    // decides which old files a supplement replaces.
    const auto acceptedIndex = [&accepted](const QString &name) {
        for (qsizetype i = 0; i < accepted.size(); ++i) {
            if (accepted[i].name == name)
                return i;
        }
        return qsizetype(-1);
    };
    QString zipPath;
    if (zip) {
        zipPath = request.files.first().path;
        const QList<ZipRecord> records = zipEntries(zipPath);
        for (const ZipRecord &r : records)
            accepted.append(Source{r.name, {}, 0, r});
    } else {
        for (const MdictPickedFile &file : request.files) {
            const QFileInfo info(file.path);
            // The name is the file's own; a folder part, a link or a device is refused.
            const QString name = info.fileName();
            // isFile follows links, so a link to a regular file would pass it; that is why
            // isSymLink is tested separately.
            if (!isPlainName(name) || !info.isFile() || info.isSymLink() || acceptedIndex(name) >= 0 ||
                !importable(name))
                importError("mdict.invalidFiles");
            accepted.append(Source{name, file.path, info.size(), std::nullopt});
        }
    }
    QStringList mdxNames;
    for (const Source &s : std::as_const(accepted)) {
        if (lowerSuffix(s.name) == u".mdx")
            mdxNames.append(s.name);
    }
    if (zip && mdxNames.size() != 1)
        importError("mdict.zipOneMdx");
    // Loose files need exactly one .mdx. A supplement must have none, because the .mdx comes from
    // the dictionary being extended.
    if (!zip && (request.supplement ? !mdxNames.isEmpty() : mdxNames.size() != 1))
        importError("mdict.oneMdx");
    const QString mdxName = request.supplement ? request.supplement->mdx : mdxNames.first();
    const QString stem = stemOf(mdxName);
    // For "word.mdx" this accepts "word.mdd", "word.1.mdd" and "WORD_2.mdd", but not "words.mdd"
    // or "word.a.mdd". Escaping the stem keeps a dot in it from matching any character.
    const QRegularExpression mddPattern(QStringLiteral("^") + QRegularExpression::escape(stem) +
                                            QStringLiteral("(?:[._-][0-9]+)?\\.mdd$"),
                                        QRegularExpression::CaseInsensitiveOption);
    for (const Source &s : std::as_const(accepted)) {
        if (lowerSuffix(s.name) == u".mdd" && !mddPattern.match(s.name).hasMatch())
            importError("mdict.unmatchedResource");
    }

    // The new folder.
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // Time plus a random number makes a clash unlikely, and mkdir fails on an existing folder, so
    // two versions never share one.
    const QString directory = QStringLiteral("%1-%2").arg(micros).arg(QRandomGenerator::system()->generate());
    const QString folder = folderPath(directory);
    if (!QDir().mkdir(folder))
        throw MdictFileSystemError(QStringLiteral("cannot create %1").arg(folder).toStdString());
    m_importingPath = folder;
    std::optional<MdictBundle> replaced;
    try {
        if (request.supplement) {
            const QString oldFolder = folderPath(request.supplement->directory);
            // The new folder must be complete in itself, so files of the old version are added
            // unless a picked file has the same name. With a.mdx and a.mdd present, picking a.mdd
            // takes only a.mdx from the old folder. A missing old file has size 0 here and fails
            // when it is opened for copying.
            for (const QString &name : request.supplement->files) {
                if (acceptedIndex(name) < 0)
                    accepted.append(Source{name, oldFolder + u'/' + name,
                                           QFileInfo(oldFolder + u'/' + name).size(), std::nullopt});
            }
        }
        // Sizes are summed with overflow checks and must fit on the volume before the first byte.
        qint64 total = 0;
        for (const Source &s : std::as_const(accepted)) {
            // Sizes in an archive are unsigned 64-bit values. One above the qint64 maximum would
            // turn negative in the cast, so it is refused before being added.
            const quint64 size = s.record ? s.record->size : quint64(std::max<qint64>(0, s.length));
            if (size > quint64(std::numeric_limits<qint64>::max()) ||
                __builtin_add_overflow(total, qint64(size), &total))
                importError("mdict.zipInvalid");
        }
        const qint64 available = QStorageInfo(folder).bytesAvailable();
        // A negative value means the free space is unknown, and the check is then skipped.
        if (available >= 0 && total > available)
            throw MdictFileSystemError(
                QStringLiteral("not enough space for %1 bytes").arg(total).toStdString());

        qint64 doneBytes = 0;
        // Makes a byte counter for one stage key. All files share doneBytes, so progress runs on
        // across them, and the transfer takes the first 0.8 of the scale: 50 of 200 bytes gives
        // 0.25 * 0.8 = 0.2.
        const auto onBytes = [&doneBytes, total, &report](const QString &key) {
            return [&doneBytes, total, &report, key](qint64 n) {
                doneBytes += n;
                report(total > 0 ? double(doneBytes) / double(total) * 0.8 : 0.0, key);
            };
        };
        // Identifying the dictionary by its .mdx file's digest or name.
        const auto identify = [this, &folder,
                               &mdxName]() -> QCoro::Task<std::pair<QString, std::optional<MdictBundle>>> {
            const QString path = folder + u'/' + mdxName;
            qk::Future<QString> hashing = qk::runInWorker([path] { return sha256Of(path); });
            const QString digest = co_await hashing;
            std::optional<MdictBundle> match;
            // A match by name counts even if the content differs, which is how a newer edition
            // finds its predecessor. The match is a copy, so it stays valid while the import is
            // suspended.
            for (const MdictBundle &b : std::as_const(m_bundles)) {
                if (b.id == digest || b.mdx.compare(mdxName, Qt::CaseInsensitive) == 0)
                    match = b;
            }
            co_return std::pair{digest, match};
        };

        QString id;
        if (zip) {
            const auto mdx = std::find_if(accepted.cbegin(), accepted.cend(),
                                          [&mdxName](const Source &s) { return s.name == mdxName; });
            const ZipRecord mdxRecord = *mdx->record;
            // The .mdx is extracted before the resources, so a dictionary already in the store is
            // refused without unpacking them. Unlike loose files, an archive never replaces an
            // existing dictionary.
            QCoro::Task<void> first = transfer(
                [zipPath, mdxRecord, target = QString(folder + u'/' + mdxName)](
                    const std::atomic<bool> &cancel, const std::function<void(qint64)> &bytes) {
                    extractZipEntry(zipPath, mdxRecord, target, cancel, bytes);
                },
                onBytes(kExtracting), request.isCancelled);
            co_await first;
            QCoro::Task<std::pair<QString, std::optional<MdictBundle>>> identifying = identify();
            const std::pair<QString, std::optional<MdictBundle>> identified = co_await identifying;
            if (identified.second)
                importError("mdict.zipExists", {{QStringLiteral("name"), identified.second->name}});
            id = identified.first;
            for (const Source &s : std::as_const(accepted)) {
                if (s.name == mdxName)
                    continue;
                const ZipRecord record = *s.record;
                QCoro::Task<void> next = transfer(
                    [zipPath, record, target = QString(folder + u'/' + s.name)](
                        const std::atomic<bool> &cancel, const std::function<void(qint64)> &bytes) {
                        extractZipEntry(zipPath, record, target, cancel, bytes);
                    },
                    onBytes(kExtracting), request.isCancelled);
                co_await next;
            }
        } else {
            for (const Source &s : std::as_const(accepted)) {
                // An empty file reports no chunks, so its transfer never asks about a cancel; this
                // check does.
                checkCancel();
                QCoro::Task<void> copying = transfer(
                    [source = s.path, target = QString(folder + u'/' + s.name), length = s.length](
                        const std::atomic<bool> &cancel, const std::function<void(qint64)> &bytes) {
                        copyChunks(source, target, length, cancel, bytes);
                    },
                    onBytes(kCopying), request.isCancelled);
                co_await copying;
            }
            checkCancel();
            QCoro::Task<std::pair<QString, std::optional<MdictBundle>>> identifying = identify();
            const std::pair<QString, std::optional<MdictBundle>> identified = co_await identifying;
            id = identified.first;
            const std::optional<MdictBundle> &match = identified.second;
            if (match) {
                // Adding files to a dictionary needs no question. Otherwise a match needs consent,
                // and a missing callback counts as a refusal.
                if (!request.supplement) {
                    bool confirmed = false;
                    if (request.confirmReplace) {
                        qk::Future<bool> asking = request.confirmReplace(*match);
                        confirmed = co_await asking;
                    }
                    if (!confirmed)
                        throw MdictImportCancelled();
                }
                replaced = match;
                // The entry keeps its existing id even if the new .mdx has another digest. The
                // save step below relies on this to replace the old entry instead of adding a
                // second one.
                id = match->id;
            }
        }
        checkCancel();
        // Done before the catalogue is saved, so that an entry is not recorded ahead of the files
        // it points to.
        syncFolder(folder);

        QStringList fileList;
        for (const Source &s : std::as_const(accepted))
            fileList.append(s.name);

        // Validating by reading the dictionary.
        report(0.82, kValidating);
        qk::Future<std::shared_ptr<DictReader>> opening = readerAt(folder + u'/' + mdxName);
        const std::shared_ptr<DictReader> reader = co_await opening;
        {
            // Only the first record is read, and its content is discarded: what counts is that
            // reading works. The inner block ends the scan before the reader is used again.
            auto scan = reader->readWithOffset();
            auto it = co_await scan.begin();
            if (it == scan.end())
                throw DictFormatError(QStringLiteral("The dictionary has no entries"));
            const RecordOffsetInfo firstRecord = *it;
            qk::Future<QString> reading = reader->readOneMdx(firstRecord);
            co_await reading;
        }
        // The title can be empty once its markup is removed; the file name without its suffix then
        // serves as the name.
        QString name = htmlText(reader->header().value(QStringLiteral("Title"))).trimmed();
        if (name.isEmpty())
            name = stem;
        bool oxford = false;
        // Probes a few common headwords and stops at the first entry that contains both markers. A
        // headword that is missing is skipped, and if none qualifies the flag stays false.
        for (const QString &key : {QStringLiteral("apple"), QStringLiteral("book"), QStringLiteral("run")}) {
            const auto info = reader->locate(key);
            if (!info)
                continue;
            qk::Future<QString> reading = reader->readOneMdx(*info);
            const QString html = co_await reading;
            if (html.contains(u"o-def-eng") && html.contains(u"o-def-simp")) {
                oxford = true;
                break;
            }
        }
        QStringList mdds;
        for (const QString &file : std::as_const(fileList)) {
            if (lowerSuffix(file) == u".mdd")
                mdds.append(file);
        }
        for (qsizetype k = 0; k < mdds.size(); ++k) {
            checkCancel();
            const QString path = folder + u'/' + mdds[k];
            qk::Future<std::shared_ptr<DictReader>> mddOpening = readerAt(path);
            const std::shared_ptr<DictReader> mdd = co_await mddOpening;
            auto scan = mdd->readWithOffset();
            auto it = co_await scan.begin();
            if (it == scan.end())
                throw DictFormatError(QStringLiteral("The resource file has no entries"));
            const RecordOffsetInfo firstRecord = *it;
            qk::Future<QByteArray> reading = mdd->readOneMdd(firstRecord);
            co_await reading;
            // Each resource reader is closed before the next is opened, so they do not pile up
            // during validation.
            qk::Future<void> closing = closePath(path);
            co_await closing;
            // With two resource files this reports 0.92 and then 0.99. Without any, the loop does
            // not run and nothing is divided by zero.
            report(0.85 + 0.14 * double(k + 1) / double(mdds.size()), kValidating);
        }
        // Last chance to cancel. From here to the save nothing suspends, so the list copied from
        // m_bundles is still current when it is written.
        checkCancel();

        MdictBundle bundle;
        bundle.id = id;
        bundle.directory = directory;
        bundle.name = name;
        bundle.mdx = mdxName;
        bundle.files = fileList;
        bundle.sizeBytes = total;
        bundle.oxford = oxford;
        // A replaced dictionary keeps its language setting; a new one starts as bilingual.
        bundle.definitionLanguage = replaced ? replaced->definitionLanguage : DefinitionLanguage::bilingual;

        QList<MdictBundle> list = m_bundles;
        // Removes the entry being replaced, if there is one. The new entry goes to the end of the
        // list either way.
        list.removeIf([&id](const MdictBundle &b) { return b.id == id; });
        list.append(bundle);
        save(list);
        // The old version goes only after the new one is in the catalogue, and its readers are
        // closed before its files are removed. If this step fails, the new folder stays, because
        // the handler finds it in m_bundles.
        if (replaced && replaced->directory != directory) {
            qk::Future<void> closing = closeBundle(*replaced);
            co_await closing;
            removeVersion(replaced->directory);
        }
        report(1.0, kDone);
        m_importingPath.reset();
        co_return bundle;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        m_importingPath.reset();
        // Before the commit nothing of a failed import stays: its readers close and its folder goes.
        // After it the folder is the dictionary's.
        const bool kept =
            std::any_of(m_bundles.cbegin(), m_bundles.cend(),
                        [&directory](const MdictBundle &b) { return b.directory == directory; });
        if (!kept) {
            // Works on a copy of the keys, so the loop is unaffected if closing changes m_readers.
            // C++ does not allow co_await inside a handler, so the closing cannot be awaited here.
            const QList<QString> paths = m_readers.keys();
            for (const QString &path : paths) {
                if (path.startsWith(folder + u'/'))
                    closePath(path); // finishes on its own; the files may go meanwhile
            }
            removeTree(folder);
        }
        std::rethrow_exception(failure);
    }
}
