/*
 * Measures a volume's free and total bytes and packs them into a channel reply. A path that is
 * missing, empty or not measurable falls back to the user's data folder.
 */
#include "host/platform/disk_space.h"

#include "host/platform/known_folders.h"

#include <QStorageInfo>

namespace DiskSpace {

std::optional<Space> volumeSpace(const QString &folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    QStorageInfo info(folder);
    if (!info.isValid() || !info.isReady() || info.bytesTotal() <= 0)
        return std::nullopt;
    // bytesAvailable can be less than the volume's free bytes, since it leaves out what this user
    // may not use.
    return Space{info.bytesAvailable(), info.bytesTotal()};
}

qk::ChannelValue diskSpaceFor(const qk::ChannelValue &args)
{
    std::optional<Space> space;
    const qk::ChannelValue path = args.value(QStringLiteral("path"));
    if (path.isString() && !path.toString().isEmpty())
        space = volumeSpace(path.toString());
    if (!space)
        space = volumeSpace(KnownFolders::userData());
    if (!space)
        return {};
    return qk::ChannelMap{{QStringLiteral("free"), int64_t(space->free)}, {QStringLiteral("total"), int64_t(space->total)}};
}

} // namespace DiskSpace
