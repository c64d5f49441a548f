/*
 * Obtains the client peaks of an audio file by having the host decode it to PCM over a method
 * channel and running the peak search on that file in a worker. extract carries the round: it
 * waits for the sweep of leftover folders, makes a temporary folder, awaits the decoder and then
 * the worker, and turns each failure into an empty result. The process id in the folder name links
 * the rounds to the sweep, which uses it to tell whether the owner still runs.
 */
#include "services/subtitle/pcm_decode_peak_extractor.h"

#include "platform/method_channel.h"
#include "platform/worker.h"
#include "services/logger/app_logger.h"
#include "services/subtitle/fingerprint_peak_dsp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kStaleAgeMs = 60 * 60 * 1000;

// Integers are tested ahead of numbers in general, because a double is printed with six
// significant digits: 1440000 would appear as 1.44e+06.
QString valueText(const qk::ChannelValue &value)
{
    if (value.isNull())
        return QStringLiteral("null");
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isInteger())
        return QString::number(value.toInt());
    if (value.isNumber())
        return QString::number(value.toDouble());
    if (value.isString())
        return value.toString();
    return value.debugString();
}

// A running process has a directory under /proc. An id that has been reused looks alive, and such
// a folder is then left to the age limit.
bool processIsGone(qint64 pid)
{
    return pid > 0 && !QFileInfo::exists(QStringLiteral("/proc/") + QString::number(pid));
}

// The first call starts the sweep and keeps its future; later calls get the same one, so temporary
// folders are swept this way once per process.
qk::Future<int> sweepOnce()
{
    static std::optional<qk::Future<int>> sweep;
    if (!sweep)
        sweep = sweepStaleFingerprintTempDirs();
    return *sweep;
}

qk::ChannelValue decodeArguments(const QString &audioPath, const QString &outPath)
{
    return qk::ChannelMap{{QStringLiteral("path"), audioPath}, {QStringLiteral("outPath"), outPath}};
}

qk::Future<std::optional<QByteArray>> peaksInWorker(const QString &outPath, int64_t samples)
{
    // The path is captured by value, so the worker does not depend on the caller's string.
    return qk::runInWorker([outPath, samples] { return peaksFromPcmFile(outPath, samples); });
}

void logDecoded(const qk::ChannelValue &summary, qint64 dspMs, const std::optional<QByteArray> &blob)
{
    // Reverses the blob layout of a 4-byte count and 6 bytes per peak: 304 bytes are 50 peaks.
    // "null" means the file's length did not match the reported sample count.
    const QString peaks = blob ? QString::number((blob->size() - 4) / 6) : QStringLiteral("null");
    AppLogger::instance().i(
        QStringLiteral("Fingerprint PCM decoded: samples=") +
        valueText(summary.value(QStringLiteral("samples"))) + QStringLiteral(" source=") +
        valueText(summary.value(QStringLiteral("sourceRate"))) + QStringLiteral("Hz/") +
        valueText(summary.value(QStringLiteral("channels"))) + QStringLiteral("ch type=") +
        valueText(summary.value(QStringLiteral("contentType"))) + QStringLiteral(" truncated=") +
        valueText(summary.value(QStringLiteral("truncated"))) + QStringLiteral(" decode=") +
        valueText(summary.value(QStringLiteral("elapsedMs"))) + QStringLiteral("ms dsp=") +
        QString::number(dspMs) + QStringLiteral("ms peaks=") + peaks);
}

void warnExtractionFailed(const QString &error)
{
    AppLogger::instance().w(QStringLiteral("Fingerprint peak extraction failed"), error);
}

std::unique_ptr<QTemporaryDir> makeRoundFolder()
{
    // QTemporaryDir replaces the X's with random characters. The prefix and the process id must
    // stay readable for the pattern in sweepStaleFingerprintTempDirsIn, otherwise only the age
    // limit could remove a leftover folder.
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qkfp_") +
                                                  QString::number(QCoreApplication::applicationPid()) +
                                                  QStringLiteral("_XXXXXX"));
    folder->setAutoRemove(true);
    return folder;
}

// audioPath is taken by value because a coroutine's reference parameter could dangle after the
// first suspension. The messenger is only a pointer and has to stay valid until the decoder has
// replied.
QCoro::Task<std::optional<QByteArray>> extract(qk::BinaryMessenger *messenger, QString audioPath)
{
    try {
        // Awaited before this round's folder exists, so the sweep started here does not meet it.
        // The separate try block lets extraction go on when the sweep throws.
        co_await sweepOnce();
    } catch (...) {
        // A failed sweep counts as nothing removed.
    }
    try {
        // A folder of its own for this round, removed with everything in it when the round ends.
        const std::unique_ptr<QTemporaryDir> folder = makeRoundFolder();
        if (!folder->isValid()) {
            warnExtractionFailed(folder->errorString());
            co_return std::nullopt;
        }
        const QString outPath = QDir(folder->path()).filePath(QString::fromLatin1("pcm.f32le"));
        const qk::MethodChannel channel(QString::fromLatin1("qk.audio_fingerprint"), messenger);
        const qk::ChannelReply reply = co_await channel.invokeMethod(QString::fromLatin1("decodePcm"),
                                                                     decodeArguments(audioPath, outPath));
        // Checked first and without a log entry, as a host that cannot decode is an expected case,
        // unlike the failures below.
        if (reply.status == qk::ChannelReply::Status::MissingHandler || reply.result.isNotImplemented())
            co_return std::nullopt; // a host without the decoder
        if (reply.status == qk::ChannelReply::Status::Malformed) {
            warnExtractionFailed(reply.malformedReason);
            co_return std::nullopt;
        }
        if (reply.result.isError()) {
            AppLogger::instance().w(QString::fromLatin1("Fingerprint PCM decode failed: ") +
                                    reply.result.errorCode + QString::fromLatin1(" ") +
                                    reply.result.errorMessage);
            co_return std::nullopt;
        }
        // Read only after the missing, malformed and error replies have been ruled out.
        const qk::ChannelValue summary = reply.value();
        const qk::ChannelValue samples = summary.value(QString::fromLatin1("samples"));
        // The count is needed to check the file's length, so without it the file is not read at
        // all.
        if (!samples.isInteger())
            co_return std::nullopt;

        QElapsedTimer dsp;
        dsp.start();
        // The folder lives in the coroutine's frame, so the PCM file exists until the worker is
        // done with it. The measured time includes any wait for the worker to start.
        const std::optional<QByteArray> blob = co_await peaksInWorker(outPath, samples.toInt());
        logDecoded(summary, dsp.elapsed(), blob);
        co_return blob;
    } catch (const std::exception &e) {
        AppLogger::instance().w(QString::fromLatin1("Fingerprint peak extraction failed"), e);
    } catch (...) {
        warnExtractionFailed(QString::fromLatin1("unknown error"));
    }
    // Reached only after an exception has been logged above.
    co_return std::nullopt;
}

} // namespace

qk::Future<std::optional<QByteArray>> extractPeaksViaPcmDecode(qk::BinaryMessenger *messenger,
                                                               const QString &audioPath)
{
    return qk::toFuture(extract(messenger, audioPath));
}

int sweepStaleFingerprintTempDirsIn(const QString &tempPath, const QDateTime &now)
{
    // "qkfp_4321_ab" yields 4321. A name such as "qkfp_x" passes the listing filter but yields no
    // id, which leaves its age as the only criterion.
    static const QRegularExpression pattern(QStringLiteral("^qkfp_(\\d+)_"));
    const qint64 ownPid = QCoreApplication::applicationPid();
    QDir temp(tempPath);
    if (!temp.exists())
        return 0;
    // Links are listed as what they are and never entered.
    const QFileInfoList entries =
        temp.entryInfoList({QStringLiteral("qkfp_*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden |
                                                           QDir::System | QDir::NoSymLinks);
    int removed = 0;
    for (const QFileInfo &entry : entries) {
        struct stat st;
        const QByteArray native = QFile::encodeName(entry.absoluteFilePath());
        // lstat does not follow links, so a link put in the folder's place after the listing is
        // skipped. Folders of other users are skipped too. The same call supplies the modification
        // time used below.
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        const auto match = pattern.match(entry.fileName());
        bool parsed = false;
        // A number too large for 64 bits leaves parsed false, and the folder then counts as having
        // no known owner.
        const qint64 pid = match.hasMatch() ? match.captured(1).toLongLong(&parsed) : 0;
        const bool ownerGone = parsed && pid != ownPid && processIsGone(pid);
        // Whole seconds first, then the fraction is taken off: modified at 10.250 s and seen at
        // 15.000 s gives 5000 - 250 = 4750 ms.
        const qint64 ageMs = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).msecsTo(now) -
                             qint64(st.st_mtim.tv_nsec / 1000000);
        // Either reason is enough. Exactly one hour is still kept, and so is a modification time
        // in the future, whose age is negative. The age limit also covers this process's own
        // folders.
        if (!ownerGone && ageMs <= kStaleAgeMs)
            continue;
        // Counts only folders that are completely gone; one that could not be removed stays for a
        // later sweep.
        if (QDir(entry.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    if (removed > 0)
        AppLogger::instance().i(QStringLiteral("Fingerprint temp sweep removed %1 dir(s)").arg(removed));
    return removed;
}

qk::Future<int> sweepStaleFingerprintTempDirs()
{
    // The path is read on the calling thread, the current time only when the worker starts, so a
    // delay in between does not make folders look younger.
    const QString temp = QDir::tempPath();
    return qk::runInWorker(
        [temp] { return sweepStaleFingerprintTempDirsIn(temp, QDateTime::currentDateTimeUtc()); });
}
