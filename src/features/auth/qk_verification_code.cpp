/*
 * Draws a row of code cells and takes the input through a child QLineEdit that is kept out of
 * view. Each edit arrives in the textChanged handler, which reduces it to digits, schedules a
 * repaint and runs the callbacks. Painting reads the text back from the field, so the code is
 * stored in one place. cellRect supplies the geometry for the frame, the dividers, the focus
 * outline and the digits alike.
 */
#include "features/auth/qk_verification_code.h"

#include "platform/scheduler.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpressionValidator>

namespace {
// Keeps ASCII digits and drops the rest, including digits of other scripts, until max is reached:
// "12a3-4567" with max 6 gives "123456".
QString digitsOf(const QString &text, int max)
{
    QString out;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9' && out.size() < max)
            out += c;
    return out;
}
} // namespace

QKVerificationCode::QKVerificationCode(QKVerificationCodeStyle style,
                                       std::function<void(const QString &)> onChanged,
                                       std::function<void(const QString &)> onCompleted, QWidget *parent)
    : QWidget(parent)
    , m_style(std::move(style))
    , m_onChanged(std::move(onChanged))
    , m_onCompleted(std::move(onCompleted))
    , m_field(new QLineEdit(this))
{
    setObjectName(QStringLiteral("qk-verification-code"));
    setFixedHeight(int(m_style.height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
    m_field->setObjectName(QStringLiteral("qk-verification-code-field"));
    m_field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    m_field->setFrame(false);
    // With a limit of 6, a pasted "123 456" would be truncated to "123 45" before digitsOf removes
    // the space, and the last digit would be lost.
    m_field->setMaxLength(64); // pasted text is cut to the digits below
    // Invisible: the cells show what it holds.
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: transparent; "
                                          "selection-background-color: transparent; "
                                          "selection-color: transparent; border: none; }"));
    // Focus events go to the field, not to this widget, so eventFilter is how the widget learns of
    // them.
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &raw) {
        const QString digits = digitsOf(raw, m_style.cells);
        if (digits != raw) {
            // setText would emit textChanged again and run both callbacks a second time for one
            // edit.
            const QSignalBlocker block(m_field);
            m_field->setText(digits);
        }
        update();
        // Runs after the field is corrected, so a callback that calls text() reads the same digits
        // it was given. The completion callback comes second.
        if (m_onChanged)
            m_onChanged(digits);
        if (digits.size() == m_style.cells && m_onCompleted)
            m_onCompleted(digits);
    });
    // The callback may run after the widget and its child field are gone; the QPointer is null by
    // then and nothing happens.
    QPointer<QLineEdit> field(m_field);
    qk::Scheduler::instance().addPostFrameCallback([field] {
        if (field)
            field->setFocus();
    });
}

QString QKVerificationCode::text() const
{
    return m_field->text();
}

void QKVerificationCode::clear()
{
    m_field->clear();
}

void QKVerificationCode::setStyleColors(const QColor &background, const QColor &border, const QColor &focused,
                                        const QColor &text)
{
    // Setting the same colours again costs no repaint.
    if (m_style.background == background && m_style.border == border && m_style.focusedBorder == focused &&
        m_style.text == text)
        return;
    m_style.background = background;
    m_style.border = border;
    m_style.focusedBorder = focused;
    m_style.text = text;
    update();
}

QSize QKVerificationCode::sizeHint() const
{
    return {int(m_style.cellWidth * m_style.cells), int(m_style.height)};
}

QRectF QKVerificationCode::cellRect(int index) const
{
    // Cells shrink when the row does not fit and never grow past cellWidth. With six cells of 46,
    // a width of 320 gives cells of 46 starting at x = 22, and a width of 240 gives cells of 40
    // starting at 0.
    const double cell = std::min(m_style.cellWidth, double(width()) / m_style.cells);
    const double left = (width() - cell * m_style.cells) / 2;
    return QRectF(left + cell * index, 0, cell, m_style.height);
}

void QKVerificationCode::resizeEvent(QResizeEvent *)
{
    // Just outside the view: it keeps the focus and the typing, and its caret is never seen (a tap
    // on the cells focuses it).
    m_field->setGeometry(-1, -1, 1, 1);
}

bool QKVerificationCode::eventFilter(QObject *watched, QEvent *event)
{
    // The outline around the next cell depends on hasFocus(), so gaining and losing focus both
    // need a repaint. The event is only observed here and still reaches the field.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void QKVerificationCode::mousePressEvent(QMouseEvent *)
{
    m_field->setFocus();
}

void QKVerificationCode::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int n = m_style.cells;
    const QRectF first = cellRect(0), last = cellRect(n - 1);
    const double half = m_style.borderWidth / 2;
    // A pen is centred on its path, so the frame is inset by half the border width to keep the
    // outer half of the stroke inside the cells.
    const QRectF all = QRectF(first.topLeft(), last.bottomRight()).adjusted(half, half, -half, -half);
    p.setPen(QPen(m_style.border, m_style.borderWidth));
    p.setBrush(m_style.background);
    p.drawRoundedRect(all, m_style.radius, m_style.radius);
    for (int i = 1; i < n; ++i) {
        const double x = cellRect(i).left();
        p.drawLine(QPointF(x, all.top()), QPointF(x, all.bottom()));
    }
    const QString code = text();
    // The outline marks the cell the next digit will fill: with three digits entered it is index
    // 3. A full code has no next cell, so none is outlined.
    if (m_field->hasFocus() && code.size() < n) {
        const int current = code.size();
        const QRectF c = cellRect(current).adjusted(half, half, -half, -half);
        const double r = m_style.radius;
        QPainterPath outline;
        // Only the outer corners of the row are rounded, so the first cell curves on the left, the
        // last on the right and those between are square.
        const bool roundLeft = current == 0, roundRight = current == n - 1;
        outline.moveTo(c.left() + (roundLeft ? r : 0), c.top());
        outline.lineTo(c.right() - (roundRight ? r : 0), c.top());
        // Qt measures angles counter-clockwise from three o'clock, so starting at 90 with a sweep
        // of -90 runs clockwise from the top of the corner to its right side. The other corners
        // continue in the same direction.
        if (roundRight)
            outline.arcTo(QRectF(c.right() - 2 * r, c.top(), 2 * r, 2 * r), 90, -90);
        outline.lineTo(c.right(), c.bottom() - (roundRight ? r : 0));
        if (roundRight)
            outline.arcTo(QRectF(c.right() - 2 * r, c.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
        outline.lineTo(c.left() + (roundLeft ? r : 0), c.bottom());
        if (roundLeft)
            outline.arcTo(QRectF(c.left(), c.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
        outline.lineTo(c.left(), c.top() + (roundLeft ? r : 0));
        if (roundLeft)
            outline.arcTo(QRectF(c.left(), c.top(), 2 * r, 2 * r), 180, -90);
        outline.closeSubpath();
        p.setPen(QPen(m_style.focusedBorder, std::max(1.5, m_style.borderWidth)));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
    }
    QFont font = this->font();
    font.setPixelSize(m_style.textSize);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(m_style.text);
    for (int i = 0; i < code.size(); ++i)
        p.drawText(cellRect(i), Qt::AlignCenter, code.mid(i, 1));
}
