// The round search button of the shell and the blurred show cover behind its glyph.
#include "features/main/shell_bars.h"

#include "app/localization/translator.h"
#include "features/show_detail/show_detail_page.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/image/network_image_cache.h"
#include "widgets/backdrop_blur.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/interaction_states.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {

bool isActivationKey(QKeyEvent *e)
{
    return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}
} // namespace

// ---- ShowCoverBackdrop ----

ShowCoverBackdrop::ShowCoverBackdrop(QWidget *parent)
    : QWidget(parent)
    , m_fade(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("tabbar-search-show-cover"));
    // Clicks must reach the button, which handles the release itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // m_t weighs the two layers: the current one is drawn with m_t, the previous one with 1 - m_t.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toDouble();
        update();
    });
    // Runs when a fade reaches its end, not when fadeTo stops one midway; dropping the previous
    // layer lets go of its image.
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
    // The null image returned here makes paintLayer draw the fallback fill.
    if (cover.isNull() || pixels <= 0)
        return {};
    // Cover the square, then enlarge about the centre so the blur's soft edge stays outside.
    const QSize scaled = cover.size().scaled(QSize(pixels, pixels), Qt::KeepAspectRatioByExpanding) * kScale;
    QImage square(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    {
        QPainter p(&square);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 200 × 100 cover for 56 pixels scales to 112 × 56, then to 129 × 64; drawn from (-36.5,
        // -4), it is cut equally on opposite sides.
        p.drawImage(QRectF((pixels - scaled.width()) / 2.0, (pixels - scaled.height()) / 2.0, scaled.width(),
                           scaled.height()),
                    cover);
    }
    // The square is in device pixels, so sigma grows with the ratio: at ratio 2 it is 2, which
    // looks as wide as 1 at ratio 1.
    QImage out = BackdropBlur::blurred(square, kSigma * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

void ShowCoverBackdrop::setCoverUrl(const std::optional<QString> &url)
{
    // refresh calls this again with an unchanged address; returning keeps a running fade and load
    // going. A cover that failed to load is therefore not requested again until the address
    // changes.
    if (url == m_url && (m_current.present || !url))
        return;
    m_url = url;
    // Raised even when the backdrop is cleared, so a cover still loading for the earlier address
    // cannot appear afterwards.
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
    // A cached cover replaces the fallback within this call, so its fade starts from the fallback,
    // not from the earlier cover.
    if (auto hit = cache.cached(*url, QSize(px, px))) {
        arrived(*hit);
        return;
    }
    // The load can outlast the widget, and arrived holds a plain this; the callback therefore
    // tests self before it touches anything else.
    QPointer<ShowCoverBackdrop> self(this);
    const int generation = m_generation;
    const auto image = cache.load(*url, QSize(px, px));
    image.onFinished([self, image, generation, arrived] {
        // A failed load leaves the fallback in place.
        if (!self || self->m_generation != generation || image.hasError())
            return;
        arrived(image.result());
    });
}

void ShowCoverBackdrop::fadeTo(Layer next)
{
    // Only two layers are kept: a fade cut short loses its older layer, and its newer one enters
    // the next fade at full weight.
    m_fade->stop();
    m_previous = m_current;
    m_current = std::move(next);
    // While hidden or without motion, the new layer takes effect at once and the previous one is
    // dropped.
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
    // Halfway through a fade in a dark theme the cover is drawn at 0.25 × 0.5 = 0.125.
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
    // Borrowed from the button, which creates it; not deleted here.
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
    // Must run before the view is shown, because a child added to a visible widget stays hidden
    // until shown itself. Created after the backdrop, the glyph layer stacks above it.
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
    // The cast relies on the SearchGlyphView handed to the glass above.
    auto *view = static_cast<SearchGlyphView *>(m_glass->child());
    view->setStates(m_states);
    m_backdrop = view->backdrop;
    // A show page registers its controller after its first frame, after the route changed.
    ShowDetailRegistry::instance().changes.listen(this, [this] { refresh(); });
    // Sets the accessible name and an empty backdrop before any route is bound.
    refresh();
}

void SearchCircleButton::paintEvent(QPaintEvent *)
{
    // The tint is drawn by the glyph view inside the glass, repainted with this button.
    QPainter p(this);
    m_states->paintFocusRing(p, m_glass->geometry(), m_glass->height() / 2.0);
}

// The notifier is not owned, and refresh reads it at any later time, so it must live until another
// one or null is bound. Null also clears the backdrop.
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
    // The label switches as soon as the show page has a controller; the backdrop waits until the
    // show has loaded.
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
    // A release on the shadow margin, or after dragging off the glass, does nothing.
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
    // At the hinted 88 × 84 the glass gets 56 × 56 at (16, 8).
    m_glass->setGeometry(rect().marginsRemoved(kShadowRoom));
}

void SearchCircleButton::changeEvent(QEvent *e)
{
    // The accessible name holds translated text, so it has to be built again.
    if (e->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(e);
}
