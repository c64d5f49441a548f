// File operations of the download folder, kept in one place: writes that land whole or not at all,
// a finished audio file flushed to disk before its rename, and deletions that never follow links.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;

namespace download_files {

// Writes bytes to path through a temporary file renamed over it; false (with error) on any failure.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error = nullptr);
// Appends every byte through the descriptor of a file opened unbuffered; a failure carries the
// system's reason ("No space left on device"), which QFile's own error text may not.
bool appendAll(QFile &file, const QByteArray &bytes, QString *error = nullptr);
// Flushes and fsyncs an open file, then closes it.
bool syncAndClose(QFile &file, QString *error = nullptr);
// Moves from over to, replacing to.
bool replaceFile(const QString &from, const QString &to, QString *error = nullptr);
// Removes path: a link (to anything) is removed as a link, a folder with everything inside (links
// inside removed as links), anything else as a file. A missing path counts as removed.
bool removeNoFollow(const QString &path);
// True when path is a real folder (not a link to one).
bool isRealFolder(const QString &path);

} // namespace download_files
