/*
 * Lays out, paints and hit-tests the built-in avatars as one scrolled surface per gender, and
 * slides between the two. Tapping an avatar expands a band of skin circles under its row; tapping
 * a circle reports the choice to the shared AvatarEditPageState, whose changed() signal repaints
 * the grids. One set of rectangle functions serves painting, taps and hover, so they agree even
 * while the band is growing. The pager watches the grids' mouse and wheel events through an event
 * filter: sideways movement turns the page, and the rest passes on to the grid.
 */
#include "features/account/builtin_avatar_grid.h"

#include "features/account/avatar_edit_controls.h"
#include "features/account/avatar_edit_page.h"
#include "widgets/view_theme.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int kSkinDiameter = 56;
// The ring's outer edge lies 3 + 2.5 = 5.5 pixels outside the circle. The 8-pixel margin in
// paintContent() has to stay larger than that, or partial repaints would cut rings off.
constexpr double kRingGap = 3;
constexpr double kRingWidth = 2.5;

// The enum's numeric value is the row number, so the order of its values is the order of the rows.
int ageIndex(BuiltinAvatarAge age)
{
    return int(age);
}

// The column is the variant's place in the shared list. A variant not in that list gives -1, which
// puts the cell left of the visible content.
int variantIndex(const BuiltinAvatarItem &item)
{
    return int(builtinAvatarVariants().indexOf(item.variant()));
}

// The scrolled content: all painting and hit testing is the grid's.
class GridContent : public QWidget
{
public:
    explicit GridContent(BuiltinAvatarGrid *grid)
        : m_grid(grid)
    {
        setObjectName(QStringLiteral("builtin-avatar-grid-content"));
        // Without tracking, move events arrive only while a button is held, and hovering would
        // show nothing.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        m_grid->paintContent(p, e->rect());
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            m_pressAt = e->position().toPoint();
    }
    // A tap is a left press and release less than 8 pixels apart, adding both directions: 5 across
    // and 2 down is a tap, 5 and 3 is not. When the pager has taken the gesture as a drag, it
    // swallows the release and this does not run; the next press overwrites the stale start point.
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton || !m_pressAt)
            return;
        const QPoint at = e->position().toPoint();
        const bool tap = (at - *m_pressAt).manhattanLength() < 8;
        m_pressAt.reset();
        if (tap)
            m_grid->tapAt(at);
    }
    void mouseMoveEvent(QMouseEvent *e) override { m_grid->hoverAt(e->position().toPoint()); }
    void leaveEvent(QEvent *) override { m_grid->hoverAt(std::nullopt); }

private:
    BuiltinAvatarGrid *m_grid;
    std::optional<QPoint> m_pressAt;
};

void paintRing(QPainter &p, const QRectF &circle, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, kRingWidth));
    // A pen is centred on its path, so the ellipse is moved out by 3 + 1.25 = 4.25 pixels to leave
    // a clear gap of 3 inside the stroke.
    const double out = kRingGap + kRingWidth / 2;
    p.drawEllipse(circle.adjusted(-out, -out, out, out));
    p.restore();
}

} // namespace

// ---- BuiltinAvatarGrid ----

BuiltinAvatarGrid::BuiltinAvatarGrid(BuiltinAvatarGender gender, AvatarEditPageState &page, QWidget *parent)
    : QScrollArea(parent)
    , m_gender(gender)
    , m_page(page)
    , m_items(BuiltinAvatarItem::ofGender(gender))
    , m_picker(new QVariantAnimation(this))
{
    setObjectName(gender == BuiltinAvatarGender::female ? QStringLiteral("builtin-avatar-grid-female")
                                                        : QStringLiteral("builtin-avatar-grid-male"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // relayout() sizes the content itself, because its height changes with the skin band.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    auto *content = new GridContent(this);
    content->setAutoFillBackground(false);
    setWidget(content);
    m_picker->setDuration(kPickerAnimationMs);
    m_picker->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_picker, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setPickerHeight(value.toInt()); });
    // Both grids listen, so a choice made in one also removes the ring in the other.
    connect(&page, &AvatarEditPageState::changed, content, qOverload<>(&QWidget::update));
    const auto restyle = [this] {
        // A slim bar that leaves the rows their width.
        const ViewTheme t = ViewTheme::current();
        verticalScrollBar()->setStyleSheet(
            QStringLiteral(
                "QScrollBar:vertical { width: 6px; background: transparent; margin: 4px 0; }"
                "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px; }"
                "QScrollBar::handle:vertical:hover { background: %2; }"
                "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
                .arg(withOpacity(t.scheme.onSurface, 0.22).name(QColor::HexArgb),
                     withOpacity(t.scheme.onSurface, 0.4).name(QColor::HexArgb)));
    };
    restyle();
    followTheme(this, restyle);
    relayout();
}

// Five columns share the width. At 360 a column is 72 and the circle 56, unless the row height
// caps it lower. std::clamp needs its bounds in order, so kRowHeight must be at least 52.
int BuiltinAvatarGrid::cellDiameter() const
{
    const int column = content()->width() / 5;
    return std::clamp(column - 16, 36, kRowHeight - 16);
}

// Only rows below the open band move down, by its current height; the row that owns the band and
// those above it stay still. Tapping a row therefore does not shift it under the pointer unless a
// band above it closes.
int BuiltinAvatarGrid::rowTop(BuiltinAvatarAge age) const
{
    const int row = ageIndex(age);
    int top = 8 + row * kRowHeight;
    if (m_pickerRow && ageIndex(m_pickerRow->age()) < row)
        top += m_pickerHeight;
    return top;
}

QRect BuiltinAvatarGrid::cellRect(const BuiltinAvatarItem &item) const
{
    const int column = content()->width() / 5;
    const int d = cellDiameter();
    const int x = variantIndex(item) * column + (column - d) / 2;
    return {x, rowTop(item.age()) + (kRowHeight - d) / 2, d, d};
}

// Placed for the fully open band and not its current height, so the circles stand still while the
// clip in paintContent() uncovers them. In a content 360 wide the step is 90, and skins with
// values 0, 1 and 2 are centred at 90, 180 and 270. Empty when no band exists.
QRect BuiltinAvatarGrid::skinCircleRect(BuiltinAvatarSkin skin) const
{
    if (!m_pickerRow)
        return {};
    const int top = rowTop(m_pickerRow->age()) + kRowHeight;
    const double step = content()->width() / 4.0;
    const int cx = int(std::round(step * (int(skin) + 1)));
    return {cx - kSkinDiameter / 2, top + (kPickerHeight - kSkinDiameter) / 2, kSkinDiameter, kSkinDiameter};
}

void BuiltinAvatarGrid::relayout()
{
    const int width = viewport()->width();
    // Six rows, the band at its present height and 8 pixels at both top and bottom; rowTop()
    // starts from the same 8.
    const int height = 8 + 6 * kRowHeight + m_pickerHeight + 8;
    content()->resize(width, height);
    content()->update();
}

void BuiltinAvatarGrid::resizeEvent(QResizeEvent *e)
{
    QScrollArea::resizeEvent(e);
    relayout();
}

// Runs for each value of the band's animation. While collapsing, m_pickerRow outlives
// m_state.expanded so the shrinking band still knows its row and images; it is dropped when the
// height reaches 0. An opening band also passes through 0, but expanded is set by then and keeps
// it.
void BuiltinAvatarGrid::setPickerHeight(int height)
{
    m_pickerHeight = height;
    if (height == 0 && !m_state.expanded)
        m_pickerRow.reset();
    relayout();
}

void BuiltinAvatarGrid::tapCell(const BuiltinAvatarItem &item)
{
    // Makes any scroll still waiting from an earlier tap out of date, also when this tap only
    // collapses the band.
    ++m_scrollTicket;
    m_picker->stop();
    if (m_state.expanded == item) {
        // Collapses; the picker shrinks away under its row.
        m_state.expanded.reset();
        // Starts from the present height, so a band closed halfway through opening shrinks from
        // there without a jump.
        m_picker->setStartValue(m_pickerHeight);
        m_picker->setEndValue(0);
        m_picker->start();
        emit expandedChanged();
        content()->update();
        return;
    }
    // Another row opens from nothing; the old picker is gone at once. Its three images are decoded
    // now, so the opening frames only draw.
    QStringList skins;
    for (BuiltinAvatarSkin skin : kBuiltinAvatarSkins)
        skins.append(item.assetPathForSkin(skin));
    prefetchBuiltinAvatarPixmaps(skins, kSkinDiameter, content()->devicePixelRatioF());
    // Both must be set before the animation starts: it can report height 0 first, and
    // setPickerHeight(0) would drop the row if nothing were expanded.
    m_state.expanded = item;
    m_pickerRow = item;
    m_pickerHeight = 0;
    m_picker->setStartValue(0);
    m_picker->setEndValue(kPickerHeight);
    m_picker->start();
    relayout();
    emit expandedChanged();
    const int ticket = m_scrollTicket;
    QPointer<BuiltinAvatarGrid> self(this);
    // The scroll waits until the band has begun to open and the content has grown. It is skipped
    // if another tap came in between or the grid is hidden, for instance because the page was
    // turned.
    QTimer::singleShot(kScrollDelayMs, this, [self, ticket, age = item.age()] {
        if (!self || ticket != self->m_scrollTicket || !self->isVisible())
            return;
        QScrollBar *bar = self->verticalScrollBar();
        auto *scroll = new QPropertyAnimation(bar, "value", self);
        scroll->setDuration(kScrollMs);
        scroll->setEasingCurve(QEasingCurve::OutCubic);
        scroll->setStartValue(bar->value());
        // The picker may not have drawn its last frame yet on a busy machine: the row goes as far
        // up as the content allows once the picker is fully open, not as it is this moment.
        const int openMaximum = bar->maximum() + kPickerHeight - self->m_pickerHeight;
        // If the bar ends at 200 and the band still has 30 to grow, the target is the row's top
        // but at most 230. The row's own top does not depend on its band, so it can be computed
        // this early.
        scroll->setEndValue(std::min(self->rowTop(age), openMaximum));
        scroll->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// The circles are tested first, because while the band is opening their final places can lie over
// the row below. During a collapse m_state.expanded is already empty, so fading circles take no
// taps.
void BuiltinAvatarGrid::tapAt(const QPoint &point)
{
    if (m_state.expanded && m_pickerHeight > 0)
        for (BuiltinAvatarSkin skin : kBuiltinAvatarSkins)
            if (skinCircleRect(skin).contains(point)) {
                m_page.onSelectSkin(*m_state.expanded, skin);
                return;
            }
    // Each cell accepts taps up to 6 pixels outside its circle. Circles stand at least 16 apart
    // once a column is 52 wide, so the enlarged areas do not overlap there; otherwise the first
    // match wins.
    for (const BuiltinAvatarItem &item : std::as_const(m_items))
        if (cellRect(item).adjusted(-6, -6, 6, 6).contains(point)) {
            tapCell(item);
            return;
        }
}

// Empty when the pointer has left the content, which clears the ring and the cursor. Unlike taps,
// hovering counts only inside the circle's own rectangle.
void BuiltinAvatarGrid::hoverAt(const std::optional<QPoint> &point)
{
    m_hover = point;
    content()->setCursor(Qt::ArrowCursor);
    if (point) {
        bool onTarget = false;
        for (const BuiltinAvatarItem &item : std::as_const(m_items))
            onTarget = onTarget || cellRect(item).contains(*point);
        if (m_state.expanded && m_pickerHeight > 0)
            for (BuiltinAvatarSkin skin : kBuiltinAvatarSkins)
                onTarget = onTarget || skinCircleRect(skin).contains(*point);
        if (onTarget)
            content()->setCursor(Qt::PointingHandCursor);
    }
    content()->update();
}

void BuiltinAvatarGrid::paintContent(QPainter &p, const QRect &exposed)
{
    const ViewTheme t = ViewTheme::current();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal dpr = content()->devicePixelRatioF();
    const auto &selected = m_page.selectedItem();
    // A first pass gathers only the thumbnails in the exposed area, so they are decoded together
    // before the loop below asks for them one by one. Diameter and pixel ratio must match those of
    // that loop, or the prepared images would be of the wrong size.
    QStringList exposedThumbnails;
    for (const BuiltinAvatarItem &item : std::as_const(m_items))
        if (cellRect(item).adjusted(-8, -8, 8, 8).intersects(exposed))
            exposedThumbnails.append(item.thumbnailAssetPath());
    prefetchBuiltinAvatarPixmaps(exposedThumbnails, cellDiameter(), dpr);
    for (const BuiltinAvatarItem &item : std::as_const(m_items)) {
        const QRect cell = cellRect(item);
        if (!cell.adjusted(-8, -8, 8, 8).intersects(exposed))
            continue;
        paintRoundImage(p, cell, builtinAvatarPixmap(item.thumbnailAssetPath(), cell.width(), dpr));
        if (selected == item || m_state.expanded == item)
            paintRing(p, cell, t.tokens.accent);
        else if (m_hover && cell.contains(*m_hover))
            paintRing(p, cell, withOpacity(t.tokens.accent, 0.35));
    }
    if (!m_pickerRow || m_pickerHeight <= 0)
        return;
    const int top = rowTop(m_pickerRow->age()) + kRowHeight;
    const QRect band(0, top, content()->width(), m_pickerHeight);
    p.save();
    // The clip is what makes the band seem to unroll: background and circles are drawn at their
    // places and cut at the current height.
    p.setClipRect(band);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(t.tokens.accent, t.dark ? 0.12 : 0.07));
    p.drawRoundedRect(QRectF(band).adjusted(8, 2, -8, -2), 14, 14);
    // Two empty optionals compare equal, so without the first test a collapsing band with nothing
    // selected would count as selected.
    const bool expandedIsSelected = m_state.expanded && selected == m_state.expanded;
    for (BuiltinAvatarSkin skin : kBuiltinAvatarSkins) {
        const QRect circle = skinCircleRect(skin);
        paintRoundImage(p, circle,
                        builtinAvatarPixmap(m_pickerRow->assetPathForSkin(skin), circle.width(), dpr));
        if (expandedIsSelected && m_page.selectedSkin() == skin)
            paintRing(p, circle, t.tokens.accent);
        else if (m_hover && circle.contains(*m_hover))
            paintRing(p, circle, withOpacity(t.tokens.accent, 0.35));
    }
    p.restore();
}

// ---- AvatarGenderPager ----

AvatarGenderPager::AvatarGenderPager(AvatarEditPageState &page, QWidget *parent)
    : QWidget(parent)
    , m_grids{new BuiltinAvatarGrid(BuiltinAvatarGender::female, page, this),
              new BuiltinAvatarGrid(BuiltinAvatarGender::male, page, this)}
    , m_slide(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("avatar-edit-pager"));
    m_slide->setDuration(kPageMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_offset = value.toDouble();
        placePages();
    });
    // Both need the filter: mouse events go to the content where it covers the viewport, and to
    // the viewport itself below the end of a short content.
    for (BuiltinAvatarGrid *grid : m_grids) {
        grid->content()->installEventFilter(this);
        grid->viewport()->installEventFilter(this);
    }
}

// Out-of-range pages are clamped to 0 or 1. The page counts as current as soon as the slide
// starts, so the indicator switches at once; the signal is sent only for a real change.
void AvatarGenderPager::setCurrentPage(int page, bool animated)
{
    page = std::clamp(page, 0, 1);
    const bool changed = page != m_current;
    m_current = page;
    if (animated) {
        animateTo(page);
    } else {
        m_slide->stop();
        m_offset = page;
        placePages();
    }
    if (changed)
        emit currentPageChanged(page);
}

// Starts from the present offset, so a page let go in the middle of a drag glides on from there.
void AvatarGenderPager::animateTo(double offset)
{
    m_slide->stop();
    m_slide->setStartValue(m_offset);
    m_slide->setEndValue(offset);
    m_slide->start();
}

// The offset is 0 with the first grid in view and 1 with the second. At 0.25 and a width of 360
// the first grid stands at -90 and the second at 270.
void AvatarGenderPager::placePages()
{
    const int w = width();
    for (int i = 0; i < 2; ++i) {
        m_grids[i]->setGeometry(int(std::round((i - m_offset) * w)), 0, w, height());
        // A page wholly out of view is hidden, so it neither paints nor takes input.
        m_grids[i]->setVisible(std::abs(i - m_offset) < 1.0);
    }
}

void AvatarGenderPager::resizeEvent(QResizeEvent *)
{
    placePages();
}

// Returning false lets the grid handle the event too, which keeps taps and vertical scrolling
// working; true keeps it from the grid.
bool AvatarGenderPager::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() == Qt::LeftButton) {
            // Global positions are needed because the grids move with the drag, so a position
            // local to them would shift along with the page.
            m_pressAt = e->globalPosition();
            m_dragging = false;
            m_dragStartOffset = m_offset;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (!m_pressAt || !(e->buttons() & Qt::LeftButton) || width() <= 0)
            return false;
        const QPointF delta = e->globalPosition() - *m_pressAt;
        // Only a move of more than 12 pixels that is more sideways than vertical becomes a drag;
        // after that, direction no longer matters until release.
        if (!m_dragging && std::abs(delta.x()) > 12 && std::abs(delta.x()) > std::abs(delta.y()))
            m_dragging = true;
        if (!m_dragging)
            return false;
        m_slide->stop();
        // Past either end the page follows at a third of the pointer's pace.
        double offset = m_dragStartOffset - delta.x() / width();
        // At a width of 360, pulling the first page 108 pixels to the right gives -0.3, shown as
        // -0.1; the second page pulled left as far gives 1.3, shown as 1.1.
        if (offset < 0)
            offset /= 3;
        if (offset > 1)
            offset = 1 + (offset - 1) / 3;
        m_offset = offset;
        placePages();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (e->button() != Qt::LeftButton || !m_pressAt)
            return false;
        const bool dragged = m_dragging;
        const double dx = (e->globalPosition() - *m_pressAt).x();
        m_pressAt.reset();
        m_dragging = false;
        // The release goes on to the grid, which decides whether it was a tap.
        if (!dragged)
            return false;
        // A fifth of the width turns the page.
        int target = m_current;
        // At a width of 360 the drag must pass 72 pixels: leftwards goes to the second page,
        // rightwards to the first. A shorter drag slides back to the current page.
        if (dx < -width() / 5.0)
            target = 1;
        else if (dx > width() / 5.0)
            target = 0;
        setCurrentPage(target);
        if (target == m_current)
            animateTo(target);
        return true;
    }
    case QEvent::Wheel: {
        auto *e = static_cast<QWheelEvent *>(event);
        const QPoint angle = e->angleDelta();
        // Mostly vertical turns, and ties, are left for the grid to scroll.
        if (std::abs(angle.x()) <= std::abs(angle.y()))
            return false;
        m_wheelAccumulated += angle.x();
        // Qt reports 120 for one notch of a common wheel, while touchpads send smaller steps.
        // Three events of -40 add up to one page turn, after which counting starts again from 0.
        if (std::abs(m_wheelAccumulated) >= 120) {
            // Scrolling right (a negative delta) shows the page to the right.
            setCurrentPage(m_wheelAccumulated < 0 ? 1 : 0);
            m_wheelAccumulated = 0;
        }
        return true;
    }
    default:
        return false;
    }
}
