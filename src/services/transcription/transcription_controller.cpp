/*
 * Sends transcription requests for the episode playing and polls the server until they are
 * finished. A request that is not ready at once becomes a record in the pending store; resync then
 * picks a polling period and arms the ticker, and each tick runs pollTask. The poll publishes the
 * new states, removes finished records and calls resync again, so polling stops by itself when no
 * records are left. Lifecycle, player and session changes feed into the same resync, directly or
 * through a poll. Both tasks check after each wait that the controller still exists.
 */
#include "services/transcription/transcription_controller.h"

#include "platform/registry.h"
#include "services/api/api_exception.h"
#include "services/logger/app_logger.h"
#include "services/transcription/show_transcribable_store.h"
#include "services/transcription/transcript_status_store.h"

#include <QPointer>
#include <QTimeZone>

TranscriptionController::TranscriptionController(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // Without a lifecycle from the caller the application binding's is used; when there is no
    // binding either, the controller counts on its initial foreground state.
    if (!m_deps.lifecycle) {
        if (auto *binding = qk::Binding::instance())
            m_deps.lifecycle = &binding->lifecycle();
    }
}

TranscriptionController::~TranscriptionController()
{
    *m_alive = false;
    // Covers an owner that did not close the controller; after an earlier onClose there are no
    // watchers left to cancel.
    onClose();
}

TranscriptionController *TranscriptionController::maybe()
{
    return qk::Registry::instance().tryFind<TranscriptionController>();
}

// Subscribes first and arms the ticker last, so records left from an earlier run are polled
// without a new request.
void TranscriptionController::onInit()
{
    if (m_deps.lifecycle) {
        m_watchers.push_back(m_deps.lifecycle->listen(
            this, [this](const qk::AppLifecycleState &state) { onLifecycle(state); }));
        m_observing = true;
    }
    if (m_deps.nowPlaying)
        m_watchers.push_back(m_deps.nowPlaying->listen(this, [this] { resync(); }));
    if (m_deps.sessionChanged)
        m_sessionWatch = connect(m_deps.sessionChanged, &qk::RxNotifier::changed, this, [this] {
            // The states belong to the requests of the previous session. The poll that follows
            // reads the new user's records and ends in resync, which fits the ticker to them.
            requestStatuses.set({});
            (void)pollOnce();
        });
    resync();
}

void TranscriptionController::onClose()
{
    for (auto &w : m_watchers)
        w.cancel();
    m_watchers.clear();
    m_observing = false;
    disconnect(m_sessionWatch);
    m_ticker.cancel();
    m_interval.reset();
}

void TranscriptionController::onLifecycle(qk::AppLifecycleState state)
{
    // Out of the foreground the ticker stops. On return a poll runs at once, as a request may have
    // finished meanwhile and the next tick is a full period away. Inactive changes nothing, so a
    // short loss of focus does not disturb polling.
    switch (state) {
    case qk::AppLifecycleState::Paused:
    case qk::AppLifecycleState::Hidden:
    case qk::AppLifecycleState::Detached:
        m_foreground = false;
        resync();
        break;
    case qk::AppLifecycleState::Resumed:
        m_foreground = true;
        resync();
        (void)pollOnce();
        break;
    case qk::AppLifecycleState::Inactive:
        break;
    }
}

NowPlayingPtr TranscriptionController::playing() const
{
    return m_deps.nowPlaying ? m_deps.nowPlaying->value() : nullptr;
}

// None means no polling: in the background, without a pending store or without records. The fast
// period applies while the player is active on an episode that is itself pending, since someone is
// waiting for it there; other records are polled at the slow one.
std::optional<qint64> TranscriptionController::choosePeriod() const
{
    if (!m_foreground || !m_deps.pending)
        return std::nullopt;
    const QList<PendingTranscription> entries = m_deps.pending->entries(m_deps.currentUser());
    if (entries.isEmpty())
        return std::nullopt;
    const NowPlayingPtr now = playing();
    if (m_playerActive && now) {
        for (const PendingTranscription &record : entries)
            if (now->sameEpisode(record.showId, record.rssGuid))
                return kFastIntervalMs;
    }
    return kSlowIntervalMs;
}

void TranscriptionController::resync()
{
    const std::optional<qint64> period = choosePeriod();
    // A ticker already running at the right period is left alone. Restarting it on every call
    // would begin the wait anew, and frequent player changes could put off the poll again and
    // again.
    if (period == m_interval && m_ticker.isActive() == period.has_value())
        return;
    m_ticker.cancel();
    m_interval = period;
    if (period)
        armTicker();
}

void TranscriptionController::armTicker()
{
    // Each shot arms the next, which makes the ticker repeat. m_interval must hold a value here;
    // resync sets it before the first call.
    m_ticker = qk::Clock::instance().singleShot(*m_interval, this, [this] {
        // Re-armed before the poll, which may change the period through resync.
        armTicker();
        (void)pollOnce();
    });
}

void TranscriptionController::setPlayerActive(bool active)
{
    if (active == m_playerActive)
        return;
    m_playerActive = active;
    resync();
}

TranscriptStatus TranscriptionController::currentRequestStatus() const
{
    const NowPlayingPtr now = playing();
    if (!now)
        return TranscriptStatus::none;
    return requestStatuses.value().value(TranscriptRef{now->showId, now->guid}, TranscriptStatus::none);
}

bool TranscriptionController::isRequestingCurrent() const
{
    const NowPlayingPtr now = playing();
    // While no request runs, requesting is empty and compares unequal to any episode.
    return now && requesting.value() == TranscriptRef{now->showId, now->guid};
}

void TranscriptionController::setRequestStatus(const TranscriptRef &ref, TranscriptStatus status)
{
    auto map = requestStatuses.value();
    map.insert(ref, status);
    requestStatuses.set(std::move(map));
}

qk::Future<void> TranscriptionController::pollOnce()
{
    return qk::toFuture(pollTask());
}

// Asks for all pending records in one call and handles the replies record by record. A failure is
// logged and leaves the records not yet handled pending for the next tick.
QCoro::Task<> TranscriptionController::pollTask()
{
    QPointer<TranscriptionController> self(this);
    // Read once and used for the removals too, so a change of user during a wait cannot turn them
    // on another user's records.
    const std::optional<QString> user = m_deps.currentUser ? m_deps.currentUser() : std::nullopt;
    const QList<PendingTranscription> entries =
        m_deps.pending ? m_deps.pending->entries(user) : QList<PendingTranscription>{};
    if (!entries.isEmpty()) {
        std::exception_ptr error;
        try {
            QList<TranscriptRef> refs;
            for (const PendingTranscription &record : entries)
                refs.append(TranscriptRef{record.showId, record.rssGuid});
            const auto reply = m_deps.fetchStatuses(refs);
            const QList<EpisodeTranscriptStatus> fetched = co_await reply;
            if (!self)
                co_return;
            QHash<TranscriptRef, EpisodeTranscriptStatus> byRef;
            for (const EpisodeTranscriptStatus &status : fetched)
                byRef.insert(TranscriptRef{status.showId, status.rssGuid}, status);
            for (const PendingTranscription &record : entries) {
                const TranscriptRef ref{record.showId, record.rssGuid};
                const auto it = byRef.constFind(ref);
                // A record the server did not mention stays pending.
                if (it == byRef.cend())
                    continue;
                const EpisodeTranscriptStatus status = *it;
                setRequestStatus(ref, status.status);
                // Passed on to the shared store so that list rows show the new state without a
                // fetch of their own.
                if (auto *store = TranscriptStatusStore::maybe())
                    store->put(record.showId, record.rssGuid, status.status, status.translationLangs());
                // These two states end a request: ready is announced, while none drops the record
                // silently. With any other state the record stays and is polled again.
                if (status.status == TranscriptStatus::ready || status.status == TranscriptStatus::none) {
                    const auto removal = m_deps.pending->remove(user, record.rssGuid);
                    const bool removed = co_await removal;
                    if (!self)
                        co_return;
                    // An overlapping poll that already removed the record has announced it.
                    if (removed && status.status == TranscriptStatus::ready)
                        announce(record);
                }
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
        if (error)
            AppLogger::instance().w(
                QStringLiteral("Poll transcript statuses failed count=%1").arg(entries.size()),
                AppLogger::describe(error), AppLogger::currentStackTrace());
    }
    // Removals may have emptied the list or taken out the episode that called for the fast period,
    // so the ticker is fitted again, also after a failed poll.
    resync();
}

void TranscriptionController::announce(const PendingTranscription &record)
{
    const NowPlayingPtr now = playing();
    // A listener on the player of this very episode gets the subtitles loaded in place; in any
    // other case the announcement is made instead.
    if (m_playerActive && now && now->sameEpisode(record.showId, record.rssGuid)) {
        if (m_deps.reloadSubtitles)
            m_deps.reloadSubtitles();
        return;
    }
    if (m_deps.announceReady)
        m_deps.announceReady(record);
}

qk::Future<void> TranscriptionController::requestForCurrent()
{
    return qk::toFuture(requestTask());
}

QCoro::Task<> TranscriptionController::requestTask()
{
    QPointer<TranscriptionController> self(this);
    // Held across the waits below, so the pending record describes the episode that was asked for
    // even if the player moves on.
    const NowPlayingPtr episode = playing();
    if (!episode || requesting.value())
        co_return;
    clearError();
    // An episode with a fallback guid is turned down here, before any sign-in and without asking
    // the server.
    if (episode->guidIsFallback) {
        requestError.set(TranscriptionRequestError::missingGuid);
        co_return;
    }
    if (m_deps.signInGate) {
        const auto gate = m_deps.signInGate();
        const bool signedIn = co_await gate;
        if (!self || !signedIn)
            co_return;
        // Signing in can take a while. If another episode is playing afterwards, the request is
        // dropped rather than sent for an episode no longer in view.
        const NowPlayingPtr after = playing();
        if (!after || !after->sameEpisode(episode->showId, episode->guid))
            co_return;
    }
    const TranscriptRef ref{episode->showId, episode->guid};
    requesting.set(ref);
    std::exception_ptr error;
    try {
        const auto reply = m_deps.requestTranscription(ref.showId, ref.rssGuid);
        const TranscriptStatus status = co_await reply;
        if (!self)
            co_return;
        setRequestStatus(ref, status);
        // A transcript that already exists needs no polling, so the subtitles are reloaded and no
        // record is added. Any other state is stored as pending with the current time.
        if (status == TranscriptStatus::ready) {
            if (m_deps.reloadSubtitles)
                m_deps.reloadSubtitles();
        } else {
            const auto added = m_deps.pending->add(
                m_deps.currentUser(),
                PendingTranscription::fromNowPlaying(
                    *episode, QDateTime::fromMSecsSinceEpoch(qk::Clock::instance().nowMs(), Qt::UTC)));
            co_await added;
            if (!self)
                co_return;
        }
        // The new record may be the first one, in which case this starts the ticker.
        resync();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error) {
        std::optional<qint64> code;
        bool fromServer = false;
        // Rethrown to tell the types apart: an ApiException supplies the server's code, and
        // anything else leaves it empty. An empty code equals none of the numbers below and ends
        // as generic.
        try {
            std::rethrow_exception(error);
        } catch (const ApiException &e) {
            code = e.code;
            fromServer = true;
        } catch (...) {
        }
        if (code == 9020) {
            requestError.set(TranscriptionRequestError::notInFeed);
        } else if (code == 9021) {
            requestError.set(TranscriptionRequestError::feedFetchFailed);
        } else if (code == 9022) {
            requestError.set(TranscriptionRequestError::notSupported);
            // The refusal holds for the show, so it is remembered and transcribableFor answers
            // false for its other episodes as well.
            if (auto *shows = ShowTranscribableStore::maybe())
                shows->put(ref.showId, false);
        } else {
            // Logged when the failure did not come as a server answer; an unlisted server code
            // just shows the generic error.
            if (!fromServer)
                AppLogger::instance().w(
                    QStringLiteral("Request transcription failed guid=%1").arg(ref.rssGuid),
                    AppLogger::describe(error), AppLogger::currentStackTrace());
            requestError.set(TranscriptionRequestError::generic);
        }
    }
    // Reached after success and failure alike. Were it left set, the check at the start would turn
    // away every later request.
    requesting.set(std::nullopt);
}

QString transcriptionErrorKey(TranscriptionRequestError error)
{
    // There is no default branch, so compilers that check enum switches can point out a new error
    // without a text. Generic leaves the switch and shares the final return with unexpected
    // values.
    switch (error) {
    case TranscriptionRequestError::missingGuid:
        return QStringLiteral("transcription.error.missingGuid");
    case TranscriptionRequestError::notInFeed:
        return QStringLiteral("transcription.error.notInFeed");
    case TranscriptionRequestError::feedFetchFailed:
        return QStringLiteral("transcription.error.feedFetch");
    case TranscriptionRequestError::notSupported:
        return QStringLiteral("transcription.error.notSupported");
    case TranscriptionRequestError::generic:
        break;
    }
    return QStringLiteral("transcription.error.generic");
}
