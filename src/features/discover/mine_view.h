// The library page of the discover tab. A guest sees a sign-in guide; a signed-in user sees three
// sub-tabs kept alive side by side: the followed shows over the merged timeline of their episodes,
// the saved episodes, and the downloaded episodes. The data lives in the library's controllers and
// the download service; these views only show it and send the user's taps on.
#pragma once

#include "features/discover/mine_timeline_controller.h"
#include "models/episode_download_record.h"
#include "models/note_records.h"
#include "models/rss_episode.h"
#include "widgets/virtual_row_list.h"

#include <QMap>
#include <QPointer>
#include <QScrollArea>
#include <QStaticText>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class FavedEpisodesController;
class MineTimelineController;
class PullToRefresh;
class QStackedWidget;
class QVBoxLayout;
class SegmentedControlBase;
class ShowCover;
class EpisodePlayButton;

// A full-width rounded block with a refresh glyph over a message; a tap anywhere runs its action.
class MineTapBlock : public QWidget
{
    Q_OBJECT
public:
    MineTapBlock(const QString &message, std::function<void()> action, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {320, 96}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString m_message;
    std::function<void()> m_action;
    bool m_hovered = false;
};

// The one row layout of timeline, saved and downloaded episodes: the cover, a column of a small
// bold header, the bold title (two lines) and a detail line, then the download and play buttons.
// A tap on the header's show title opens the show; anywhere else it opens the episode.
class MineEpisodeRow : public QWidget
{
    Q_OBJECT
public:
    struct Fields
    {
        QString key;
        QString showId;
        QString guid;
        QString coverUrl;
        // A downloaded cover file drawn in place of the remote cover when it can be read.
        std::optional<QString> localCoverPath;
        // The relative publication time (empty: none).
        QString timeText;
        QString showTitle;
        QString title;
        // Duration and the like; empty leaves the line out unless a badge shows.
        QString detailText;
        bool transcriptBadge = false;
        bool divider = false;
        QWidget *download = nullptr;
        std::function<void()> play;
        std::function<void()> open;
        std::function<void()> openShow;
    };

    explicit MineEpisodeRow(Fields fields, QWidget *parent = nullptr);
    const Fields &fields() const { return m_fields; }
    void setDivider(bool divider)
    {
        m_fields.divider = divider;
        update();
    }
    bool drawsLocalCover() const { return !m_localCover.isNull(); }
    QRect showTitleRect() const;
    EpisodePlayButton *playButton() const { return m_play; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    // The height of a timeline row, the same for every one.
    static int fixedHeight();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    int textWidth() const;
    QString headerText() const;
    void layoutText(int width);
    Fields m_fields;
    struct Lines
    {
        int width = -1;
        QFont headerFont, titleFont, detailFont;
        QStaticText header, first, second, detail;
        int headerHeight = 0, titleHeight = 0, lineSpacing = 0, titleLines = 1, detailHeight = 0,
            detailAdvance = 0;
    } m_lines;
    QPixmap m_localCover;
    ShowCover *m_cover = nullptr;
    EpisodePlayButton *m_play;
    bool m_hovered = false;
};

// The horizontal strip of followed shows: "All", then one cover per show; a tap filters the
// timeline by that show, a long press opens it. Only the covers in (or near) the visible part exist
// as widgets, so thousands of follows cost each frame no more than a few.
class MineFollowsStrip : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;
    // Covers built beyond each visible edge.
    static constexpr int kOverscanChips = 4;
    MineFollowsStrip(MineTimelineController *controller, const QList<FaveItem> &shows,
                     QWidget *parent = nullptr);
    // The covers alive now, left to right.
    QList<QWidget *> chips() const;
    int showCount() const { return int(m_shows.size()); }

protected:
    bool viewportEvent(QEvent *) override;

private:
    // Builds the covers that came near the visible part and drops those that left it.
    void syncChips();
    int chipLeft(int index) const;
    int chipTop() const;
    // Sizes the row for every cover and the strip's height, and places the covers alive.
    void placeRow();

    MineTimelineController *m_controller;
    QList<FaveItem> m_shows;
    QWidget *m_row;
    QWidget *m_all;
    QMap<int, QWidget *> m_chips;
};

// The followed shows over the timeline. Only the rows near the viewport exist as widgets; the
// strip is the list's header and the state views and bottom inset its footer.
class MineShowsTab : public VirtualRowList
{
    Q_OBJECT
public:
    static constexpr int kLoadMoreWithin = 400;
    explicit MineShowsTab(MineTimelineController *controller, QWidget *parent = nullptr);
    PullToRefresh *pullToRefresh() const { return m_pull; }
    // The timeline rows alive now (those near the viewport), top to bottom; rowCount() counts all.
    QList<MineEpisodeRow *> rows() const;
    const QStringList &rowKeys() const { return m_shownKeys; }
    QWidget *stripArea() const { return m_strip; }
    QWidget *timelineArea() const { return m_timeline; }
    // Rebuilds now what a change queued.
    void flush();

private:
    void scheduleRebuild(bool strip, bool timeline);
    void rebuildStrip();
    void rebuildTimeline();
    void checkPaging(int remaining);
    MineEpisodeRow *buildRow(int index) const;
    MineTimelineController *m_controller;
    QList<TimelineEntry> m_entries;
    PullToRefresh *m_pull;
    QWidget *m_strip;
    QWidget *m_timeline;
    // The keys of the timeline rows shown, in order; empty while a state view shows.
    QStringList m_shownKeys;
    bool m_stripQueued = false, m_timelineQueued = false, m_flushQueued = false;
};

class MineEpisodesTab : public QScrollArea
{
    Q_OBJECT
public:
    explicit MineEpisodesTab(FavedEpisodesController *controller, QWidget *parent = nullptr);
    PullToRefresh *pullToRefresh() const { return m_pull; }
    QList<MineEpisodeRow *> rows() const;
    void flush();
    // The episode a saved one plays and opens: the show's cached feed episode of the same guid, else
    // one made from the saved snapshot when it has an audio address, else none.
    static std::optional<RssEpisode> resolveEpisode(const FaveItem &item);
    static std::optional<RssEpisode> snapshotEpisode(const FaveItem &item);

private:
    void scheduleRebuild();
    void rebuild();
    FavedEpisodesController *m_controller;
    PullToRefresh *m_pull;
    bool m_queued = false;
};

class MineDownloadsTab : public QScrollArea
{
    Q_OBJECT
public:
    explicit MineDownloadsTab(QWidget *parent = nullptr);
    QList<MineEpisodeRow *> rows() const;
    void flush();

private:
    void scheduleRebuild();
    void rebuild();
    bool m_queued = false;
};

// The signed-in library: the sub-tab switch over the three sub-tabs. Creating it reloads the
// follows (forced) and the saved episodes.
class MineTabs : public QWidget
{
    Q_OBJECT
public:
    explicit MineTabs(QWidget *parent = nullptr);
    ~MineTabs() override;
    MineTimelineController *timeline() const { return m_timeline; }
    FavedEpisodesController *faved() const { return m_faved; }
    SegmentedControlBase *segments() const { return m_segments; }
    MineShowsTab *showsTab() const { return m_shows; }
    MineEpisodesTab *episodesTab() const { return m_episodes; }
    MineDownloadsTab *downloadsTab() const { return m_downloads; }
    QWidget *currentTab() const;

private:
    MineTimelineController *m_timeline;
    FavedEpisodesController *m_faved;
    SegmentedControlBase *m_segments;
    QStackedWidget *m_stack;
    MineShowsTab *m_shows;
    MineEpisodesTab *m_episodes;
    MineDownloadsTab *m_downloads;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class MineLoginGuide : public QWidget
{
    Q_OBJECT
public:
    explicit MineLoginGuide(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

class MineView : public QWidget
{
    Q_OBJECT
public:
    explicit MineView(QWidget *parent = nullptr);
    // The guide or the sub-tabs.
    QWidget *content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void follow();
    QPointer<QWidget> m_content;
    // Whether the content shown belongs to a session (and whose).
    std::optional<QString> m_shownUser;
};
