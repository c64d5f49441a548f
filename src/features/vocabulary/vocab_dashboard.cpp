/*
 * Draws three cards about a vocabulary: a ring of word counts by group with a row for each, a
 * calendar of daily activity whose cells can be tapped for a bubble, and the reviews of the coming
 * seven days. Each card puts its content in a VocabDashboardCard and takes its figures through a
 * setter that its constructor also calls, so first build and later refresh share one path. In the
 * calendar the grid holds the selection and announces changes by selectionChanged; the card
 * answers by placing the bubble and its pointer, which are the card's own children and lie over
 * the grid.
 */
#include "features/vocabulary/vocab_dashboard.h"

#include "app/localization/translator.h"
#include "features/vocabulary/vocab_controls.h"
#include "features/vocabulary/vocab_glyph_view.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/settings_rows.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

using namespace VocabDashboardRules;
using TextStyles::Role;

namespace {
constexpr QRgb kLearningOrange = 0xFFFF9F0A;
constexpr QRgb kMasteredGreen = 0xFF34C759;
constexpr int kCardPadding = 16;

QColor secondary(const ViewTheme &t)
{
    return vocabSecondaryText(t);
}

// Figures of equal width, so counts do not shift as they change (Qt 6.4 has no font features;
// the UI fonts' figures are tabular already).
QFont tabular(QFont f)
{
    return f;
}

// Levels 1 to 3 are quarter steps of the accent; a level outside 0 to 3, a negative one included,
// gets the strong accent. The grid and its legend both take their colours here, which keeps the
// swatches true to the cells.
QColor levelColor(const ViewTheme &t, int level)
{
    switch (level) {
    case 0:
        return withOpacity(t.scheme.onSurface, 0.06);
    case 1:
        return withOpacity(t.tokens.accent, 0.25);
    case 2:
        return withOpacity(t.tokens.accent, 0.50);
    case 3:
        return withOpacity(t.tokens.accent, 0.75);
    default:
        return t.tokens.accentStrong;
    }
}

QFont calendarLabelFont()
{
    QFont f = TextStyles::font(Role::labelSmall, QFont::Normal);
    f.setPixelSize(10); // 9.5 rounds to the nearest pixel size
    return f;
}

QString narrowWeekday(const QDate &date)
{
    // QDate and QLocale both count Monday as 1 and Sunday as 7, so the number passes straight
    // through.
    return QLocale().dayName(date.dayOfWeek(), QLocale::NarrowFormat);
}

// A tappable row area with a hover tint.
class TapArea : public QWidget
{
public:
    TapArea(std::function<void()> onTap, double radius, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
        , m_radius(radius)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        // Focus by Tab as well as by click is what lets keyPressEvent work the area without a
        // mouse.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse() && !hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(ViewTheme::current().scheme.onSurface, hasFocus() ? 0.08 : 0.05));
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The tap counts on release and with the pointer still inside, so a press that is dragged
        // off the area and let go there does nothing.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
    }
    // A key that is not handled goes to the base class, which ignores it, so it travels on to the
    // parent widgets; without that, shortcuts handled further up would stop working while a row
    // has focus.
    void keyPressEvent(QKeyEvent *e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && m_onTap)
            m_onTap();
        else
            QWidget::keyPressEvent(e);
    }

private:
    std::function<void()> m_onTap;
    double m_radius;
};

class Hairline : public QWidget
{
public:
    explicit Hairline(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedHeight(1);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QPen(withOpacity(ViewTheme::current().divider(), 0.30), 0.5));
        // At y 0.5 the line runs through the middle of the widget's one row of pixels instead of
        // along its edge.
        p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    }
};

class Dot : public QWidget
{
public:
    Dot(VocabGroup group, QWidget *parent)
        : QWidget(parent)
        , m_group(group)
    {
        setFixedSize(8, 8);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The dot passes itself as context because the accent of the first group is looked up from
        // a widget.
        p.setBrush(vocabGroupColor(this, m_group));
        p.drawEllipse(QRectF(rect()));
    }

private:
    VocabGroup m_group;
};

// These keys end up in object names, so they stay the same in every language, unlike
// vocabGroupLabel. Mastered breaks out to the last return, which also gives a value outside the
// enum a result.
QString groupKey(VocabGroup g)
{
    switch (g) {
    case VocabGroup::newWord:
        return QStringLiteral("newWord");
    case VocabGroup::learning:
        return QStringLiteral("learning");
    case VocabGroup::mastered:
        break;
    }
    return QStringLiteral("mastered");
}

// Builds one line of the overview: dot, label, count, percentage, chevron. The label takes the
// spare width, which pushes the figures to the right edge.
QWidget *groupRow(VocabGroup group, int count, int total, const VocabOverviewCard::OpenList &open)
{
    // The lambda copies open, so the row does not depend on the reference it was given. A row
    // passes its group; the link in the card's header passes std::nullopt for the whole list.
    auto *row = new TapArea([open, group] { open(group); }, 8);
    row->setObjectName(QStringLiteral("vocab-overview-") + groupKey(group));
    row->setFixedHeight(44);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(4, 0, 4, 0);
    h->setSpacing(0);
    h->addWidget(new Dot(group, row));
    h->addSpacing(8);
    h->addWidget(vocabLabel(
                     vocabGroupLabel(group), TextStyles::font(Role::bodyMedium),
                     [](const ViewTheme &t) { return t.scheme.onSurface; }, row),
                 1);
    h->addWidget(vocabLabel(
        QString::number(count), tabular(TextStyles::font(Role::titleSmall, QFont::ExtraBold)),
        [](const ViewTheme &t) { return t.scheme.onSurface; }, row));
    QLabel *percent =
        vocabLabel(percentText(count, total), TextStyles::font(Role::labelSmall), secondary, row);
    percent->setObjectName(QStringLiteral("vocab-overview-percent"));
    // A fixed width with right alignment keeps the counts and percentages of the three rows in
    // columns, whether the text is short like 5% or long like 100%.
    percent->setFixedWidth(40);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(percent);
    h->addSpacing(4);
    h->addWidget(makeVocabGlyphView(
        VocabGlyph::chevron, 13, [] { return secondary(ViewTheme::current()); }, row));
    return row;
}

} // namespace

// Goes by the enum's position, so the order new, learning, mastered must hold: 0 or less gives the
// accent, 1 orange, 2 or more green. The accent comes from the context widget's tokens; the other
// two are fixed colours that no theme changes.
QColor vocabGroupColor(const QWidget *context, VocabGroup group)
{
    const int position = int(group);
    if (position >= 2)
        return QColor::fromRgba(kMasteredGreen);
    if (position == 1)
        return QColor::fromRgba(kLearningOrange);
    return PodcastTokens::of(context).accent;
}

// Splits the positions just as vocabGroupColor does; a change to the enum has to be carried into
// both, or a label would stand beside another group's colour.
QString vocabGroupLabel(VocabGroup group)
{
    const int position = int(group);
    return trKey(position >= 2   ? QStringLiteral("vocabulary.group.mastered")
                 : position == 1 ? QStringLiteral("vocabulary.group.learning")
                                 : QStringLiteral("vocabulary.group.new"));
}

// The parent may be null when the label goes into a layout afterwards: the calendar and schedule
// cards make their header notes that way and the dashboard card adopts them.
QLabel *makeCardNote(const QString &text, QWidget *parent)
{
    return vocabLabel(text, TextStyles::font(Role::labelSmall), secondary, parent);
}

// Takes over trailing and body, which callers make without a parent or with another one: adding
// them to the card's layout makes them its children, to be deleted with it. trailing may be null,
// body may not.
VocabDashboardCard::VocabDashboardCard(const QString &title, QWidget *trailing, QWidget *body,
                                       QWidget *parent)
    : QWidget(parent)
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(kCardPadding, 14, kCardPadding, kCardPadding);
    v->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(vocabLabel(
                          title, TextStyles::font(Role::titleSmall, QFont::ExtraBold),
                          [](const ViewTheme &t) { return t.scheme.onSurface; }, this),
                      1);
    if (trailing)
        header->addWidget(trailing);
    // The header belongs to no widget until this call, so it is here that the trailing widget gets
    // the card as its parent.
    v->addLayout(header);
    v->addWidget(body);
    followTheme(this);
}

void VocabDashboardCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(settingsSectionColor());
    p.drawRoundedRect(QRectF(rect()), 16, 16);
}

RingView::RingView(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(112, 112);
    followTheme(this);
}

void RingView::setCounts(const QList<int> &counts)
{
    if (counts == m_counts)
        return;
    m_counts = counts;
    update();
}

// Paints a faint full track first and then one arc for each entry of ringArcs. The labels in the
// middle are child widgets and so come out above the ring.
void RingView::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = ringRadius(width(), height());
    // The square around the ring's centre line: a radius of 50 in the 112 px widget would give a
    // box at 6, 6 with sides of 100. Half the stroke falls outside it.
    const QRectF box(width() / 2.0 - r, height() / 2.0 - r, 2 * r, 2 * r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(t.scheme.onSurface, 0.06), kRingStroke));
    p.drawEllipse(box);
    const VocabGroup groups[] = {VocabGroup::newWord, VocabGroup::learning, VocabGroup::mastered};
    for (const RingArc &arc : ringArcs(m_counts, r)) {
        // The cap at 2 keeps a larger segment number within the array and gives it the mastered
        // colour.
        p.setPen(QPen(vocabGroupColor(this, groups[std::min(arc.segment, 2)]), kRingStroke, Qt::SolidLine,
                      Qt::RoundCap));
        if (arc.fullCircle) {
            p.drawEllipse(box);
            continue;
        }
        // Qt measures angles counter-clockwise from 3 o'clock in 1/16 degrees.
        const double toDeg = 180.0 / std::numbers::pi;
        // The arcs come in radians and run clockwise, so both angles change sign. A quarter that
        // starts at 12 o'clock has start -π/2 and sweep π/2, which become 1440 and -1440.
        const int start = int(std::round(-arc.start * toDeg * 16));
        // A sweep too small to survive rounding would give a span of 0; at -1 the round caps still
        // leave a dot for the group.
        const int span = std::min(-1, int(std::round(-arc.sweep * toDeg * 16)));
        p.drawArc(box, start, span);
    }
}

VocabOverviewCard::VocabOverviewCard(int newCount, int learningCount, int masteredCount, OpenList onOpenList,
                                     QWidget *parent)
    : QWidget(parent)
    , m_onOpenList(std::move(onOpenList))
{
    setObjectName(QStringLiteral("vocab-overview"));
    // The link is a descendant of the card, so capturing this is sound for as long as the link
    // exists. onOpenList has to hold a function: this lambda and those of the rows call it without
    // a test.
    auto *link = new TapArea([this] { m_onOpenList(std::nullopt); }, 8);
    link->setObjectName(QStringLiteral("vocab-list-entry"));
    link->setMinimumSize(44, 44);
    auto *lh = new QHBoxLayout(link);
    lh->setContentsMargins(8, 0, 2, 0);
    lh->setSpacing(2);
    lh->addWidget(vocabLabel(trKey(QStringLiteral("vocabulary.overview.all")),
                             TextStyles::font(Role::labelMedium, QFont::DemiBold), secondary, link));
    lh->addWidget(makeVocabGlyphView(
        VocabGlyph::chevron, 13, [] { return secondary(ViewTheme::current()); }, link));

    auto *body = new QWidget;
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    m_ring = new RingView(body);
    // The layout sits on the ring itself, which centres the total and its unit in the hole; the
    // stretches above and below share the spare height.
    auto *centre = new QVBoxLayout(m_ring);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    centre->addStretch();
    m_total = vocabLabel(
        QString(), tabular(TextStyles::font(Role::headlineSmall, QFont::ExtraBold)),
        [](const ViewTheme &t) { return t.scheme.onSurface; }, m_ring);
    m_total->setObjectName(QStringLiteral("vocab-overview-total"));
    m_total->setAlignment(Qt::AlignCenter);
    centre->addWidget(m_total);
    QLabel *unit = makeCardNote(trKey(QStringLiteral("vocabulary.overview.unit")), m_ring);
    unit->setAlignment(Qt::AlignCenter);
    centre->addWidget(unit);
    centre->addStretch();
    row->addWidget(m_ring, 0, Qt::AlignVCenter);
    // An empty holder that rebuildRest fills again whenever the counts change; the ring and the
    // total beside it stay and are updated in place.
    m_rest = new QWidget(body);
    new QVBoxLayout(m_rest);
    m_rest->layout()->setContentsMargins(0, 0, 0, 0);
    m_rest->layout()->setSpacing(0);
    row->addWidget(m_rest, 1);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(
        new VocabDashboardCard(trKey(QStringLiteral("vocabulary.overview.title")), link, body, this));
    // Makes the comparison in setCounts fail on its first term for any real count, so the first
    // fill runs even when all three counts are 0, whatever the other two slots hold.
    m_counts[0] = -1;
    setCounts(newCount, learningCount, masteredCount);
}

// Unchanged counts return early, which spares the rows from being deleted and made anew and so
// from losing hover or keyboard focus on a refresh that brings nothing.
void VocabOverviewCard::setCounts(int newCount, int learningCount, int masteredCount)
{
    if (m_counts[0] == newCount && m_counts[1] == learningCount && m_counts[2] == masteredCount)
        return;
    m_counts[0] = newCount;
    m_counts[1] = learningCount;
    m_counts[2] = masteredCount;
    m_ring->setCounts({newCount, learningCount, masteredCount});
    m_total->setText(QString::number(newCount + learningCount + masteredCount));
    rebuildRest();
}

void VocabOverviewCard::rebuildRest()
{
    QLayout *layout = m_rest->layout();
    // takeAt hands over the layout item but not the widget, which still belongs to m_rest; both
    // have to be deleted, or the old rows would stay visible under the new ones.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int total = m_counts[0] + m_counts[1] + m_counts[2];
    // With no words the placeholder takes the place of the rows, so percentages are asked for with
    // a positive total alone.
    if (total <= 0) {
        QLabel *placeholder = vocabLabel(trKey(QStringLiteral("vocabulary.placeholder")),
                                         TextStyles::font(Role::bodySmall), secondary, m_rest);
        placeholder->setWordWrap(true);
        layout->addWidget(placeholder);
        return;
    }
    const VocabGroup groups[] = {VocabGroup::newWord, VocabGroup::learning, VocabGroup::mastered};
    for (int i = 0; i < 3; ++i) {
        // Lines go between the rows, so three rows get two of them.
        if (i > 0)
            layout->addWidget(new Hairline(m_rest));
        layout->addWidget(groupRow(groups[i], m_counts[i], total, m_onOpenList));
    }
}

// ---- Calendar ----

class CalendarBubble : public QWidget
{
public:
    explicit CalendarBubble(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("vocab-calendar-bubble"));
        // Lets a click on the bubble reach the grid beneath it, so the cells it covers can still
        // be tapped.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        followTheme(this);
        hide();
    }
    // The bubble is in no layout and has to size itself: text 80 wide and 14 high gives 96 by 22.
    // placeBubble reads that size, so it must set the text before it works out a position.
    void setText(const QString &text)
    {
        m_text = text;
        const QFontMetrics fm(font());
        resize(fm.horizontalAdvance(m_text) + 16, fm.height() + 8);
        update();
    }
    const QString &text() const { return m_text; }
    // The pointer's top-start corner (unturned), in this widget's parent's coordinates.
    QPointF pointer;

    // Hides QWidget::font(), which is not virtual. Inside this class measuring and painting both
    // get this font, so the text fits the box; a call through a QWidget pointer would get the
    // widget's ordinary font instead.
    QFont font() const { return TextStyles::font(Role::labelSmall, QFont::DemiBold); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Text colour as fill and surface colour as text turn the theme around, so the bubble
        // stands out on light and dark cards alike.
        p.setBrush(t.scheme.onSurface);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        p.setPen(t.scheme.surface);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// The turned square under the bubble, drawn by the card over the grid.
class CalendarPointer : public QWidget
{
public:
    explicit CalendarPointer(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // A square of 8 turned by 45 degrees is 8 × √2, about 11.3, across, so 12 is enough to
        // hold it uncut.
        setFixedSize(12, 12);
        followTheme(this);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ViewTheme::current().scheme.onSurface);
        // The origin moves to the middle before the turn; the other way round the square would
        // swing about the widget's corner.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(45);
        p.drawRect(QRectF(-4, -4, 8, 8));
    }
};

CalendarGrid::CalendarGrid(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kGridHeight);
    setMinimumWidth(kWeekdayWidth + kCell);
    // Neither child paints anything. This one carries the place of today's cell under an object
    // name, and m_tapArea carries the rectangle that mouseReleaseEvent tests against. Both let the
    // mouse through, so the grid itself gets the clicks.
    m_todayCell = new QWidget(this);
    m_todayCell->setObjectName(QStringLiteral("vocab-calendar-today"));
    m_todayCell->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_todayCell->resize(kCell, kCell);
    m_tapArea = new QWidget(this);
    m_tapArea->setObjectName(QStringLiteral("vocab-calendar-grid"));
    m_tapArea->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A valid day from the start, so that a resize before the first setActivity has a weekday to
    // work with.
    m_today = QDate::currentDate();
    followTheme(this);
}

void CalendarGrid::setActivity(const VocabActivity &activity, const QDate &today)
{
    m_activity = activity;
    // The selection is a column and a row, not a date. When a new week begins, each column moves
    // on by one week and the same cell would mean another day, so a change of day drops the
    // selection.
    if (today != m_today && m_selected) {
        m_selected.reset();
        Q_EMIT selectionChanged();
    }
    m_today = today;
    // The size has not changed, so no resize event would come, yet today's cell may have moved to
    // another row. The handler does not use its argument, which is why null will do.
    resizeEvent(nullptr);
    update();
}

// Columns are counted from the left while the current week stays at the right. With 20 columns,
// column 19 is this week; with 22 it would be two weeks ago. A selection therefore cannot survive
// a new number of columns.
void CalendarGrid::setColumns(int columns)
{
    if (columns == m_columns)
        return;
    m_columns = columns;
    if (m_selected) {
        m_selected.reset();
        Q_EMIT selectionChanged();
    }
}

void CalendarGrid::resizeEvent(QResizeEvent *)
{
    setColumns(calendarColumns(width()));
    const int top = kMonthStrip + kStripGap;
    // Subtracting one gap leaves out the space after the last column and row, so the area ends
    // flush with the cells.
    m_tapArea->setGeometry(kWeekdayWidth, top, m_columns * kPitch - kCellGap, 7 * kPitch - kCellGap);
    // dayOfWeek starts at 1 for Monday, so Monday is row 0 and Sunday row 6; today is always in
    // the last column.
    const int row = m_today.dayOfWeek() - 1;
    m_todayCell->move(kWeekdayWidth + (m_columns - 1) * kPitch, top + row * kPitch);
}

void CalendarGrid::tapCells(const QPointF &pos)
{
    // The position is relative to the tap area. Dividing by the pitch counts a gap as part of the
    // cell before it, and the clamp holds a point on the far edge within the last column.
    const int column = std::clamp(int(std::floor(pos.x() / kPitch)), 0, m_columns - 1);
    const int row = std::clamp(int(std::floor(pos.y() / kPitch)), 0, 6);
    // The rest of the current week lies in the future and is not painted, so a tap there changes
    // nothing.
    if (cellDate(m_today, m_columns, column, row) > m_today)
        return;
    const std::pair<int, int> cell{column, row};
    // A second tap on the selected cell clears it, which is how the bubble is closed.
    if (m_selected == cell)
        m_selected.reset();
    else
        m_selected = cell;
    update();
    Q_EMIT selectionChanged();
}

void CalendarGrid::mouseReleaseEvent(QMouseEvent *e)
{
    // Goes from the grid's coordinates to the tap area's, so month names and weekday letters fall
    // outside the rectangle and do not count as cells.
    const QPointF pos = e->position() - QPointF(m_tapArea->pos());
    if (e->button() == Qt::LeftButton && QRectF(QPointF(0, 0), QSizeF(m_tapArea->size())).contains(pos))
        tapCells(pos);
}

void CalendarGrid::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont labels = calendarLabelFont();
    p.setFont(labels);
    p.setPen(secondary(t));
    const QStringList months = monthNames();
    const int top = kMonthStrip + kStripGap;
    // The last two columns get no month name: of 20 columns, column 17 is the last that can start
    // one. With fewer than three columns the loop does not run. Months count from 1, the list of
    // names from 0.
    for (int c = 0; c <= m_columns - 3; ++c)
        if (const auto month = monthLabel(m_today, m_columns, c))
            p.drawText(QRectF(kWeekdayWidth + c * kPitch, 0, 60, kMonthStrip),
                       Qt::AlignLeft | Qt::AlignVCenter, months[*month - 1]);
    const QDate monday = mondayOf(m_today);
    // Every second row is named: Monday, Wednesday, Friday and Sunday.
    for (int r = 0; r < 7; r += 2)
        p.drawText(QRectF(0, top + r * kPitch, kWeekdayWidth, kCell), Qt::AlignLeft | Qt::AlignVCenter,
                   narrowWeekday(monday.addDays(r)));
    p.setPen(Qt::NoPen);
    // A year of cells in five colours: each colour's rounded cell is drawn once and copied to its
    // cells, which all sit on whole pixels.
    const qreal dpr = devicePixelRatioF();
    // The sprites live for one paint, so a new theme or a move to a screen with another pixel
    // ratio needs no cache to be cleared.
    std::array<QPixmap, 5> cells;
    for (int level = 0; level < int(cells.size()); ++level) {
        // Sized in device pixels and then told the ratio, so drawing goes on in logical units and
        // stays sharp: a side of 12 at a ratio of 2 would get 24 real pixels.
        QPixmap sprite(QSize(kCell, kCell) * dpr);
        sprite.setDevicePixelRatio(dpr);
        // A new pixmap's content is undefined; without this the corners outside the rounded cell
        // would show it.
        sprite.fill(Qt::transparent);
        QPainter sp(&sprite);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.setPen(Qt::NoPen);
        sp.setBrush(levelColor(t, level));
        sp.drawRoundedRect(QRectF(0, 0, kCell, kCell), 3, 3);
        cells[std::size_t(level)] = sprite;
    }
    for (int c = 0; c < m_columns; ++c)
        for (int r = 0; r < 7; ++r) {
            const QDate date = cellDate(m_today, m_columns, c, r);
            if (date > m_today)
                continue;
            const auto day = m_activity.days.constFind(date);
            // A day without an entry counts as 0, and constFind does not add one. With 3 words
            // added and 5 reviewed the total is 8.
            const qint64 total = day == m_activity.days.constEnd() ? 0 : day->added + day->reviewed;
            // The clamp keeps the index inside the five sprites whatever level comes back.
            const int level = std::clamp(activityLevel(total), 0, int(cells.size()) - 1);
            const QRectF cell(kWeekdayWidth + c * kPitch, top + r * kPitch, kCell, kCell);
            p.drawPixmap(cell.topLeft(), cells[std::size_t(level)]);
            if (date == m_today) {
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(t.scheme.onSurface, 1.5));
                // Moved in by 0.75, half the pen's width, so the outline stays inside the cell and
                // does not spill into the gap.
                p.drawRoundedRect(cell.adjusted(0.75, 0.75, -0.75, -0.75), 2.5, 2.5);
                p.setPen(Qt::NoPen);
            }
        }
}

namespace {
class CalendarLegend : public QWidget
{
public:
    explicit CalendarLegend(QWidget *parent)
        : QWidget(parent)
    {
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        h->addWidget(makeCardNote(trKey(QStringLiteral("vocabulary.calendar.less")), this));
        h->addSpacing(4);
        m_swatches = new QWidget(this);
        // Five steps of 13: each swatch is 10 wide with 1.5 on either side, so the last one runs
        // from 53.5 to 63.5 of the 65.
        m_swatches->setFixedSize(5 * 13, 10);
        m_swatches->installEventFilter(this);
        h->addWidget(m_swatches);
        h->addSpacing(4);
        h->addWidget(makeCardNote(trKey(QStringLiteral("vocabulary.calendar.more")), this));
        followTheme(m_swatches);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The swatches are a plain QWidget painted from this filter, which saves a class of their
        // own. Returning true ends the event here, so the widget's own paintEvent is not run.
        if (watched == m_swatches && event->type() == QEvent::Paint) {
            const ViewTheme t = ViewTheme::current();
            QPainter p(m_swatches);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            for (int level = 0; level < 5; ++level) {
                p.setBrush(levelColor(t, level));
                p.drawRoundedRect(QRectF(1.5 + level * 13, 0, 10, 10), 2.5, 2.5);
            }
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget *m_swatches;
};
} // namespace

VocabActivityCalendarCard::VocabActivityCalendarCard(const VocabActivity &activity, const QDateTime &now,
                                                     QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vocab-calendar"));
    m_summary = makeCardNote(QString());
    auto *body = new QWidget;
    auto *v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    m_grid = new CalendarGrid(body);
    v->addWidget(m_grid);
    v->addWidget(new CalendarLegend(body), 0, Qt::AlignRight);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(
        new VocabDashboardCard(trKey(QStringLiteral("vocabulary.calendar.title")), m_summary, body, this));
    // Children of the card and not of the grid, so the grid's edges do not clip them. They must
    // exist before setActivity below, which ends in placeBubble and uses both.
    m_bubble = new CalendarBubble(this);
    m_pointer = new CalendarPointer(this);
    connect(m_grid, &CalendarGrid::selectionChanged, this, &VocabActivityCalendarCard::placeBubble);
    m_grid->installEventFilter(this);
    setActivity(activity, now);
}

// CalendarBubble is defined in this source file, and the conversion to QWidget needs the full
// class, so the body cannot stand in the header.
QWidget *VocabActivityCalendarCard::bubble() const
{
    return m_bubble;
}

void VocabActivityCalendarCard::setActivity(const VocabActivity &activity, const QDateTime &now)
{
    // A copy of the card's own, from which placeBubble takes the text for the selected day.
    m_activity = activity;
    m_summary->setText(trParams(QStringLiteral("vocabulary.calendar.summary"),
                                {{QStringLiteral("longest"), QString::number(activity.longestStreak)},
                                 {QStringLiteral("active"), QString::number(activity.activeDays)}}));
    // The day is the user's local one: 23:30 UTC already belongs to the next day at UTC+2.
    m_grid->setActivity(activity, now.toLocalTime().date());
    // Needed although the grid has a signal: a selection that stays the same emits nothing, yet
    // the figures in the open bubble may be new.
    placeBubble();
}

bool VocabActivityCalendarCard::eventFilter(QObject *watched, QEvent *event)
{
    // The layout can move the grid without the card itself being resized. The filter sees a Resize
    // before the grid does; if the number of columns then changes, the grid clears its selection
    // and the signal hides the bubble.
    if (watched == m_grid && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeBubble();
    return QWidget::eventFilter(watched, event);
}

void VocabActivityCalendarCard::resizeEvent(QResizeEvent *)
{
    placeBubble();
}

// Works out both places in the grid's coordinates and adds the grid's origin at the end, since
// bubble and pointer are placed in the card's. Without a selection both are hidden.
void VocabActivityCalendarCard::placeBubble()
{
    const auto cell = m_grid->selected();
    if (!cell) {
        m_bubble->hide();
        m_pointer->hide();
        return;
    }
    const auto [c, r] = *cell;
    const QDate date = cellDate(m_grid->today(), m_grid->columns(), c, r);
    m_bubble->setText(bubbleText(date, m_activity));
    const QPoint origin = m_grid->mapTo(this, QPoint(0, 0));
    const double centreX = kWeekdayWidth + c * kPitch + kCell / 2.0;
    const double cellTop = kMonthStrip + kStripGap + r * kPitch;
    // The band spans the grid's width and ends 6 above the cell's top edge.
    const double bandBottom = cellTop - 6;
    const double left = bubbleLeft(centreX, m_bubble->width(), m_grid->width());
    // Sets the bubble's lower edge on the band: with the band ending at 40 and a bubble 22 high,
    // the top is at 18. A bubble taller than kBubbleBand starts at the band's top and reaches
    // below it.
    const double bubbleTop = bandBottom - std::min<double>(m_bubble->height(), kBubbleBand);
    m_bubble->move(origin.x() + int(std::round(left)), origin.y() + int(std::round(bubbleTop)));
    // The 8 × 8 square sits centred on the cell, 7 above its top edge.
    const QPointF square(centreX - 4, cellTop - 11);
    // The 8 px square sits in the middle of a 12 px widget, so the widget starts 2 further left
    // and up. Turned, its tip ends a little over 1 px above the cell.
    m_pointer->move(origin.x() + int(std::round(square.x() - 2)),
                    origin.y() + int(std::round(square.y() - 2)));
    m_pointer->show();
    m_bubble->show();
    // The bubble is raised last and so covers the pointer's upper half, which leaves just the tip
    // showing.
    m_pointer->raise();
    m_bubble->raise();
}

// ---- Schedule ----

DayPill::DayPill(const QDate &date, int count, bool today, QWidget *parent)
    : QWidget(parent)
    , m_date(date)
    , m_count(count)
    , m_today(today)
{
    setObjectName(QStringLiteral("vocab-schedule-day-%1").arg(date.toString(Qt::ISODate)));
    setFixedHeight(70);
    followTheme(this);
}

// Stacks weekday, day number and badge downwards from the heights of their fonts. If the weekday
// were 14 high and the number 20, the number would start at 8 + 14 + 2 = 24 and the badge at 24 +
// 20 + 5 = 49.
void DayPill::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    const QColor onAccent = vocabOnAccent();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF box(rect());
    if (m_today) {
        QLinearGradient g(box.topLeft(), box.bottomRight());
        g.setColorAt(0, t.tokens.accentLight);
        g.setColorAt(1, t.tokens.accent);
        p.setBrush(g);
    } else {
        p.setBrush(withOpacity(t.scheme.onSurface, 0.04));
    }
    p.drawRoundedRect(box, 12, 12);
    const QColor text = m_today ? onAccent : t.scheme.onSurface;
    const QRectF inner = box.adjusted(2, 8, -2, -9);
    const QFont weekdayFont = TextStyles::font(Role::labelSmall);
    const QFont dayFont = tabular(TextStyles::font(Role::titleMedium, QFont::ExtraBold));
    const QFont badgeFont = TextStyles::font(Role::labelSmall, QFont::Bold);
    const int wh = QFontMetrics(weekdayFont).height();
    const int dh = QFontMetrics(dayFont).height();
    const int bh = QFontMetrics(badgeFont).height() + 2;
    p.setFont(weekdayFont);
    p.setPen(withOpacity(text, 0.75));
    const QString weekday =
        m_today ? trKey(QStringLiteral("vocabulary.schedule.today")) : narrowWeekday(m_date);
    p.save();
    // The translated word for today can be wider than the pill and is cut at the inner margin. The
    // restore below lifts the clip, without which the number and badge would not show.
    p.setClipRect(QRectF(inner.left(), inner.top(), inner.width(), wh));
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), wh), Qt::AlignHCenter | Qt::AlignTop,
               weekday);
    p.restore();
    p.setFont(dayFont);
    p.setPen(text);
    const double dayTop = inner.top() + wh + 2;
    p.drawText(QRectF(inner.left(), dayTop, inner.width(), dh), Qt::AlignCenter,
               QString::number(m_date.day()));
    const QString badge = m_count > 0 ? QString::number(m_count) : QStringLiteral("–");
    // At least 22 wide, so single digits share one size: a 7 px digit needs 17 and gets 22, while
    // 21 px of digits get 31.
    const double bw = std::max(22.0, QFontMetrics(badgeFont).horizontalAdvance(badge) + 10.0);
    const QRectF badgeBox(box.center().x() - bw / 2, dayTop + dh + 5, bw, bh);
    QColor badgeFill = Qt::transparent;
    QColor badgeText = secondary(t);
    // Today comes first and has a filled badge even when it holds the dash; another day without
    // reviews shows the dash on no fill.
    if (m_today) {
        badgeFill = withOpacity(onAccent, 0.25);
        badgeText = onAccent;
    } else if (m_count > 0) {
        badgeFill = t.tokens.accentTint;
        badgeText = t.tokens.accentStrong;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(badgeFill);
    p.drawRoundedRect(badgeBox, bh / 2.0, bh / 2.0);
    p.setFont(badgeFont);
    p.setPen(badgeText);
    p.drawText(badgeBox, Qt::AlignCenter, badge);
}

VocabReviewScheduleCard::VocabReviewScheduleCard(const QList<int> &counts, const QDateTime &now,
                                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vocab-schedule"));
    m_row = new QWidget;
    auto *h = new QHBoxLayout(m_row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new VocabDashboardCard(
        trKey(QStringLiteral("vocabulary.schedule.title")),
        makeCardNote(trKey(QStringLiteral("vocabulary.schedule.subtitle"))), m_row, this));
    setCounts(counts, now);
}

void VocabReviewScheduleCard::setCounts(const QList<int> &counts, const QDateTime &now)
{
    const QDate today = now.toLocalTime().date();
    // The date is compared too: after midnight the same seven counts belong to other days, and the
    // pills have to be made again.
    if (counts == m_counts && today == m_today)
        return;
    m_counts = counts;
    m_today = today;
    QLayout *layout = m_row->layout();
    // Pills take their date and count at construction, so a change replaces them all; item and
    // widget are deleted separately, as in rebuildRest.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The first count is today's. value(i) gives 0 past the end of a short list, where indexing
    // would be invalid, and entries after the seventh are ignored. The cast holds because the
    // constructor gave m_row a QHBoxLayout; it is needed for the stretch of 1 that makes the pills
    // equally wide.
    for (int i = 0; i < 7; ++i)
        static_cast<QHBoxLayout *>(layout)->addWidget(
            new DayPill(today.addDays(i), counts.value(i), i == 0, m_row), 1);
}
