// Free and total bytes of the data volume, asked of the host program over "quokka/storage".
#pragma once

#include "platform/future.h"

#include <QString>

#include <functional>
#include <optional>

namespace qk {
class BinaryMessenger;
}

struct DiskSpace
{
    qint64 free = 0;
    qint64 total = 0;
};

// None when the host has no handler, the channel fails, or the reply lacks numbers or a total above 0.
// dataPath answering none sends the call without an argument.
qk::Future<std::optional<DiskSpace>> readDiskSpace(qk::BinaryMessenger *messenger,
                                                   std::function<std::optional<QString>()> dataPath);
