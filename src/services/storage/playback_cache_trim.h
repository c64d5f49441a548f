// The playback cache as groups of files sharing a stem (the name up to the first dot), and the one
// pass that keeps it under a limit. Plain functions over a folder, run in a background worker.
#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace playback_cache {

struct CacheGroup
{
    QString stem;
    QStringList files;
    qint64 bytes = 0;
    qint64 modifiedMs = 0;
};

// The direct files of folder, grouped by stem; links and folders are skipped.
QList<CacheGroup> groupsIn(const QString &folder);
// Lower-case SHA-256 hex of the address: the stem the player gives its cache files.
QString stemOf(const QString &audioUrl);
// The stem of a file path's name; none for none.
std::optional<QString> stemOfPath(const std::optional<QString> &path);

// Touches the protected group, deletes groups whose audio is downloaded, then the oldest others
// until the total is at most limitBytes (none: no limit). Answers the bytes deleted.
qint64 trimOnce(const QString &folder, const std::optional<QString> &protectedStem,
                const QSet<QString> &downloadedStems, std::optional<qint64> limitBytes, qint64 nowMs);
// Deletes every group but the protected one; answers the bytes deleted.
qint64 clearAllBut(const QString &folder, const std::optional<QString> &protectedStem);
// Bytes of all files below folder; links are not followed and a missing folder counts 0.
qint64 folderBytes(const QString &folder);

} // namespace playback_cache
