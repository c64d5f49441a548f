/*
 * Shows a picture that can be dragged, wheel-zoomed and pinched behind a fixed, centred square,
 * and renders that square to PNG. The bytes are decoded into a possibly reduced display copy,
 * while the geometry stays in the picture's own pixels, held as one scale and one offset. New
 * bytes or a new rotation request a fit that runs in a post-frame callback. Input goes through
 * beginGesture, updateGesture and endGesture, and the end animates the picture back over the
 * square. The static crop finds the widget by key and paints the same transform into an off-screen
 * image.
 */
#include "widgets/square_image_cropper.h"

#include "platform/scheduler.h"

#include <QBuffer>
#include <QEasingCurve>
#include <QHash>
#include <QImageReader>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Live croppers by key. The QPointer values read as null once a widget is gone, so a stale entry
// cannot dangle.
QHash<QString, QPointer<SquareImageCropper>> &boundaries()
{
    static QHash<QString, QPointer<SquareImageCropper>> map;
    return map;
}

int normalizedTurns(int quarterTurns)
{
    // The C++ remainder keeps the sign of its left operand: -1 % 4 is -1, and adding 4 before
    // reducing again gives 3. The result lies in 0..3, which the switch in pictureTransform()
    // relies on.
    return ((quarterTurns % 4) + 4) % 4;
}

// One wheel notch (120) zooms by about 20 %.
double wheelFactorFor(int angleDelta)
{
    // Being exponential, the factors of successive events multiply to the factor of their summed
    // delta, so 120 up followed by 120 down returns to the starting zoom.
    return std::pow(1.0015, angleDelta);
}

} // namespace

SquareImageCropper::SquareImageCropper(const QString &key, const QByteArray &bytes, Options options,
                                       QWidget *parent)
    : QWidget(parent)
    , m_key(key)
    , m_options(options)
    , m_animation(new QVariantAnimation(this))
    , m_wheelEnd(new QTimer(this))
{
    setObjectName(QStringLiteral("square-image-cropper"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::OpenHandCursor);
    // Normalised before any geometry reads it; rotatedSize() and pictureTransform() use the stored
    // value as it is.
    m_options.quarterTurns = normalizedTurns(m_options.quarterTurns);
    // A later cropper with the same key replaces this entry, so crop() finds the newest one.
    boundaries().insert(m_key, this);

    // The animation only supplies eased progress from 0 to 1; the slot blends scale and offset
    // with that one value, so both arrive together.
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        m_scale = m_fromScale + (m_toScale - m_fromScale) * t;
        m_offset = m_fromOffset + (m_toOffset - m_fromOffset) * t;
        update();
    });
    m_wheelEnd->setSingleShot(true);
    m_wheelEnd->setInterval(kWheelGestureEndMs);
    connect(m_wheelEnd, &QTimer::timeout, this, [this] { endGesture(); });

    // The widget has no viewport yet, so this only decodes; the first resizeEvent() schedules the
    // fit.
    setBytes(bytes);
}

SquareImageCropper::~SquareImageCropper()
{
    auto &map = boundaries();
    auto it = map.find(m_key);
    // Erase the entry only if it is still ours or already dead, since a newer cropper may have
    // taken over the key.
    if (it != map.end() && (it.value() == this || it.value().isNull()))
        map.erase(it);
}

void SquareImageCropper::setBytes(const QByteArray &bytes)
{
    m_bytes = bytes;
    m_imageSize.reset();
    m_display = QImage();
    m_needsFit = true;
    // Makes runFit() place the new picture at once instead of gliding there from the previous
    // picture's position. Unreadable bytes leave the size empty, so no fit is scheduled and
    // nothing is painted.
    m_initialized = false;
    stopAnimation();
    loadImage();
    update();
}

void SquareImageCropper::setQuarterTurns(int quarterTurns)
{
    const int turns = normalizedTurns(quarterTurns);
    if (turns == m_options.quarterTurns)
        return;
    m_options.quarterTurns = turns;
    // The fit discards the user's zoom and pan. As m_initialized stays set, scale and offset
    // animate to the new fit, while the rotation itself switches at the next paint. Five turns
    // count as one and change nothing if one is already set.
    m_needsFit = true;
    scheduleFit();
    update();
}

QRectF SquareImageCropper::cropRectFor(const QSizeF &viewport, double inset)
{
    // A 400 x 300 viewport with inset 24 gives a side of 300 - 48 = 252 at (74, 24). A viewport
    // smaller than the insets gives an empty square at its centre.
    const double side = std::max(0.0, std::min(viewport.width(), viewport.height()) - 2 * inset);
    return QRectF((viewport.width() - side) / 2, (viewport.height() - side) / 2, side, side);
}

std::optional<double> SquareImageCropper::coverScaleFor(const std::optional<QSize> &imageSize,
                                                        int quarterTurns, const QSizeF &viewport,
                                                        double inset)
{
    if (!imageSize)
        return std::nullopt;
    const double side = cropRectFor(viewport, inset).width();
    const bool odd = normalizedTurns(quarterTurns) % 2 == 1;
    const double w = odd ? imageSize->height() : imageSize->width();
    const double h = odd ? imageSize->width() : imageSize->height();
    if (side <= 0 || w <= 0 || h <= 0)
        return std::nullopt;
    // The larger ratio is the smallest scale at which both sides reach across the square: 1000 x
    // 500 over a side of 252 gives max(0.252, 0.504) = 0.504.
    return std::max(side / w, side / h);
}

std::optional<QSize> SquareImageCropper::readImageSize(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    // A header larger than the decoder would ever allocate is no picture we can show.
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    // Counts four bytes per pixel in 64 bits, so large headers cannot overflow int. With a limit
    // of 128 MB (134,217,728 bytes), 6000 x 6000 needs 144,000,000 and is refused. A limit of 0
    // means no limit in Qt.
    if (limit > 0 && qint64(size.width()) * size.height() * 4 > limit)
        return std::nullopt;
    return size;
}

std::optional<double> SquareImageCropper::coverScale() const
{
    return coverScaleFor(m_imageSize, m_options.quarterTurns, m_viewport, m_options.inset);
}

bool SquareImageCropper::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

QSizeF SquareImageCropper::rotatedSize() const
{
    if (!m_imageSize)
        return {};
    const bool odd = m_options.quarterTurns % 2 == 1;
    return odd ? QSizeF(m_imageSize->height(), m_imageSize->width()) : QSizeF(*m_imageSize);
}

// Picture pixels to view coordinates: rotate into the rotated box at the origin, scale, then place the
// box's top-left corner at the offset.
QTransform SquareImageCropper::pictureTransform() const
{
    // Each QTransform call applies before the ones already made, so points go through these steps
    // from the last to the first. Rotation about the origin moves the picture to negative
    // coordinates, and the translation beside it brings it back: one turn of 400 x 200 spans x
    // from -200 to 0, so it shifts right by the height, 200.
    QTransform t;
    t.translate(m_offset.x(), m_offset.y());
    t.scale(m_scale, m_scale);
    const double w = m_imageSize ? m_imageSize->width() : 0;
    const double h = m_imageSize ? m_imageSize->height() : 0;
    switch (m_options.quarterTurns) {
    case 1:
        t.translate(h, 0);
        t.rotate(90);
        break;
    case 2:
        t.translate(w, h);
        t.rotate(180);
        break;
    case 3:
        t.translate(0, w);
        t.rotate(270);
        break;
    default:
        break;
    }
    return t;
}

void SquareImageCropper::loadImage()
{
    m_imageSize = readImageSize(m_bytes);
    if (!m_imageSize)
        return;
    QBuffer buffer;
    buffer.setData(m_bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Orientation metadata stays unapplied, so the decoded sides keep the order reported by
    // reader.size(). A turned copy would be stretched into the wrong box.
    reader.setAutoTransform(false);
    const QSize size = *m_imageSize;
    // Must be set before read(). A 4096 x 1024 picture is decoded at 2048 x 512, while m_imageSize
    // keeps the full size for the transform.
    if (std::max(size.width(), size.height()) > kDisplayMaxSide)
        reader.setScaledSize(size.scaled(kDisplayMaxSide, kDisplayMaxSide, Qt::KeepAspectRatio));
    m_display = reader.read();
    if (m_display.isNull()) {
        // A readable header with undecodable pixels counts as no picture, so the size must not
        // survive alone.
        m_imageSize.reset();
        return;
    }
    m_display = m_display.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    m_needsFit = true;
    if (!m_viewport.isEmpty())
        scheduleFit();
}

void SquareImageCropper::scheduleFit()
{
    // At most one callback is pending. Without a cover scale nothing is queued; m_needsFit stays
    // set and a later resize tries again.
    if (m_fitScheduled || !m_needsFit || !coverScale())
        return;
    m_fitScheduled = true;
    // The widget may be destroyed before the callback runs, so the lambda holds a QPointer instead
    // of this.
    QPointer<SquareImageCropper> self(this);
    qk::Scheduler::instance().addPostFrameCallback([self] {
        if (self) {
            self->m_fitScheduled = false;
            self->runFit();
        }
    });
}

void SquareImageCropper::scheduleResnap()
{
    if (m_resnapScheduled)
        return;
    m_resnapScheduled = true;
    QPointer<SquareImageCropper> self(this);
    qk::Scheduler::instance().addPostFrameCallback([self] {
        if (!self)
            return;
        self->m_resnapScheduled = false;
        // A pending fit will place the picture anyway, and a running gesture snaps when it ends.
        // Several resizes before the callback share this one snap.
        if (!self->m_needsFit && !self->m_inGesture)
            self->snapToValid();
    });
}

void SquareImageCropper::runFit()
{
    // Computed afresh, because the viewport or the bytes may have changed since scheduling. If
    // there is no cover scale now, m_needsFit stays set for the next attempt.
    const std::optional<double> cover = coverScale();
    if (!m_needsFit || !cover)
        return;
    m_needsFit = false;
    const QRectF square = cropRectFor(m_viewport, m_options.inset);
    const QSizeF rotated = rotatedSize();
    // Centres the scaled box on the square: 1000 x 500 at 0.504 is 504 x 252, so around the centre
    // (200, 150) the offset is (-52, 24).
    const QPointF target = square.center() - QPointF(rotated.width(), rotated.height()) * (*cover / 2);
    if (!m_initialized) {
        // The first fit after new bytes lands at once.
        m_initialized = true;
        stopAnimation();
        m_scale = *cover;
        m_offset = target;
        update();
        return;
    }
    animateTo(*cover, target, m_options.fitDurationMs);
}

void SquareImageCropper::snapToValid()
{
    const std::optional<double> cover = coverScale();
    if (!cover || m_scale <= 0)
        return;
    // maxZoom must be at least 1, since std::clamp needs its lower bound not to exceed the upper.
    const double target = std::clamp(m_scale, *cover, *cover * m_options.maxZoom);
    const QRectF square = cropRectFor(m_viewport, m_options.inset);
    const QPointF c = square.center();
    // Rescales about the square's centre, so the picture point there stays put until the clamps
    // below move it.
    QPointF offset = c - (c - m_offset) * (target / m_scale);
    const QSizeF rotated = rotatedSize() * target;
    // Keeps the picture's left edge at or before the square's left and its right edge at or past
    // the square's right. With a square from 74 to 326 and a width of 504, x may run from -178 to
    // 74.
    offset.setX(std::clamp(offset.x(), square.right() - rotated.width(), square.left()));
    offset.setY(std::clamp(offset.y(), square.bottom() - rotated.height(), square.top()));
    // qFuzzyCompare is relative and fails against zero; adding 1 lets offsets around zero compare
    // equal. A picture already in place starts no animation.
    if (qFuzzyCompare(target, m_scale) && qFuzzyCompare(offset.x() + 1, m_offset.x() + 1) &&
        qFuzzyCompare(offset.y() + 1, m_offset.y() + 1))
        return;
    animateTo(target, offset, kSnapDurationMs);
}

void SquareImageCropper::animateTo(double scale, const QPointF &offset, int durationMs)
{
    stopAnimation();
    // Starting from the current values lets an interrupted animation continue from where the
    // picture stands. The endpoints are set before start(), because the valueChanged slot reads
    // them.
    m_fromScale = m_scale;
    m_fromOffset = m_offset;
    m_toScale = scale;
    m_toOffset = offset;
    m_animation->setDuration(std::max(1, durationMs));
    m_animation->start();
}

void SquareImageCropper::stopAnimation()
{
    if (m_animation->state() != QAbstractAnimation::Stopped)
        m_animation->stop();
}

void SquareImageCropper::beginGesture(const QPointF &focal)
{
    // Freezes a running snap or fit where it is. The values saved here are the base for each
    // update, so updateGesture() takes the total factor since the start, not a step.
    stopAnimation();
    m_inGesture = true;
    m_startScale = m_scale;
    m_startOffset = m_offset;
    m_startFocal = focal;
}

void SquareImageCropper::updateGesture(const QPointF &focal, double scaleFactor)
{
    const std::optional<double> cover = coverScale();
    if (!m_inGesture || !cover || m_startScale <= 0)
        return;
    // A gesture may overshoot the final limits: with a cover scale of 0.504 and maxZoom 6 it
    // ranges from 0.252 to 4.536, and endGesture() brings it back to between 0.504 and 3.024.
    const double next =
        std::clamp(m_startScale * scaleFactor, *cover * kGestureMinZoom, *cover * m_options.maxZoom * 1.5);
    // The picture point first under the focal point stays under it as it moves. With offset (-52,
    // 24), scale 0.504 and focal (200, 150) that point is (500, 250); doubling the zoom gives
    // offset (-304, -102).
    const QPointF picturePoint = (m_startFocal - m_startOffset) / m_startScale;
    m_scale = next;
    m_offset = focal - picturePoint * next;
    update();
}

void SquareImageCropper::endGesture()
{
    if (!m_inGesture)
        return;
    m_inGesture = false;
    // A timeout left over from a wheel burst would otherwise end the next gesture early.
    m_wheelEnd->stop();
    snapToValid();
}

void SquareImageCropper::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSizeF size = this->size();
    if (size != m_viewport) {
        const bool hadViewport = !m_viewport.isEmpty();
        m_viewport = size;
        // The offset is in view coordinates, so a new size shifts the square relative to the
        // picture and needs a resnap. The first size has no earlier placement to correct.
        if (hadViewport && m_initialized)
            scheduleResnap();
    }
    if (m_needsFit)
        scheduleFit();
}

void SquareImageCropper::paintPicture(QPainter &painter) const
{
    if (!m_imageSize || m_display.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Combined with the painter's existing transform instead of replacing it.
    painter.setTransform(pictureTransform(), true);
    // The drawn copy may be smaller than the picture: stretch it over the picture's own size.
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(*m_imageSize)), m_display);
    painter.restore();
}

void SquareImageCropper::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.fillRect(rect(), m_options.background);
    paintPicture(painter);
}

void SquareImageCropper::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Closes a wheel burst that is still open, so its timer cannot end the drag. The snap this
    // starts is stopped again by beginGesture() below.
    if (m_inGesture)
        endGesture();
    m_dragging = true;
    setCursor(Qt::ClosedHandCursor);
    beginGesture(event->position());
}

void SquareImageCropper::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    updateGesture(event->position(), 1.0);
}

void SquareImageCropper::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
    // Applies the release position before the snap, so the last bit of movement counts.
    updateGesture(event->position(), 1.0);
    endGesture();
}

void SquareImageCropper::wheelEvent(QWheelEvent *event)
{
    if (m_dragging)
        return;
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;
    // A burst of wheel events is one gesture about the pointer, so the picture snaps once at its end.
    if (!m_inGesture) {
        beginGesture(event->position());
        m_wheelFactor = 1;
    }
    m_wheelFactor *= wheelFactorFor(delta);
    // Zooms about the point where the burst began, so pointer movement during it does not pan. The
    // factor is cumulative: two notches give about 1.43.
    updateGesture(m_startFocal, m_wheelFactor);
    // Restarts the countdown, so the burst ends only after a pause in the events.
    m_wheelEnd->start();
    event->accept();
}

bool SquareImageCropper::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            beginGesture(gesture->position());
            m_wheelFactor = 1;
            return true;
        case Qt::ZoomNativeGesture:
            // A zoom may arrive without a begin event, so it opens the gesture itself.
            if (!m_inGesture) {
                beginGesture(gesture->position());
                m_wheelFactor = 1;
            }
            // The value is an increment: 0.1 enlarges by 10 %. Passing the current position below
            // lets the picture follow the fingers as well.
            m_wheelFactor *= 1 + gesture->value();
            updateGesture(gesture->position(), m_wheelFactor);
            return true;
        case Qt::EndNativeGesture:
            endGesture();
            return true;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

std::optional<QByteArray> SquareImageCropper::crop(const QString &key)
{
    const QPointer<SquareImageCropper> view = boundaries().value(key);
    // A hidden cropper counts as absent, as does a key whose widget has been destroyed.
    if (!view || !view->isVisible())
        return std::nullopt;
    const QSize size = view->size();
    const double side = std::max(0.0, std::min(size.width(), size.height()) - 2 * view->m_options.inset);
    if (side <= 0)
        return std::nullopt;
    // The boundary holds the picture only: transparent where it does not reach.
    QImage capture(QSize(qRound(size.width() * kCropPixelRatio), qRound(size.height() * kCropPixelRatio)),
                   QImage::Format_ARGB32_Premultiplied);
    // Lets paintPicture() keep working in view coordinates while the image holds three pixels per
    // unit.
    capture.setDevicePixelRatio(kCropPixelRatio);
    capture.fill(Qt::transparent);
    {
        QPainter painter(&capture);
        painter.setRenderHint(QPainter::Antialiasing);
        view->paintPicture(painter);
    }
    // For a 400 x 300 view with inset 24 the capture is 1200 x 900 and the square 756 pixels wide,
    // cut out at (222, 72).
    const int out = qRound(side * kCropPixelRatio);
    const QRect source((capture.width() - out) / 2, (capture.height() - out) / 2, out, out);
    QImage square = capture.copy(source);
    square.setDevicePixelRatio(1);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG") || png.isEmpty())
        return std::nullopt;
    return png;
}
