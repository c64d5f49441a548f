/*
 * Shows the puzzle and turns mouse drags into controller calls. SliderCaptchaWidget is the frame:
 * it creates the controller, starts the first load and turns state changes into onTicket and
 * onError. SliderCaptchaPuzzle reads the controller's state and challenge to size, place and paint
 * itself, with two transparent child widgets catching the drags. The piece position m_x, m_y is
 * held in the challenge's pixels and multiplied by scale() for display, so samples are reported in
 * the challenge's units at whatever width the puzzle is shown.
 */
#include "qk_slider_captcha/slider_captcha_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The tip's measures are widget pixels and do not scale with the picture.
constexpr double kTipWidth = 96;
constexpr double kTipHeight = 26;
constexpr double kTipGap = 4;
// Height over width while no picture is shown: 400 wide gives 225 high.
constexpr double kPlaceholderRatio = 0.5625;

// Halves go away from zero: 2.5 becomes 3.
int roundAway(double v)
{
    return int(std::lround(v));
}

// A hit area over the piece or the tip; drags go to the puzzle.
class DragHandle : public QWidget
{
public:
    DragHandle(SliderCaptchaPuzzle *puzzle, const QString &key)
        : QWidget(puzzle)
        , m_puzzle(puzzle)
    {
        setObjectName(key);
        setCursor(Qt::OpenHandCursor);
        // The handle paints nothing itself; the piece and tip drawn by the puzzle underneath must
        // show through.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // Positions are passed in the puzzle's coordinates. The handle moves along with the drag,
        // so its own coordinates would shift under the cursor.
        if (e->button() == Qt::LeftButton)
            m_puzzle->beginDrag(mapToParent(e->position()));
    }
    void mouseMoveEvent(QMouseEvent *e) override { m_puzzle->moveDrag(mapToParent(e->position())); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            m_puzzle->endDrag();
    }

private:
    SliderCaptchaPuzzle *m_puzzle;
};

} // namespace

// The puzzle is built from m_controller, m_texts and m_theme and keeps a reference to the
// controller, so those members must be declared ahead of m_puzzle.
SliderCaptchaWidget::SliderCaptchaWidget(std::shared_ptr<SliderCaptchaClient> client,
                                         SliderCaptchaLocalization texts, SliderCaptchaTheme theme,
                                         double width, double maxWidth, QWidget *parent)
    : QWidget(parent)
    , m_controller(new SliderCaptchaController(std::move(client), this))
    , m_texts(std::move(texts))
    , m_theme(theme)
    , m_width(width)
    , m_maxWidth(maxWidth)
    , m_puzzle(new SliderCaptchaPuzzle(*m_controller, m_texts, m_theme, this))
{
    setObjectName(QStringLiteral("slider-captcha"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(m_texts.title, this);
    // Keeps a title that looks like markup from being interpreted.
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("slider-captcha-title"));
    QFont f = title->font();
    f.setPixelSize(17);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    header->addWidget(title, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("slider-captcha-close"));
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(m_texts.cancel);
    close->setAccessibleName(m_texts.cancel);
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] {
        if (onCancel)
            onCancel();
    });
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(m_puzzle, 0, Qt::AlignHCenter);
    // The initialiser stored the theme, but the palette is set here; it needs m_puzzle to exist.
    setTheme(theme);
    const double viewWidth = viewWidthFor(std::nullopt);
    setFixedWidth(int(viewWidth));
    m_puzzle->setPuzzleWidth(std::max(0.0, viewWidth - 2 * kPadding));
    // Connected before load(), which announces loading at once; connecting later would miss that
    // change.
    connect(m_controller, &SliderCaptchaController::changed, this, &SliderCaptchaWidget::onControllerChanged);
    (void)m_controller->load();
}

// A given available width takes the place of m_width, and m_maxWidth caps either: a width of 360
// with a maximum of 320 gives 320.
double SliderCaptchaWidget::viewWidthFor(std::optional<double> available) const
{
    return available ? std::min(*available, m_maxWidth) : std::min(m_width, m_maxWidth);
}

QSize SliderCaptchaWidget::sizeHint() const
{
    return {int(viewWidthFor(std::nullopt)), QWidget::sizeHint().height()};
}

void SliderCaptchaWidget::setTheme(const SliderCaptchaTheme &theme)
{
    m_theme = theme;
    // Title and close button take their text colour from this palette by inheritance.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, theme.text);
    pal.setColor(QPalette::ButtonText, theme.text);
    setPalette(pal);
    m_puzzle->setTheme(theme);
}

void SliderCaptchaWidget::onControllerChanged()
{
    const SliderCaptchaState &state = m_controller->state();
    // Comparing tokens moves the piece to its start once per challenge, so another ready signal
    // for the same puzzle leaves it where the user put it.
    if (state.kind == SliderCaptchaKind::ready && m_controller->challenge() &&
        m_controller->challenge()->token != m_lastToken) {
        m_lastToken = m_controller->challenge()->token;
        m_puzzle->resetPiece(m_controller->challenge()->startX, m_controller->challenge()->startY);
    }
    // The earlier kind is kept so that onError runs on entering the error state, not again on a
    // repeated error. m_lastKind is updated before the callbacks, which may lead back into this
    // method.
    const std::optional<SliderCaptchaKind> previous = m_lastKind;
    m_lastKind = state.kind;
    m_puzzle->syncState();
    // A pass without a ticket calls nothing.
    if (state.kind == SliderCaptchaKind::passed && state.result && state.result->ticket && onTicket)
        onTicket(*state.result->ticket);
    else if (state.kind == SliderCaptchaKind::error && previous != SliderCaptchaKind::error && onError)
        onError(state.message);
}

// ---------------------------------------------------------------------------------------------

SliderCaptchaPuzzle::SliderCaptchaPuzzle(SliderCaptchaController &controller,
                                         const SliderCaptchaLocalization &texts,
                                         const SliderCaptchaTheme &theme, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_texts(texts)
    , m_theme(theme)
    , m_pieceWidget(new DragHandle(this, QStringLiteral("slider-captcha-puzzle-piece")))
    , m_tipWidget(new DragHandle(this, QStringLiteral("slider-captcha-drag-me-tip")))
{
    setObjectName(QStringLiteral("slider-captcha-puzzle"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Starts the spinner and hides the handles if the controller is still idle, as it is before
    // the first load.
    syncState();
}

void SliderCaptchaPuzzle::setPuzzleWidth(double width)
{
    m_width = std::max(0.0, width);
    rescale();
    updateGeometry();
    // Has to come before placeChildren(), because tipRect() reads height() to choose the tip's
    // side.
    setFixedSize(sizeHint());
    placeChildren();
    update();
}

void SliderCaptchaPuzzle::setTheme(const SliderCaptchaTheme &theme)
{
    m_theme = theme;
    update();
}

// Widget pixels per challenge pixel: a picture 300 wide shown at 360 gives 1.2. The division
// relies on fromJson() having refused widths of zero.
double SliderCaptchaPuzzle::scale() const
{
    const auto &c = m_controller.challenge();
    return c ? m_width / c->width : 1.0;
}

QSize SliderCaptchaPuzzle::sizeHint() const
{
    const auto &c = m_controller.challenge();
    const SliderCaptchaKind kind = m_controller.state().kind;
    // The state counts as well as the challenge, since the old challenge remains during a reload
    // or after an error.
    const bool placeholder = !c || kind == SliderCaptchaKind::idle || kind == SliderCaptchaKind::loading ||
                             kind == SliderCaptchaKind::error;
    const double h = placeholder ? m_width * kPlaceholderRatio : c->height * scale();
    // Rounded up so that no part row is cut off: a 300 by 200 picture shown 320 wide is 213.33
    // high and gets 214.
    return {int(std::ceil(m_width)), int(std::ceil(h))};
}

QRectF SliderCaptchaPuzzle::pieceRect() const
{
    const auto &c = m_controller.challenge();
    if (!c)
        return {};
    const double s = scale();
    return QRectF(m_x * s, m_y * s, c->pieceSize * s, c->pieceSize * s);
}

// Centres the tip on the piece and keeps it inside the box, below the piece if it fits there and
// above it otherwise.
QRectF SliderCaptchaPuzzle::tipRect() const
{
    const QRectF piece = pieceRect();
    if (piece.isNull())
        return {};
    const double boxW = m_width, boxH = height();
    double left = (piece.width() - kTipWidth) / 2 + piece.left();
    // For a piece 50 wide at the left edge, (50 - 96) / 2 = -23 becomes 0. A box narrower than the
    // tip is handled apart, as std::clamp needs its upper bound not below the lower.
    left = boxW < kTipWidth ? 0 : std::clamp(left, 0.0, boxW - kTipWidth);
    double top = piece.bottom() + kTipGap;
    // With a box 200 high and a piece from 130 to 180, the tip would end at 184 + 26 = 210, so it
    // goes to 130 - 4 - 26 = 100.
    if (top + kTipHeight > boxH)
        top = std::max(0.0, piece.top() - kTipGap - kTipHeight);
    return QRectF(left, top, kTipWidth, kTipHeight);
}

void SliderCaptchaPuzzle::resetPiece(double x, double y)
{
    m_x = x;
    m_y = y;
    placeChildren();
    update();
}

// Decodes the images once per token and rescales them when the target size changes, so that
// painting and dragging need not do either.
void SliderCaptchaPuzzle::rescale()
{
    const auto &c = m_controller.challenge();
    if (!c)
        return;
    if (m_imagesFor != c->token) {
        m_imagesFor = c->token;
        m_background = QImage::fromData(c->backgroundImage);
        m_piece = QImage::fromData(c->pieceImage);
        // An empty pixmap measures 0 by 0, so a new picture is scaled below even when its size
        // equals the last one's.
        m_scaledBackground = QPixmap();
    }
    // Rounded as in sizeHint(), so the pixmap covers the whole widget.
    const QSize target(int(std::ceil(m_width)), int(std::ceil(c->height * scale())));
    if (!m_background.isNull() && m_scaledBackground.size() != target) {
        m_scaledBackground =
            QPixmap::fromImage(m_background.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // A tiny scale could round the side to 0, which would give an empty image.
        const int side = std::max(1, int(std::round(c->pieceSize * scale())));
        m_scaledPiece = m_piece.isNull() ? QPixmap()
                                         : QPixmap::fromImage(m_piece.scaled(
                                               side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
}

// Brings timer, pixmaps, size, handles and cursor into line with the controller's state. The size
// is set before the handles are placed, since the tip's position depends on it.
void SliderCaptchaPuzzle::syncState()
{
    const SliderCaptchaKind kind = m_controller.state().kind;
    const bool spinning = kind == SliderCaptchaKind::idle || kind == SliderCaptchaKind::loading;
    // A timer id of 0 means none is running, which keeps repeated calls from starting a second
    // one.
    if (spinning && !m_spinTimer)
        m_spinTimer = startTimer(16);
    if (!spinning && m_spinTimer) {
        killTimer(m_spinTimer);
        m_spinTimer = 0;
    }
    rescale();
    setFixedSize(sizeHint());
    placeChildren();
    setCursor(kind == SliderCaptchaKind::error ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void SliderCaptchaPuzzle::placeChildren()
{
    const SliderCaptchaKind kind = m_controller.state().kind;
    // The piece stays visible while verifying and after a verdict; beginDrag() is what refuses
    // drags then.
    const bool puzzleShown = m_controller.challenge() && kind != SliderCaptchaKind::idle &&
                             kind != SliderCaptchaKind::loading && kind != SliderCaptchaKind::error;
    m_pieceWidget->setVisible(puzzleShown);
    m_tipWidget->setVisible(puzzleShown);
    if (!puzzleShown)
        return;
    // Rounds outwards, so the handle covers the fractional edges of the painted piece.
    m_pieceWidget->setGeometry(pieceRect().toAlignedRect());
    m_tipWidget->setGeometry(tipRect().toAlignedRect());
}

void SliderCaptchaPuzzle::beginDrag(QPointF at)
{
    // Without a start, m_dragFrom stays empty, and the moves and release that follow are ignored.
    if (m_controller.state().kind != SliderCaptchaKind::ready)
        return;
    m_dragFrom = at;
    // Samples hold the piece's position, not the cursor's, so where the user grabbed it makes no
    // difference.
    m_controller.onDragStart(roundAway(m_x), roundAway(m_y));
}

void SliderCaptchaPuzzle::moveDrag(QPointF at)
{
    const auto &c = m_controller.challenge();
    if (!m_dragFrom || !c || m_controller.state().kind != SliderCaptchaKind::ready)
        return;
    const QPointF delta = at - *m_dragFrom;
    // Advances even when the piece is held at an edge, so it moves back as soon as the cursor
    // turns round.
    m_dragFrom = at;
    // Taken before the move, so the old place is repainted too; the margin of 2 covers rounding
    // and smoothed edges.
    const QRect before = (pieceRect() | tipRect()).toAlignedRect().adjusted(-2, -2, 2, 2);
    const double s = scale();
    // Cursor distance is turned back into challenge pixels: 12 at a scale of 1.2 moves the piece
    // by 10. A 50 wide piece in a 300 wide picture stops at 250.
    m_x = std::clamp(m_x + delta.x() / s, 0.0, double(c->width - c->pieceSize));
    m_y = std::clamp(m_y + delta.y() / s, 0.0, double(c->height - c->pieceSize));
    placeChildren();
    update(before | (pieceRect() | tipRect()).toAlignedRect().adjusted(-2, -2, 2, 2));
    m_controller.onDragUpdate(roundAway(m_x), roundAway(m_y));
}

void SliderCaptchaPuzzle::endDrag()
{
    if (!m_dragFrom)
        return;
    // Cleared whatever the state, so a drag that outlived its puzzle cannot carry on into the next
    // one.
    m_dragFrom.reset();
    if (m_controller.state().kind == SliderCaptchaKind::ready)
        (void)m_controller.onDragEnd(roundAway(m_x), roundAway(m_y));
}

void SliderCaptchaPuzzle::mousePressEvent(QMouseEvent *e)
{
    // A click anywhere on the error text retries; the handles are hidden in that state and cannot
    // take it. Otherwise a press beside the piece does nothing.
    if (m_controller.state().kind == SliderCaptchaKind::error && e->button() == Qt::LeftButton)
        (void)m_controller.load();
}

void SliderCaptchaPuzzle::mouseMoveEvent(QMouseEvent *e)
{
    moveDrag(e->position());
}

void SliderCaptchaPuzzle::mouseReleaseEvent(QMouseEvent *)
{
    endDrag();
}

void SliderCaptchaPuzzle::timerEvent(QTimerEvent *)
{
    // 8 degrees per 16 ms tick makes a full turn in 45 ticks, about 0.7 seconds.
    m_angle = (m_angle + 8) % 360;
    update();
}

void SliderCaptchaPuzzle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so a border one pixel wide is not cut in half by the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(box, m_theme.radius, m_theme.radius);
    const SliderCaptchaKind kind = m_controller.state().kind;
    p.setPen(Qt::NoPen);
    p.setBrush(m_theme.background);
    p.drawPath(clip);
    if (kind == SliderCaptchaKind::error) {
        p.setPen(m_theme.errorText);
        QFont f = font();
        f.setPixelSize(14);
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, m_texts.networkError);
    } else if (kind == SliderCaptchaKind::idle || kind == SliderCaptchaKind::loading) {
        const QRectF spin(box.center().x() - 12, box.center().y() - 12, 24, 24);
        p.setPen(QPen(m_theme.border, 2.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, anticlockwise; the negated start makes the
        // three-quarter arc turn clockwise.
        p.drawArc(spin, -m_angle * 16, 270 * 16);
    } else if (m_controller.challenge()) {
        p.save();
        // Cuts the picture, piece and tip to the rounded corners.
        p.setClipPath(clip);
        p.drawPixmap(QPointF(0, 0), m_scaledBackground);
        const QRectF piece = pieceRect();
        // Dark then light outline so the piece stands out on any picture.
        p.drawPixmap(piece.topLeft(), m_scaledPiece);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(m_theme.tipBackground, 2));
        p.drawRoundedRect(piece.adjusted(1, 1, -1, -1), 6, 6);
        p.setPen(QPen(m_theme.tipText, 1));
        p.drawRoundedRect(piece.adjusted(2, 2, -2, -2), 5, 5);
        const QRectF tip = tipRect();
        p.setPen(Qt::NoPen);
        p.setBrush(m_theme.tipBackground);
        p.drawRoundedRect(tip, tip.height() / 2, tip.height() / 2);
        QFont f = font();
        f.setPixelSize(13);
        // Measured at 13 pixels; wider text is shrunk in proportion to leave 6 at each side. In a
        // 96 wide tip, text of 120 gives 13 * 84 / 120 = 9.1, so 9, and never less than 8.
        const double textWidth = QFontMetricsF(f).horizontalAdvance(m_texts.dragMe);
        if (textWidth > tip.width() - 12)
            f.setPixelSize(std::max(8, int(13 * (tip.width() - 12) / textWidth)));
        p.setFont(f);
        p.setPen(m_theme.tipText);
        p.drawText(tip, Qt::AlignCenter, m_texts.dragMe);
        // Drops the clip, which would otherwise cut off the outer half of the border drawn next.
        p.restore();
    }
    // The border is drawn last, in each state, so the picture cannot cover it.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(m_theme.border, m_theme.borderWidth));
    p.drawPath(clip);
}
