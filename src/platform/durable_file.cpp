/*
 * Carries one replacement of a file from a temporary to the finished target. Opening sets the
 * descriptor and the temporary path, writing fills an optional buffer or goes straight out, and
 * committing empties the buffer and gives up both. A failed step records its reason and abandons
 * the write, so later writes and commits find no descriptor and return false with the first reason
 * kept. The one-call helpers run this sequence on a local object, whose destructor cleans up.
 * Appending stands apart: it works on the caller's descriptor, with no temporary and no sync.
 */
#include "platform/durable_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qk {
namespace {

// Atomic so that writers on different threads get different temporary names; the process id in the
// name keeps processes apart.
std::atomic<unsigned> g_sequence{0};

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The folder's entry for the renamed file reaches the disk too; best effort, since not every file
// system lets a folder be synced.
void syncFolderOf(const QString &path)
{
    const int fd =
        ::open(native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

DurableFile::DurableFile(QString path, size_t bufferBytes, unsigned mode)
    : m_path(std::move(path))
    , m_mode(mode)
    , m_buffer(bufferBytes)
{}

DurableFile::~DurableFile()
{
    abandon();
}

bool DurableFile::fail(const char *what, const QString &file, int error)
{
    // The message is built before abandon(), because file may refer to m_tempPath, which abandon()
    // empties. An earlier reason is kept.
    if (m_error.isEmpty()) {
        m_error = QStringLiteral("cannot %1 %2: %3 (errno %4)")
                      .arg(QString::fromLatin1(what), file, QString::fromLocal8Bit(std::strerror(error)))
                      .arg(error);
    }
    abandon();
    return false;
}

bool DurableFile::open()
{
    // Opening again drops an unfinished write and its error, so one object can serve several
    // writes in turn.
    abandon();
    m_error.clear();
    if (m_fixedTempPath.isEmpty()) {
        m_tempPath = m_path + QStringLiteral(".tmp-%1-%2").arg(::getpid()).arg(g_sequence.fetch_add(1));
    } else {
        m_tempPath = m_fixedTempPath;
        // What an interrupted write left is replaced; the exclusive create below then never
        // writes through whatever stood there.
        if (::unlink(native(m_tempPath).constData()) != 0 && errno != ENOENT) {
            // Saved at once, since later calls may change errno. The path is then emptied so that
            // abandon() leaves alone what could not be removed.
            const int error = errno;
            m_tempPath.clear();
            return fail("replace", m_fixedTempPath, error);
        }
    }
    m_fd = ::open(native(m_tempPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  mode_t(m_mode));
    if (m_fd < 0) {
        const int error = errno;
        const QString shown = m_fixedTempPath.isEmpty() ? m_path + QStringLiteral(".tmp") : m_tempPath;
        m_tempPath.clear(); // not ours to remove
        return fail("create", shown, error);
    }
    return true;
}

bool DurableFile::writeOut(const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("write", m_tempPath, errno);
        if (size_t(n) < size) {
            // A regular file takes a short write only when it cannot take more: the disk is full
            // or a size limit is reached. Ask once more so the reason is the system's own.
            const ssize_t again = ::write(m_fd, data + n, size - size_t(n));
            // Ends in failure even if the second write takes some bytes; ENOSPC then stands in for
            // the missing reason.
            return fail("write", m_tempPath, again < 0 ? errno : ENOSPC);
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool DurableFile::write(const void *data, size_t size)
{
    // Reached before open(), after a commit or after a failure; only a failure has already left a
    // reason, which is kept.
    if (m_fd < 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("cannot write %1: the file is not open").arg(m_path);
        return false;
    }
    const char *bytes = static_cast<const char *>(data);
    if (m_buffer.empty())
        return writeOut(bytes, size);
    // Buffered bytes go out first to keep the order. With a 4096-byte buffer holding 4000, a write
    // of 96 just fits, one of 200 flushes the 4000 and is then buffered, and one of 5000 goes
    // straight out after the flush.
    if (m_buffered + size > m_buffer.size()) {
        if (!writeOut(m_buffer.data(), m_buffered))
            return false;
        m_buffered = 0;
        if (size >= m_buffer.size())
            return writeOut(bytes, size);
    }
    std::memcpy(m_buffer.data() + m_buffered, bytes, size);
    m_buffered += size;
    return true;
}

bool DurableFile::commit()
{
    if (m_fd < 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("cannot write %1: the file is not open").arg(m_path);
        return false;
    }
    if (m_buffered > 0 && !writeOut(m_buffer.data(), m_buffered))
        return false;
    m_buffered = 0;
    // Synced before the rename, so that after a crash the target's name can't point at data that
    // never reached the disk.
    if (::fsync(m_fd) != 0)
        return fail("sync", m_tempPath, errno);
    // The descriptor is given up before the result of close() is known: it must not be closed a
    // second time by abandon(), since its number may already belong to another file.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return fail("close", m_tempPath, errno);
    if (::rename(native(m_tempPath).constData(), native(m_path).constData()) != 0)
        return fail("rename", m_tempPath + QStringLiteral(" to ") + m_path, errno);
    // The temporary name no longer exists after the rename; emptying it stops the destructor from
    // unlinking that name.
    m_tempPath.clear();
    syncFolderOf(m_path);
    return true;
}

void DurableFile::abandon()
{
    // Can be called repeatedly, as each resource is forgotten when it is released. m_error stays,
    // so the reason outlives the cleanup.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_tempPath.isEmpty())
        ::unlink(native(std::exchange(m_tempPath, QString())).constData());
    m_buffered = 0;
}

std::optional<QString> DurableFile::replace(const QString &path, const QByteArray &bytes, unsigned mode)
{
    // Unbuffered, because the bytes are already in one block and a buffer would only copy them
    // again.
    DurableFile file(path, 0, mode);
    if (file.open() && file.write(bytes) && file.commit())
        return std::nullopt;
    return file.errorString();
}

std::optional<QString> DurableFile::replaceVia(const QString &path, const QString &tempPath,
                                               const QByteArray &bytes, unsigned mode)
{
    DurableFile file(path, 0, mode);
    // Must come before open(), which chooses the temporary name.
    file.setTempPath(tempPath);
    if (file.open() && file.write(bytes) && file.commit())
        return std::nullopt;
    return file.errorString();
}

bool DurableFile::isLeftoverTempName(const QString &fileName)
{
    // "a.json.tmp-412-0" matches; ".tmp-412-0" does not, as at least one character must come
    // before the suffix.
    static const QRegularExpression pattern(QStringLiteral("^.+\\.tmp-[0-9]+-[0-9]+$"));
    return pattern.match(fileName).hasMatch();
}

std::optional<QString> appendFully(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    // On failure the bytes already appended stay in the file, so the caller can't assume its old
    // length.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 also ends the loop, which would otherwise spin without progress.
        if (n <= 0)
            return QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
        data += n;
        left -= size_t(n);
    }
    return std::nullopt;
}

} // namespace qk
