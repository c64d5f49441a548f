/*
 * Keeps one transcribable flag per show in an observable map, filled either by ensure, which
 * fetches the show, or by put, when a caller has learnt the flag another way.
 */
#include "services/transcription/show_transcribable_store.h"

#include "platform/registry.h"
#include "services/logger/app_logger.h"

#include <QPointer>

ShowTranscribableStore::ShowTranscribableStore(FetchShow fetch, QObject *parent)
    : QObject(parent)
    , m_fetch(std::move(fetch))
{}

ShowTranscribableStore *ShowTranscribableStore::maybe()
{
    return qk::Registry::instance().tryFind<ShowTranscribableStore>();
}

bool ShowTranscribableStore::transcribableFor(const QString &showId) const
{
    return flags.value().value(showId, true);
}

bool ShowTranscribableStore::contains(const QString &showId) const
{
    return flags.value().contains(showId);
}

void ShowTranscribableStore::ensure(const QString &showId)
{
    if (showId.isEmpty() || contains(showId) || m_inFlight.contains(showId))
        return;
    // Marked before the fetch starts, so further calls for this show return until the reply is in.
    m_inFlight.insert(showId);
    const qk::Future<Show> reply = m_fetch(showId);
    reply.onFinished([self = QPointer<ShowTranscribableStore>(this), reply, showId] {
        if (!self)
            return;
        self->m_inFlight.remove(showId);
        // A failure stores no flag: the show still counts as transcribable, and the next ensure
        // tries again.
        if (reply.hasError()) {
            AppLogger::instance().w(QStringLiteral("Fetch show transcribable failed showId=%1").arg(showId),
                                    AppLogger::describe(reply.error()));
            return;
        }
        self->put(showId, reply.result().transcribable);
    });
}

void ShowTranscribableStore::put(const QString &showId, bool flag)
{
    if (showId.isEmpty())
        return;
    // Changed as a copy and set whole, so that listeners of flags are told.
    auto map = flags.value();
    map.insert(showId, flag);
    flags.set(std::move(map));
}
