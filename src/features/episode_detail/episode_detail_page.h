// The episode page "/episode", which is also the player page: the shownote, subtitles and notes
// sections in a pager (docked), or subtitles beside the notes (full screen), or the book and
// tabletop arrangements of a foldable screen. It starts playback, moves to the subtitles once they
// are ready, follows the now-playing episode from the page of the previous one, and holds the
// episode's fave state.
#pragma once

#include "app/nav/episode_detail_arguments.h"
#include "platform/navigator.h"
#include "platform/observable.h"
#include "utils/shownote_parser.h"
#include "widgets/layout/fold_state.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

class PageBackBar;
class SectionPager;
class SectionTabs;
class FaveButton;
class QScrollArea;

// none is what m_layout starts with, so it stands for a page that has no arrangement yet rather
// than for a visible one.
enum class EpisodeLayout
{
    none,
    docked,
    fullscreen,
    book,
    tabletop
};

class EpisodeDetailPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTitleShownOffset = 220;
    static constexpr int kSlowMoveMs = 700;
    // Matches the 260 ms that SectionPager passes as a literal when it settles after a drag. The
    // two aren't linked, so changing one leaves the other as it is.
    static constexpr int kFastMoveMs = 260;

    // Both inputs can be absent: the arguments are optional and the route defaults to null, so
    // member code can't take either for granted.
    EpisodeDetailPage(std::optional<EpisodeDetailArguments> arguments, qk::Route *route = nullptr,
                      QWidget *parent = nullptr);
    ~EpisodeDetailPage() override;

    const std::optional<EpisodeDetailArguments> &args() const;
    int section() const { return m_section; }
    // Derived from the worker list instead of a flag of its own, so filling or clearing
    // m_subtitleWaiters is what changes the answer.
    bool waitingForSubtitles() const { return !m_subtitleWaiters.empty(); }
    bool faved() const { return m_faved; }
    bool faveBusy() const { return m_faveBusy; }
    bool titleShown() const { return m_titleShown; }
    FoldPosture posture() const { return m_posture; }
    EpisodeLayout layoutKind() const { return m_layout; }
    SectionPager *pager() const { return m_pager; }
    PageBackBar *backBar() const { return m_bar; }
    const QList<ShownoteBlock> &shownote() const { return m_shownote; }

    void play();
    void startPlayback();
    qk::Future<void> toggleFave();
    void openShow();
    void openAuthor();
    void openLink(const QString &url);
    void jumpTo(qint64 positionMs);
    void goToSection(int index, bool slow = false);
    void openMenu();
    // Re-reads the fold posture (the page also follows its fold scope).
    void refreshPosture();

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    bool isThisPlaying() const;
    bool subtitlesSettled() const;
    void startWaitingForSubtitles();
    void stopWaitingForSubtitles();
    void checkSubtitles();
    void onPageChanged(int page);
    void onExpansionChanged(bool expanded);
    void onNowPlayingChanged();
    void followNowPlaying();
    void applyBookPosture();
    void loadFaveState();
    // A suspended coroutine holds this as a plain pointer and doesn't keep the page alive, so the
    // members may be gone by the time it resumes.
    QCoro::Task<> loadFaveStateTask();
    QCoro::Task<> toggleFaveTask();
    QCoro::Task<> backfillTask();
    void applyBackfill(const QString &showTitle, const QString &author, const QString &cover,
                       const QList<RssEpisode> &episodes);
    bool isTopRoute() const;
    void share();

    EpisodeLayout chooseLayout() const;
    void rebuild();
    void rebuildNow();
    QWidget *buildTopBar();
    QWidget *buildShownoteSection();
    QWidget *buildControlBar(bool withToggle);
    QWidget *buildNotesSection();
    // Neighbouring bools swap without a compile error. The first two stand in the same order as in
    // the SubtitleSection constructor.
    QWidget *subtitleSection(bool bookMode, bool teleprompter, bool playMovesOn);
    QWidget *buildDocked(bool withToggle);
    QWidget *buildFullscreen();
    QWidget *buildBook();
    QWidget *buildTabletop();
    void updateBarTitle();

    std::optional<EpisodeDetailArguments> m_arguments;
    std::optional<EpisodeDetailArguments> m_argsOverride;
    // A QPointer turns null when its object is destroyed. The raw m_route below has no such signal
    // and keeps its old address.
    QPointer<QObject> m_routeGuard;
    qk::Route *m_route;
    QList<ShownoteBlock> m_shownote;
    int m_section = 0;
    bool m_faved = false;
    bool m_faveBusy = false;
    bool m_faveTouched = false;
    bool m_titleShown = false;
    std::vector<qk::Worker> m_subtitleWaiters;
    bool m_checkQueued = false;
    qk::Worker m_expansionWatcher;
    qk::Worker m_nowPlayingWatcher;
    qk::Worker m_foldWatcher;
    // The optional separates "nothing recorded yet" from a recorded guid that happens to be an
    // empty string.
    std::optional<QString> m_lastPlayingGuid;
    FoldPosture m_posture = FoldPosture::none;
    bool m_autoExpanded = false;
    EpisodeLayout m_layout = EpisodeLayout::none;
    bool m_wide = false;
    bool m_rebuildQueued = false;
    QPointer<QWidget> m_aligningChip;

    // These start out null, and pager() and backBar() return theirs unchecked, so callers have to
    // allow for null while no such widget exists.
    QWidget *m_body = nullptr;
    PageBackBar *m_bar = nullptr;
    SectionPager *m_pager = nullptr;
    SectionTabs *m_tabs = nullptr;
    FaveButton *m_faveButton = nullptr;
    // Shared ownership lets a callback or coroutine that copied the pointer still read the flag
    // after the page is destroyed, which a plain bool member couldn't offer.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
