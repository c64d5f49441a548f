/*
 * Wraps the disk operations of a download so that each returns false on failure, most with a
 * reason for the caller to show; the audio job appends its chunks here, then syncs and closes the
 * file.
 */
#include "services/download/download_files.h"

#include "platform/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace download_files {

namespace {
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    // A value returned by replace is the failure's text; none means success.
    if (const auto failed = qk::DurableFile::replace(path, bytes)) {
        setError(error, *failed);
        return false;
    }
    return true;
}

bool appendAll(QFile &file, const QByteArray &bytes, QString *error)
{
    // Writes to the descriptor behind QFile's back, so nothing may be waiting in QFile's own
    // buffer.
    if (const auto reason = qk::appendFully(file.handle(), bytes)) {
        setError(error, *reason);
        return false;
    }
    return true;
}

bool syncAndClose(QFile &file, QString *error)
{
    if (!file.flush()) {
        setError(error, QStringLiteral("flush failed: ") + file.errorString());
        file.close();
        return false;
    }
    // flush() only hands the data to the system; fsync waits for the disk. The file is closed on
    // each path.
    if (::fsync(file.handle()) != 0) {
        setError(error, QStringLiteral("flush failed: ") + systemReason(errno));
        file.close();
        return false;
    }
    file.close();
    return true;
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    // rename replaces an existing target, which QFile::rename refuses to do, but fails across file
    // systems.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        setError(error, QStringLiteral("rename failed: ") + QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool removeNoFollow(const QString &path)
{
    const QFileInfo info(path);
    // Tested before exists(), which follows links and would report a dangling one as missing,
    // leaving it behind.
    if (info.isSymLink())
        return QFile::remove(path);
    if (!info.exists())
        return true;
    // QDir::removeRecursively removes links inside as links; only the top must be checked here.
    if (info.isDir())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool isRealFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

} // namespace download_files
