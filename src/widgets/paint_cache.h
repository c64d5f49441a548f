// Drawings that look the same wherever they appear (a cover placeholder, a round button in one
// state) are painted once per size, look and pixel ratio into QPixmapCache and then blitted: rows
// repaint on every scroll or swipe step, and a blit costs a fraction of paths, gradients and glyphs.
#pragma once

#include <QPainter>
#include <QString>

#include <functional>

namespace PaintCache {

// Draws the drawing kept under key at the point, size logical pixels large, at the target's pixel
// ratio; on a miss paint(painter, box) draws it first into a transparent pixmap (box: 0,0 to size).
// The key must name everything the drawing depends on but the size and pixel ratio.
void draw(QPainter &p, const QPoint &at, const QSize &size, const QString &key,
          const std::function<void(QPainter &, const QRectF &)> &paint);

} // namespace PaintCache
