/*
 * Paints two small controls and handles their input. The pill takes a fixed size from its glyph,
 * label and style at construction, draws itself from the current theme on each paint, and runs its
 * callback on a left-button release or an activation key. The text block measures and paints
 * through the same layout helper, so the height it reports agrees with the lines it draws. It
 * keeps both results and redoes them when the width, size, colour or line limit they were made for
 * changes.
 */
#include "features/show_detail/show_page_controls.h"

#include "app/theme/podcast_tokens.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace {
QFont pillFont()
{
    return TextStyles::font(TextStyles::Role::labelLarge, QFont::DemiBold);
}
constexpr int kPillHeight = 34;
constexpr int kGlyph = 16;
} // namespace

PillButton::PillButton(std::optional<MediaGlyph> glyph, const QString &label, Style style,
                       std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_label(label)
    , m_style(style)
    , m_onTap(std::move(onTap))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    setFixedSize(sizeHint());
    followTheme(this);
}

// The label and glyph fade to half opacity when disabled, and both input handlers check
// isEnabled() before running the callback.
void PillButton::setEnabledState(bool enabled)
{
    setEnabled(enabled);
    update();
}

// Adds padding, glyph, a gap of 6 if a label follows, text and padding. A filled pill with a glyph
// and a 50 px label is 14 + 22 + 50 + 14 = 100 wide; with the glyph alone it is 14 + 16 + 14 = 44.
// paintEvent repeats these numbers, so change both together.
QSize PillButton::sizeHint() const
{
    const int text = m_label.isEmpty() ? 0 : QFontMetrics(pillFont()).horizontalAdvance(m_label);
    const int pad = m_style == Style::text ? 8 : 14;
    const int glyph = m_glyph ? kGlyph + (m_label.isEmpty() ? 0 : 6) : 0;
    return {pad + glyph + text + pad, kPillHeight};
}

void PillButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    const PodcastTokens &t = theme.tokens;
    // The fixed height of 34 gives a box 33 high and a radius of 16.5, so the ends are full half
    // circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double r = box.height() / 2;
    QColor fg;
    switch (m_style) {
    case Style::filled:
        p.setPen(Qt::NoPen);
        p.setBrush(t.accent);
        p.drawRoundedRect(box, r, r);
        fg = theme.scheme.onPrimary;
        break;
    case Style::outlined:
        p.setPen(QPen(t.accent, 1.2));
        p.setBrush(Qt::NoBrush);
        // The 1.2 px pen is centred on the path and reaches 0.6 px outside it; the further inset
        // keeps the stroke inside the widget.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
        fg = t.accent;
        break;
    case Style::tonal:
        p.setPen(Qt::NoPen);
        p.setBrush(t.accentTint);
        p.drawRoundedRect(box, r, r);
        fg = t.accentStrong;
        break;
    case Style::text:
        fg = t.accent;
        break;
    }
    if (m_hovered || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(theme.scheme.onSurface, 0.06));
        p.drawRoundedRect(box, r, r);
    }
    if (!isEnabled())
        fg = withOpacity(fg, 0.5);
    const int pad = m_style == Style::text ? 8 : 14;
    double x = pad;
    if (m_glyph) {
        Glyphs::paint(p, *m_glyph, QRectF(x, (height() - kGlyph) / 2.0, kGlyph, kGlyph), fg);
        x += kGlyph + 6;
    }
    p.setFont(pillFont());
    p.setPen(fg);
    // The extra pixel is slack against clipping: a 100 px pill whose text starts at 36 leaves 100
    // - 36 - 14 + 1 = 51 px for a 50 px label.
    p.drawText(QRectF(x, 0, width() - x - pad + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

void PillButton::mouseReleaseEvent(QMouseEvent *e)
{
    // Dragging off the pill before releasing cancels the tap, because the release point must still
    // lie inside it.
    if (isEnabled() && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
        m_onTap();
}

void PillButton::keyPressEvent(QKeyEvent *e)
{
    if (isEnabled() &&
        (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && m_onTap)
        m_onTap();
    else
        QWidget::keyPressEvent(e);
}

void PillButton::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void PillButton::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

// ---- ClampedText ----

ClampedText::ClampedText(const QString &text, const QFont &font, QColor color, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_font(font)
    , m_color(color)
    , m_maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Neither cache needs clearing here: both remember the line limit they were made with and miss
// when it differs.
void ClampedText::setMaxLines(int lines)
{
    m_maxLines = lines;
    updateGeometry();
    update();
}

namespace {
// Lays the text out in lines of width; stops after maxLines (0: all).
int layoutLines(QTextLayout &layout, int width, int maxLines)
{
    QTextOption option;
    // A single word wider than the line is broken inside the word instead of running past the
    // edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetricsF fm(layout.font());
    int lines = 0;
    while (maxLines <= 0 || lines < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        // Lines are spaced by the font's line spacing, the same step heightForWidth multiplies by,
        // so the last line ends within the reported height.
        line.setPosition(QPointF(0, lines * fm.lineSpacing()));
        ++lines;
    }
    layout.endLayout();
    return lines;
}
} // namespace

int ClampedText::heightForWidth(int width) const
{
    if (width == m_heightWidth && m_maxLines == m_heightLines)
        return m_height;
    QTextLayout layout(m_text, m_font);
    const int lines = layoutLines(layout, width, m_maxLines);
    m_heightWidth = width;
    m_heightLines = m_maxLines;
    // Rounded up so that a fraction of a pixel does not cut the last line: 3 lines of 17.5 give
    // 52.5, reported as 53.
    m_height = int(std::ceil(lines * QFontMetricsF(m_font).lineSpacing()));
    return m_height;
}

QSize ClampedText::sizeHint() const
{
    return {200, heightForWidth(std::max(200, width()))};
}

void ClampedText::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    // The pixmap is held in device pixels, so moving to a screen with another ratio also repaints
    // it: 200 x 40 at ratio 2 is stored as 400 x 80.
    if (m_painted.isNull() || m_painted.size() != size() * dpr || m_paintedColor != m_color ||
        m_paintedLines != m_maxLines) {
        m_painted = QPixmap(size() * dpr);
        m_painted.setDevicePixelRatio(dpr);
        m_painted.fill(Qt::transparent);
        m_paintedColor = m_color;
        m_paintedLines = m_maxLines;
        QPainter cp(&m_painted);
        paintText(cp);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_painted);
}

void ClampedText::paintText(QPainter &p)
{
    QTextLayout layout(m_text, m_font);
    const int lines = layoutLines(layout, width(), m_maxLines);
    p.setPen(m_color);
    p.setFont(m_font);
    const QFontMetricsF fm(m_font);
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout.lineAt(i);
        const bool last = i == lines - 1;
        // Text remains after the last allowed line, so that line is redrawn from its start with
        // everything left over and elided to the width. With 120 characters and a last line
        // covering 45 to 85, the text from 45 on is elided. simplified() turns line breaks into
        // spaces, as this is drawn as one line.
        if (last && line.textStart() + line.textLength() < m_text.size()) {
            QString rest = m_text.mid(line.textStart()).simplified();
            p.drawText(QPointF(0, line.y() + fm.ascent()), fm.elidedText(rest, Qt::ElideRight, width()));
        } else {
            line.draw(&p, QPointF(0, 0));
        }
    }
}

void ClampedText::mouseReleaseEvent(QMouseEvent *e)
{
    // Without a tap handler the base class ignores the event, which lets it reach the parent
    // widget.
    if (m_onTap && e->button() == Qt::LeftButton)
        m_onTap();
    else
        QWidget::mouseReleaseEvent(e);
}
