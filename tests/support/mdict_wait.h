// Waiting for reader futures and scans in tests and tools, by running the event loop.
#pragma once

#include "dict_reader/dict_reader.h"
#include "platform/future.h"

#include <QEventLoop>

#include <qcoro/qcorotask.h>

template<typename T>
decltype(auto) mdictWait(const qk::Future<T> &future)
{
    if (!future.isReady()) {
        QEventLoop loop;
        future.onFinished([&loop] { loop.quit(); });
        if (!future.isReady())
            loop.exec();
    }
    return future.result();
}

// The items of a scan, at most limit of them (all when limit < 0).
inline QCoro::Task<QList<RecordOffsetInfo>> mdictCollectScan(const DictReader &reader, qsizetype limit = -1)
{
    QList<RecordOffsetInfo> items;
    auto scan = reader.readWithOffset();
    auto it = co_await scan.begin();
    while (it != scan.end()) {
        items.append(*it);
        if (limit >= 0 && items.size() >= limit)
            break;
        co_await ++it;
    }
    co_return items;
}

// Runs a scan to its end (or limit items) and returns its items; rethrows its failure.
// (QCoro::waitFor never returns when the awaited task throws.)
inline QList<RecordOffsetInfo> mdictScan(const DictReader &reader, qsizetype limit = -1)
{
    return mdictWait(qk::toFuture(mdictCollectScan(reader, limit)));
}
