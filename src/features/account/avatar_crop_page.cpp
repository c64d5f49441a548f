/*
 * Runs the crop page as one small state object with widgets around it. Turns, touch emphasis and
 * the busy flag live in AvatarCropPageState: clicks and filtered pointer events feed it, and its
 * signals drive the cropper, the overlay and the bar. Confirming sets the busy flag, lets the
 * event loop turn, then asks SquareImageCropper for the bytes under the page's key. A good crop
 * closes the route with them; a failed one clears the flag and shows a toast. Cropper and overlay
 * must share inset and geometry, or the marks would frame a different area from the one cropped.
 */
#include "features/account/avatar_crop_page.h"

#include "app/localization/translator.h"
#include "features/auth/auth_page_support.h"
#include "features/settings/settings_controls.h"
#include "widgets/square_image_cropper.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kToastMs = 2000;
constexpr int kBarRowHeight = 56;
// The gradient rises this far above the buttons.
constexpr int kBarFadeHeight = 48;
constexpr int kHintTop = 16;
constexpr double kBracketLength = 20;
constexpr double kBracketWidth = 3;
constexpr double kOutlineWidth = 1.5;
constexpr double kCircleOpacity = 0.7;
constexpr double kThirdsOpacity = 0.55;
constexpr int kRotateIconSize = 24;

// A counter that is never reset keeps keys distinct for the life of the process: the first page
// gets avatar-crop-1, the next avatar-crop-2. finishCrop finds its cropper by this key, so two
// pages alive during a transition must not share one.
QString nextCropperKey()
{
    static int serial = 0;
    return QStringLiteral("avatar-crop-%1").arg(++serial);
}

// An arrow turning anticlockwise: three quarters of a circle with its head at the top.
QIcon rotateLeftIcon(const QColor &color)
{
    const qreal dpr = 3;
    QPixmap pm(QSize(kRotateIconSize, kRotateIconSize) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(4, 5, 16, 16);
    QPen pen(color, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Angles are in sixteenths of a degree: from 12 o'clock the arc runs clockwise through 270
    // degrees to 9 o'clock, leaving the upper left quarter open.
    p.drawArc(box, 90 * 16, -270 * 16);
    const QPointF tip(box.center().x(), box.top());
    QPainterPath head;
    head.moveTo(tip + QPointF(4.5, -4.5));
    head.lineTo(tip);
    head.lineTo(tip + QPointF(4.5, 4.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(head);
    p.end();
    QIcon icon;
    icon.addPixmap(pm, QIcon::Normal);
    QPixmap faded(pm.size());
    faded.setDevicePixelRatio(dpr);
    faded.fill(Qt::transparent);
    QPainter f(&faded);
    f.setOpacity(0.38);
    f.drawPixmap(0, 0, pm);
    f.end();
    icon.addPixmap(faded, QIcon::Disabled);
    return icon;
}

// Style sheets read #AARRGGBB, whereas the default name() would drop the alpha and turn the
// translucent fills solid.
QString hex(const QColor &c)
{
    return c.name(QColor::HexArgb);
}

// The bar's backdrop: transparent at the top, black at 80 % of its height and below.
class CropBottomBar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, withOpacity(CropPageColors::kBackdrop, 0));
        g.setColorAt(0.8, CropPageColors::kBackdrop);
        g.setColorAt(1, CropPageColors::kBackdrop);
        p.fillRect(rect(), g);
    }
};

} // namespace

AvatarCropPageState::AvatarCropPageState(QObject *parent)
    : QObject(parent)
    , m_cropperKey(nextCropperKey())
    , m_touch(new QVariantAnimation(this))
{
    m_touch->setDuration(kTouchFadeMs);
    m_touch->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_touch, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        // The animation can report a value already held, for instance the start value it was just
        // given; listeners hear of real changes only.
        if (t == m_t)
            return;
        m_t = t;
        Q_EMIT touchProgressChanged(m_t);
    });
}

bool AvatarCropPageState::rotateLeft()
{
    if (m_cropping)
        return false;
    // Adding 3 is one step back without going negative: 0, 3, 2, 1, then 0 again.
    m_quarterTurns = (m_quarterTurns + 3) % 4;
    Q_EMIT quarterTurnsChanged(m_quarterTurns);
    return true;
}

// Only the first pointer starts the fade in; a pinch begun during a press just raises the count,
// and pointerUp fades out when the last one leaves.
void AvatarCropPageState::pointerDown()
{
    if (++m_pointers == 1)
        animateTouchTo(1);
}

void AvatarCropPageState::pointerUp()
{
    // An up can arrive without its down: the second press of a double-click comes as a different
    // event type that eventFilter does not count, while its release is counted.
    if (m_pointers == 0)
        return;
    if (--m_pointers == 0)
        animateTouchTo(0);
}

void AvatarCropPageState::setCropping(bool cropping)
{
    if (cropping == m_cropping)
        return;
    m_cropping = cropping;
    Q_EMIT croppingChanged(m_cropping);
}

void AvatarCropPageState::animateTouchTo(double target)
{
    // Stopped first, since a running fade towards the other end would otherwise go on even when t
    // already equals the target.
    m_touch->stop();
    if (m_t == target)
        return;
    // From wherever t is now, so a quick tap reverses smoothly.
    m_touch->setStartValue(m_t);
    m_touch->setEndValue(target);
    m_touch->start();
}

CropOverlayPainter::CropOverlayPainter(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("avatar-crop-overlay"));
    // Lets presses fall through to the cropper below, which is where the pointer count is taken
    // from.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

// For 400 by 700 the side is 400 − 48 = 352 and the square starts at (24, 174). At 48 or less in
// either direction the side is 0, and the painter then draws no marks.
QRectF CropOverlayPainter::squareFor(const QSizeF &size)
{
    const double side = std::max(0.0, std::min(size.width(), size.height()) - 2 * kInset);
    return QRectF((size.width() - side) / 2, (size.height() - side) / 2, side, side);
}

// Linear in between: t = 0.5 gives 0.7. Clamping keeps the result a valid opacity.
double CropOverlayPainter::outsideOpacityFor(double t)
{
    return 1.0 - 0.6 * std::clamp(t, 0.0, 1.0);
}

void CropOverlayPainter::setTouchProgress(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    if (t == m_t)
        return;
    m_t = t;
    update();
}

void CropOverlayPainter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square = squareFor(size());

    QPainterPath outside;
    outside.addRect(rect());
    outside.addRect(square);
    // Odd-even filling cuts the square out: a point inside lies in both rectangles and stays
    // unpainted. An empty square leaves the whole page covered.
    outside.setFillRule(Qt::OddEvenFill);
    p.fillPath(outside, withOpacity(CropPageColors::kBackdrop, outsideOpacityFor(m_t)));
    if (square.isEmpty())
        return;

    if (m_t > 0) {
        p.setPen(QPen(withOpacity(CropPageColors::kMark, kThirdsOpacity * m_t), 1));
        for (int i = 1; i < 3; ++i) {
            const double x = square.left() + square.width() * i / 3;
            const double y = square.top() + square.height() * i / 3;
            p.drawLine(QPointF(x, square.top()), QPointF(x, square.bottom()));
            p.drawLine(QPointF(square.left(), y), QPointF(square.right(), y));
        }
    }

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(CropPageColors::kMark, kCircleOpacity), kOutlineWidth));
    p.drawEllipse(square);
    p.setPen(QPen(CropPageColors::kMark, kOutlineWidth));
    p.drawRect(square);

    // The brackets sit on the outline's corners, drawn heavier so the corners read at a glance.
    QPen bracket(CropPageColors::kMark, kBracketWidth);
    bracket.setCapStyle(Qt::FlatCap);
    bracket.setJoinStyle(Qt::MiterJoin);
    p.setPen(bracket);
    // At most half the side, so the arms of neighbouring brackets do not overlap in a tiny square.
    const double len = std::min(kBracketLength, square.width() / 2);
    const double o = kBracketWidth / 2;
    // Half the pen's width outwards: the 3-wide stroke then covers 0 to 3 outside the square and
    // hides none of the picture inside it.
    const QRectF r = square.adjusted(-o, -o, o, o);
    // dx and dy are signs that point the two arms along the sides, away from the corner: 1, 1 at
    // the top left runs right and down.
    auto corner = [&](QPointF at, double dx, double dy) {
        QPainterPath path;
        path.moveTo(at + QPointF(dx * len, 0));
        path.lineTo(at);
        path.lineTo(at + QPointF(0, dy * len));
        p.drawPath(path);
    };
    corner(r.topLeft(), 1, 1);
    corner(r.topRight(), -1, 1);
    corner(r.bottomLeft(), 1, -1);
    corner(r.bottomRight(), -1, -1);
}

AvatarCropPage::AvatarCropPage(const QByteArray &bytes, QWidget *parent)
    : QWidget(parent)
    , m_state(new AvatarCropPageState(this))
{
    setObjectName(QStringLiteral("AvatarCropPage"));
    // Qt no longer clears the background, so paintEvent must fill the whole page.
    setAttribute(Qt::WA_OpaquePaintEvent);

    SquareImageCropperOptions options;
    // Taken from the overlay so that both derive the same square.
    options.inset = CropOverlayPainter::kInset;
    options.maxZoom = kMaxZoom;
    options.quarterTurns = m_state->quarterTurns();
    options.background = CropPageColors::kBackdrop;
    options.fitDurationMs = kFitDurationMs;
    m_cropper = new SquareImageCropper(m_state->cropperKey(), bytes, options, this);
    // The filter sees the picture's events before the cropper does and feeds the pointer count.
    m_cropper->installEventFilter(this);

    m_overlay = new CropOverlayPainter(this);

    const PodcastTokens tokens = PodcastTokens::of(this);
    m_hint = new QLabel(trKey(QStringLiteral("profile.avatarCropHint")), this);
    m_hint->setObjectName(QStringLiteral("avatar-crop-hint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setFont(TextStyles::font(TextStyles::Role::bodyMedium));
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A pill of the page's black keeps the hint legible over a bright picture.
    m_hint->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 14px;"
                                         " padding: 5px 14px; }")
                              .arg(hex(withOpacity(CropPageColors::kMark, 0.9)),
                                   hex(withOpacity(CropPageColors::kBackdrop, 0.45))));

    m_bar = new CropBottomBar(this);
    m_bar->setObjectName(QStringLiteral("avatar-crop-bar"));
    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(16, kBarFadeHeight, 16, kBottomInset);
    row->setSpacing(12);

    m_cancel = new QPushButton(trKey(QStringLiteral("common.cancel")), m_bar);
    m_cancel->setObjectName(QStringLiteral("avatar-crop-cancel"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setFont(TextStyles::font(TextStyles::Role::labelLarge, QFont::DemiBold));
    m_cancel->setMinimumHeight(40);
    m_cancel->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 8px 14px; color: %1; background: transparent;"
                       " border-radius: 20px; }"
                       "QPushButton:hover, QPushButton:focus { background: %2; }"
                       "QPushButton:disabled { color: %3; }")
            .arg(hex(CropPageColors::kMark), hex(withOpacity(CropPageColors::kMark, 0.14)),
                 hex(withOpacity(CropPageColors::kMark, 0.38))));

    m_rotate = new QPushButton(m_bar);
    m_rotate->setObjectName(QStringLiteral("avatar-crop-rotate"));
    m_rotate->setCursor(Qt::PointingHandCursor);
    m_rotate->setToolTip(trKey(QStringLiteral("profile.avatarRotateLeft")));
    m_rotate->setAccessibleName(m_rotate->toolTip());
    m_rotate->setIcon(rotateLeftIcon(CropPageColors::kMark));
    m_rotate->setIconSize(QSize(kRotateIconSize, kRotateIconSize));
    m_rotate->setFixedSize(44, 44);
    m_rotate->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; border-radius: 22px; }"
                       "QPushButton:hover, QPushButton:focus { background: %1; }")
            .arg(hex(withOpacity(CropPageColors::kMark, 0.14))));

    m_done = new QPushButton(trKey(QStringLiteral("common.done")), m_bar);
    m_done->setObjectName(QStringLiteral("avatar-crop-done"));
    m_done->setCursor(Qt::PointingHandCursor);
    m_done->setFont(TextStyles::font(TextStyles::Role::labelLarge, QFont::Bold));
    // Keeps the button from collapsing to the spinner when applyCropping empties its text.
    m_done->setMinimumSize(96, 40);
    // The 2-wide focus border is taken out of the padding, 8 to 6 and 20 to 18, so the button does
    // not grow on focus.
    m_done->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 8px 20px; color: %1; background: %2;"
                       " border-radius: 20px; }"
                       "QPushButton:hover { background: %3; }"
                       // A ring for keyboard focus: the fill alone would not show it on the accent.
                       "QPushButton:focus { border: 2px solid %1; padding: 6px 18px; }"
                       "QPushButton:disabled { background: %4; color: %5; }")
            .arg(hex(CropPageColors::kMark), hex(tokens.accent), hex(tokens.accentStrong),
                 hex(withOpacity(CropPageColors::kMark, 0.16)),
                 hex(withOpacity(CropPageColors::kMark, 0.38))));
    auto *doneLayout = new QHBoxLayout(m_done);
    doneLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new AppSpinner(18, 2.5, m_done);
    m_spinner->setObjectName(QStringLiteral("avatar-crop-spinner"));
    doneLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();

    row->addWidget(m_cancel);
    row->addStretch();
    row->addWidget(m_rotate);
    row->addStretch();
    row->addWidget(m_done);

    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    connect(m_rotate, &QPushButton::clicked, this, [this] { m_state->rotateLeft(); });
    connect(m_done, &QPushButton::clicked, this, [this] { confirm(); });
    connect(m_state, &AvatarCropPageState::quarterTurnsChanged, m_cropper,
            &SquareImageCropper::setQuarterTurns);
    connect(m_state, &AvatarCropPageState::touchProgressChanged, m_overlay,
            &CropOverlayPainter::setTouchProgress);
    connect(m_state, &AvatarCropPageState::croppingChanged, this, [this](bool on) { applyCropping(on); });
    m_cropDone.setValue();
    layoutChildren();
}

AvatarCropPage::~AvatarCropPage()
{
    // A crop cut short by the route going away still finishes for whoever waits on it.
    m_cropDone.setValue();
}

// A call during a crop joins it: the caller gets the running crop's future, and no second crop
// starts.
qk::Future<void> AvatarCropPage::confirm()
{
    if (m_state->isCropping())
        return m_cropDone.future();
    // Replaced before the busy signal goes out, so a listener that calls confirm from it gets the
    // new future.
    m_cropDone = qk::Promise<void>();
    m_state->setCropping(true);
    // The crop runs after the bar has shown its busy state.
    QPointer<AvatarCropPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->finishCrop();
    });
    return m_cropDone.future();
}

void AvatarCropPage::finishCrop()
{
    // A local handle, because closeWith may destroy the page and its member before the promise is
    // finished.
    const qk::Promise<void> done = m_cropDone;
    std::optional<QByteArray> bytes;
    try {
        bytes = SquareImageCropper::crop(m_state->cropperKey());
    } catch (...) {
        // A throwing crop counts as an empty one and takes the failure path below.
        bytes.reset();
    }
    if (bytes && !bytes->isEmpty()) {
        // The busy flag stays set here, so the buttons stay disabled while the page leaves.
        closeWith(QVariant(*bytes));
        done.setValue();
        return;
    }
    // Cleared first, so the bar works again and the user can retry.
    m_state->setCropping(false);
    showSettingsToast(this, QStringLiteral("profile.avatar"),
                      trKey(QStringLiteral("profile.avatarCropFailed")), kToastMs);
    done.setValue();
}

std::unique_ptr<qk::Route> AvatarCropPage::route(const QByteArray &bytes)
{
    auto route = std::make_unique<qk::Route>(
        qk::RouteSettings{QString::fromLatin1(kRouteName), {}},
        [bytes](qk::Route &) -> QWidget * { return new AvatarCropPage(bytes); },
        qk::RouteTransition::SlideFromRight);
    qk::Route *raw = route.get();
    // Back waits while a crop runs: its bytes are about to close the page.
    raw->addPopGuard([raw] {
        // Null until the page is built, and then the pop is allowed.
        auto *page = qobject_cast<AvatarCropPage *>(raw->page());
        return qk::Future<bool>::ready(!(page && page->m_state->isCropping()));
    });
    return route;
}

void AvatarCropPage::cancel()
{
    if (m_state->isCropping())
        return;
    closeWith(QVariant());
}

void AvatarCropPage::closeWith(const QVariant &result)
{
    AuthPages::close(this, result);
}

void AvatarCropPage::applyCropping(bool cropping)
{
    m_cancel->setEnabled(!cropping);
    m_rotate->setEnabled(!cropping);
    m_done->setEnabled(!cropping);
    m_done->setText(cropping ? QString() : trKey(QStringLiteral("common.done")));
    m_spinner->setVisible(cropping);
}

void AvatarCropPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

// Stacks by raise order, from the cropper up through overlay and hint to the bar, so the fade
// covers the picture and the buttons get their clicks. At 360 by 800 the hint may take up to 328
// and the bar starts at 800 − 124 = 676.
void AvatarCropPage::layoutChildren()
{
    m_cropper->setGeometry(rect());
    m_overlay->setGeometry(rect());
    m_overlay->raise();
    const QSize hint = m_hint->sizeHint();
    const int hintWidth = std::min(hint.width(), std::max(0, width() - 32));
    m_hint->setGeometry((width() - hintWidth) / 2, kHintTop, hintWidth, hint.height());
    m_hint->raise();
    const int barHeight = kBarFadeHeight + kBarRowHeight + kBottomInset;
    m_bar->setGeometry(0, height() - barHeight, width(), barHeight);
    m_bar->raise();
}

void AvatarCropPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), CropPageColors::kBackdrop);
}

// Every pointer that goes down on the picture counts until it goes up: a mouse is one pointer
// however many buttons it holds (a touch reaches the cropper as one), a touchpad pinch is one too.
bool AvatarCropPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_cropper)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // On a press, buttons() already includes the new button, so the two match only for the
        // first one down. Left then right: left equals left and counts, left plus right differs
        // from right and does not.
        if (mouse->buttons() == mouse->button())
            m_state->pointerDown();
        break;
    }
    case QEvent::MouseButtonRelease:
        // On a release, buttons() holds what is still down; the pointer goes up with the last
        // button, in whatever order they are let go.
        if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            m_state->pointerUp();
        break;
    case QEvent::NativeGesture: {
        const auto type = static_cast<QNativeGestureEvent *>(event)->gestureType();
        if (type == Qt::BeginNativeGesture)
            m_state->pointerDown();
        else if (type == Qt::EndNativeGesture)
            m_state->pointerUp();
        break;
    }
    default:
        break;
    }
    // Passes the event on unconsumed, so the cropper still receives it.
    return QWidget::eventFilter(watched, event);
}
