#include "widgets/shared_controls.h"

#include "widgets/backdrop_blur.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/interaction_states.h"
#include "widgets/layout/fold_state.h"
#include "widgets/opacity_fade.h"
#include "widgets/plain_tool_tip.h"
#include "widgets/view_theme.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

QVariantAnimation *makeAnimation(QObject *owner, int ms, QEasingCurve curve, std::function<void(double)> step)
{
    auto *anim = new QVariantAnimation(owner);
    anim->setDuration(ms);
    anim->setEasingCurve(curve);
    QObject::connect(anim, &QVariantAnimation::valueChanged, owner,
                     [step = std::move(step)](const QVariant &v) { step(v.toDouble()); });
    return anim;
}

void runAnimation(QVariantAnimation *anim, double from, double to)
{
    anim->stop();
    anim->setStartValue(from);
    anim->setEndValue(to);
    anim->start();
}

QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(
        float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t), float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

} // namespace

// ---- GlassSurface ----

GlassSurface::GlassSurface(QWidget *child, double cornerRadius, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_radius(cornerRadius)
{
    setObjectName(QStringLiteral("glass-surface"));
    setAttribute(Qt::WA_TranslucentBackground);
    if (m_child)
        m_child->setParent(this);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 10);
    shadow->setBlurRadius(32);
    setGraphicsEffect(shadow);
    // The shadow may have been taken off (setCastsShadow), so it is looked up each time.
    auto restyle = [this] {
        if (auto *effect = qobject_cast<QGraphicsDropShadowEffect *>(graphicsEffect()))
            effect->setColor(withOpacity(QColor(0, 0, 0), ViewTheme::current().dark ? 0.40 : 0.18));
    };
    restyle();
    followTheme(this, restyle);
}

QSize GlassSurface::sizeHint() const
{
    return m_child ? m_child->sizeHint() : QSize(56, 56);
}

void GlassSurface::resizeEvent(QResizeEvent *)
{
    if (m_child)
        m_child->setGeometry(rect());
}

void GlassSurface::setCastsShadow(bool casts)
{
    if (!casts)
        setGraphicsEffect(nullptr);
}

void GlassSurface::updateOverBackdrop(QWidget *child, const QRect &rect)
{
    m_reusable += QRect(child->mapTo(this, rect.topLeft()), rect.size());
    child->update(rect);
}

void GlassSurface::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // Only a child's own change is dirty: what lies beneath is as it was.
    const QRect placed(mapTo(window(), QPoint(0, 0)), size());
    const bool reuse =
        !m_backdrop.isNull() && placed == m_backdropPlace && event->region().subtracted(m_reusable).isEmpty();
    m_reusable = QRegion();
    if (!reuse) {
        m_backdrop = blurredBackdrop(this);
        m_backdropPlace = placed;
    }
    paintGlass(p, QRectF(rect()), m_radius, m_backdrop, QRectF(rect()));
}

QImage GlassSurface::blurredBackdrop(QWidget *surface)
{
    // A glass inside another glass's backdrop shows only its fill: one level of blur is enough.
    static bool capturing = false;
    if (capturing)
        return {};
    capturing = true;
    const double scale = BackdropBlur::scaleFor(kBlurSigma);
    QImage backdrop = BackdropBlur::blurred(BackdropBlur::renderBeneath(surface, scale), kBlurSigma * scale);
    capturing = false;
    return backdrop;
}

void GlassSurface::paintGlass(QPainter &p, QWidget *surface, const QRectF &box, double cornerRadius)
{
    paintGlass(p, box, cornerRadius, blurredBackdrop(surface), QRectF(surface->rect()));
}

void GlassSurface::paintGlass(QPainter &p, const QRectF &box, double cornerRadius, const QImage &backdrop,
                              const QRectF &backdropBox)
{
    const ViewTheme t = ViewTheme::current();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double borderWidth = t.dark ? 0.5 : 0.8;
    const QRectF r = box.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    const double radius = std::min(cornerRadius, std::min(r.width(), r.height()) / 2);
    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    // What lies beneath, blurred. The glass repaints whenever anything beneath it does (it is not
    // opaque), so the backdrop follows the content.
    if (!backdrop.isNull()) {
        p.save();
        p.setClipPath(shape);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(backdropBox, backdrop);
        p.restore();
    }
    const QColor base = t.dark ? blendOver(t.tokens.surface, QColor(255, 255, 255), 0.07) : t.tokens.surface;
    p.setBrush(withOpacity(base, t.dark ? kDarkFill : kLightFill));
    const QColor border = t.dark ? withOpacity(QColor(255, 255, 255), 0.18)
                                 : withOpacity(t.outlineVariantOr(t.scheme.onSurface), 0.80);
    p.setPen(QPen(border, borderWidth));
    p.drawPath(shape);
    p.restore();
}

// ---- AppSegmentedControl ----

double segmentWidthFor(double widestLabel, std::optional<double> available, int count, bool expand)
{
    if (count <= 0)
        return 0;
    if (expand && available)
        return *available / count;
    const double natural = std::ceil(widestLabel) + 28;
    return available ? std::min(natural, *available / count) : natural;
}

SegmentedControlBase::SegmentedControlBase(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("app-segmented-control"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_thumbAnim = makeAnimation(this, 220, QEasingCurve::OutCubic, [this](double x) {
        m_thumbX = x;
        update();
    });
    followTheme(this);
}

QFont SegmentedControlBase::labelFont() const
{
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::Bold);
    return f;
}

void SegmentedControlBase::setSegments(const QStringList &labels, const QStringList &keys)
{
    m_labels = labels;
    m_keys = keys;
    updateGeometry();
    update();
}

void SegmentedControlBase::setSelectedIndex(int index)
{
    if (index < -1 || index >= m_labels.size())
        index = -1;
    const int old = m_selected;
    m_selected = index;
    if (index >= 0) {
        const double target = index * segmentWidth();
        if (old >= 0 && isVisible())
            runAnimation(m_thumbAnim, m_thumbX, target);
        else
            m_thumbX = target;
    }
    update();
}

void SegmentedControlBase::setExpand(bool expand)
{
    m_expand = expand;
    setSizePolicy(expand ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateGeometry();
}

void SegmentedControlBase::setBackground(std::optional<QColor> color)
{
    m_background = std::move(color);
    update();
}

double SegmentedControlBase::segmentWidth() const
{
    const QFontMetricsF fm(labelFont());
    double widest = 0;
    for (const QString &l : m_labels)
        widest = std::max(widest, fm.horizontalAdvance(l));
    return segmentWidthFor(widest, double(width()) - 6, int(m_labels.size()), m_expand);
}

QRectF SegmentedControlBase::segmentRect(int index) const
{
    const double w = segmentWidth();
    return QRectF(3 + index * w, 3, w, height() - 6);
}

QSize SegmentedControlBase::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    double widest = 0;
    for (const QString &l : m_labels)
        widest = std::max(widest, fm.horizontalAdvance(l));
    const double seg = segmentWidthFor(widest, std::nullopt, int(m_labels.size()), false);
    return QSize(int(std::ceil(seg * m_labels.size() + 6)), int(std::ceil(fm.height() + 14 + 6)));
}

QSize SegmentedControlBase::minimumSizeHint() const
{
    return QSize(int(m_labels.size()) * 24 + 6, sizeHint().height());
}

void SegmentedControlBase::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double seg = segmentWidth();
    const QRectF outer(0, 0, seg * m_labels.size() + 6, height());
    p.setPen(Qt::NoPen);
    p.setBrush(m_background ? *m_background : t.tokens.surface);
    p.drawRoundedRect(outer, outer.height() / 2, outer.height() / 2);
    if (m_selected >= 0) {
        if (m_thumbAnim->state() != QAbstractAnimation::Running)
            m_thumbX = m_selected * seg;
        const QRectF thumb(3 + m_thumbX, 3, seg, height() - 6);
        p.setBrush(t.scheme.primary);
        p.drawRoundedRect(thumb, thumb.height() / 2, thumb.height() / 2);
    }
    const QFont f = labelFont();
    for (int i = 0; i < m_labels.size(); ++i) {
        const QRectF r = segmentRect(i).adjusted(6, 0, -6, 0);
        QFont fitted = f;
        const double advance = QFontMetricsF(f).horizontalAdvance(m_labels[i]);
        if (advance > r.width() && advance > 0)
            fitted.setPixelSize(std::max(6, int(f.pixelSize() * r.width() / advance))); // shrink to fit
        p.setFont(fitted);
        p.setPen(i == m_selected ? t.scheme.onPrimary : t.onSurfaceVariant());
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, m_labels[i]);
    }
}

void SegmentedControlBase::mouseReleaseEvent(QMouseEvent *e)
{
    for (int i = 0; i < m_labels.size(); ++i) {
        if (!segmentRect(i).contains(e->position()))
            continue;
        if (i != m_selected)
            Q_EMIT segmentTapped(i);
        return;
    }
}

// ---- CircleNavButton ----

CircleNavButton::CircleNavButton(const QIcon &icon, std::function<void()> onTap, const QString &tooltip,
                                 QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("circle-nav-button"));
    setFixedSize(44, 44);
    setPlainToolTip(this, tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    followTheme(this);
}

void CircleNavButton::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.tokens.surface);
    p.drawEllipse(QRectF(2, 2, 40, 40));
    p.setBrush(interactionTint(m_hovered, m_pressed));
    p.drawEllipse(QRectF(2, 2, 40, 40));
    p.drawPixmap(13, 13, tintedIconPixmap(m_icon, t.scheme.onSurface));
    // It takes focus only from the keyboard, so focus always shows; the ring fills the tap target.
    if (hasFocus())
        paintFocusRing(p, QRectF(3, 3, 38, 38), 19);
}

QPixmap CircleNavButton::tintedIconPixmap(const QIcon &icon, const QColor &color) const
{
    QPixmap pm = icon.pixmap(QSize(18, 18), devicePixelRatioF());
    QPainter tp(&pm);
    tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tp.fillRect(pm.rect(), color);
    return pm;
}

void CircleNavButton::mousePressEvent(QMouseEvent *e)
{
    m_pressed = e->button() == Qt::LeftButton;
    update();
}

void CircleNavButton::mouseReleaseEvent(QMouseEvent *e)
{
    const bool tap = m_pressed && rect().contains(e->position().toPoint());
    m_pressed = false;
    update();
    if (tap && m_onTap)
        m_onTap();
}

void CircleNavButton::keyPressEvent(QKeyEvent *e)
{
    if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && m_onTap) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(e);
}

void CircleNavButton::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void CircleNavButton::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

// ---- PageBackBar ----

PageBackBar::PageBackBar(QWidget *trailing, const std::optional<QString> &title, bool showTitle,
                         QWidget *parent)
    : QWidget(parent)
    , m_trailing(trailing)
    , m_titleText(title)
    , m_showTitle(showTitle)
{
    setObjectName(QStringLiteral("page-back-bar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    m_back = new CircleNavButton(
        Glyphs::icon(AppIcons::Glyph::backChevron), [this] { Q_EMIT backRequested(); }, tr("Back"), this);
    m_back->setObjectName(QStringLiteral("page-back-bar-back"));
    row->addWidget(m_back);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("page-back-bar-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont f = m_title->font();
    f.setPixelSize(14);
    f.setWeight(QFont::Bold);
    m_title->setFont(f);
    row->addWidget(m_title, 1);
    if (!m_trailing) {
        m_trailing = new QWidget(this);
        m_trailing->setObjectName(QStringLiteral("page-back-bar-placeholder"));
        m_trailing->setFixedSize(44, 44);
    }
    row->addWidget(m_trailing);
    auto *opacity = new QGraphicsOpacityEffect(m_title);
    m_title->setGraphicsEffect(opacity);
    m_fade = makeAnimation(this, 180, QEasingCurve::InOutQuad,
                           [opacity](double v) { setFadeOpacity(opacity, v); });
    setFadeOpacity(opacity, m_showTitle && m_titleText ? 1.0 : 0.0);
    followTheme(this, [this] { updateTitle(); });
    updateTitle();
}

void PageBackBar::setTitle(const std::optional<QString> &title)
{
    const bool wasShown = m_showTitle && m_titleText;
    m_titleText = title;
    updateTitle();
    if (wasShown != bool(m_showTitle && m_titleText))
        runAnimation(m_fade, wasShown ? 1.0 : 0.0, wasShown ? 0.0 : 1.0);
}

void PageBackBar::setShowTitle(bool show)
{
    const bool wasShown = m_showTitle && m_titleText;
    m_showTitle = show;
    if (wasShown != bool(m_showTitle && m_titleText))
        runAnimation(m_fade, wasShown ? 1.0 : 0.0, wasShown ? 0.0 : 1.0);
}

void PageBackBar::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    updateTitle();
}

void PageBackBar::updateTitle()
{
    const QString text = m_titleText.value_or(QString());
    m_title->setText(
        QFontMetrics(m_title->font()).elidedText(text, Qt::ElideRight, std::max(0, m_title->width())));
    setPlainToolTip(m_title, text);
    QPalette pal = m_title->palette();
    pal.setColor(QPalette::WindowText, ViewTheme::current().scheme.onSurface);
    m_title->setPalette(pal);
}

// ---- HoverHighlight ----

HoverHighlight::HoverHighlight(QWidget *child, double borderRadius, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_radius(borderRadius)
{
    setObjectName(QStringLiteral("hover-highlight"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    if (m_child)
        m_child->setParent(this);
    m_anim = makeAnimation(this, 120, QEasingCurve::Linear, [this](double v) {
        m_t = v;
        update();
    });
    followTheme(this);
}

QSize HoverHighlight::sizeHint() const
{
    return m_child ? m_child->sizeHint() : QSize();
}

void HoverHighlight::resizeEvent(QResizeEvent *)
{
    if (m_child)
        m_child->setGeometry(rect());
}

void HoverHighlight::animateTo(double t)
{
    runAnimation(m_anim, m_t, t);
}

void HoverHighlight::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    animateTo(1);
}

void HoverHighlight::leaveEvent(QEvent *)
{
    m_hovered = false;
    animateTo(0);
}

void HoverHighlight::paintEvent(QPaintEvent *)
{
    if (m_t <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(ViewTheme::current().scheme.onSurface, 0.05 * m_t));
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

// ---- PagedTabLabel ----

double pagedTabEmphasis(std::optional<double> page, int index, int selectedIndex)
{
    if (page)
        return std::clamp(1.0 - std::abs(*page - index), 0.0, 1.0);
    return index == selectedIndex ? 1.0 : 0.0;
}

PagedTabLabel::PagedTabLabel(const QString &text, double emphasis, TabLabelStyle selected,
                             TabLabelStyle unselected, QColor indicatorColor, double indicatorHeight,
                             double gap, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_t(std::clamp(emphasis, 0.0, 1.0))
    , m_selected(std::move(selected))
    , m_unselected(std::move(unselected))
    , m_indicator(std::move(indicatorColor))
    , m_indicatorHeight(indicatorHeight)
    , m_gap(gap)
{
    setObjectName(QStringLiteral("paged-tab-label"));
    setAccessibleName(text);
}

void PagedTabLabel::setEmphasis(double emphasis)
{
    const double t = std::clamp(emphasis, 0.0, 1.0);
    if (t == m_t)
        return;
    m_t = t;
    update();
}

TabLabelStyle PagedTabLabel::styleAt(double t) const
{
    TabLabelStyle s;
    s.font = m_selected.font;
    const double from =
        m_unselected.font.pointSizeF() > 0 ? m_unselected.font.pointSizeF() : m_unselected.font.pixelSize();
    const double to =
        m_selected.font.pointSizeF() > 0 ? m_selected.font.pointSizeF() : m_selected.font.pixelSize();
    const double size = from + (to - from) * t;
    if (m_selected.font.pointSizeF() > 0)
        s.font.setPointSizeF(size);
    else
        s.font.setPixelSize(std::max(1, int(std::lround(size))));
    const int from_w = int(m_unselected.font.weight());
    const int w = int(std::lround(from_w + (int(m_selected.font.weight()) - from_w) * t));
    s.font.setWeight(QFont::Weight(std::clamp(w, 1, 1000)));
    s.color = lerpColor(m_unselected.color, m_selected.color, t);
    return s;
}

QSize PagedTabLabel::sizeHint() const
{
    const QFontMetricsF fm(m_selected.font);
    return QSize(int(std::ceil(std::max(fm.horizontalAdvance(m_text), 18.0))),
                 int(std::ceil(fm.height() + m_gap + m_indicatorHeight)));
}

void PagedTabLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TabLabelStyle s = styleAt(m_t);
    const QFontMetricsF selectedMetrics(m_selected.font);
    const QRectF textBox(0, 0, width(), selectedMetrics.height());
    p.setFont(s.font);
    p.setPen(s.color);
    p.drawText(textBox, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, m_text);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(m_indicator, m_t));
    const QRectF bar((width() - 18) / 2.0, textBox.bottom() + m_gap, 18, m_indicatorHeight);
    p.drawRoundedRect(bar, 2, 2);
}

// ---- SplitDragHandle ----

SplitDragHandle::SplitDragHandle(std::function<void(double)> onDragUpdate, std::function<void()> onDragEnd,
                                 QWidget *parent)
    : QWidget(parent)
    , m_onUpdate(std::move(onDragUpdate))
    , m_onEnd(std::move(onDragEnd))
{
    setObjectName(QStringLiteral("split-drag-handle"));
    setFixedWidth(14);
    setCursor(Qt::SplitHCursor);
    followTheme(this);
}

void SplitDragHandle::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(t.divider(), 0.5), 0.5));
    p.drawLine(QPointF(width() / 2.0, 0), QPointF(width() / 2.0, height()));
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(t.onSurfaceVariant(), 0.35));
    p.drawRoundedRect(QRectF((width() - 3) / 2.0, (height() - 44) / 2.0, 3, 44), 2, 2);
}

void SplitDragHandle::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        m_lastX = e->globalPosition().x();
    e->accept();
}

void SplitDragHandle::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_lastX)
        return;
    const double x = e->globalPosition().x();
    const double dx = x - *m_lastX;
    m_lastX = x;
    if (dx != 0 && m_onUpdate)
        m_onUpdate(dx);
}

void SplitDragHandle::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_lastX)
        return;
    mouseMoveEvent(e);
    m_lastX.reset();
    if (m_onEnd)
        m_onEnd();
}

// ---- CreaseGutter ----

CreaseGutter::CreaseGutter(Qt::Orientation axis, QWidget *parent)
    : QWidget(parent)
    , m_axis(axis)
{
    setObjectName(QStringLiteral("crease-gutter"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_anim = makeAnimation(this, 160, QEasingCurve::InOutQuad, [this](double d) {
        m_depth = d;
        update();
    });
    followTheme(this);
}

double CreaseGutter::depthFor(std::optional<double> angle)
{
    if (!angle)
        return 0.15;
    return std::clamp((180.0 - *angle) / 90.0 * 0.85 + 0.15, 0.15, 1.0);
}

void CreaseGutter::showEvent(QShowEvent *)
{
    auto &angle = FoldScope::angleOf(this);
    m_depth = depthFor(angle.value());
    angle.listen(this,
                 [this](const std::optional<double> &a) { runAnimation(m_anim, m_depth, depthFor(a)); });
}

void CreaseGutter::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    const bool vertical = m_axis == Qt::Vertical;
    QLinearGradient g(0, 0, vertical ? width() : 0, vertical ? 0 : height());
    const QColor shadow = t.scheme.shadow.isValid() ? t.scheme.shadow : QColor(0, 0, 0);
    g.setColorAt(0, withOpacity(shadow, 0));
    g.setColorAt(0.42, withOpacity(shadow, m_depth * 0.16));
    g.setColorAt(0.58, withOpacity(shadow, m_depth * 0.16));
    g.setColorAt(1, withOpacity(shadow, 0));
    p.fillRect(rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.tokens.separator, 0.5));
    if (vertical)
        p.drawLine(QPointF(width() / 2.0, 0), QPointF(width() / 2.0, height()));
    else
        p.drawLine(QPointF(0, height() / 2.0), QPointF(width(), height() / 2.0));
}
