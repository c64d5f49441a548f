// The discover tab's root page: the category bar (the library, one entry per visible category and
// the editor entry) over a horizontal pager with one page per entry. Page 0 is the library; every
// other page shows its category's picked episodes and chart from the discover controller. Swiping
// the pager and tapping the bar stay in step, and the bar's labels follow a swipe continuously.
#pragma once

#include "models/podcast_records.h"
#include "models/rss_episode.h"
#include "platform/future.h"
#include "widgets/cached_text.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

class DiscoverController;
class PagedTabLabel;
class PullToRefresh;
class QVariantAnimation;
class ShowCover;
class CefrBadge;

// Whether explicit items are left out: the minor-mode service's switch.
bool discoverMinorModeEnabled();
// Runs onChange, while owner lives, whenever minor mode is switched.
void followMinorMode(QObject *owner, std::function<void()> onChange);

// Height of one picked-episode card: the text lines measured in their styles (the cover's 52 at
// least), plus 12 above and below.
int episodeRowHeight();

// A horizontal pager of full-width pages. Its fractional position follows drags, horizontal wheel
// turns and animations; the page nearest the middle is reported as soon as it changes.
class DiscoverPager : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kFlingVelocity = 300;
    static constexpr int kSettleMs = 260;

    explicit DiscoverPager(QWidget *parent = nullptr);
    void setPages(const QList<QWidget *> &pages);
    int pageCount() const { return int(m_pages.size()); }
    QWidget *page(int index) const { return m_pages.value(index); }
    double position() const { return m_position; }
    int currentPage() const { return m_current; }
    bool isAnimating() const;

    void jumpTo(int page);
    void animateTo(int page, int durationMs, std::function<void()> done = {});
    // A nested scroller's overscroll: moves at once, clamped to the pages.
    void handOffBy(double dx);
    // The end of a handed-off or own drag with its velocity in px/s (positive: towards the right).
    void settle(double velocity);

Q_SIGNALS:
    void positionChanged(double position);
    void currentPageChanged(int page);

protected:
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void setPosition(double position);
    void layoutPages();
    void watch(QWidget *w);
    QList<QWidget *> m_pages;
    double m_position = 0;
    int m_current = 0;
    QVariantAnimation *m_anim;
    std::function<void()> m_animDone;
    // Own drag state.
    bool m_pressed = false, m_dragging = false;
    QPointF m_pressPos;
    double m_pressPosition = 0;
    QList<std::pair<qint64, double>> m_samples;
    QTimer *m_wheelSettle;
};

// The picked episodes in pages of three stacked cards, each page 0.68 of the width so the next one
// shows at the edge. Drags past either end are passed on to the pager.
class EpisodeStrip : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kPageFraction = 0.68;

    EpisodeStrip(const QList<CategoryEpisodeItem> &items, QWidget *parent = nullptr);
    int pageCount() const { return m_pageCount; }
    double offset() const { return m_offset; }
    double maxOffset() const;
    void setOffset(double offset);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutCards();
    void snap(double velocity);
    DiscoverPager *pager() const;
    QList<QWidget *> m_cards;
    int m_pageCount;
    int m_rows;
    double m_offset = 0;
    bool m_pressed = false, m_dragging = false, m_handingOff = false;
    QPointF m_pressPos;
    QList<std::pair<qint64, double>> m_samples;
    QVariantAnimation *m_anim;
};

class EpisodeCard : public QWidget
{
    Q_OBJECT
public:
    explicit EpisodeCard(const CategoryEpisodeItem &item, QWidget *parent = nullptr);
    const CategoryEpisodeItem &item() const { return m_item; }
    // The feed cache's episode of the same guid, else one built from the item when it has an audio
    // address, else none.
    static std::optional<RssEpisode> resolveEpisode(const CategoryEpisodeItem &item);
    void openDetail();
    void play();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString metaText() const;
    CategoryEpisodeItem m_item;
    CachedText::Line m_showLine, m_metaLine;
    CachedText::TwoLines m_titleLines;
    ShowCover *m_cover;
    CefrBadge *m_badge = nullptr;
    QWidget *m_play;
    bool m_hovered = false;
};

// One category's page: picked episodes over the chart, with pull to refresh.
class CategoryView : public QScrollArea
{
    Q_OBJECT
public:
    CategoryView(DiscoverController *controller, const QString &genreId,
                 std::function<void(QString)> onOpenShow, QWidget *parent = nullptr);
    const QString &genreId() const { return m_genreId; }
    PullToRefresh *pullToRefresh() const { return m_pull; }
    qk::Future<void> refresh();

private:
    void scheduleRebuild();
    void rebuild();
    DiscoverController *m_controller;
    QString m_genreId;
    std::function<void(QString)> m_onOpenShow;
    PullToRefresh *m_pull;
    bool m_queued = false;
};

// The category bar: the library, the visible categories and the editor entry.
class DiscoverTopNav : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 48;

    DiscoverTopNav(DiscoverController *controller, DiscoverPager *pager, std::function<void(int)> onTap,
                   std::function<void()> onEdit, QWidget *parent = nullptr);
    QList<PagedTabLabel *> labels() const { return m_labels; }
    QWidget *editEntry() const { return m_edit; }
    void rebuild();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void updateEmphasis();
    void revealSelected(int tab);
    DiscoverController *m_controller;
    DiscoverPager *m_pager;
    std::function<void(int)> m_onTap;
    QScrollArea *m_scroll;
    QWidget *m_edit;
    QList<PagedTabLabel *> m_labels;
    int m_lastRevealed = -1;
    bool m_queued = false;
    QVariantAnimation *m_reveal;
};

class DiscoverPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTapAnimationMs = 280;

    explicit DiscoverPage(QWidget *parent = nullptr);
    ~DiscoverPage() override;

    // Whether the server client the categories are fetched with is registered.
    static bool canBuild();

    DiscoverController *controller() const { return m_controller; }
    DiscoverTopNav *topNav() const { return m_nav; }
    DiscoverPager *pager() const { return m_pager; }

    void onNavTap(int tab);
    qk::Future<void> openNavEdit();
    // The tab to show after the editor closed, from the genre selected before it opened.
    static int resolveTabAfterEdit(const std::optional<QString> &previousGenre,
                                   const QList<PodcastCategory> &visible);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void buildPages();
    QWidget *buildBody(int index);
    void onPageChanged(int page);
    void onSelectTab(int tab);
    void openShow(const QString &showId);

    DiscoverController *m_controller;
    DiscoverTopNav *m_nav;
    DiscoverPager *m_pager;
    bool m_animating = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
