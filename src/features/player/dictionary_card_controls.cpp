/*
 * Paints and measures the dictionary card's buttons, wraps rows of widgets and builds its labels
 * and columns. A button takes a fixed size from sizeHint(), and paintEvent() then draws with
 * matching paddings, so the two must change together. FlowRow uses arrange() both to measure and
 * to place: it only adds up when asked for a height, and moves the items when the row is resized.
 * Buttons read the current theme at each paint, while a label keeps the colour it was built with.
 */
#include "features/player/dictionary_card_controls.h"

#include "widgets/glyphs/glyphs.h"

#include "app/localization/translator.h"
#include "widgets/view_theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace dict_card {

QString uiText(const char *key)
{
    return AppTranslator::instance().lookup(QString::fromLatin1(key));
}

CardButton::CardButton(Kind kind, std::optional<CardGlyph> glyph, const QString &text, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_glyph(glyph)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint on enter and leave, which the underMouse() test in paintEvent() relies on.
    // Tab-only focus below keeps a mouse click from leaving the focus disc drawn.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    const QSize s = sizeHint();
    setFixedSize(s);
}

// The label takes part in the chip's width, so the fixed size set by the constructor has to be
// measured again.
void CardButton::setLabel(const QString &label)
{
    m_label = label;
    setFixedSize(sizeHint());
}

QSize CardButton::sizeHint() const
{
    switch (m_kind) {
    case Kind::icon:
        return QSize(34, 34);
    case Kind::speak:
        return QSize(30, 30);
    default:
        break;
    }
    QFont f = font();
    f.setWeight(QFont::Bold);
    const QFontMetrics fm(f);
    const bool chip = m_kind == Kind::chip || m_kind == Kind::chipEmphasised;
    // These extras mirror the paddings in paintEvent(). A filled button with a 60 px text and a
    // glyph is 60 + 32 + 22 = 114 wide; its text starts at 16 + 22 = 38 and has 114 - 38 - 14 = 62
    // to draw in.
    int w = fm.horizontalAdvance(text()) + (chip ? 20 : 32) + (m_glyph ? 22 : 0);
    if (!m_label.isEmpty())
        w += QFontMetrics(smallFont()).horizontalAdvance(m_label) + 4;
    return QSize(w, chip ? fm.height() + 8 : 36);
}

QFont CardButton::smallFont() const
{
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

void CardButton::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool hover = underMouse() && isEnabled();
    const QColor accent = t.tokens.accent;
    QColor fg = m_color.isValid() ? m_color : accent;
    if (!isEnabled())
        fg = withOpacity(t.tokens.textPrimary, 0.28);
    switch (m_kind) {
    case Kind::icon:
    case Kind::speak: {
        if (hover || hasFocus())
            p.fillRect(QRectF(), Qt::transparent), p.setPen(Qt::NoPen),
                p.setBrush(withOpacity(t.tokens.textPrimary, 0.07)), p.drawEllipse(r);
        const int gs = m_glyphSize > 0 ? m_glyphSize : (m_kind == Kind::speak ? 16 : 20);
        QRectF g(0, 0, gs, gs);
        g.moveCenter(r.center());
        if (m_busy) {
            QRectF ring(0, 0, 17, 17);
            ring.moveCenter(r.center());
            p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap));
            // Angles are in sixteenths of a degree and a negative span runs clockwise: the arc
            // goes from twelve o'clock round to nine, leaving the top left quarter open.
            p.drawArc(ring, 90 * 16, -270 * 16);
        } else if (m_glyph) {
            Glyphs::paint(p, *m_glyph, g, fg);
        }
        break;
    }
    case Kind::filled:
    case Kind::text: {
        const bool filled = m_kind == Kind::filled;
        p.setPen(Qt::NoPen);
        if (filled)
            p.setBrush(hover ? t.tokens.accentStrong : accent);
        else
            p.setBrush(hover ? withOpacity(accent, 0.1) : QColor(Qt::transparent));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        const QColor ink = filled ? t.scheme.onPrimary : accent;
        double x = 16;
        if (m_glyph) {
            Glyphs::paint(p, *m_glyph, QRectF(x, (height() - 16) / 2.0, 16, 16), ink);
            x += 22;
        }
        QFont f = font();
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(QRectF(x, 0, width() - x - 14, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        break;
    }
    case Kind::chip:
    case Kind::chipEmphasised: {
        const bool em = m_kind == Kind::chipEmphasised;
        p.setPen(Qt::NoPen);
        QColor bg = em ? withOpacity(t.tokens.accentTint, 0.6) : withOpacity(t.tokens.textPrimary, 0.05);
        if (hover)
            bg = blendOver(bg, t.tokens.textPrimary, 0.06);
        p.setBrush(bg);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        double x = 10;
        if (!m_label.isEmpty()) {
            p.setFont(smallFont());
            p.setPen(t.tokens.textSecondary);
            p.drawText(QRectF(x, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
            // The same advance plus 4 that sizeHint() added for the label.
            x += QFontMetrics(smallFont()).horizontalAdvance(m_label) + 4;
        }
        QFont f = font();
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.setPen(em ? accent : t.tokens.textPrimary);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        break;
    }
    }
}

FlowRow::FlowRow(int hGap, int vGap, QWidget *parent)
    : QWidget(parent)
    , m_h(hGap)
    , m_v(vGap)
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

// The row becomes the item's parent and so its owner. Nothing is placed here; that happens in
// resizeEvent().
void FlowRow::add(QWidget *w)
{
    w->setParent(this);
    m_items.append(w);
    updateGeometry();
}

QSize FlowRow::sizeHint() const
{
    int w = 0;
    int h = 0;
    for (QWidget *item : m_items)
        w += item->sizeHint().width() + m_h, h = std::max(h, item->sizeHint().height());
    return QSize(w, h);
}

// Returns the height the items need at this width, 0 without items. Items are held back until
// their row ends, because centring one vertically needs the height of the tallest in that row.
int FlowRow::arrange(int width, bool place) const
{
    int x = 0;
    int y = 0;
    int line = 0;
    QList<QPair<QWidget *, QPoint>> row;
    auto flush = [&] {
        for (auto &[w, pos] : row)
            if (place)
                w->move(pos.x(), y + (line - w->sizeHint().height()) / 2);
        row.clear();
    };
    for (QWidget *item : m_items) {
        const QSize s = item->sizeHint();
        // With widths 60, 50 and 40, a gap of 8 and a width of 120, the second item ends at 118
        // and stays, while the third would end at 166 and wraps. The x > 0 test keeps an item
        // wider than the row from leaving an empty row above it.
        if (x > 0 && x + s.width() > width) {
            flush();
            y += line + m_v;
            x = 0;
            line = 0;
        }
        if (place)
            item->resize(std::min(s.width(), std::max(width, 1)), s.height());
        row.append({item, QPoint(x, 0)});
        x += s.width() + m_h;
        line = std::max(line, s.height());
    }
    flush();
    return y + line;
}

QLabel *textLabel(const QString &text, const QColor &color, double scale, int weight, bool italic)
{
    auto *l = new QLabel;
    // Dictionary text may contain angle brackets; as plain text they are shown and not read as
    // markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setWeight(QFont::Weight(weight));
    f.setItalic(italic);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// The layout makes the column the parent of its items, so deleting the column deletes them too.
// With the default alignment an item fills the column's width.
QWidget *column(int spacing, QList<QWidget *> items, Qt::Alignment align)
{
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget *item : items)
        if (item)
            v->addWidget(item, 0, align);
    return w;
}

} // namespace dict_card
