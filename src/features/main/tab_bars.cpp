// The compact floating tab bar with its expand button, and the side rail of wider windows.
#include "features/main/shell_bars.h"

#include "app/localization/translator.h"
#include "features/show_detail/show_detail_page.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "widgets/interaction_states.h"
#include "widgets/opacity_fade.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {
// Side of the round expand and search buttons, without the room for their shadow.
constexpr int kButton = 56;
constexpr int kGap = 12;
constexpr int kBottomInset = 12; // below the bars; desktop windows have no system inset

bool isActivationKey(QKeyEvent *e)
{
    return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}
} // namespace

// ---- FloatingTabBar ----

class ExpandTabBarButton : public QWidget
{
public:
    // The button itself handles mouse and keys, while its two children only draw. The glass holds
    // an empty widget, as the glyph is painted by the layer above it.
    ExpandTabBarButton(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("tabbar-expand"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        m_glass = new GlassSurface(new QWidget, 999, this);
        // Lets clicks fall through to the button, whose mouseReleaseEvent() decides whether they
        // count.
        m_glass->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The glyph sits above the glass so it is not drawn under the glass's shadow.
        m_glyph = new GlyphLayer(this);
        m_states = new InteractionStates(this);
        setAccessibleName(trKey(QStringLiteral("a11y.expandTabBar")));
    }
    // The index is used unchecked to look up tabItems() while painting, so callers must pass a
    // valid tab index.
    void setActiveIndex(int index)
    {
        m_index = index;
        m_glyph->update();
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The widget is larger than the visible circle by the shadow's room, which relayout() adds
        // on the outside. Taking the same margins off again gives the circle its true place; the
        // glyph layer covers exactly that part.
        m_glass->setGeometry(rect().marginsRemoved(kShadowRoom));
        m_glyph->setGeometry(m_glass->geometry());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        m_states->paintFocusRing(p, m_glass->geometry(), m_glass->height() / 2.0);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Only a release over the glass counts: the shadow's margin does not react, and dragging
        // off the button before letting go cancels the tap.
        if (m_glass->geometry().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (isActivationKey(e) && m_onTap)
            m_onTap();
        else
            QWidget::keyPressEvent(e);
    }

private:
    // A widget's own painting lies beneath its children, so a glyph drawn in the button's
    // paintEvent() would be covered by the glass. This later sibling of the glass paints above it,
    // and also draws the tint of the interaction states there.
    class GlyphLayer : public QWidget
    {
    public:
        explicit GlyphLayer(ExpandTabBarButton *owner)
            : QWidget(owner)
            , m_owner(owner)
        {
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter p(this);
            m_owner->m_states->paintTint(p, QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0);
            const QRectF box((width() - 24) / 2.0, (height() - 24) / 2.0, 24, 24);
            Glyphs::paint(p, {tabItems()[size_t(m_owner->m_index)].glyph, true}, box,
                          ViewTheme::current().tokens.accent);
        }

    private:
        ExpandTabBarButton *m_owner;
    };
    std::function<void()> m_onTap;
    GlassSurface *m_glass;
    GlyphLayer *m_glyph = nullptr;
    InteractionStates *m_states = nullptr;
    int m_index = 0;
};

// Builds two complete forms, full and collapsed, each with its own mini player slot and search
// button, so a switch only changes which is visible and both can be on screen during a cross-fade.
// onSearch is copied because both forms need it; onExpand has one user and is moved.
FloatingTabBar::FloatingTabBar(std::function<void(int)> onTabSelected, std::function<void()> onExpand,
                               std::function<void()> onSearch, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("floating-tab-bar"));
    m_full = new QWidget(this);
    m_full->setObjectName(QStringLiteral("tabbar-full"));
    m_fullMini = new MiniPlayerSlot(10, m_full);
    m_pill = new TabPillBar(onTabSelected, m_full);
    m_fullSearch = new SearchCircleButton(onSearch, m_full);

    m_collapsedForm = new QWidget(this);
    m_collapsedForm->setObjectName(QStringLiteral("tabbar-collapsed"));
    m_expand = new ExpandTabBarButton(std::move(onExpand), m_collapsedForm);
    m_collapsedMini = new MiniPlayerSlot(0, m_collapsedForm);
    m_collapsedSearch = new SearchCircleButton(onSearch, m_collapsedForm);
    m_collapsedForm->hide();
    followTheme(this);
}

// Updates both forms, so the hidden one already shows the right tab when it appears.
void FloatingTabBar::setActiveIndex(int index)
{
    m_active = index;
    m_pill->setActiveIndex(index);
    m_expand->setActiveIndex(index);
}

void FloatingTabBar::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    // Comes after m_collapsed is set, since the side inset depends on the form, and before the
    // swap, so the incoming form appears in its final place.
    relayout();
    QWidget *in = collapsed ? m_collapsedForm : m_full;
    QWidget *out = collapsed ? m_full : m_collapsedForm;
    if (shellMotionEnabled() && isVisible()) {
        crossFade(in, out);
        return;
    }
    // Switching without motion may interrupt a fade. stop() does not emit finished(), so the
    // clean-up done there is repeated here; otherwise a form could stay half transparent.
    if (m_fade)
        m_fade->stop();
    in->setGraphicsEffect(nullptr);
    out->setGraphicsEffect(nullptr);
    in->setVisible(true);
    out->setVisible(false);
}

bool FloatingTabBar::isCrossFading() const
{
    return m_fade && m_fade->state() == QAbstractAnimation::Running;
}

// One animation is created on first use and reused. Each run gives both forms fresh opacity
// effects and starts from 0 and 1, even when it interrupts another fade.
void FloatingTabBar::crossFade(QWidget *in, QWidget *out)
{
    if (!m_fade) {
        m_fade = new QVariantAnimation(this);
        m_fade->setDuration(kCrossFadeMs);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
    }
    m_fade->stop();
    // The old handlers hold pointers to the effects of the previous run, which setGraphicsEffect()
    // deletes. They must be gone before the animation starts again.
    m_fade->disconnect(this);
    auto *inEffect = new QGraphicsOpacityEffect(in);
    auto *outEffect = new QGraphicsOpacityEffect(out);
    setFadeOpacity(inEffect, 0);
    setFadeOpacity(outEffect, 1);
    in->setGraphicsEffect(inEffect);
    out->setGraphicsEffect(outEffect);
    in->setVisible(true);
    out->setVisible(true);
    // Both forms cover the whole bar, so the upper one gets the clicks during the fade.
    in->raise();
    // The incoming form eases out, the outgoing one eases in.
    const QEasingCurve fadeIn(QEasingCurve::OutCubic), fadeOut(QEasingCurve::InCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [=](const QVariant &v) {
        const double t = v.toDouble();
        // Halfway through, at t = 0.5, the incoming form is at 1 - 0.5³ = 0.875 and the outgoing
        // one at 1 - 0.5³ = 0.875 as well, so the bar does not thin out in the middle of the
        // change.
        setFadeOpacity(inEffect, fadeIn.valueForProgress(t));
        setFadeOpacity(outEffect, 1 - fadeOut.valueForProgress(t));
    });
    connect(m_fade, &QVariantAnimation::finished, this, [in, out] {
        out->setVisible(false);
        in->setGraphicsEffect(nullptr);
        out->setGraphicsEffect(nullptr);
    });
    m_fade->start();
}

void FloatingTabBar::bindTopRoute(TopRouteRx *topRoute)
{
    m_fullSearch->bindTopRoute(topRoute);
    m_collapsedSearch->bindTopRoute(topRoute);
}

// Collapsed it needs 56 + 12 = 68 plus the shadow's top room. The full form needs the mini
// player's height + 64 + 12 plus that room, so the result changes with the mini player's size
// hint.
int FloatingTabBar::preferredHeight() const
{
    const int room = kShadowRoom.top();
    if (m_collapsed)
        return kButton + kBottomInset + room;
    return m_fullMini->sizeHint().height() + 64 + kBottomInset + room;
}

void FloatingTabBar::resizeEvent(QResizeEvent *)
{
    relayout();
}

// Places the views of both forms, hidden or not. With a width of 400, an inset of 16 and a height
// of 200, cw is 368 and h is 188: the pill runs from x = 16 to 316, and the search button starts
// at 328 after the gap of 12. The added shadow room widens only the widgets, not the visible
// shapes.
void FloatingTabBar::relayout()
{
    // The bar spans its whole strip; its views keep the side inset of the current form.
    const int inset = sideInset();
    const int cw = std::max(0, width() - 2 * inset), h = height() - kBottomInset;
    m_full->setGeometry(0, 0, width(), height());
    m_collapsedForm->setGeometry(0, 0, width(), height());
    const int mini = m_fullMini->sizeHint().height();
    m_fullMini->setGeometry(inset, h - 64 - mini, cw, mini);
    m_pill->setGeometry(QRect(inset, h - 64, std::max(0, cw - kGap - kButton), 64).marginsAdded(kShadowRoom));
    m_fullSearch->setGeometry(
        QRect(inset + cw - kButton, h - 64 + (64 - kButton) / 2, kButton, kButton).marginsAdded(kShadowRoom));
    // The widened rectangles of pill and search button may overlap; the search button has to lie
    // on top to be drawn and clicked there.
    m_fullSearch->raise();

    m_expand->setGeometry(QRect(inset, h - kButton, kButton, kButton).marginsAdded(kShadowRoom));
    m_collapsedMini->setGeometry(inset + kButton + kGap, h - kButton, std::max(0, cw - 2 * (kButton + kGap)),
                                 kButton);
    m_collapsedSearch->setGeometry(
        QRect(inset + cw - kButton, h - kButton, kButton, kButton).marginsAdded(kShadowRoom));
}

// ---- SideTabRail ----

SideTabRail::SideTabRail(std::function<void(int)> onTabSelected, std::function<void()> onSearch,
                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tabbar-rail"));
    auto *column = new QWidget;
    for (int i = 0; i < 3; ++i)
        m_items[size_t(i)] = new TabItem(i, onTabSelected, column);
    m_glass = new GlassSurface(column, 999, this);
    m_search = new SearchCircleButton(std::move(onSearch), this);
}

// Exactly the matching item is selected; an index outside 0 to 2 leaves none selected.
void SideTabRail::setActiveIndex(int index)
{
    for (int i = 0; i < 3; ++i)
        m_items[size_t(i)]->setSelected(i == index);
}

void SideTabRail::bindTopRoute(TopRouteRx *topRoute)
{
    m_search->bindTopRoute(topRoute);
}

void SideTabRail::resizeEvent(QResizeEvent *)
{
    const int x = (width() - 58) / 2;
    // Stacked upwards from the bottom: with a height of 700 the search button starts at 632 and
    // the rail at 632 - 12 - 192 = 428. The column takes 272 in all, so a lower window would push
    // the rail past the top edge.
    const int searchTop = height() - kBottomInset - kButton;
    const int railTop = searchTop - kGap - 192;
    m_glass->setGeometry(x, railTop, 58, 192);
    for (int i = 0; i < 3; ++i)
        m_items[size_t(i)]->setGeometry(2, 8 + i * 59, 54, 58);
    m_search->setGeometry(
        QRect((width() - kButton) / 2, searchTop, kButton, kButton).marginsAdded(kShadowRoom));
}
