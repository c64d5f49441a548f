/*
 * Reads a strip of the root window around a point, paints over the masked rectangles and enlarges
 * the result when the device ratio is below 2. The order matters: clipping comes first so the
 * request stays on the monitor, masking works in unscaled device pixels, and scaling comes last.
 * The returned origin and scale let a caller map a screen point into the image.
 */
#include "host/plugins/screen_lookup/screen_capture.h"

#include "host/plugins/screen_lookup/xcb_connection.h"

#include <QPainter>

namespace {

// The pixel just outside a covered rectangle, so the cover blends into the background around it
// instead of drawing edges the OCR could read as strokes.
QColor coverColour(const QImage &image, const QRect &rect)
{
    const QPoint outside(rect.left() > 0 ? rect.left() - 1 : std::min(rect.right() + 1, image.width() - 1),
                         std::clamp(rect.top(), 0, image.height() - 1));
    return image.valid(outside) ? image.pixelColor(outside) : QColor(Qt::white);
}

} // namespace

QRect captureRect(QPoint point, const QRect &monitor, qreal deviceRatio)
{
    // At ratio 1.5 the halves are 450 and 90, giving a strip of 900 x 180 device pixels before
    // clipping.
    const int halfWidth = int(deviceRatio * 300);
    const int halfHeight = int(deviceRatio * 60);
    return QRect(point.x() - halfWidth, point.y() - halfHeight, 2 * halfWidth, 2 * halfHeight)
        .intersected(monitor);
}

std::optional<ScreenCapture> captureAroundPoint(xcb_connection_t *connection, xcb_window_t root, QPoint point,
                                                const QRect &monitor, qreal deviceRatio,
                                                const QList<QRect> &maskedRects)
{
    const QRect rect = captureRect(point, monitor, deviceRatio);
    if (rect.isEmpty())
        return std::nullopt;
    const auto cookie =
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(rect.x()), int16_t(rect.y()),
                      uint16_t(rect.width()), uint16_t(rect.height()), ~0u);
    const XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection, cookie, nullptr));
    // Depth 24 and 32 come as 32-bit pixels in the machine's order, which is QImage's RGB32.
    if (!reply || (reply->depth != 24 && reply->depth != 32) ||
        xcb_get_image_data_length(reply.get()) < rect.width() * rect.height() * 4)
        return std::nullopt;
    QImage image(xcb_get_image_data(reply.get()), rect.width(), rect.height(), rect.width() * 4,
                 QImage::Format_RGB32);
    // The first QImage only borrows the reply's buffer; the deep copy lets the pixels outlive the
    // reply.
    image = image.copy();

    if (!maskedRects.isEmpty()) {
        QPainter painter(&image);
        for (const QRect &masked : maskedRects) {
            // Masks arrive in screen coordinates, so they are shifted by the strip's corner and
            // cut to the image.
            const QRect local = masked.translated(-rect.topLeft()).intersected(image.rect());
            if (!local.isEmpty())
                painter.fillRect(local, coverColour(image, local));
        }
    }

    ScreenCapture capture;
    capture.origin = rect.topLeft();
    // At ratio 1.25 the scale is 1.6, so an unclipped strip 750 pixels wide becomes 1200.
    capture.scale = deviceRatio >= 2 ? 1.0 : 2.0 / deviceRatio;
    capture.image = capture.scale == 1.0
                        ? image
                        : image.scaled(int(rect.width() * capture.scale), int(rect.height() * capture.scale),
                                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return capture;
}
