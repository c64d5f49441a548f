/*
 * Lets the user choose and order the discover tab's categories. The controller holds the edit mode
 * and the dragged id and passes hide, restore and reorder requests to the preferences service; the
 * page listens to both and to language and theme, and refresh() brings its texts and two chip
 * grids up to date. A grid turns mouse events into those requests: a press becomes a drag after a
 * hold, or after a small move in edit mode, and otherwise counts as a tap on release. The grids
 * store no list; painting, hit tests and height read the cells afresh.
 */
#include "features/discover/discover_nav_edit.h"
#include "features/discover/discover_page_support.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/discover/discover_nav_prefs_service.h"
#include "services/discover/podcast_categories_provider.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFont weighted(int px, int weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

} // namespace

// ---- DiscoverNavEditController ----

DiscoverNavEditController *DiscoverNavEditController::to()
{
    return qk::Registry::instance().tryFind<DiscoverNavEditController>();
}

DiscoverNavEditController *DiscoverNavEditController::registerFresh()
{
    return qk::Registry::instance().put<DiscoverNavEditController>(
        std::make_unique<DiscoverNavEditController>());
}

DiscoverNavEditController *DiscoverNavEditController::ensureRegistered()
{
    if (auto *existing = to())
        return existing;
    return registerFresh();
}

// Without the preferences service the built-in list is shown and hidden() is empty, so the page
// still has chips, but hide, restore and move do nothing.
QList<PodcastCategory> DiscoverNavEditController::visible() const
{
    auto *prefs = DiscoverNavPrefsService::to();
    return prefs ? prefs->visibleCategories() : PodcastCategoriesProvider::builtIn();
}

QList<PodcastCategory> DiscoverNavEditController::hidden() const
{
    auto *prefs = DiscoverNavPrefsService::to();
    return prefs ? prefs->hiddenCategories() : QList<PodcastCategory>{};
}

void DiscoverNavEditController::toggleEditMode()
{
    editMode.set(!editMode());
}

qk::Future<void> DiscoverNavEditController::hide(const QString &genreId)
{
    auto *prefs = DiscoverNavPrefsService::to();
    return prefs ? prefs->hide(genreId) : qk::Future<void>::ready();
}

qk::Future<void> DiscoverNavEditController::restore(const QString &genreId)
{
    auto *prefs = DiscoverNavPrefsService::to();
    return prefs ? prefs->unhide(genreId) : qk::Future<void>::ready();
}

// Both ids are looked up in the current visible order, since the service wants positions: with a,
// b, c, d shown, moving a over c asks for reorderVisible(0, 2). An id that is not visible ends the
// call without a change.
qk::Future<void> DiscoverNavEditController::moveOver(const QString &draggedId, const QString &targetId)
{
    auto *prefs = DiscoverNavPrefsService::to();
    if (!prefs)
        return qk::Future<void>::ready();
    QStringList ids;
    for (const PodcastCategory &c : prefs->visibleCategories())
        ids << c.genreId;
    const int from = int(ids.indexOf(draggedId));
    const int to = int(ids.indexOf(targetId));
    if (from < 0 || to < 0)
        return qk::Future<void>::ready();
    return prefs->reorderVisible(from, to);
}

// A long press drags from outside the edit mode, so the drag itself switches it on; it stays on
// after the drop.
void DiscoverNavEditController::onDragStarted(const QString &genreId)
{
    draggingId.set(genreId);
    if (!editMode())
        editMode.set(true);
}

void DiscoverNavEditController::onDragEnded()
{
    draggingId.set(std::nullopt);
}

// ---- grid metrics and chip ----

QRectF ChipGridMetrics::cellRect(int index, double available)
{
    const double w = cellWidth(available);
    const int row = index / 4, column = index % 4;
    return {column * (w + kColumnGap), row * (kChipHeight + kRowGap), w, kChipHeight};
}

double ChipGridMetrics::height(int count)
{
    // The early return matters: zero rows would make the gap term below negative.
    if (count <= 0)
        return 0;
    // Rounds up: 4 chips give 7 / 4 = 1 row, 5 chips give 8 / 4 = 2 rows, with one row gap between
    // them.
    const int rows = (count + 3) / 4;
    return rows * kChipHeight + (rows - 1) * kRowGap;
}

// Draws from back to front, shadow, chip, label and badge, and restores the painter so a caller
// can draw several chips in a row. A badge reaches 5 px past the chip's top and right edges, so
// the caller has to leave that room.
void paintCategoryChip(QPainter &p, const QRectF &box, const QString &label, ChipBadge badge, bool fixed,
                       bool lifted, const QWidget *context)
{
    const ViewTheme theme = ViewTheme::current();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (lifted)
        paintSoftShadow(
            p, box, 10,
            withOpacity(theme.scheme.shadow.isValid() ? theme.scheme.shadow : QColor(Qt::black), 0.22),
            QPointF(0, 4), 12);
    QPainterPath chip;
    chip.addRoundedRect(box, 10, 10);
    p.fillPath(chip, PodcastTokens::of(context).surface);

    QFont font = weighted(14, QFont::DemiBold);
    // The 12 px are the 6 px left free on either side when the label is drawn. With 60 px of room
    // and a label 84 px wide the size falls from 14 to 14 * 60 / 84 = 10 px; 6 px is the lower
    // bound.
    const double room = box.width() - 12;
    const double natural = QFontMetricsF(font).horizontalAdvance(label);
    // Scaled down to fit, never wrapped.
    if (natural > room && room > 0)
        font.setPixelSize(std::max(6, int(14 * room / natural)));
    p.setFont(font);
    p.setPen(fixed ? withOpacity(theme.onSurfaceVariant(), 0.45) : theme.scheme.onSurface);
    p.drawText(box.adjusted(6, 0, -6, 0), Qt::AlignCenter, label);

    if (badge != ChipBadge::none) {
        const QRectF circle(box.right() + 5 - 17, box.top() - 5, 17, 17);
        const QColor fill = theme.scheme.surface.isValid() ? theme.scheme.surface : theme.tokens.surface;
        p.setPen(QPen(theme.tokens.pageBackground, 1.5));
        p.setBrush(fill);
        p.drawEllipse(circle);
        p.setPen(QPen(theme.onSurfaceVariant(), 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = circle.center();
        const double r = 3.2;
        if (badge == ChipBadge::add) {
            p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
            p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
        } else {
            // A diagonal is longer than its offsets by the root of 2, so 0.8 of r gives arms of
            // about 3.6 px, close to the 3.2 px of the plus.
            const double d = r * 0.8;
            p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
            p.drawLine(QPointF(c.x() - d, c.y() + d), QPointF(c.x() + d, c.y() - d));
        }
    }
    p.restore();
}

// ---- CategoryChipGrid ----

CategoryChipGrid::CategoryChipGrid(Kind kind, DiscoverNavEditController *controller, QWidget *parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_controller(controller)
    , m_longPress(new QTimer(this))
{
    setObjectName(kind == Kind::visible ? QStringLiteral("discover-nav-edit-visible")
                                        : QStringLiteral("discover-nav-edit-hidden"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Lets the layout ask heightForWidth(), which it does only when the policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        if (m_press)
            startDrag(m_press->genreId, m_press->pos);
    });
    followTheme(this);
}

// A cell's place in this list is its index in the grid, and painting, hit tests and height rely on
// the same order. The visible grid starts with a fixed cell that has an empty id, so the first
// category sits at index 1. The hidden grid has no fixed cells.
QList<CategoryChipGrid::Cell> CategoryChipGrid::cells() const
{
    QList<Cell> out;
    if (!m_controller)
        return out;
    const QString language = DiscoverPageSupport::interfaceLanguage(this);
    if (m_kind == Kind::hidden) {
        for (const PodcastCategory &c : m_controller->hidden())
            out << Cell{c.genreId, c.localizedName(language), false};
        return out;
    }
    out << Cell{QString(), trKey(QStringLiteral("discover.tab.mine")), true};
    for (const PodcastCategory &c : m_controller->visible())
        out << Cell{c.genreId, c.localizedName(language),
                    c.genreId == PodcastCategoriesProvider::kFixedGenreId};
    return out;
}

// The 5 px shift leaves the badge room at the top and has to match the one in cellAt() and
// paintEvent().
std::optional<QRectF> CategoryChipGrid::cellRect(const QString &genreId) const
{
    const QList<Cell> list = cells();
    for (int i = 0; i < list.size(); ++i)
        if (list[i].genreId == genreId)
            return ChipGridMetrics::cellRect(i, width()).translated(0, 5);
    return std::nullopt;
}

// The width does not matter: there are four columns at any width and the chip height is constant.
int CategoryChipGrid::heightForWidth(int) const
{
    // Room above the first row for the badges that reach past the chips.
    return int(std::ceil(ChipGridMetrics::height(int(cells().size())))) + 5;
}

QSize CategoryChipGrid::sizeHint() const
{
    return {400, heightForWidth(400)};
}

// Answers -1 for the gaps between chips, and for the part of a badge that lies outside its chip.
int CategoryChipGrid::cellAt(const QPointF &pos) const
{
    const int count = int(cells().size());
    for (int i = 0; i < count; ++i)
        if (ChipGridMetrics::cellRect(i, width()).translated(0, 5).contains(pos))
            return i;
    return -1;
}

void CategoryChipGrid::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool edit = m_controller && m_controller->editMode();
    const QList<Cell> list = cells();
    for (int i = 0; i < list.size(); ++i) {
        const Cell &cell = list[i];
        const QRectF box = ChipGridMetrics::cellRect(i, width()).translated(0, 5);
        ChipBadge badge = ChipBadge::none;
        if (m_kind == Kind::hidden)
            badge = ChipBadge::add;
        else if (edit && !cell.fixed)
            badge = ChipBadge::remove;
        // The dragged chip's slot stays in place, faded, to show where a drop would leave it; the
        // opacity is set back for the next cell.
        const bool dragged = m_drag && m_drag->genreId == cell.genreId;
        if (dragged)
            p.setOpacity(0.25);
        paintCategoryChip(p, box, cell.label, badge, m_kind == Kind::visible && cell.fixed, false, this);
        p.setOpacity(1);
    }
    if (m_drag) {
        // The lifted copy, without badge, held where it was grabbed.
        for (const Cell &cell : list)
            if (cell.genreId == m_drag->genreId) {
                const double w = ChipGridMetrics::cellWidth(width());
                const QRectF lifted(m_drag->pos - m_drag->grabOffset,
                                    QSizeF(w, ChipGridMetrics::kChipHeight));
                paintCategoryChip(p, lifted, cell.label, ChipBadge::none, false, true, this);
            }
    }
}

void CategoryChipGrid::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_controller)
        return;
    const int index = cellAt(event->position());
    m_press.reset();
    if (index < 0)
        return;
    const Cell cell = cells()[index];
    const QRectF box = ChipGridMetrics::cellRect(index, width()).translated(0, 5);
    // The last value is the pointer's place inside the chip. Pressing (110, 30) on a chip at (100,
    // 5) stores (10, 25), and the lifted copy is later drawn at the pointer minus that, so it does
    // not jump.
    m_press = Press{cell.genreId, event->position(), event->position() - box.topLeft()};
    // In edit mode no hold is needed: mouseMoveEvent() starts the drag from a small move.
    if (m_kind == Kind::visible && !cell.fixed && !m_controller->editMode())
        m_longPress->start();
}

void CategoryChipGrid::mouseMoveEvent(QMouseEvent *event)
{
    if (m_drag) {
        m_drag->pos = event->position();
        const int index = cellAt(event->position());
        const QList<Cell> list = cells();
        if (index >= 0) {
            // lastTarget keeps one hover from asking for the same move on each mouse event. With a
            // dragged over b, the first event asks for the move and later ones over b do not; once
            // the pointer is over a's own slot again, the target is cleared and b can be entered
            // anew.
            const Cell &target = list[index];
            // Entering another movable cell moves the dragged one there at once.
            if (!target.fixed && target.genreId != m_drag->genreId && target.genreId != m_drag->lastTarget) {
                m_drag->lastTarget = target.genreId;
                (void)m_controller->moveOver(m_drag->genreId, target.genreId);
            } else if (target.genreId == m_drag->genreId) {
                m_drag->lastTarget.clear();
            }
        }
        update();
        return;
    }
    if (!m_press || !m_controller || m_kind != Kind::visible)
        return;
    // The empty id is the fixed first cell, which has no genre, so it needs its own test.
    const bool movable =
        !m_press->genreId.isEmpty() && m_press->genreId != PodcastCategoriesProvider::kFixedGenreId;
    if (!movable)
        return;
    // Manhattan length adds both axes. In edit mode a move of (2, 1) reaches 3 and starts the
    // drag; outside it (5, 3) makes 8 and the hold goes on, while (5, 4) makes 9 and drops the
    // press.
    const QPointF moved = event->position() - m_press->pos;
    if (m_controller->editMode() && moved.manhattanLength() >= 3) {
        startDrag(m_press->genreId, event->position());
    } else if (!m_controller->editMode() && moved.manhattanLength() > 8) {
        // Moving before the long press ends is no press.
        m_longPress->stop();
        m_press.reset();
    }
}

void CategoryChipGrid::startDrag(const QString &genreId, const QPointF &pos)
{
    if (!m_press || !m_controller)
        return;
    m_longPress->stop();
    m_drag = Drag{genreId, pos, m_press->grabOffset, QString()};
    m_press.reset();
    // Keeps the moves and the release coming to this grid when the pointer leaves it; endDrag()
    // has to release the mouse again.
    grabMouse();
    m_controller->onDragStarted(genreId);
    update();
}

void CategoryChipGrid::endDrag()
{
    m_drag.reset();
    releaseMouse();
    if (m_controller)
        m_controller->onDragEnded();
    update();
}

void CategoryChipGrid::mouseReleaseEvent(QMouseEvent *event)
{
    m_longPress->stop();
    if (m_drag) {
        // Dropped anywhere: the order reached while hovering stays.
        endDrag();
        return;
    }
    if (!m_press || !m_controller)
        return;
    const Press press = *m_press;
    m_press.reset();
    // Letting go over another chip or a gap cancels the tap. Ids are compared instead of
    // positions, as the list may have changed since the press.
    const int index = cellAt(event->position());
    if (index < 0 || cells()[index].genreId != press.genreId)
        return;
    if (m_kind == Kind::hidden) {
        (void)m_controller->restore(press.genreId);
        return;
    }
    const bool movable =
        !press.genreId.isEmpty() && press.genreId != PodcastCategoriesProvider::kFixedGenreId;
    if (movable && m_controller->editMode())
        (void)m_controller->hide(press.genreId);
}

// ---- DiscoverNavEditPage ----

namespace {

// A label of a translated text; refresh sets it again in the current language.
QLabel *styledLabel(const QString &text, const QFont &font, const QString &key)
{
    // text is a translation key and key is the object name. The translation key is stored as a
    // property for refresh(); an empty one marks a label whose text refresh() writes by itself.
    auto *label = new QLabel(text.isEmpty() ? QString() : trKey(text));
    label->setProperty("translationKey", text);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

void colourLabel(QLabel *label, const QColor &colour)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

// The close cross of the top bar.
class CloseButton : public QToolButton
{
public:
    CloseButton()
    {
        setObjectName(QStringLiteral("discover-nav-edit-close"));
        setToolTip(QObject::tr("Close"));
        setAccessibleName(toolTip());
        setCursor(Qt::PointingHandCursor);
        setFixedSize(40, 40);
        setAutoRaise(true);
        followTheme(this, [this] { restyle(); });
        restyle();
    }
    // The icon is a pixmap drawn in the theme's colour, so a theme change needs a new one and not
    // only a new style sheet.
    void restyle()
    {
        const ViewTheme theme = ViewTheme::current();
        setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                           "QToolButton:hover, QToolButton:focus { background: %1; }")
                .arg(withOpacity(theme.scheme.onSurface, 0.08).name(QColor::HexArgb)));
        setIcon(
            QIcon(Glyphs::pixmap(AppIcons::Glyph::close, 20, theme.scheme.onSurface, devicePixelRatioF())));
        setIconSize(QSize(20, 20));
    }
};

} // namespace

DiscoverNavEditPage::DiscoverNavEditPage(QWidget *parent)
    : QWidget(parent)
    , m_controller(DiscoverNavEditController::ensureRegistered())
{
    setObjectName(QStringLiteral("discover-nav-edit-page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("discover-nav-edit-bar"));
    bar->setFixedHeight(52);
    auto *close = new CloseButton;
    // The button is placed by hand, outside the bar's layout. It ends at 8 + 40 = 48 px, inside
    // the 56 px margin, and the equal margins keep the title centred on the bar.
    close->setParent(bar);
    close->move(8, 6);
    auto *title = styledLabel(QStringLiteral("discover.navEdit.title"), weighted(17, QFont::ExtraBold),
                              QStringLiteral("discover-nav-edit-title"));
    title->setParent(bar);
    title->setAlignment(Qt::AlignCenter);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(56, 0, 56, 0);
    barLayout->addWidget(title);
    connect(close, &QToolButton::clicked, this, [this] { DiscoverPageSupport::popEnclosingNavigator(this); });
    column->addWidget(bar);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("discover-nav-edit-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(20, 8, 20, 32);
    body->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    header->addWidget(styledLabel(QStringLiteral("discover.navEdit.mySection"),
                                  weighted(16, QFont::ExtraBold),
                                  QStringLiteral("discover-nav-edit-my-section")));
    header->addSpacing(10);
    m_hint = styledLabel(QString(), weighted(12, QFont::Normal), QStringLiteral("discover-nav-edit-hint"));
    // The hint takes the width left between heading and toggle and does not push them apart with
    // its own length.
    m_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_hint, 1);
    m_toggle = new QPushButton;
    m_toggle->setObjectName(QStringLiteral("discover-nav-edit-toggle"));
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setFlat(true);
    m_toggle->setMinimumHeight(32);
    m_toggle->setFont(weighted(14, QFont::Bold));
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->toggleEditMode();
    });
    header->addWidget(m_toggle);
    body->addLayout(header);
    body->addSpacing(14);
    m_visibleGrid = new CategoryChipGrid(CategoryChipGrid::Kind::visible, m_controller);
    body->addWidget(m_visibleGrid);
    body->addSpacing(30);
    body->addWidget(styledLabel(QStringLiteral("discover.navEdit.hiddenSection"),
                                weighted(16, QFont::ExtraBold),
                                QStringLiteral("discover-nav-edit-hidden-section")));
    body->addSpacing(14);
    m_hiddenGrid = new CategoryChipGrid(CategoryChipGrid::Kind::hidden, m_controller);
    body->addWidget(m_hiddenGrid);
    m_hiddenEmpty = styledLabel(QStringLiteral("discover.navEdit.hiddenEmpty"), weighted(13, QFont::Normal),
                                QStringLiteral("discover-nav-edit-hidden-empty"));
    m_hiddenEmpty->setWordWrap(true);
    body->addWidget(m_hiddenEmpty);
    body->addStretch();
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // The sources share one m_queued flag, handed to queueOnce(). A long press, for instance,
    // changes draggingId and editMode together and reaches this twice.
    auto queue = [this] { DiscoverPageSupport::queueOnce(this, m_queued, [this] { refresh(); }); };
    if (m_controller) {
        m_controller->editMode.listen(this, queue);
        m_controller->draggingId.listen(this, queue);
    }
    // Hiding, restoring and reordering change the service and not the controller, so their result
    // is heard through its revision.
    if (auto *prefs = DiscoverNavPrefsService::to())
        prefs->revision.listen(this, queue);
    AppTranslator::instance().locale.listen(this, queue);
    followTheme(this, queue);
    refresh();
}

void DiscoverNavEditPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), PodcastTokens::of(this).pageBackground);
}

void DiscoverNavEditPage::refresh()
{
    const bool edit = m_controller && m_controller->editMode();
    const ViewTheme theme = ViewTheme::current();
    const QString hint = trKey(edit ? QStringLiteral("discover.navEdit.hintEdit")
                                    : QStringLiteral("discover.navEdit.hintView"));
    m_hint->setText(m_hint->fontMetrics().elidedText(hint, Qt::ElideRight, std::max(0, m_hint->width())));
    // The label may show a shortened hint, so the full one goes into the tooltip.
    m_hint->setToolTip(hint);
    colourLabel(m_hint, theme.onSurfaceVariant());
    colourLabel(m_hiddenEmpty, theme.onSurfaceVariant());
    for (auto *label : findChildren<QLabel *>())
        if (label != m_hint && label != m_hiddenEmpty)
            colourLabel(label, theme.scheme.onSurface);
    // The hint has an empty key and is passed over, so its shortened text is not overwritten.
    for (auto *label : findChildren<QLabel *>()) {
        const QString key = label->property("translationKey").toString();
        if (!key.isEmpty())
            label->setText(trKey(key));
    }
    m_toggle->setText(
        trKey(edit ? QStringLiteral("discover.navEdit.done") : QStringLiteral("discover.navEdit.edit")));
    m_toggle->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 0 10px; background: transparent; "
                       "border-radius: 8px; } QPushButton:hover { background: %2; } "
                       "QPushButton:focus { background: %2; }")
            .arg(theme.tokens.accent.name(), withOpacity(theme.tokens.accent, 0.1).name(QColor::HexArgb)));
    const bool anyHidden = m_controller && !m_controller->hidden().isEmpty();
    m_hiddenGrid->setVisible(anyHidden);
    m_hiddenEmpty->setVisible(!anyHidden);
    // The number of cells decides the height: hiding one of 9 visible cells leaves 8 and takes the
    // grid from 3 rows to 2. updateGeometry() makes the layout ask again, and update() repaints
    // when the size stays the same but badges or labels changed.
    m_visibleGrid->updateGeometry();
    m_hiddenGrid->updateGeometry();
    m_visibleGrid->update();
    m_hiddenGrid->update();
}
