// The listener's own audio as spectral peaks: the host decodes the cached audio file to 8 kHz mono
// float PCM in a private temporary folder, and the peaks are computed from that file in a background
// worker. The folder is removed on every path; folders left behind by earlier runs are swept once per
// process before the first decode.
#pragma once

#include "platform/future.h"
#include "platform/messenger.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The client peaks blob of the file, or none; never fails. messenger is the application's side of
// the channels to the host.
qk::Future<std::optional<QByteArray>> extractPeaksViaPcmDecode(qk::BinaryMessenger *messenger,
                                                               const QString &audioPath);

// Removes this user's "qkfp_" folders in the system temporary folder whose process is gone or which
// are more than an hour old; runs in a worker and resolves to the number removed.
qk::Future<int> sweepStaleFingerprintTempDirs();

// The sweep itself over the folder tempPath, blocking; links are never followed.
int sweepStaleFingerprintTempDirsIn(const QString &tempPath, const QDateTime &now);
