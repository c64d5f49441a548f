// Asks the server to transcribe the playing episode, remembers every unfinished request in the
// user's pending list and polls their state while the application is in the foreground: every 20 s
// while the episode page shows the very episode being transcribed, else every 60 s. A transcript
// that becomes ready reloads the subtitles on screen, or is announced with a toast.
//
// Episodes are compared by (show id, guid); the stored pending list stays keyed by guid.
#pragma once

#include "models/episode_transcript_status.h"
#include "models/now_playing.h"
#include "models/transcript_ref.h"
#include "platform/binding.h"
#include "platform/clock.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/transcription/pending_transcription.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

enum class TranscriptionRequestError
{
    missingGuid,
    notInFeed,
    feedFetchFailed,
    notSupported,
    generic
};

class TranscriptionController : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kSlowIntervalMs = 60000;
    static constexpr qint64 kFastIntervalMs = 20000;

    struct Deps
    {
        qk::Rx<NowPlayingPtr> *nowPlaying = nullptr;
        std::function<std::optional<QString>()> currentUser;
        // Reloads the subtitles of the playing episode; may be unset.
        std::function<void()> reloadSubtitles;
        PendingTranscriptionStore *pending = nullptr;
        std::function<qk::Future<TranscriptStatus>(const QString &showId, const QString &rssGuid)>
            requestTranscription;
        std::function<qk::Future<QList<EpisodeTranscriptStatus>>(const QList<TranscriptRef> &)> fetchStatuses;
        // True when a session exists afterwards; unset: always signed in.
        std::function<qk::Future<bool>()> signInGate;
        // Notifies on every sign-in, sign-out and session change; may be null.
        qk::RxNotifier *sessionChanged = nullptr;
        // Null: the running engine's lifecycle, when there is one.
        qk::Rx<qk::AppLifecycleState> *lifecycle = nullptr;
        // Shows the toast of a ready transcript for another episode; may be unset.
        std::function<void(const PendingTranscription &)> announceReady;
    };

    explicit TranscriptionController(Deps deps, QObject *parent = nullptr);
    ~TranscriptionController() override;

    // The registered instance, or null.
    static TranscriptionController *maybe();

    void onInit();
    void onClose();

    qk::Future<void> requestForCurrent();
    qk::Future<void> pollOnce();
    // The episode page reports that it opened (true) or closed (false).
    void setPlayerActive(bool active);
    // none when nothing plays or nothing is known.
    TranscriptStatus currentRequestStatus() const;
    bool isRequestingCurrent() const;
    void clearError() { requestError.set(std::nullopt); }

    // The period of the running ticker, none when polling is off.
    std::optional<qint64> currentInterval() const { return m_interval; }
    bool playerActive() const { return m_playerActive; }
    bool foreground() const { return m_foreground; }

    qk::Rx<std::optional<TranscriptRef>> requesting;
    qk::Rx<std::optional<TranscriptionRequestError>> requestError;
    qk::Rx<QHash<TranscriptRef, TranscriptStatus>> requestStatuses;

private:
    void onLifecycle(qk::AppLifecycleState state);
    std::optional<qint64> choosePeriod() const;
    void resync();
    void armTicker();
    QCoro::Task<> pollTask();
    QCoro::Task<> requestTask();
    void announce(const PendingTranscription &record);
    NowPlayingPtr playing() const;
    void setRequestStatus(const TranscriptRef &ref, TranscriptStatus status);

    Deps m_deps;
    std::vector<qk::Worker> m_watchers;
    QMetaObject::Connection m_sessionWatch;
    qk::TimerHandle m_ticker;
    std::optional<qint64> m_interval;
    bool m_foreground = true;
    bool m_playerActive = false;
    bool m_observing = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The message key of a request failure.
QString transcriptionErrorKey(TranscriptionRequestError error);
