// The transcript state and translation languages of single episodes, for the whole process. List
// rows ask for the episode they show; every request of one event-loop turn goes out together, in
// batches of at most 200 sent one after another, and every fetched state is also handed to the
// downloads so that saved subtitles of downloaded episodes can be completed.
//
// Episodes are keyed by the (show id, guid) pair itself: a joined "show|guid" text would let show
// "a|b" with guid "c" and show "a" with guid "b|c" share one entry.
#pragma once

#include "models/episode_transcript_status.h"
#include "models/transcript_ref.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

class TranscriptStatusStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kBatchSize = 200;

    using FetchStatuses =
        std::function<qk::Future<QList<EpisodeTranscriptStatus>>(const QList<TranscriptRef> &)>;
    using Backfill = std::function<void(const EpisodeTranscriptStatus &)>;

    // backfill may be unset (no downloads to complete).
    explicit TranscriptStatusStore(FetchStatuses fetch, Backfill backfill = {}, QObject *parent = nullptr);

    // The registered instance, or null.
    static TranscriptStatusStore *maybe();

    // Returns at once; the fetch runs right after the current task.
    void requestStatus(const QString &showId, const QString &rssGuid);
    std::optional<TranscriptStatus> statusOf(const QString &showId, const QString &rssGuid) const;
    // True only for a ready episode whose translation languages are known and lack lang.
    bool isOriginalOnly(const QString &showId, const QString &rssGuid, const QString &lang) const;
    // Fetches every known episode again; completes when all batches are done.
    qk::Future<void> refreshAll();
    // Records a state learnt elsewhere (a transcription request or its poll).
    void put(const QString &showId, const QString &rssGuid, TranscriptStatus status,
             const QStringList &langs);

    qk::Rx<QHash<TranscriptRef, TranscriptStatus>> statuses;
    qk::Rx<QHash<TranscriptRef, QSet<QString>>> translationLangs;

private:
    void flush();
    qk::Future<void> fetch(const QList<TranscriptRef> &refs);

    FetchStatuses m_fetch;
    Backfill m_backfill;
    QSet<TranscriptRef> m_known;
    QList<TranscriptRef> m_queued;
    QSet<TranscriptRef> m_queuedSet;
    bool m_flushScheduled = false;
};
