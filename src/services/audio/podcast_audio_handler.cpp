/*
 * Connects the playback service with the desktop's media controls in both directions. Listeners on
 * the service's observable values rebuild and publish the media item or the playback state, each
 * time from the service's current values, so no copy of them is kept here. Commands from the
 * desktop go the other way, to the service or, for changing episode, to the play queue. At start,
 * initPodcastAudioService() registers the handler and then publishes once, so the desktop has
 * something to show before the first change.
 */
#include "services/audio/podcast_audio_handler.h"

#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/download/episode_download_service.h"
#include "services/logger/app_logger.h"
#include "services/queue/play_queue_service.h"

#include <QUrl>

PodcastAudioHandler::PodcastAudioHandler(AudioPlayerService &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{
    // A change in one of these values publishes the whole state again, position changes included.
    auto state = [this] { publishState(); };
    m_watchers.push_back(service.isPlaying.listen(this, state));
    m_watchers.push_back(service.isBuffering.listen(this, state));
    m_watchers.push_back(service.position.listen(this, state));
    m_watchers.push_back(service.speed.listen(this, state));
    m_watchers.push_back(service.volume.listen(this, state));
    m_watchers.push_back(service.nowPlaying.listen(this, [this] { publishItem(); }));
    m_watchers.push_back(service.duration.listen(this, [this] {
        // The length decides between the two sets of outer controls.
        publishItem();
        publishState();
    }));
    m_watchers.push_back(service.skipBackSeconds.listen(this, [this] { syncSkipIntervals(); }));
    m_watchers.push_back(service.skipForwardSeconds.listen(this, [this] { syncSkipIntervals(); }));
}

PodcastAudioHandler::~PodcastAudioHandler()
{
    // The callbacks capture this, so they are cancelled before the handler is gone.
    for (auto &w : m_watchers)
        w.cancel();
}

// Both arguments are plain ints with forward first, so swapped values would compile and exchange
// the two intervals.
qk::MediaControlsConfig PodcastAudioHandler::configFor(int skipForwardSeconds, int skipBackSeconds)
{
    qk::MediaControlsConfig c;
    c.resumeOnClick = true;
    c.notificationChannelId = QStringLiteral("tech.wombeck.quokka.audio");
    c.notificationChannelName = QStringLiteral("播放");
    c.notificationIcon = QStringLiteral("mipmap/launcher_icon");
    c.showNotificationBadge = false;
    c.notificationClickStartsActivity = true;
    c.ongoingNotification = true;
    c.stopForegroundOnPause = true;
    c.fastForwardSeconds = skipForwardSeconds;
    c.rewindSeconds = skipBackSeconds;
    c.preloadArtwork = false;
    return c;
}

// An unknown length counts as not short, and the limit itself is excluded: 419,999 ms is short,
// 420,000 ms is not.
bool PodcastAudioHandler::isShortEpisode(std::optional<qint64> durationMs)
{
    return durationMs && *durationMs < kShortEpisodeMs;
}

// Builds the state from its arguments alone. With a length of 300,000 ms while playing, the
// controls are previous, pause and next; with no length yet they are rewind, pause and fast
// forward. The system actions follow the same choice, so buttons and actions agree.
qk::MediaPlaybackState PodcastAudioHandler::stateFor(bool playing, bool buffering, qint64 positionMs,
                                                     double speed, std::optional<qint64> durationMs,
                                                     double volume)
{
    using qk::MediaAction;
    using qk::MediaControl;
    const bool isShort = isShortEpisode(durationMs);
    qk::MediaPlaybackState s;
    s.controls = {isShort ? MediaControl::skipToPrevious : MediaControl::rewind,
                  playing ? MediaControl::pause : MediaControl::play,
                  isShort ? MediaControl::skipToNext : MediaControl::fastForward};
    s.systemActions = {MediaAction::seek};
    if (isShort)
        s.systemActions << MediaAction::skipToNext << MediaAction::skipToPrevious;
    else
        s.systemActions << MediaAction::seekForward << MediaAction::seekBackward;
    // These are positions in the controls list above, so they must change with it if a control is
    // added or removed.
    s.compactActionIndices = {0, 1, 2};
    s.buffering = buffering;
    s.playing = playing;
    s.positionMs = positionMs;
    s.speed = speed;
    s.volume = volume;
    return s;
}

// Without an episode there is no item, and publishItem() passes that on as an empty optional. A
// local cover wins over the web address.
std::optional<qk::MediaItem> PodcastAudioHandler::itemFor(const NowPlayingPtr &np,
                                                          std::optional<qint64> durationMs,
                                                          const std::optional<QString> &localCover)
{
    if (!np)
        return std::nullopt;
    qk::MediaItem item;
    item.id = np->guid;
    item.showId = np->showId;
    item.title = np->title;
    // The show's title fills both fields, but when it is missing the album becomes an empty string
    // while the artist stays unset.
    item.album = np->showTitle.value_or(QString());
    item.artist = np->showTitle;
    item.durationMs = durationMs;
    if (localCover) {
        item.artUri = QUrl::fromLocalFile(*localCover);
    } else if (np->coverUrl && !np->coverUrl->isEmpty()) {
        // Only web addresses go to the desktop; any other scheme could name something local.
        const QUrl url(*np->coverUrl, QUrl::StrictMode);
        if (url.isValid() &&
            (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
            item.artUri = url;
    }
    item.playable = true;
    return item;
}

void PodcastAudioHandler::publishAll()
{
    publishItem();
    publishState();
}

void PodcastAudioHandler::publishItem()
{
    auto *controls = this->controls();
    if (!controls)
        return;
    const NowPlayingPtr np = m_service.nowPlaying.value();
    std::optional<QString> localCover;
    // The cover is looked up at each publication, so one downloaded later shows up the next time
    // the item is published. Without a registered download service the web address is used.
    if (np)
        if (auto *downloads = qk::Registry::instance().tryFind<EpisodeDownloadService>())
            localCover = downloads->localCoverPath(np->showId, np->guid);
    controls->publishItem(itemFor(np, m_service.duration.value(), localCover));
}

void PodcastAudioHandler::publishState()
{
    if (auto *controls = this->controls())
        controls->publishState(stateFor(m_service.isPlaying.value(), m_service.isBuffering.value(),
                                        m_service.position.value(), m_service.speed.value(),
                                        m_service.duration.value(), m_service.volume.value()));
}

// Hands changed skip intervals to the desktop. Only a native implementation needs the new
// configuration, but the state is published in either case, without waiting for configure() to
// finish.
void PodcastAudioHandler::syncSkipIntervals()
{
    auto *controls = this->controls();
    if (!controls)
        return;
    try {
        if (controls->hasNativeImplementation()) {
            auto done = controls->configure(
                configFor(m_service.skipForwardSeconds.value(), m_service.skipBackSeconds.value()));
            // A failure can come in two ways: through the future, logged here, or as an exception
            // thrown by the calls, logged in the catch below. The callback holds its own copy of
            // the future because it may run after this function has returned.
            done.onFinished([done] {
                if (done.hasError())
                    AppLogger::instance().w(QStringLiteral("Sync skip intervals to system controls failed"));
            });
        }
        publishState();
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Sync skip intervals to system controls failed: ") +
                                QString::fromUtf8(e.what()));
    }
}

// Here and in the commands below the service's result is dropped: the desktop gets no direct
// answer and sees the effect through the values watched in the constructor.
void PodcastAudioHandler::setSpeed(double speed)
{
    (void)m_service.setSpeed(speed);
}

void PodcastAudioHandler::setVolume(double volume)
{
    (void)m_service.setVolume(volume);
}

void PodcastAudioHandler::play()
{
    (void)m_service.resume();
}

void PodcastAudioHandler::pause()
{
    (void)m_service.pause();
}

void PodcastAudioHandler::stop()
{
    // A desktop's stop pauses: the episode stays loaded where it was.
    (void)m_service.pause();
}

void PodcastAudioHandler::seek(qint64 positionMs)
{
    (void)m_service.seekTo(positionMs);
}

void PodcastAudioHandler::rewind()
{
    (void)m_service.skipBackward();
}

void PodcastAudioHandler::fastForward()
{
    (void)m_service.skipForward();
}

// Changing episode belongs to the queue, not to the playback service; without a queue the command
// does nothing.
void PodcastAudioHandler::skipToNext()
{
    if (auto *queue = PlayQueueService::to())
        (void)queue->skipToNext();
}

void PodcastAudioHandler::skipToPrevious()
{
    if (auto *queue = PlayQueueService::to())
        (void)queue->skipToPrevious();
}

// Read from the service at the time of the call, so it can be newer than the last published state.
qint64 PodcastAudioHandler::currentPositionMs() const
{
    return m_service.position.value();
}

// Registers the handler and returns the future of that registration, through which the caller
// learns of a failure.
qk::Future<void> initPodcastAudioService(AudioPlayerService &service)
{
    PodcastAudioHandler *handler = nullptr;
    // The factory writes to the local handler by reference, so this relies on init() running it
    // before returning. The raw pointer is taken before ownership moves to the caller of the
    // factory.
    auto ready = qk::SystemMediaControls::init(
        PodcastAudioHandler::configFor(service.skipForwardSeconds.value(), service.skipBackSeconds.value()),
        [&service, &handler] {
            auto h = std::make_unique<PodcastAudioHandler>(service);
            handler = h.get();
            return h;
        });
    // The pointer is still null if the factory did not run. The error is checked once, at this
    // moment, without waiting for the future.
    if (handler && !ready.hasError())
        handler->publishAll();
    return ready;
}
