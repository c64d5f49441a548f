// The caching audio source's network side: the fill that writes the file's prefix to the ".part"
// and the ranged reads beyond it, on the source's own thread.
#pragma once

#include "services/audio/audio_cache_core.h"

#include <QFile>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace audio_cache_detail {

// What the fill saw of the file whose prefix is in the ".part": its total length and validator.
struct PartOrigin
{
    qint64 total = -1;
    QByteArray validator;
};

class CacheFetcher : public QObject
{
public:
    CacheFetcher(std::shared_ptr<CacheCore> core, QObject *progressTarget,
                 std::function<void(double)> publishProgress);
    void startFill();
    void startRange(quint64 gen, qint64 offset);
    void sendRange(quint64 gen, qint64 offset, const QUrl &url, int hops, const QByteArray &validator,
                   qint64 knownTotal);

    // Moves what the reply holds into the reader's buffer; the range has ended only once a finished
    // reply is drained, so no byte of it is left behind.
    void pullRange(quint64 gen);
    void shutdown();

private:
    quint64 currentGen();
    bool cancelled();

    // Ends a transfer: nothing of it reaches us any more, and the reply goes once control is back
    // in the event loop.
    void drop(QNetworkReply *&slot);
    void dropRange() { drop(m_range); }
    void dropFill() { drop(m_fill); }

    // Another source of this process still writes the file (it is being ended): wait for it.
    void claimAndFill();
    void sendFill();
    void requestFill(const QUrl &url);
    void failFill(const QString &why);

    // A transfer that had started and then broke is tried again, from the bytes already written,
    // for as long as the source lives; readers wait meanwhile up to their stall time-out.
    void retryFill(const QString &why);

public:
    void kickFill();

private:
    // Empties the ".part" in place (readers hold it open). The change is counted first, so a reader
    // never takes what the truncation leaves for the file's bytes.
    void discardPart();

    // Starts the whole file again: the ".part" no longer matches what the server has.
    void restartWhole(const QString &why);
    void onFillHeaders();
    void abortFill(const QString &why);
    void releaseFill();
    void onFillData();
    void onFillFinished();

    // The ".part" holds all size bytes of the file: it becomes the cache file.
    void completeFill(qint64 size);
    void publishProgress();
    void publish(double fraction);
    std::shared_ptr<CacheCore> m_core;
    QObject *m_progressTarget;
    std::function<void(double)> m_publish;
    QNetworkAccessManager *m_nam = nullptr;
    QNetworkReply *m_fill = nullptr;
    QNetworkReply *m_range = nullptr;
    quint64 m_rangeGen = 0;
    QFile m_part;
    qint64 m_resumeFrom = 0;
    PartOrigin m_origin;
    bool m_headersSeen = false;
    // The fill has received a usable reply once; later failures are interruptions.
    bool m_started = false;
    bool m_ownsPart = false;
    int m_restarts = 0;
    int m_fillHops = 0;
    int m_retryMs = kFirstRetryMs;
    QTimer m_retry{this};
    QTimer m_claimRetry{this};
    double m_lastPublished = -1;
};

} // namespace audio_cache_detail
