// What the caching audio source's fetcher and readers share: the core that holds the fill's and
// the ranged reader's state under one mutex, and their limits.
#pragma once

#include "services/logger/app_logger.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace audio_cache_detail {

// Reads this close ahead of the prefix wait for the fill instead of opening a ranged request.
constexpr qint64 kNearAhead = 64 * 1024;
// The ranged reader keeps at most this much in memory before it stops pulling from the socket.
constexpr qint64 kRangeBuffer = 2 * 1024 * 1024;
constexpr int kTransferTimeoutMs = 30'000;
constexpr auto kOpenTimeout = std::chrono::seconds(35);
// A dropped fill is tried again after this, doubling up to the maximum while it keeps failing.
constexpr int kFirstRetryMs = 250;
constexpr int kMaxRetryMs = 8'000;
// A failed ranged read is opened again at most this often.
constexpr auto kRangeRetry = std::chrono::milliseconds(500);

using SteadyClock = std::chrono::steady_clock;

struct CacheCore
{
    QString url;
    QString finalPath;
    QString partPath;
    std::chrono::milliseconds stall{kTransferTimeoutMs};

    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;

    // The fill: the contiguous prefix written to the ".part" file.
    bool headersKnown = false;
    QString failure;
    qint64 total = -1;
    bool rangeOk = false;
    qint64 prefix = 0;
    bool complete = false;
    bool fillEnded = false;
    // ETag (else Last-Modified) of the bytes in the ".part"; sent as If-Range.
    QByteArray validator;
    // Which file the bytes of the ".part" belong to: raised whenever they are replaced by those of
    // a file that may be another (it changed on the server), so that no reader goes on across it.
    quint64 contentEpoch = 0;

    // The ranged reader for reads beyond the prefix.
    quint64 rangeGen = 0;
    qint64 rangeStart = -1;
    qint64 rangeNext = -1;
    QByteArray rangeBuf;
    bool rangeEnded = false;
    bool rangeFailed = false;
    // The server's file is no longer the one the fill saw: ranged bytes cannot be used.
    bool rangeMismatch = false;
    SteadyClock::time_point rangeRetryAt{};

    // What the player was served.
    bool readFailed = false;
    bool servedToEnd = false;
    // A reader failed because the file changed under it: only a stream opened afresh reads on.
    bool readerStale = false;

    // Posts work to the fetcher's thread; set once, before any reader exists.
    std::function<void(quint64 gen, qint64 offset)> startRange;
    std::function<void(quint64 gen)> pullRange;
    // A reader waits on an interrupted fill: try it again now rather than after its back-off.
    std::function<void()> kickFill;
};

// The logger lives on the UI thread.
inline void logInfo(const QString &message)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [message] { AppLogger::instance().i(message); }, Qt::QueuedConnection);
}

} // namespace audio_cache_detail
