// The volume numbers behind the channel "quokka/storage".
#pragma once

#include "platform/channel_value.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace DiskSpace {
struct Space
{
    int64_t free = 0;
    int64_t total = 0;
};
// Free bytes available to this user and total bytes of the volume holding folder.
std::optional<Space> volumeSpace(const QString &folder);
// The reply of "diskSpace": the volume of args["path"], else of the user's data folder; null when
// neither can be measured.
qk::ChannelValue diskSpaceFor(const qk::ChannelValue &args);
} // namespace DiskSpace
