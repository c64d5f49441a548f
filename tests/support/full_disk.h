// A folder whose file system can be filled to the last byte and given space back. As root the
// folder is a small tmpfs of its own (unmounted again when the fixture goes); otherwise the
// file-size limit of the process stands in for the full disk.
#pragma once

#include <QString>
#include <QTemporaryDir>

class FullDisk
{
public:
    FullDisk();
    ~FullDisk();

    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // True when a real file system is filled; false when the size limit stands in for it.
    bool isRealFileSystem() const { return m_mounted; }

    // No write can grow any file from now on.
    bool fill();
    // Space is back.
    void release();

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    bool m_mounted = false;
};
