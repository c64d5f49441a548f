/*
 * Paints the controls of the sign-in pages by hand and formats phone input. The controls share one
 * pattern: handlers change a little state and call update(), and paintEvent draws from that state
 * and the theme current at that moment, so no colours are cached except in the field's style
 * sheet. A tap acts on release inside the widget and calls the function given at construction. Two
 * states live outside: the submit button follows the auth controller's loading flag, and the
 * agreement footer reads and writes the caller's observable.
 */
#include "features/auth/auth_controls.h"

#include "app/localization/translator.h"
#include "features/auth/auth_page_support.h"
#include "services/auth/auth_controller.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/plain_tool_tip.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kRadius = 14;

// Keeps the widget's font family and replaces size and weight. Text must be measured and painted
// with the same arguments, as layoutFor() and the footer's paintEvent do with 12px, or the
// rectangles will not fit the words.
QFont pixelFont(const QWidget *w, int px, QFont::Weight weight = QFont::Normal)
{
    QFont f = w->font();
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// Return is the main key and Enter the one on the keypad; Qt reports them as different keys.
bool isActivationKey(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space;
}

} // namespace

// Rebuilds the whole text from its digits, so formatting its own output gives the same text again.
// "+86 138-1234-5678" becomes 8613812345678, loses the 86, and ends as "138 1234 5678".
QString formatChinaPhoneInput(const QString &text)
{
    QString digits;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9')
            digits += c;
    // The country code is dropped only when there are more than 11 digits; a shorter text starting
    // with 86 may be a number still being typed. So 8613812345 stays and becomes "861 3812 345".
    if (digits.size() > 11 && digits.startsWith(QStringLiteral("86")))
        digits.remove(0, 2);
    // Comes after the prefix is removed; cutting first would keep the 86 and lose the last two
    // digits of the number.
    if (digits.size() > 11)
        digits.truncate(11);
    // A space is added only once a digit follows it: 138 stays "138", 1381 gives "138 1", 1381234
    // gives "138 1234". With no trailing space, deleting backwards does not get stuck on one.
    if (digits.size() <= 3)
        return digits;
    if (digits.size() <= 7)
        return digits.left(3) + u' ' + digits.mid(3);
    return digits.left(3) + u' ' + digits.mid(3, 4) + u' ' + digits.mid(7);
}

// ---------------------------------------------------------------------------------------------

AuthSubmitButton::AuthSubmitButton(QString label, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_action(std::move(action))
{
    setObjectName(QStringLiteral("auth-submit-button"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(50);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_label);
    followTheme(this);
    // The spinner's timer runs only while a sign-in is loading. A timer id of 0 means none is
    // running, which keeps repeated notifications from starting a second one or killing one that
    // is gone.
    if (auto *auth = AuthController::to()) {
        auth->isLoading.listen(this, [this](const bool &loading) {
            if (loading && !m_timer)
                m_timer = startTimer(16);
            if (!loading && m_timer) {
                killTimer(m_timer);
                m_timer = 0;
            }
            update();
        });
    }
}

// A flag of its own rather than QWidget's enabled state: the widget still takes focus and events,
// and isActive() decides whether they do anything.
void AuthSubmitButton::setEnabledFlag(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    update();
}

void AuthSubmitButton::setLabel(const QString &label)
{
    m_label = label;
    setAccessibleName(label);
    update();
}

// The one test shared by painting, mouse and keys, so the dimmed look and the refusal to act
// agree. Loading blocks the action, which stops a second submit; with no controller only the flag
// counts.
bool AuthSubmitButton::isActive() const
{
    auto *auth = AuthController::to();
    return m_enabled && !(auth && auth->isLoading.value());
}

void AuthSubmitButton::timerEvent(QTimerEvent *)
{
    // At 8 degrees per 16 ms tick a full turn takes 45 ticks, about 0.72 seconds.
    m_angle = (m_angle + 8) % 360;
    update();
}

void AuthSubmitButton::paintEvent(QPaintEvent *)
{
    const ViewTheme theme = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to all that follows, so while loading the spinner is drawn at half strength too.
    p.setOpacity(isActive() ? 1.0 : 0.5);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(box.topLeft(), box.topRight());
    fill.setColorAt(0, theme.tokens.accent);
    fill.setColorAt(1, theme.tokens.accentStrong);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    // The 2px ring is moved in by 1px and its radius reduced by the same amount, so it runs
    // parallel to the edge.
    if (hasFocus()) {
        p.setPen(QPen(theme.tokens.accentLight, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), box.height() / 2 - 1, box.height() / 2 - 1);
    }
    auto *auth = AuthController::to();
    // Falls back to the surface colour when the scheme defines no onPrimary.
    const QColor ink = theme.scheme.onPrimary.isValid() ? theme.scheme.onPrimary : theme.tokens.surface;
    if (auth && auth->isLoading.value()) {
        const QRectF spin(box.center().x() - 10, box.center().y() - 10, 20, 20);
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree, counter-clockwise when positive. The negated
        // start makes the 270 degree arc turn clockwise as m_angle grows.
        p.drawArc(spin, -m_angle * 16, 270 * 16);
        return;
    }
    p.setPen(ink);
    p.setFont(pixelFont(this, 16, QFont::DemiBold));
    p.drawText(box, Qt::AlignCenter, m_label);
}

void AuthSubmitButton::mouseReleaseEvent(QMouseEvent *e)
{
    // A press dragged off the button and released outside does nothing, which lets the user back
    // out.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isActive() && m_action)
        m_action();
}

void AuthSubmitButton::keyPressEvent(QKeyEvent *e)
{
    if (isActivationKey(e) && isActive() && m_action)
        m_action();
    else
        QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------------------------------------

AgreementFooter::AgreementFooter(qk::Rx<bool> &accepted, std::function<void()> openPolicy,
                                 Qt::Alignment alignment, QWidget *parent)
    : QWidget(parent)
    , m_accepted(accepted)
    , m_openPolicy(std::move(openPolicy))
    , m_alignment(alignment)
{
    setObjectName(QStringLiteral("agreement-footer"));
    // Without tracking, move events arrive only with a button held down, and the link's tooltip
    // would not follow the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask heightForWidth() only when the size policy announces it; otherwise the wrapped
    // second line would get no room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    followTheme(this);
    // Repaints on a change from any side. The footer's own click relies on this too, as it sets
    // the value without calling update().
    m_accepted.listen(this, [this] { update(); });
}

// Computes the mark, prefix and link rectangles for a width. Painting, hit testing and both size
// functions go through it, so the clickable link is where it is drawn.
AgreementFooter::Layout AgreementFooter::layoutFor(int width) const
{
    const QFontMetricsF fm(pixelFont(this, 12));
    const QString prefix = trKey(QStringLiteral("auth.agreement.prefix"));
    const QString link = trKey(QStringLiteral("auth.agreement.docs"));
    const double mark = 18, gap = 6;
    const double prefixW = fm.horizontalAdvance(prefix), linkW = fm.horizontalAdvance(link);
    const double line = std::max(mark, fm.height());
    Layout l;
    const double oneRow = mark + gap + prefixW + linkW;
    // Narrow: the text wraps beside the mark.
    l.wrapped = width < 280 && oneRow > width;
    if (!l.wrapped) {
        double x = 0;
        // At width 400 a row of 244 starts at 78. The lower bound of 0 keeps the mark inside when
        // the row is wider than the widget.
        if (m_alignment & Qt::AlignHCenter)
            x = std::max(0.0, (width - oneRow) / 2);
        l.mark = QRectF(x, (line - mark) / 2, mark, mark);
        l.prefix = QRectF(x + mark + gap, (line - fm.height()) / 2, prefixW, fm.height());
        l.link = QRectF(l.prefix.right(), l.prefix.top(), linkW, fm.height());
    } else {
        // The mark and gap take 24 of the width; at least 1 is kept so that a very narrow widget
        // does not yield a negative text width.
        const double textW = std::max(1.0, width - mark - gap);
        l.mark = QRectF(0, 0, mark, mark);
        l.prefix = QRectF(mark + gap, 0, std::min(prefixW, textW), fm.height());
        l.link = QRectF(mark + gap, fm.height() + 2, std::min(linkW, textW), fm.height());
    }
    return l;
}

QSize AgreementFooter::sizeHint() const
{
    // Measured at an assumed width of 400. When centred, the hint includes the left offset: 78 +
    // 244 = 322, so 323.
    const Layout l = layoutFor(400);
    return {int(std::ceil(l.link.right())) + 1, heightForWidth(400)};
}

int AgreementFooter::heightForWidth(int width) const
{
    const Layout l = layoutFor(width);
    return int(std::ceil(std::max(l.mark.bottom(), l.link.bottom()))) + 2;
}

QRectF AgreementFooter::linkRect() const
{
    return layoutFor(width()).link;
}

void AgreementFooter::paintEvent(QPaintEvent *)
{
    const ViewTheme theme = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Layout l = layoutFor(width());
    // Drawn 1px inside its 18px square so the outline is not cut off at the widget's edge.
    const QRectF mark = l.mark.adjusted(1, 1, -1, -1);
    if (m_accepted.value()) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme.tokens.accent);
        p.drawEllipse(mark);
        // The tick's three points are fractions of the circle, so it scales with the mark; at 16px
        // wide they lie about 4.3, 7.2 and 11.8 from the left.
        QPainterPath tick;
        tick.moveTo(mark.left() + mark.width() * 0.27, mark.center().y());
        tick.lineTo(mark.left() + mark.width() * 0.45, mark.top() + mark.height() * 0.68);
        tick.lineTo(mark.left() + mark.width() * 0.74, mark.top() + mark.height() * 0.34);
        p.setPen(QPen(theme.tokens.surface, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(theme.tokens.textTertiary, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(mark);
    }
    p.setFont(pixelFont(this, 12));
    p.setPen(theme.tokens.textSecondary);
    p.drawText(l.prefix, Qt::AlignLeft | Qt::AlignVCenter, trKey(QStringLiteral("auth.agreement.prefix")));
    p.setPen(theme.tokens.accent);
    p.drawText(l.link, Qt::AlignLeft | Qt::AlignVCenter, trKey(QStringLiteral("auth.agreement.docs")));
}

void AgreementFooter::mouseMoveEvent(QMouseEvent *e)
{
    // Set on each move, and emptied off the link, since the tooltip belongs to the whole widget.
    setToolTip(linkRect().contains(e->position()) ? trKey(QStringLiteral("auth.agreement.title"))
                                                  : QString());
}

void AgreementFooter::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()))
        return;
    // The link is tested before the toggle, so opening the policy does not change the acceptance,
    // even when no callback was given. A click anywhere else toggles it, not just one on the mark.
    if (linkRect().contains(e->position())) {
        if (m_openPolicy)
            m_openPolicy();
        return;
    }
    m_accepted.set(!m_accepted.value());
}

// ---------------------------------------------------------------------------------------------

LoginOptionButton::LoginOptionButton(AuthGlyph glyph, QString label, std::function<void()> onTap,
                                     QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_label(std::move(label))
    , m_onTap(std::move(onTap))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(50);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_label);
    followTheme(this);
}

void LoginOptionButton::paintEvent(QPaintEvent *)
{
    const ViewTheme theme = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Uses QWidget's own enabled state, unlike the submit button, so callers switch this one with
    // setEnabled().
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = theme.tokens.surface;
    if (m_hovered && isEnabled())
        fill = blendOver(fill, theme.tokens.textPrimary, 0.05);
    p.setPen(QPen(hasFocus() ? theme.tokens.accent : theme.tokens.separator, hasFocus() ? 1.6 : 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, kRadius, kRadius);
    const QFont font = pixelFont(this, 15, QFont::Medium);
    const QFontMetricsF fm(font);
    const double glyph = 22, gap = 10;
    // The label gets what is left after the glyph, the gap and 32px of side room: a 299px box
    // leaves 235. A longer label is elided.
    const double textW = std::min(fm.horizontalAdvance(m_label), box.width() - glyph - gap - 32);
    // Glyph, gap and text are centred as one group, so the glyph moves left as the label grows.
    const double x = box.center().x() - (glyph + gap + textW) / 2;
    Glyphs::paint(p, m_glyph, QRectF(x, box.center().y() - glyph / 2, glyph, glyph),
                  theme.tokens.textPrimary);
    p.setFont(font);
    p.setPen(theme.tokens.textPrimary);
    // The extra pixel absorbs rounding, so a label that just fits is not elided.
    p.drawText(QRectF(x + glyph + gap, box.top(), textW + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(m_label, Qt::ElideRight, textW + 1));
}

void LoginOptionButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isEnabled() && m_onTap)
        m_onTap();
}

void LoginOptionButton::keyPressEvent(QKeyEvent *e)
{
    if (isActivationKey(e) && isEnabled() && m_onTap)
        m_onTap();
    else
        QWidget::keyPressEvent(e);
}

void LoginOptionButton::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void LoginOptionButton::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

void LoginOptionButton::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(e);
}

// ---------------------------------------------------------------------------------------------

AuthIconButton::AuthIconButton(AuthGlyph glyph, const QString &tooltip, std::function<void()> onTap, int size,
                               QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_onTap(std::move(onTap))
    , m_size(size)
{
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setPlainToolTip(this, tooltip);
    setAccessibleName(tooltip);
    followTheme(this);
}

// Lets one button switch between two meanings. The tooltip is also the accessible name, so both
// change with the glyph.
void AuthIconButton::setGlyph(AuthGlyph glyph, const QString &tooltip)
{
    m_glyph = glyph;
    setPlainToolTip(this, tooltip);
    setAccessibleName(tooltip);
    update();
}

void AuthIconButton::paintEvent(QPaintEvent *)
{
    const ViewTheme theme = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(theme.tokens.textPrimary, 0.06));
        p.drawEllipse(QRectF(rect()));
    }
    // The glyph takes 55% of the button: 22px in a 40px button, with 9px on each side.
    const double g = m_size * 0.55;
    Glyphs::paint(p, m_glyph, QRectF((m_size - g) / 2, (m_size - g) / 2, g, g), theme.tokens.textSecondary);
}

void AuthIconButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
        m_onTap();
}

void AuthIconButton::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void AuthIconButton::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

// Has no frame because AuthFieldBox draws the border around it; the 16px text matches the size of
// the box's prefix.
QLineEdit *authEntryField(const QString &hint, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(hint);
    field->setFrame(false);
    QFont f = field->font();
    f.setPixelSize(16);
    field->setFont(f);
    field->setMinimumHeight(30);
    return field;
}

// The editor is required and becomes a child of the box; the trailing widget may be null, and an
// empty prefix adds no label.
AuthFieldBox::AuthFieldBox(AuthGlyph glyph, const QString &prefix, QWidget *editor, QWidget *trailing,
                           QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_editor(editor)
{
    setFixedHeight(52);
    auto *row = new QHBoxLayout(this);
    // The left margin leaves room for the painted glyph: it starts at 14 and is 20 wide, plus a
    // gap of 10. Moving the glyph in paintEvent means changing this as well.
    row->setContentsMargins(44, 0, 10, 0);
    row->setSpacing(8);
    if (!prefix.isEmpty()) {
        auto *code = AuthPages::textLabel(prefix, 16, QFont::Medium, this);
        code->setWordWrap(false);
        row->addWidget(code);
        m_prefix = code;
    }
    editor->setParent(this);
    row->addWidget(editor, 1);
    if (trailing)
        row->addWidget(trailing);
    // Focus goes to the editor and not to the box, so the box watches the editor's events to
    // redraw its border.
    editor->installEventFilter(this);
    followTheme(this, [this] { restyle(); });
    restyle();
}

void AuthFieldBox::paintEvent(QPaintEvent *)
{
    const ViewTheme theme = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = m_editor->hasFocus();
    p.setPen(QPen(focused ? theme.tokens.accent : theme.tokens.separator, focused ? 1.6 : 1));
    p.setBrush(theme.tokens.surface);
    // The 0.8 inset is half of the 1.6 focus stroke, which keeps the thicker border within the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.8, 0.8, -0.8, -0.8), 14, 14);
    Glyphs::paint(p, m_glyph, QRectF(14, (height() - 20) / 2.0, 20, 20), theme.tokens.textSecondary);
}

bool AuthFieldBox::eventFilter(QObject *, QEvent *e)
{
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
        update();
    // False lets the event go on to the editor; true would swallow it and the field would not
    // react to gaining or losing focus.
    return false;
}

// The editor's colour sits in a style sheet and does not follow the theme by itself, so this runs
// once at construction and again on theme changes. The rule names QLineEdit, so another kind of
// editor would not pick it up.
void AuthFieldBox::restyle()
{
    const ViewTheme theme = ViewTheme::current();
    m_editor->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                                .arg(theme.tokens.textPrimary.name()));
    if (m_prefix)
        AuthPages::paintLabel(m_prefix, theme.tokens.textPrimary);
}
