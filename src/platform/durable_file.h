// Replaces a file whole or not at all. The new bytes go to a temporary file beside the target; it is
// written in full (a short write is a failure), flushed and synced to disk, and only then renamed
// over the target, so a full disk or a crash leaves the old file as it was. Every failure is
// reported with the path and the operating system's reason. Every writer that replaces a file goes
// through here; Qt's QSaveFile is not used because it can report success after a failed write.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace qk {

class DurableFile
{
public:
    // bufferBytes: writes are gathered up to this size before they reach the file (0: unbuffered).
    // mode: the permissions of the new file, before the umask.
    explicit DurableFile(QString path, size_t bufferBytes = 0, unsigned mode = 0666);
    ~DurableFile(); // a file not committed is removed; the target stays untouched
    DurableFile(const DurableFile &) = delete;
    DurableFile &operator=(const DurableFile &) = delete;

    // A fixed name for the temporary file instead of a fresh one per write, for stores that sweep
    // or name their own leftovers; a leftover of that name (even a link) is replaced, never followed.
    void setTempPath(QString tempPath) { m_fixedTempPath = std::move(tempPath); }

    // Creates the temporary file (never through a link). False with errorString() on failure.
    bool open();
    bool write(const void *data, size_t size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), size_t(bytes.size())); }
    // Flushes, syncs and renames over the target. After a failure nothing of this write remains.
    bool commit();
    // Drops what was written; the target stays untouched.
    void abandon();

    bool failed() const { return !m_error.isEmpty(); }
    const QString &errorString() const { return m_error; }
    const QString &path() const { return m_path; }

    // The whole replacement in one call: nothing on success, else the reason.
    static std::optional<QString> replace(const QString &path, const QByteArray &bytes, unsigned mode = 0666);
    // The same through a temporary file of a fixed name (setTempPath).
    static std::optional<QString> replaceVia(const QString &path, const QString &tempPath,
                                             const QByteArray &bytes, unsigned mode = 0666);
    // Whether a file name is that of a temporary file of replace() (name.tmp-<pid>-<n>), which
    // only a process that ended before its rename leaves behind.
    static bool isLeftoverTempName(const QString &fileName);

private:
    bool writeOut(const char *data, size_t size);
    bool fail(const char *what, const QString &file, int error);

    QString m_path;
    QString m_tempPath;
    QString m_fixedTempPath;
    unsigned m_mode;
    int m_fd = -1;
    std::vector<char> m_buffer;
    size_t m_buffered = 0;
    QString m_error;
};

// Appends every byte to an open descriptor (a file that grows as it downloads): nothing on
// success, else the system's reason ("No space left on device"). A short write, which a regular
// file takes only when it can take no more and which carries no reason of its own, is retried so
// that the next write tells why.
std::optional<QString> appendFully(int fd, const QByteArray &bytes);

} // namespace qk
