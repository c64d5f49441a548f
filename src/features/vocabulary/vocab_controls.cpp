/*
 * Paints the vocabulary pages' buttons, tags and labels by hand from the colours of the theme in
 * force. Widgets with their own paintEvent ask ViewTheme::current() on each paint; labels whose
 * text QLabel draws keep the colour in their palette and hand followTheme a callback that sets it
 * again. The width a pill button asks for in sizeHint has to agree with the positions its
 * paintEvent uses. runOnceLater stands apart: it folds repeated requests into one call from the
 * event loop.
 */
#include "features/vocabulary/vocab_controls.h"

#include "widgets/plain_tool_tip.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {
constexpr QRgb kOnAccent = 0xFFFFFFFF;
}

QColor vocabOnAccent()
{
    return QColor::fromRgba(kOnAccent);
}

// The flag is the caller's and is captured by reference, so it has to live as long as owner, as a
// member of owner does. Passing owner as the timer's context drops the call if owner is deleted
// first, and the lambda then never touches the dead flag.
void runOnceLater(QObject *owner, bool &queued, std::function<void()> fn)
{
    if (queued)
        return;
    queued = true;
    QTimer::singleShot(0, owner, [&queued, fn = std::move(fn)] {
        // Cleared before fn runs, so a request made inside fn queues another call instead of being
        // swallowed.
        queued = false;
        fn();
    });
}

QColor vocabSecondaryText(const ViewTheme &t)
{
    return t.onSurfaceVariant();
}

QLabel *vocabLabel(const QString &text, const QFont &font, std::function<QColor(const ViewTheme &)> color,
                   QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    auto apply = [l, color] {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, color(ViewTheme::current()));
        l->setPalette(pal);
    };
    apply();
    followTheme(l, apply);
    return l;
}

VocabPillButton::VocabPillButton(const QString &text, Look look, std::optional<VocabGlyph> glyph,
                                 QWidget *parent)
    : QAbstractButton(parent)
    , m_look(look)
    , m_glyph(glyph)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setFont(TextStyles::font(
        look == Look::text ? TextStyles::Role::labelMedium : TextStyles::Role::labelLarge, QFont::DemiBold));
    if (look == Look::text)
        m_height = 32;
    setFixedHeight(m_height);
    followTheme(this);
}

void VocabPillButton::setHeight(int height)
{
    m_height = height;
    setFixedHeight(height);
    updateGeometry();
}

// Returning on an unchanged state matters: a second call with true would start another timer and
// overwrite the id of the first, which could then no longer be stopped. An id of 0 means no timer
// runs.
void VocabPillButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_timer = startTimer(30);
    else if (m_timer)
        killTimer(m_timer), m_timer = 0;
    update();
}

void VocabPillButton::timerEvent(QTimerEvent *)
{
    // 30 ticks of 12 degrees, 30 ms apart, make a full turn in about 0.9 seconds.
    m_spin = (m_spin + 12) % 360;
    update();
}

QSize VocabPillButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // 18 for the glyph and 6 for the gap match the 24 that paintEvent reserves. A filled button
    // with a glyph and 60 px of text asks for 60 + 24 + 40 = 124.
    const int glyph = m_glyph || m_busy ? 18 + 6 : 0;
    const int pad = m_look == Look::text ? 8 : 20;
    return {fm.horizontalAdvance(text()) + glyph + 2 * pad, m_height};
}

void VocabPillButton::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.5);
    // Half a pixel in on each side, so a 1 px border lies within the widget and is not cut at its
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    QColor fg;
    const bool active = underMouse() || hasFocus();
    switch (m_look) {
    case Look::filled:
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? t.tokens.accentStrong : t.tokens.accent);
        p.drawRoundedRect(box, radius, radius);
        fg = vocabOnAccent();
        break;
    case Look::onAccent:
        p.setPen(Qt::NoPen);
        p.setBrush(vocabOnAccent());
        p.drawRoundedRect(box, radius, radius);
        fg = t.tokens.accentStrong;
        break;
    case Look::outlined:
        p.setPen(QPen(withOpacity(t.scheme.error, 0.5), 1));
        p.setBrush(active ? withOpacity(t.scheme.error, 0.06) : QColor(Qt::transparent));
        p.drawRoundedRect(box, radius, radius);
        fg = t.scheme.error;
        break;
    case Look::text:
        p.setPen(Qt::NoPen);
        p.setBrush(active ? withOpacity(t.tokens.accent, 0.10) : QColor(Qt::transparent));
        p.drawRoundedRect(box, 8, 8);
        fg = t.tokens.accent;
        break;
    }
    if (active && (m_look == Look::filled || m_look == Look::onAccent)) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(m_look == Look::filled ? vocabOnAccent() : t.tokens.accent, 0.12));
        p.drawRoundedRect(box, radius, radius);
    }
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(t.tokens.accentStrong, 0.8), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    const QFontMetrics fm(font());
    const bool withGlyph = m_glyph || m_busy;
    const double content = fm.horizontalAdvance(text()) + (withGlyph ? 24 : 0);
    // The text look starts at its padding, the others centre glyph and text together: 84 px of
    // content in a 200 px button starts at 58.
    const double x0 = m_look == Look::text ? 8 : (width() - content) / 2;
    if (withGlyph) {
        const QRectF g(x0, (height() - 18) / 2.0, 18, 18);
        // Busy is tested first, so a button without a glyph can spin too; in the else branch
        // withGlyph guarantees that m_glyph holds a value.
        if (m_busy) {
            p.setPen(QPen(fg, 2, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus
            // turns the three-quarter arc clockwise.
            p.drawArc(g.adjusted(2, 2, -2, -2), -m_spin * 16, 270 * 16);
        } else {
            Glyphs::paint(p, *m_glyph, g, fg);
        }
    }
    p.setFont(font());
    p.setPen(fg);
    p.drawText(QRectF(x0 + (withGlyph ? 24 : 0), 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
}

VocabRoundButton::VocabRoundButton(VocabGlyph glyph, int diameter, Look look, const QString &tooltip,
                                   QWidget *parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_diameter(diameter)
    , m_look(look)
{
    setFixedSize(diameter, diameter);
    setPlainToolTip(this, tooltip);
    // The button has no text, so screen readers need the tooltip as its name.
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    followTheme(this);
}

void VocabRoundButton::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill, fg;
    switch (m_look) {
    case Look::surface:
        fill = t.scheme.surface;
        fg = t.scheme.onSurface;
        break;
    case Look::tint:
        fill = t.tokens.accentTint;
        fg = t.tokens.accent;
        break;
    case Look::filled:
        fill = isDown() ? t.tokens.accentStrong : t.tokens.accent;
        fg = vocabOnAccent();
        break;
    }
    p.setPen(m_look == Look::surface ? QPen(withOpacity(t.tokens.separator, 0.8), 0.5) : Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
    if (underMouse() || hasFocus()) {
        p.setPen(hasFocus() ? QPen(withOpacity(t.tokens.accentStrong, 0.8), 1.5) : Qt::NoPen);
        p.setBrush(withOpacity(t.scheme.onSurface, 0.06));
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
    }
    const double g = m_diameter * 0.5;
    Glyphs::paint(p, m_glyph, QRectF((width() - g) / 2, (height() - g) / 2, g, g), fg);
}

VocabTag::VocabTag(const QString &text, std::function<QColor(const ViewTheme &)> fg,
                   std::function<QColor(const ViewTheme &)> bg, double radius, const QFont &font,
                   QWidget *parent)
    : QLabel(text, parent)
    , m_bg(std::move(bg))
    , m_radius(radius)
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    setContentsMargins(8, 2, 8, 2);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto apply = [this, fg] {
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, fg(ViewTheme::current()));
        setPalette(pal);
    };
    apply();
    followTheme(this, apply);
}

void VocabTag::paintEvent(QPaintEvent *e)
{
    {
        // This painter must end before QLabel::paintEvent opens its own, since a widget takes one
        // painter at a time; the inner scope sees to that and leaves the text on top of the fill.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_bg(ViewTheme::current()));
        // With a negative radius a tag 20 high gets corners of 10, a full pill.
        const double r = m_radius < 0 ? height() / 2.0 : m_radius;
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    QLabel::paintEvent(e);
}

VocabElidedLabel::VocabElidedLabel(const QString &text, const QFont &font,
                                   std::function<QColor(const ViewTheme &)> color, QWidget *parent)
    : QLabel(text, parent)
    , m_color(std::move(color))
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    setPlainToolTip(this, text);
    // Ignored lets the layout make the label narrower than its text, which paintEvent then cuts to
    // the current width; the tooltip keeps the whole text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    followTheme(this);
}

void VocabElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(m_color(ViewTheme::current()));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, width()));
}
