// A strip of the screen around the pointer, for OCR: 600 x 120 logical pixels centred on the
// point, read in device pixels, clipped to its monitor and enlarged to at least twice the logical
// size. Our own windows are painted over: X11 cannot leave a window out of a capture.
#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

#include <xcb/xcb.h>

#include <optional>

struct ScreenCapture
{
    QImage image;
    // The captured screen rectangle's top left, in device pixels.
    QPoint origin;
    // Image pixels per device pixel.
    qreal scale = 1;

    QPointF imagePoint(QPoint screenPoint) const { return QPointF(screenPoint - origin) * scale; }
};

// The device rectangle captured around `point` on a monitor at `deviceRatio` device pixels per
// logical pixel; empty when the point's strip misses the monitor.
QRect captureRect(QPoint point, const QRect &monitor, qreal deviceRatio);

std::optional<ScreenCapture> captureAroundPoint(xcb_connection_t *connection, xcb_window_t root, QPoint point,
                                                const QRect &monitor, qreal deviceRatio,
                                                const QList<QRect> &maskedRects);
