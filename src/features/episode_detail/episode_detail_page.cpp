/*
 * Drives the episode page: which section it shows, when playback starts, and how it answers
 * changes in the player, subtitles, expansion and fold posture. The constructor picks the starting
 * section and registers the listeners; their handlers update `m_section` and the posture state,
 * then ask for a rebuild. A non-empty `m_subtitleWaiters` means the page is waiting to move to the
 * subtitles, and any explicit change of section ends that wait. Work that replaces views or the
 * page itself is put off to a microtask or the next frame, guarded by weak pointers.
 */
#include "features/episode_detail/episode_detail_page.h"

#include "app/nav/app_nav.h"
#include "features/episode_detail/episode_detail_views.h"
#include "features/episode_detail/episode_playback.h"
#include "features/main/player_expansion.h"
#include "features/player/subtitle_controller.h"
#include "features/show_detail/transcript_badge.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/audio/audio_player_service.h"
#include "services/takedown/takedown_service.h"
#include "services/transcription/transcription_controller.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

EpisodeDetailPage::EpisodeDetailPage(std::optional<EpisodeDetailArguments> arguments, qk::Route *route,
                                     QWidget *parent)
    : QWidget(parent)
    , m_arguments(std::move(arguments))
    , m_route(route)
{
    setObjectName(QStringLiteral("episode-detail-page"));
    followTheme(this, [this] { rebuild(); });
    // Without arguments the page builds an empty body and registers none of the listeners below.
    if (!m_arguments) {
        rebuildNow();
        return;
    }
    const EpisodeDetailArguments &a = *m_arguments;
    m_shownote = parseShownote(a.episode.description);
    requestTranscriptStatus(a.showId, a.episode.guid);
    if (auto *transcriptions = TranscriptionController::maybe())
        transcriptions->setPlayerActive(true);
    // An explicit starting section wins. Otherwise a page opened as player starts on the
    // subtitles, unless playback is due or running and they are not settled: then it stays on the
    // shownote and waits.
    m_section = a.initialSection.value_or(0);
    if (!a.initialSection && a.openedAsPlayer) {
        if (a.autoplay || isThisPlaying()) {
            if (subtitlesSettled())
                m_section = 1;
            else
                startWaitingForSubtitles();
        } else {
            m_section = 1;
        }
    }
    QPointer<EpisodeDetailPage> self(this);
    qk::toFuture(backfillTask());
    if (a.autoplay)
        qk::Scheduler::instance().addPostFrameCallback([self] {
            if (self)
                self->startPlayback();
        });
    if (auto *expansion = PlayerExpansion::maybe())
        m_expansionWatcher =
            expansion->expanded.listen(this, [this](const bool &v) { onExpansionChanged(v); });
    if (auto *player = AudioPlayerService::to()) {
        const NowPlayingPtr now = player->nowPlaying.value();
        // The current guid is stored before listening, so the first change can already tell
        // whether this episode was the one playing before.
        m_lastPlayingGuid = now ? std::optional<QString>(now->guid) : std::nullopt;
        m_nowPlayingWatcher = player->nowPlaying.listen(this, [this] { onNowPlayingChanged(); });
    }
    loadFaveState();
    if (auto *takedowns = qk::Registry::instance().tryFind<TakedownService>())
        takedowns->list.listen(this, [this] { updateBarTitle(); });
    // Building comes last so that the body sees the chosen section and the waiting state, on which
    // the aligning chip depends.
    rebuildNow();
}

EpisodeDetailPage::~EpisodeDetailPage()
{
    *m_alive = false;
    // Balances the call in the constructor, which is likewise made only with arguments.
    if (auto *transcriptions = TranscriptionController::maybe(); m_arguments && transcriptions)
        transcriptions->setPlayerActive(false);
    m_expansionWatcher.cancel();
    m_nowPlayingWatcher.cancel();
    m_foldWatcher.cancel();
    for (auto &w : m_subtitleWaiters)
        w.cancel();
}

const std::optional<EpisodeDetailArguments> &EpisodeDetailPage::args() const
{
    // An override, once set, replaces the original arguments for every reader, so code here should
    // go through args() rather than `m_arguments`.
    return m_argsOverride ? m_argsOverride : m_arguments;
}

bool EpisodeDetailPage::isThisPlaying() const
{
    auto *player = AudioPlayerService::to();
    const NowPlayingPtr now = player ? player->nowPlaying.value() : nullptr;
    // The pair of show id and guid names an episode; a guid alone may repeat across shows.
    return now && args() && now->guid == args()->episode.guid && now->showId == args()->showId;
}

bool EpisodeDetailPage::subtitlesSettled() const
{
    auto *subtitles = SubtitleController::maybe();
    if (!subtitles)
        return true;
    // Idle flags alone are not enough: until this episode is the one playing, they say nothing
    // about its subtitles.
    return isThisPlaying() && !subtitles->isLoading.value() && !subtitles->aligning.value();
}

void EpisodeDetailPage::startWaitingForSubtitles()
{
    // Dropping earlier listeners first keeps a second call from registering them twice.
    stopWaitingForSubtitles();
    auto *subtitles = SubtitleController::maybe();
    qk::Rx<bool> *loading = subtitles ? &subtitles->isLoading : nullptr;
    qk::Rx<bool> *aligning = subtitles ? &subtitles->aligning : nullptr;
    auto *player = AudioPlayerService::to();
    // Every change schedules one check at the end of the turn, which sees the final state.
    auto schedule = [this] {
        if (m_checkQueued)
            return;
        // Deferring matters when loading ends and aligning begins in the same turn: a check
        // between the two would find both flags false and move too early.
        m_checkQueued = true;
        QPointer<EpisodeDetailPage> self(this);
        qk::Scheduler::instance().scheduleMicrotask([self] {
            if (!self)
                return;
            self->m_checkQueued = false;
            self->checkSubtitles();
        });
    };
    if (loading)
        m_subtitleWaiters.push_back(loading->listen(this, schedule));
    if (aligning)
        m_subtitleWaiters.push_back(aligning->listen(this, schedule));
    if (player)
        m_subtitleWaiters.push_back(player->nowPlaying.listen(this, schedule));
    // An inactive placeholder keeps the list non-empty, and so the page counted as waiting, when
    // there is nothing to listen to.
    if (m_subtitleWaiters.empty())
        m_subtitleWaiters.emplace_back();
}

void EpisodeDetailPage::stopWaitingForSubtitles()
{
    for (auto &w : m_subtitleWaiters)
        w.cancel();
    m_subtitleWaiters.clear();
    // The aligning chip shows only while waiting.
    if (m_aligningChip)
        m_aligningChip->hide();
}

void EpisodeDetailPage::checkSubtitles()
{
    // The wait may have ended between scheduling and running, for example by a swipe, and the page
    // must then stay where the user left it.
    if (!m_subtitleWaiters.empty() && subtitlesSettled())
        goToSection(1, true);
}

void EpisodeDetailPage::goToSection(int index, bool slow)
{
    stopWaitingForSubtitles();
    m_section = std::clamp(index, 0, 2);
    // The pager exists only in the docked layout; elsewhere the section is just remembered for the
    // next build.
    if (m_pager)
        m_pager->animateToPage(m_section, slow ? kSlowMoveMs : kFastMoveMs, slow);
    if (m_tabs)
        m_tabs->setState(m_pager ? std::optional<double>(m_pager->page()) : std::nullopt, m_section);
    updateBarTitle();
}

void EpisodeDetailPage::onPageChanged(int page)
{
    // A swipe ends the wait, so subtitles that arrive later do not pull the user away from the
    // chosen page.
    stopWaitingForSubtitles();
    m_section = page;
    updateBarTitle();
}

void EpisodeDetailPage::startPlayback()
{
    auto *player = AudioPlayerService::to();
    if (!args() || !player)
        return;
    const EpisodeDetailArguments &a = *args();
    (void)playFeedEpisode(*player, a.episode, a.coverUrl, a.showId, a.showTitle, a.startAtMs);
}

void EpisodeDetailPage::play()
{
    startPlayback();
    if (subtitlesSettled())
        goToSection(1);
    else {
        startWaitingForSubtitles();
        // The rebuild follows the start of the wait because buildShownoteSection adds the aligning
        // chip only while waiters exist.
        rebuild();
    }
    AppNav::applyPreferredPlayerMode();
}

void EpisodeDetailPage::jumpTo(qint64 positionMs)
{
    auto *player = AudioPlayerService::to();
    if (!args() || !player)
        return;
    if (isThisPlaying()) {
        // A note's or a word's time is transcript time; the subtitles know where it plays (an ad or
        // another intro moves it).
        const auto *subtitles = SubtitleController::maybe();
        // With a 30-second ad ahead of it, a note at 60000 may map to 90000. Without a controller
        // the time is used unchanged.
        const qint64 playerMs = subtitles ? subtitles->mapper().transcriptToPlayer(positionMs) : positionMs;
        (void)player->seekTo(std::max<qint64>(0, playerMs));
    } else {
        const EpisodeDetailArguments &a = *args();
        (void)playFeedEpisode(*player, a.episode, a.coverUrl, a.showId, a.showTitle, positionMs);
    }
    goToSection(1);
}

void EpisodeDetailPage::onExpansionChanged(bool expanded)
{
    // The expanded layouts have no shownote, so section 0 becomes the subtitles and a pending wait
    // has nothing left to do.
    if (expanded && m_section == 0) {
        for (auto &w : m_subtitleWaiters)
            w.cancel();
        m_subtitleWaiters.clear();
        m_section = 1;
    }
    rebuild();
    if (!expanded) {
        QPointer<EpisodeDetailPage> self(this);
        // The rebuild is only queued at this point, so the new pager is looked up after the next
        // frame.
        qk::Scheduler::instance().addPostFrameCallback([self] {
            if (self && self->m_pager)
                self->m_pager->jumpToPage(self->m_section);
        });
    }
}

bool EpisodeDetailPage::isTopRoute() const
{
    return m_route && m_route->navigator() && m_route->navigator()->top() == m_route &&
           m_route->name() == QLatin1String("/episode");
}

void EpisodeDetailPage::onNowPlayingChanged()
{
    auto *player = AudioPlayerService::to();
    const NowPlayingPtr playing = player ? player->nowPlaying.value() : nullptr;
    const std::optional<QString> previous = m_lastPlayingGuid;
    m_lastPlayingGuid = playing ? std::optional<QString>(playing->guid) : std::nullopt;
    if (!args())
        return;
    const EpisodeDetailArguments &a = *args();
    // Three outcomes, in this order: this episode now plays, so rebuild; the player moved on from
    // it while the page is on top, so follow; otherwise collapse an expanded player.
    if (playing && playing->guid == a.episode.guid && playing->showId == a.showId) {
        if (m_posture == FoldPosture::book)
            applyBookPosture();
        rebuild();
        return;
    }
    if (playing && previous == a.episode.guid && isTopRoute()) {
        followNowPlaying();
        return;
    }
    if (auto *expansion = PlayerExpansion::maybe(); expansion && expansion->expanded.value())
        expansion->collapse();
}

void EpisodeDetailPage::followNowPlaying()
{
    auto *player = AudioPlayerService::to();
    const NowPlayingPtr playing = player ? player->nowPlaying.value() : nullptr;
    if (!playing || !m_route || !m_route->navigator())
        return;
    RssEpisode episode;
    episode.guid = playing->guid;
    episode.guidIsFallback = false;
    episode.title = playing->title;
    episode.audioUrl = playing->audioUrl;
    if (playing->durationMs)
        episode.durationMs = *playing->durationMs;
    episode.isExplicit = playing->isExplicit;
    EpisodeDetailArguments next;
    next.episode = episode;
    next.showId = playing->showId;
    next.showTitle = playing->showTitle;
    next.coverUrl = playing->coverUrl;
    next.openedAsPlayer = true;
    next.autoplay = false;
    // While waiting, the section is left open, and the new page's constructor decides between
    // subtitles and another wait.
    if (m_subtitleWaiters.empty())
        next.initialSection = m_section;
    // The replacement disposes this page, so it runs after the notification that asked for it.
    QPointer<qk::Navigator> nav(m_route->navigator());
    const QVariant arguments = QVariant::fromValue(next);
    qk::Scheduler::instance().scheduleMicrotask([nav, arguments] {
        if (nav)
            (void)nav->replaceNamed(QStringLiteral("/episode"), arguments);
    });
}

void EpisodeDetailPage::refreshPosture()
{
    const FoldPosture posture = FoldScope::of(this).posture();
    if (posture == m_posture)
        return;
    // Storing the posture first makes repeated calls with the same posture return early instead of
    // queueing more callbacks.
    m_posture = posture;
    QPointer<EpisodeDetailPage> self(this);
    qk::Scheduler::instance().addPostFrameCallback([self] {
        if (self) {
            self->applyBookPosture();
            self->rebuild();
        }
    });
}

void EpisodeDetailPage::applyBookPosture()
{
    auto *expansion = PlayerExpansion::maybe();
    if (!expansion)
        return;
    if (m_posture == FoldPosture::book) {
        if (AdaptiveLayoutContext::isWideLayout(this) && isThisPlaying() && !expansion->expanded.value() &&
            isTopRoute()) {
            m_autoExpanded = true;
            expansion->expand();
        }
        return;
    }
    // Leaving book posture collapses only an expansion made here; one the user opened stays, as
    // `m_autoExpanded` is then false.
    if (m_autoExpanded && expansion->expanded.value())
        expansion->collapse();
    m_autoExpanded = false;
}

void EpisodeDetailPage::showEvent(QShowEvent *)
{
    // The scope is looked up from the widget's place in the tree, so this is retried on each show
    // until a listener is active.
    if (!m_foldWatcher.isActive())
        if (FoldScope *scope = FoldScope::nearest(this))
            m_foldWatcher = scope->stateRx().listen(this, [this] { refreshPosture(); });
    refreshPosture();
}

void EpisodeDetailPage::resizeEvent(QResizeEvent *)
{
    const bool wide = AdaptiveLayoutContext::isWideLayout(this);
    // Ordinary resizes are left to the layouts; only a change of width class or of chosen layout
    // needs new views.
    if (wide != m_wide || chooseLayout() != m_layout)
        rebuild();
}
