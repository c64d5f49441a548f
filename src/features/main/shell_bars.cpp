#include "features/main/shell_bars.h"

#include "app/localization/translator.h"
#include "app/nav/episode_detail_arguments.h"
#include "features/show_detail/show_detail_controller.h"
#include "features/show_detail/show_detail_page.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/image/network_image_cache.h"
#include "widgets/backdrop_blur.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/interaction_states.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/opacity_fade.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVariantAnimation>

namespace {
constexpr int kButton = 56;
constexpr int kGap = 12;
constexpr int kBottomInset = 12; // below the bars; desktop windows have no system inset

bool isActivationKey(QKeyEvent *e)
{
    return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}
} // namespace

const std::array<TabItemSpec, 3> &tabItems()
{
    static const std::array<TabItemSpec, 3> items = {{
        {ShellGlyph::compass, "nav.discover"},
        {ShellGlyph::book, "nav.vocabulary"},
        {ShellGlyph::gear, "nav.settings"},
    }};
    return items;
}

std::optional<ShowDetailHandle> showDetailAt(const std::optional<qk::RouteSettings> &settings)
{
    if (!settings || settings->name != QLatin1String("/show"))
        return std::nullopt;
    ShowDetailController *c = ShowDetailRegistry::instance().controllerFor(settings);
    if (!c)
        return std::nullopt;
    const auto &show = c->show.value();
    return ShowDetailHandle{c, show.has_value(), show ? show->coverUrl : QString()};
}

// ---- TabItem ----

TabItem::TabItem(int index, std::function<void(int)> onTap, QWidget *parent)
    : QWidget(parent)
    , m_index(index)
    , m_onTap(std::move(onTap))
    , m_anim(new QVariantAnimation(this))
    , m_states(new InteractionStates(this))
{
    setObjectName(QStringLiteral("tab-item-%1").arg(index));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_anim->setDuration(200);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toDouble();
        update();
    });
    retranslate();
    followTheme(this);
}

void TabItem::retranslate()
{
    setAccessibleName(trKey(QString::fromLatin1(tabItems()[size_t(m_index)].labelKey)));
    setAccessibleDescription(m_selected ? QStringLiteral("selected") : QString());
}

void TabItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    retranslate();
    m_anim->stop();
    m_anim->setStartValue(m_t);
    m_anim->setEndValue(selected ? 1.0 : 0.0);
    if (isVisible())
        m_anim->start();
    else {
        m_t = selected ? 1.0 : 0.0;
        update();
    }
}

void TabItem::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fg = m_selected ? t.tokens.accent : t.onSurfaceVariant();
    const QString label = accessibleName();
    // Size 10.5, with the user's text scale capped for chrome.
    QFont font = chromeFont(this->font(), 10.5);
    font.setWeight(QFont::DemiBold);
    // One line, scaled down to fit with 2 of side inset.
    QFontMetricsF fm(font);
    const double room = width() - 4;
    if (fm.horizontalAdvance(label) > room && room > 0) {
        font.setPixelSize(std::max(5, int(font.pixelSize() * room / fm.horizontalAdvance(label))));
        fm = QFontMetricsF(font);
    }
    const double total = 30 + 3 + fm.height();
    const double top = (height() - total) / 2;
    const QRectF pill(width() / 2.0 - 23, top, 46, 30);
    QColor pillColor = t.tokens.accentTint;
    pillColor.setAlphaF(pillColor.alphaF() * m_t);
    p.setPen(Qt::NoPen);
    p.setBrush(pillColor);
    p.drawRoundedRect(pill, 15, 15);
    m_states->paintTint(p, pill, 15);
    const QRectF glyph(pill.center().x() - 11, pill.center().y() - 11, 22, 22);
    Glyphs::paint(p, {tabItems()[size_t(m_index)].glyph, m_selected}, glyph, fg);
    p.setFont(font);
    p.setPen(fg);
    p.drawText(QRectF(2, pill.bottom() + 3, width() - 4, fm.height()), Qt::AlignCenter, label);
    m_states->paintFocusRing(p, pill, 15);
}

void TabItem::mouseReleaseEvent(QMouseEvent *e)
{
    if (rect().contains(e->position().toPoint()) && m_onTap)
        m_onTap(m_index);
}

void TabItem::keyPressEvent(QKeyEvent *e)
{
    if (isActivationKey(e) && m_onTap) {
        m_onTap(m_index);
        return;
    }
    QWidget::keyPressEvent(e);
}

void TabItem::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange) {
        retranslate();
        update();
    }
    QWidget::changeEvent(e);
}

// ---- TabPillBar ----

TabPillBar::TabPillBar(std::function<void(int)> onTabSelected, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tab-pill-bar"));
    auto *row = new QWidget;
    for (int i = 0; i < 3; ++i)
        m_items[size_t(i)] = new TabItem(i, onTabSelected, row);
    m_glass = new GlassSurface(row, 999, this);
}

void TabPillBar::setActiveIndex(int index)
{
    for (int i = 0; i < 3; ++i)
        m_items[size_t(i)]->setSelected(i == index);
}

void TabPillBar::resizeEvent(QResizeEvent *)
{
    const QRect surface = rect().marginsRemoved(kShadowRoom);
    m_glass->setGeometry(surface);
    // Equal widths, inset so the outer items clear the rounded ends.
    const double inset = 8;
    const double w = (surface.width() - 2 * inset) / 3.0;
    for (int i = 0; i < 3; ++i)
        m_items[size_t(i)]->setGeometry(int(inset + i * w), 4, int(w), surface.height() - 8);
}

// ---- Motion ----

std::optional<bool> &shellMotionOverride()
{
    static std::optional<bool> forced;
    return forced;
}

bool shellMotionEnabled()
{
    if (const auto forced = shellMotionOverride())
        return *forced;
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return false;
    return QApplication::style() &&
           QApplication::style()->styleHint(QStyle::SH_Widget_Animation_Duration) > 0;
}

// ---- ShowCoverBackdrop ----

ShowCoverBackdrop::ShowCoverBackdrop(QWidget *parent)
    : QWidget(parent)
    , m_fade(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("tabbar-search-show-cover"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toDouble();
        update();
    });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        m_previous = {};
        m_t = 1;
        update();
    });
    followTheme(this);
}

bool ShowCoverBackdrop::isFading() const
{
    return m_fade->state() == QAbstractAnimation::Running;
}

QImage ShowCoverBackdrop::prepare(const QImage &cover, int pixels, double devicePixelRatio)
{
    if (cover.isNull() || pixels <= 0)
        return {};
    // Cover the square, then enlarge about the centre so the blur's soft edge stays outside.
    const QSize scaled = cover.size().scaled(QSize(pixels, pixels), Qt::KeepAspectRatioByExpanding) * kScale;
    QImage square(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    {
        QPainter p(&square);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF((pixels - scaled.width()) / 2.0, (pixels - scaled.height()) / 2.0, scaled.width(),
                           scaled.height()),
                    cover);
    }
    QImage out = BackdropBlur::blurred(square, kSigma * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

void ShowCoverBackdrop::setCoverUrl(const std::optional<QString> &url)
{
    if (url == m_url && (m_current.present || !url))
        return;
    m_url = url;
    ++m_generation;
    if (!url) {
        fadeTo({});
        return;
    }
    // The fallback shows until the cover has arrived.
    fadeTo({true, {}});
    if (url->isEmpty() || !NetworkImageCache::isFetchable(*url))
        return;
    const double dpr = devicePixelRatioF();
    const int px = int(std::lround(kSize * dpr));
    auto &cache = NetworkImageCache::instance();
    auto arrived = [this, px, dpr](const QImage &image) {
        // Blurred once here; every later frame draws the finished image.
        fadeTo({true, prepare(image, px, dpr)});
    };
    if (auto hit = cache.cached(*url, QSize(px, px))) {
        arrived(*hit);
        return;
    }
    QPointer<ShowCoverBackdrop> self(this);
    const int generation = m_generation;
    const auto image = cache.load(*url, QSize(px, px));
    image.onFinished([self, image, generation, arrived] {
        if (!self || self->m_generation != generation || image.hasError())
            return;
        arrived(image.result());
    });
}

void ShowCoverBackdrop::fadeTo(Layer next)
{
    m_fade->stop();
    m_previous = m_current;
    m_current = std::move(next);
    if (shellMotionEnabled() && isVisible() && (m_previous.present || m_current.present)) {
        m_t = 0;
        m_fade->start();
    } else {
        m_previous = {};
        m_t = 1;
    }
    update();
}

void ShowCoverBackdrop::paintLayer(QPainter &p, const Layer &layer, double opacity)
{
    if (!layer.present || opacity <= 0)
        return;
    const ViewTheme t = ViewTheme::current();
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (layer.image.isNull()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(t.tokens.accent, 0.14 * opacity));
        p.drawEllipse(circle);
        return;
    }
    QPainterPath clip;
    clip.addEllipse(circle);
    p.save();
    p.setClipPath(clip);
    p.setOpacity((t.dark ? 0.25 : 0.30) * opacity);
    p.drawImage(QRectF(rect()), layer.image);
    p.restore();
}

void ShowCoverBackdrop::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    paintLayer(p, m_previous, 1 - m_t);
    paintLayer(p, m_current, m_t);
}

// ---- SearchCircleButton ----

namespace {
// The glyph and the hover tint, over the backdrop.
class SearchGlyphLayer : public QWidget
{
public:
    explicit SearchGlyphLayer(const InteractionStates *states, QWidget *parent)
        : QWidget(parent)
        , m_states(states)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_states->paintTint(p, QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0);
        const QPixmap glyph =
            Glyphs::pixmap(AppIcons::Glyph::search, 24, t.tokens.accent, devicePixelRatioF());
        p.drawPixmap(QPointF((width() - 24) / 2.0, (height() - 24) / 2.0), glyph);
    }

private:
    const InteractionStates *m_states;
};

// The glass's content: the cover backdrop under the glyph layer.
class SearchGlyphView : public QWidget
{
public:
    explicit SearchGlyphView(QWidget *parent = nullptr)
        : QWidget(parent)
        , backdrop(new ShowCoverBackdrop(this))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setStates(const InteractionStates *states)
    {
        glyph = new SearchGlyphLayer(states, this);
        glyph->setGeometry(rect());
    }
    ShowCoverBackdrop *backdrop;
    SearchGlyphLayer *glyph = nullptr;

protected:
    void resizeEvent(QResizeEvent *) override
    {
        backdrop->setGeometry(rect());
        if (glyph)
            glyph->setGeometry(rect());
    }
};
} // namespace

SearchCircleButton::SearchCircleButton(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("tabbar-search"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_glass = new GlassSurface(new SearchGlyphView, 999, this);
    m_glass->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_states = new InteractionStates(this);
    auto *view = static_cast<SearchGlyphView *>(m_glass->child());
    view->setStates(m_states);
    m_backdrop = view->backdrop;
    // A show page registers its controller after its first frame, after the route changed.
    ShowDetailRegistry::instance().changes.listen(this, [this] { refresh(); });
    refresh();
}

void SearchCircleButton::paintEvent(QPaintEvent *)
{
    // The tint is drawn by the glyph view inside the glass, repainted with this button.
    QPainter p(this);
    m_states->paintFocusRing(p, m_glass->geometry(), m_glass->height() / 2.0);
}

void SearchCircleButton::bindTopRoute(TopRouteRx *topRoute)
{
    if (topRoute == m_topRoute)
        return;
    m_subscription.cancel();
    m_topRoute = topRoute;
    if (m_topRoute)
        m_subscription = m_topRoute->listen(this, [this] { refresh(); });
    refresh();
}

void SearchCircleButton::refresh()
{
    const auto handle = showDetailAt(m_topRoute ? m_topRoute->value() : std::nullopt);
    m_showSearch = handle.has_value();
    // No show loaded yet: no backdrop; loaded: its cover (the fallback for an empty address).
    m_backdrop->setCoverUrl(handle && handle->showLoaded ? std::optional<QString>(handle->coverUrl)
                                                         : std::nullopt);
    setAccessibleName(
        trKey(m_showSearch ? QStringLiteral("a11y.searchEpisodes") : QStringLiteral("a11y.search")));
    m_glass->child()->update();
}

void SearchCircleButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_glass->geometry().contains(e->position().toPoint()) && m_onTap)
        m_onTap();
}

void SearchCircleButton::keyPressEvent(QKeyEvent *e)
{
    if (isActivationKey(e) && m_onTap) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SearchCircleButton::resizeEvent(QResizeEvent *)
{
    m_glass->setGeometry(rect().marginsRemoved(kShadowRoom));
}

void SearchCircleButton::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(e);
}

// ---- MiniPlayerSlot ----

MiniPlayerSlot::MiniPlayerSlot(double bottomSpacing, QWidget *parent)
    : QWidget(parent)
    , m_bottomSpacing(bottomSpacing)
{
    setObjectName(QStringLiteral("mini-player-slot"));
    if (auto *views = qk::Registry::instance().require<MiniPlayerViews>())
        setContent(views->create());
}

void MiniPlayerSlot::setContent(QWidget *content)
{
    if (m_content == content)
        return;
    delete m_content.data();
    m_content = content;
    if (content) {
        content->setParent(this);
        content->show();
    }
    updateGeometry();
}

QSize MiniPlayerSlot::sizeHint() const
{
    // The spacing exists only while a bar is shown.
    if (!m_content || m_content->sizeHint().height() <= 0)
        return {0, 0};
    return {m_content->sizeHint().width(), m_content->sizeHint().height() + int(m_bottomSpacing)};
}

void MiniPlayerSlot::resizeEvent(QResizeEvent *)
{
    if (m_content)
        m_content->setGeometry(0, 0, width(), std::max(0, height() - int(m_bottomSpacing)));
}

// ---- FloatingTabBar ----

class ExpandTabBarButton : public QWidget
{
public:
    ExpandTabBarButton(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("tabbar-expand"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        m_glass = new GlassSurface(new QWidget, 999, this);
        m_glass->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The glyph sits above the glass so it is not drawn under the glass's shadow.
        m_glyph = new GlyphLayer(this);
        m_states = new InteractionStates(this);
        setAccessibleName(trKey(QStringLiteral("a11y.expandTabBar")));
    }
    void setActiveIndex(int index)
    {
        m_index = index;
        m_glyph->update();
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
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
    relayout();
    QWidget *in = collapsed ? m_collapsedForm : m_full;
    QWidget *out = collapsed ? m_full : m_collapsedForm;
    if (shellMotionEnabled() && isVisible()) {
        crossFade(in, out);
        return;
    }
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

void FloatingTabBar::crossFade(QWidget *in, QWidget *out)
{
    if (!m_fade) {
        m_fade = new QVariantAnimation(this);
        m_fade->setDuration(kCrossFadeMs);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
    }
    m_fade->stop();
    m_fade->disconnect(this);
    auto *inEffect = new QGraphicsOpacityEffect(in);
    auto *outEffect = new QGraphicsOpacityEffect(out);
    setFadeOpacity(inEffect, 0);
    setFadeOpacity(outEffect, 1);
    in->setGraphicsEffect(inEffect);
    out->setGraphicsEffect(outEffect);
    in->setVisible(true);
    out->setVisible(true);
    in->raise();
    // The incoming form eases out, the outgoing one eases in.
    const QEasingCurve fadeIn(QEasingCurve::OutCubic), fadeOut(QEasingCurve::InCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [=](const QVariant &v) {
        const double t = v.toDouble();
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
    const int searchTop = height() - kBottomInset - kButton;
    const int railTop = searchTop - kGap - 192;
    m_glass->setGeometry(x, railTop, 58, 192);
    for (int i = 0; i < 3; ++i)
        m_items[size_t(i)]->setGeometry(2, 8 + i * 59, 54, 58);
    m_search->setGeometry(
        QRect((width() - kButton) / 2, searchTop, kButton, kButton).marginsAdded(kShadowRoom));
}

// ---- CompactSearchBar ----

CompactSearchBar::CompactSearchBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("search-bottom-bar"));
    auto *row = new QWidget;
    m_back = new CircleNavButton(
        Glyphs::icon(AppIcons::Glyph::backChevron),
        [this] {
            if (auto *nav = qk::Navigator::byId(m_navId))
                nav->maybePop();
        },
        QString(), row);
    m_back->setObjectName(QStringLiteral("search-bottom-bar-back"));
    // The search field of the open search page goes here.
    m_field = new QLabel(row);
    m_field->setObjectName(QStringLiteral("search-field-slot"));
    m_glass = new GlassSurface(row, 28, this);
    followTheme(this, [this] {
        QPalette pal = m_field->palette();
        pal.setColor(QPalette::WindowText, ViewTheme::current().onSurfaceVariant());
        m_field->setPalette(pal);
    });
}

void CompactSearchBar::configure(int navId, const std::optional<QString> &hintKey)
{
    m_navId = navId;
    m_field->setText(hintKey ? trKey(*hintKey) : QString());
}

void CompactSearchBar::showField(quintptr key, const std::function<QWidget *()> &make)
{
    if (key == m_customKey && (m_custom || !make))
        return;
    delete m_custom.data();
    m_customKey = key;
    m_custom = make ? make() : nullptr;
    if (m_custom) {
        m_custom->setParent(m_field->parentWidget());
        m_custom->setGeometry(m_field->geometry());
        m_custom->show();
    }
    m_field->setVisible(!m_custom);
}

void CompactSearchBar::resizeEvent(QResizeEvent *)
{
    m_glass->setGeometry(0, 0, width(), std::min(height(), 56));
    m_back->setGeometry(6, (56 - 44) / 2, 44, 44);
    m_field->setGeometry(56, 0, std::max(0, width() - 68), 56);
    if (m_custom)
        m_custom->setGeometry(m_field->geometry());
}

// ---- Mini player places ----

bool episodeRouteShowsNowPlaying(const std::optional<qk::RouteSettings> &top)
{
    if (!top || top->name != QLatin1String("/episode"))
        return false;
    auto *player = AudioPlayerService::to();
    if (!player || !player->nowPlaying.value())
        return false;
    const auto args = EpisodeDetailArguments::from(top->arguments);
    return args && args->episode.guid == player->nowPlaying.value()->guid;
}

CompactMergedMiniPlayer::CompactMergedMiniPlayer(QWidget *parent)
    : QWidget(parent)
    , m_slot(new MiniPlayerSlot(0, this))
{
    setObjectName(QStringLiteral("compact-merged-mini-player"));
}

void CompactMergedMiniPlayer::setTopRoute(const std::optional<qk::RouteSettings> &top)
{
    const bool shown = !episodeRouteShowsNowPlaying(top);
    m_slot->setVisible(shown);
    // Without its slot the place is empty: clicks reach the page under it (the control bar).
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
}

void CompactMergedMiniPlayer::resizeEvent(QResizeEvent *)
{
    m_slot->setGeometry(rect());
}

WideMiniPlayer::WideMiniPlayer(QWidget *parent)
    : QWidget(parent)
    , m_slot(new MiniPlayerSlot(0, this))
{
    setObjectName(QStringLiteral("wide-mini-player"));
}

void WideMiniPlayer::setTopRoute(const std::optional<qk::RouteSettings> &top)
{
    const bool review = top && top->name == QLatin1String("/review");
    const bool shown = !review && !episodeRouteShowsNowPlaying(top);
    m_slot->setVisible(shown);
    // Without its slot the place is empty: clicks reach the page under it (the control bar).
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
}

void WideMiniPlayer::resizeEvent(QResizeEvent *)
{
    m_slot->setGeometry(rect());
}
