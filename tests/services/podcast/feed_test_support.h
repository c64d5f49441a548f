// Helpers shared by the feed tests: readable episode lists, waiting for futures.
#pragma once

#include "models/rss_episode.h"
#include "platform/future.h"

#include <QEventLoop>
#include <QList>
#include <QString>

// One line of cache JSON per episode, so that a failed comparison of two lists prints the fields
// that differ.
inline QString describeEpisodes(const QList<RssEpisode> &episodes)
{
    QStringList lines;
    for (const RssEpisode &e : episodes)
        lines << QString::fromStdString(e.toCacheJson().dump());
    return lines.join(u'\n');
}

inline RssEpisode makeEpisode(const QString &guid, const QString &audioUrl, const QString &title = {},
                              std::optional<QDateTime> publishedAt = {},
                              std::optional<int64_t> durationMs = {}, const QString &description = {},
                              std::optional<QString> imageUrl = {}, bool isExplicit = false,
                              bool guidIsFallback = false)
{
    // The constructor takes the fallback flag second; makeEpisode takes it last.
    return RssEpisode(guid, guidIsFallback, title, publishedAt, durationMs, audioUrl, description, imageUrl,
                      isExplicit);
}

inline QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Runs the event loop until the future is done; rethrows its error.
template<typename T>
T waitFor(qk::Future<T> future)
{
    // A quit() before exec() does nothing, so the future is checked again once the callback is
    // set; without that, one that finished in between would leave the loop running.
    if (!future.isReady()) {
        QEventLoop loop;
        future.onFinished([&loop] { loop.quit(); });
        if (!future.isReady())
            loop.exec();
    }
    // For void, result() is called just to rethrow a stored error.
    if constexpr (std::is_void_v<T>)
        future.result();
    else
        return T(future.result());
}
