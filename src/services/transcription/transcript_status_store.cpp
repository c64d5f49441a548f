/*
 * Collects the episodes whose transcript state is wanted, fetches them in batches and publishes
 * the results in two observable maps. requestStatus queues an episode and schedules one flush,
 * which passes the queue to fetch; refreshAll hands over all known episodes, and put records a
 * state without a fetch. The known set ties these together: it holds every episode already
 * fetched, being fetched or put, and such episodes are not asked for again.
 */
#include "services/transcription/transcript_status_store.h"

#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/logger/app_logger.h"

#include <QPointer>

TranscriptStatusStore::TranscriptStatusStore(FetchStatuses fetch, Backfill backfill, QObject *parent)
    : QObject(parent)
    , m_fetch(std::move(fetch))
    , m_backfill(std::move(backfill))
{}

TranscriptStatusStore *TranscriptStatusStore::maybe()
{
    return qk::Registry::instance().tryFind<TranscriptStatusStore>();
}

void TranscriptStatusStore::requestStatus(const QString &showId, const QString &rssGuid)
{
    if (showId.isEmpty() || rssGuid.isEmpty())
        return;
    const TranscriptRef ref{showId, rssGuid};
    // Rows may ask on each redraw, so an episode known or waiting costs nothing more.
    if (m_known.contains(ref) || m_queuedSet.contains(ref))
        return;
    m_queued.append(ref);
    m_queuedSet.insert(ref);
    if (m_flushScheduled)
        return;
    // The first request of a turn schedules the flush and later ones just join the queue: three
    // rows asking in one turn make one flush with three episodes.
    m_flushScheduled = true;
    qk::Scheduler::instance().scheduleMicrotask([self = QPointer<TranscriptStatusStore>(this)] {
        if (self)
            self->flush();
    });
}

void TranscriptStatusStore::flush()
{
    // Flag and queue are reset before the fetch, so requests made while it runs schedule a flush
    // of their own.
    m_flushScheduled = false;
    const QList<TranscriptRef> refs = std::exchange(m_queued, {});
    m_queuedSet.clear();
    (void)fetch(refs);
}

std::optional<TranscriptStatus> TranscriptStatusStore::statusOf(const QString &showId,
                                                                const QString &rssGuid) const
{
    const auto &map = statuses.value();
    const auto it = map.constFind(TranscriptRef{showId, rssGuid});
    return it == map.cend() ? std::nullopt : std::optional<TranscriptStatus>(*it);
}

// For a ready episode with translations {"de"}, "fr" gives true and "de" gives false. A ready
// episode with an empty set gives true for any language, but one without an entry gives false.
bool TranscriptStatusStore::isOriginalOnly(const QString &showId, const QString &rssGuid,
                                           const QString &lang) const
{
    if (statusOf(showId, rssGuid) != TranscriptStatus::ready)
        return false;
    const auto &langs = translationLangs.value();
    const auto it = langs.constFind(TranscriptRef{showId, rssGuid});
    return it != langs.cend() && !it->contains(lang);
}

qk::Future<void> TranscriptStatusStore::refreshAll()
{
    if (m_known.isEmpty())
        return qk::Future<void>::ready();
    const QList<TranscriptRef> refs(m_known.cbegin(), m_known.cend());
    // fetch skips known episodes, so the set must be emptied after it is copied; otherwise nothing
    // would be fetched.
    m_known.clear();
    return fetch(refs);
}

void TranscriptStatusStore::put(const QString &showId, const QString &rssGuid, TranscriptStatus status,
                                const QStringList &langs)
{
    if (showId.isEmpty() || rssGuid.isEmpty())
        return;
    const TranscriptRef ref{showId, rssGuid};
    // Counts as known from here on, so a row showing this episode does not fetch it.
    m_known.insert(ref);
    auto map = statuses.value();
    map.insert(ref, status);
    statuses.set(std::move(map));
    auto languages = translationLangs.value();
    languages.insert(ref, QSet<QString>(langs.cbegin(), langs.cend()));
    translationLangs.set(std::move(languages));
}

qk::Future<void> TranscriptStatusStore::fetch(const QList<TranscriptRef> &refs)
{
    QList<TranscriptRef> kept;
    for (const TranscriptRef &ref : refs) {
        if (m_known.contains(ref))
            continue;
        // Marked before the reply is in, which keeps out duplicates within refs as well as
        // overlapping calls.
        m_known.insert(ref);
        kept.append(ref);
    }
    if (kept.isEmpty())
        return qk::Future<void>::ready();
    return qk::toFuture(
        [](QPointer<TranscriptStatusStore> self, QList<TranscriptRef> refs) -> QCoro::Task<void> {
            // 450 episodes go out as 200, 200 and 50, each batch after the reply to the one
            // before. The loop ends early when the store is gone.
            for (qsizetype from = 0; from < refs.size() && self; from += kBatchSize) {
                const QList<TranscriptRef> batch = refs.mid(from, kBatchSize);
                std::exception_ptr error;
                QList<EpisodeTranscriptStatus> fetched;
                try {
                    const auto reply = self->m_fetch(batch);
                    fetched = co_await reply;
                } catch (...) {
                    error = std::current_exception();
                }
                if (!self)
                    co_return;
                if (error) {
                    AppLogger::instance().w(
                        QStringLiteral("Load transcript statuses failed count=%1").arg(batch.size()),
                        AppLogger::describe(error), AppLogger::currentStackTrace());
                    // Forgotten again so that a later request can retry them; the remaining
                    // batches still run.
                    for (const TranscriptRef &ref : batch)
                        self->m_known.remove(ref);
                    continue;
                }
                // Copied after the reply, not before, so that states put during the wait are kept.
                // Each map is set once per batch rather than once per episode.
                auto map = self->statuses.value();
                auto languages = self->translationLangs.value();
                for (const EpisodeTranscriptStatus &status : fetched) {
                    const TranscriptRef ref{status.showId, status.rssGuid};
                    map.insert(ref, status.status);
                    const QStringList langs = status.translationLangs();
                    languages.insert(ref, QSet<QString>(langs.cbegin(), langs.cend()));
                    if (self->m_backfill)
                        self->m_backfill(status);
                }
                self->statuses.set(std::move(map));
                self->translationLangs.set(std::move(languages));
            }
        }(QPointer<TranscriptStatusStore>(this), kept));
}
