// The main shell's bars: the tab items and their pill, the round search button, the compact
// floating tab bar and side rail, the compact search bar, and the places where the mini player sits.
#pragma once

#include "platform/navigator.h"
#include "platform/observable.h"
#include "widgets/glyphs/glyphs.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QVariantAnimation;
class QLabel;
class GlassSurface;

using TopRouteRx = qk::Rx<std::optional<qk::RouteSettings>>;

// Glass views keep this much room around their surface for its shadow; callers place them by the
// surface's rectangle grown by it.
inline constexpr QMargins kShadowRoom{16, 8, 16, 20};

struct TabItemSpec
{
    ShellGlyph glyph;
    const char *labelKey;
};
// The three tabs in order: discover, vocabulary, settings.
const std::array<TabItemSpec, 3> &tabItems();

// What the shell knows of a show page on top of a tab: its controller (the argument of
// "/show/episode-search"), whether its show has loaded, and the show's cover.
struct ShowDetailHandle
{
    QObject *controller = nullptr;
    bool showLoaded = false;
    QString coverUrl;
};
// The show page registered for exactly these "/show" settings; nothing for any other name.
std::optional<ShowDetailHandle> showDetailAt(const std::optional<qk::RouteSettings> &settings);

// One tab: a pill behind the glyph and the label under it; selected items use the accent colours.
class TabItem : public QWidget
{
    Q_OBJECT
public:
    TabItem(int index, std::function<void(int)> onTap, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    int index() const { return m_index; }
    QSize sizeHint() const override { return {64, 52}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void retranslate();
    int m_index;
    std::function<void(int)> m_onTap;
    bool m_selected = false;
    double m_t = 0;
    QVariantAnimation *m_anim;
    class InteractionStates *m_states;
};

// The three tab items side by side on a fully rounded glass surface, 64 high.
class TabPillBar : public QWidget
{
    Q_OBJECT
public:
    TabPillBar(std::function<void(int)> onTabSelected, QWidget *parent = nullptr);
    void setActiveIndex(int index);
    TabItem *item(int index) const { return m_items[size_t(index)]; }
    QSize sizeHint() const override { return QSize(240, 64).grownBy(kShadowRoom); }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    GlassSurface *m_glass;
    std::array<TabItem *, 3> m_items{};
};

// Whether the shell's chrome animates its changes: not in tests (the offscreen platform), nor when
// the style asks for no widget animation (the desktop's reduced motion). Tests may force it.
bool shellMotionEnabled();
std::optional<bool> &shellMotionOverride();

// The blurred show cover behind the search glyph over a loaded show page. An empty address shows
// the fallback fill (the accent at 14 %), as does a cover still loading or failed; a loaded cover
// is scaled to cover the circle, enlarged 1.15, blurred once (sigma 1) and drawn at 25 % in a dark
// theme, 30 % in a light one. Changes cross-fade over 200 ms.
class ShowCoverBackdrop : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSize = 56;
    static constexpr double kScale = 1.15;
    static constexpr double kSigma = 1;
    static constexpr int kFadeMs = 200;

    explicit ShowCoverBackdrop(QWidget *parent = nullptr);
    // none: no backdrop at all; empty: the fallback; an address: its cover once loaded.
    void setCoverUrl(const std::optional<QString> &url);
    const std::optional<QString> &coverUrl() const { return m_url; }
    bool showsImage() const { return !m_current.image.isNull(); }
    const QImage &image() const { return m_current.image; }
    bool isFading() const;
    // The cover filling a square of pixels, enlarged by kScale about its centre and blurred.
    static QImage prepare(const QImage &cover, int pixels, double devicePixelRatio);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    struct Layer
    {
        bool present = false;
        // Null: the fallback fill.
        QImage image;
    };
    void paintLayer(QPainter &p, const Layer &layer, double opacity);
    void fadeTo(Layer next);
    std::optional<QString> m_url;
    Layer m_current, m_previous;
    double m_t = 1;
    QVariantAnimation *m_fade;
    int m_generation = 0;
};

// A 56 × 56 round glass button with the search glyph; it opens search in the active tab. Over a
// show page whose show has loaded it announces episode search instead.
class SearchCircleButton : public QWidget
{
    Q_OBJECT
public:
    SearchCircleButton(std::function<void()> onTap, QWidget *parent = nullptr);
    // Follows the top route of the active tab; a new notifier replaces the old subscription.
    void bindTopRoute(TopRouteRx *topRoute);
    bool searchesEpisodes() const { return m_showSearch; }
    ShowCoverBackdrop *backdrop() const { return m_backdrop; }
    QSize sizeHint() const override { return QSize(56, 56).grownBy(kShadowRoom); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void refresh();
    std::function<void()> m_onTap;
    GlassSurface *m_glass;
    class InteractionStates *m_states;
    QPointer<QObject> m_bound;
    ShowCoverBackdrop *m_backdrop = nullptr;
    TopRouteRx *m_topRoute = nullptr;
    qk::Worker m_subscription;
    bool m_showSearch = false;
};

// The mini player's view, registered by the player's surfaces.
class MiniPlayerViews
{
public:
    virtual ~MiniPlayerViews() = default;
    virtual QWidget *create() = 0;
};

// Where a mini player stands. It stays empty (and takes no space) until the mini player is built.
class MiniPlayerSlot : public QWidget
{
    Q_OBJECT
public:
    explicit MiniPlayerSlot(double bottomSpacing, QWidget *parent = nullptr);
    double bottomSpacing() const { return m_bottomSpacing; }
    // The view placed in the slot (null while empty); the slot takes its height plus the spacing.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    double m_bottomSpacing;
    QPointer<QWidget> m_content;
};

// The compact tab bar floating over the tab stack: full (mini player over the pill and the search
// button) or collapsed (a round button with the active glyph, the mini player and search).
class FloatingTabBar : public QWidget
{
    Q_OBJECT
public:
    FloatingTabBar(std::function<void(int)> onTabSelected, std::function<void()> onExpand,
                   std::function<void()> onSearch, QWidget *parent = nullptr);
    void setActiveIndex(int index);
    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return m_collapsed; }
    void bindTopRoute(TopRouteRx *topRoute);
    // The height it takes above the window's bottom edge, its bottom inset included.
    int preferredHeight() const;
    // The horizontal inset of its views from the bar strip's edges.
    int sideInset() const { return m_collapsed ? 16 : 24; }
    TabPillBar *pill() const { return m_pill; }
    QWidget *fullForm() const { return m_full; }
    QWidget *collapsedForm() const { return m_collapsedForm; }
    bool isCrossFading() const;

    static constexpr int kCrossFadeMs = 260;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void relayout();
    void crossFade(QWidget *in, QWidget *out);
    int m_active = 0;
    bool m_collapsed = false;
    QVariantAnimation *m_fade = nullptr;
    QWidget *m_full;
    QWidget *m_collapsedForm;
    MiniPlayerSlot *m_fullMini;
    TabPillBar *m_pill;
    SearchCircleButton *m_fullSearch;
    class ExpandTabBarButton *m_expand;
    MiniPlayerSlot *m_collapsedMini;
    SearchCircleButton *m_collapsedSearch;
};

// The tab items stacked in a narrow glass rail, with search below, for windows with a side rail.
class SideTabRail : public QWidget
{
    Q_OBJECT
public:
    SideTabRail(std::function<void(int)> onTabSelected, std::function<void()> onSearch,
                QWidget *parent = nullptr);
    void setActiveIndex(int index);
    void bindTopRoute(TopRouteRx *topRoute);

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    GlassSurface *m_glass;
    std::array<TabItem *, 3> m_items{};
    SearchCircleButton *m_search;
};

// The bottom bar while a search page is on top of a compact tab: a back button that pops the tab
// and the place of the search field.
class CompactSearchBar : public QWidget
{
    Q_OBJECT
public:
    CompactSearchBar(QWidget *parent = nullptr);
    void configure(int navId, const std::optional<QString> &hintKey);
    int navId() const { return m_navId; }
    QLabel *fieldSlot() const { return m_field; }
    // Puts a search field in the slot, made by make once per key (0 and no maker: the hint only).
    void showField(quintptr key, const std::function<QWidget *()> &make);
    QWidget *field() const { return m_custom; }
    QSize sizeHint() const override { return {400, 56}; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    int m_navId = 1;
    GlassSurface *m_glass;
    QWidget *m_back;
    QLabel *m_field;
    QPointer<QWidget> m_custom;
    quintptr m_customKey = 0;
};

// Whether the mini player stays away on an episode page because the page already plays that
// episode.
bool episodeRouteShowsNowPlaying(const std::optional<qk::RouteSettings> &top);

// The mini player over a compact episode page; empty while the page shows the playing episode.
class CompactMergedMiniPlayer : public QWidget
{
    Q_OBJECT
public:
    explicit CompactMergedMiniPlayer(QWidget *parent = nullptr);
    void setTopRoute(const std::optional<qk::RouteSettings> &top);
    MiniPlayerSlot *slot() const { return m_slot; }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    MiniPlayerSlot *m_slot;
};

// The mini player in the wide detail pane's corner: none on "/review", and none on the episode
// page of the playing episode.
class WideMiniPlayer : public QWidget
{
    Q_OBJECT
public:
    explicit WideMiniPlayer(QWidget *parent = nullptr);
    void setTopRoute(const std::optional<qk::RouteSettings> &top);
    MiniPlayerSlot *slot() const { return m_slot; }
    bool showsMiniPlayer() const { return m_slot->isVisibleTo(this); }

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    MiniPlayerSlot *m_slot;
};
