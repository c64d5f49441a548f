// A folder whose file system can be filled to the last byte and given space back. As root the
// folder is a small tmpfs of its own (unmounted again when the fixture goes) unless only the size
// limit is asked for; otherwise the file-size limit of the process stands in for the full disk.
#pragma once

#include <QString>
#include <QTemporaryDir>

class FullDisk
{
public:
    enum class Kind
    {
        realWhenRoot,
        sizeLimitOnly
    };
    explicit FullDisk(Kind kind = Kind::realWhenRoot);
    ~FullDisk();

    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // True when a real file system is filled; false when the size limit stands in for it.
    bool isRealFileSystem() const { return m_mounted; }

    // No write can grow any file from now on.
    bool fill();
    // Every file of the process may grow to bytes and no further: the write that crosses the limit
    // is cut short there and the next one fails ("File too large"), as when a disk fills in the
    // middle of a write.
    bool limitFileSize(qint64 bytes);
    // Space is back.
    void release();

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    bool m_mounted = false;
};
