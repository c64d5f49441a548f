/*
 * Works on the cache folder as it stands on disk, with no index kept between calls. A listing
 * gathers files into groups by stem, and trimming and clearing then delete whole groups, so that
 * an audio file and its side files go together. A group's age is the modification time of its
 * newest file, which is why trimming touches the protected group: the file times are the only
 * record of recent use.
 */
#include "services/storage/playback_cache_trim.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace playback_cache {

namespace {

void deleteGroup(const CacheGroup &group)
{
    for (const QString &file : group.files)
        QFile::remove(file);
}

// The new time outlasts this pass: once the episode is no longer the protected one, later passes
// still rank it as recently used.
void touchGroup(CacheGroup &group, qint64 nowMs)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC);
    for (const QString &path : std::as_const(group.files)) {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(now, QFileDevice::FileModificationTime);
    }
    group.modifiedMs = nowMs;
}

} // namespace

QList<CacheGroup> groupsIn(const QString &folder)
{
    // Maps a stem to a position in groups, not to a pointer, because appending may move the list's
    // elements.
    QHash<QString, int> index;
    QList<CacheGroup> groups;
    const auto entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile())
            continue;
        // Cut at the first dot, not the last: "abc.mp3" and "abc.mp3.part" both give "abc".
        const QString stem = entry.fileName().section(QLatin1Char('.'), 0, 0);
        auto it = index.find(stem);
        if (it == index.end()) {
            it = index.insert(stem, int(groups.size()));
            groups.append(CacheGroup{stem, {}, 0, 0});
        }
        CacheGroup &group = groups[*it];
        group.files.append(entry.filePath());
        group.bytes += entry.size();
        group.modifiedMs = std::max(group.modifiedMs, entry.lastModified().toMSecsSinceEpoch());
    }
    return groups;
}

QString stemOf(const QString &audioUrl)
{
    // The 64 hex digits contain no dot, so cutting a cache file's name at its first dot gives back
    // the whole hash.
    return QString::fromLatin1(
        QCryptographicHash::hash(audioUrl.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QString> stemOfPath(const std::optional<QString> &path)
{
    if (!path || path->isEmpty())
        return std::nullopt;
    return QFileInfo(*path).fileName().section(QLatin1Char('.'), 0, 0);
}

qint64 trimOnce(const QString &folder, const std::optional<QString> &protectedStem,
                const QSet<QString> &downloadedStems, std::optional<qint64> limitBytes, qint64 nowMs)
{
    QList<CacheGroup> groups = groupsIn(folder);
    QList<CacheGroup> kept;
    qint64 total = 0;
    qint64 freed = 0;
    for (CacheGroup &group : groups) {
        const bool isProtected = protectedStem && group.stem == *protectedStem;
        if (isProtected)
            touchGroup(group, nowMs);
        // Protection wins over the downloaded set: a protected group stays even when its audio is
        // also downloaded.
        if (isProtected || !downloadedStems.contains(group.stem)) {
            total += group.bytes;
            kept.append(group);
        } else {
            deleteGroup(group);
            freed += group.bytes;
        }
    }
    if (!limitBytes || total <= *limitBytes)
        return freed;
    // Oldest first. With a limit of 100 and groups of 60, 50 and 30 bytes from old to new, the
    // total of 140 drops to 80 after the first deletion and the loop stops.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CacheGroup &a, const CacheGroup &b) { return a.modifiedMs < b.modifiedMs; });
    for (const CacheGroup &group : std::as_const(kept)) {
        if (total <= *limitBytes)
            break;
        // The protected group counts towards the total but is passed over, so the result can stay
        // above the limit when that group alone exceeds it.
        if (protectedStem && group.stem == *protectedStem)
            continue;
        deleteGroup(group);
        total -= group.bytes;
        freed += group.bytes;
    }
    return freed;
}

qint64 clearAllBut(const QString &folder, const std::optional<QString> &protectedStem)
{
    qint64 freed = 0;
    for (const CacheGroup &group : groupsIn(folder)) {
        if (protectedStem && group.stem == *protectedStem)
            continue;
        deleteGroup(group);
        freed += group.bytes;
    }
    return freed;
}

qint64 folderBytes(const QString &folder)
{
    qint64 sum = 0;
    // QDirIterator does not descend into linked folders unless asked to.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (!info.isSymLink())
            sum += info.size();
    }
    return sum;
}

} // namespace playback_cache
