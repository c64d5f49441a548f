/*
 * Paints a drawing into a pixmap kept in QPixmapCache and copies that pixmap on later calls with
 * the same key, size and pixel ratio, for as long as the cache holds it.
 */
#include "widgets/paint_cache.h"

#include <QPaintDevice>
#include <QPixmap>
#include <QPixmapCache>

#include <cmath>

namespace PaintCache {

void draw(QPainter &p, const QPoint &at, const QSize &size, const QString &key,
          const std::function<void(QPainter &, const QRectF &)> &paint)
{
    if (size.isEmpty())
        return;
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QString full = key + QStringLiteral("@%1x%2x%3").arg(size.width()).arg(size.height()).arg(dpr);
    QPixmap pixmap;
    if (!QPixmapCache::find(full, &pixmap)) {
        // Rounded up so a fractional ratio cuts nothing off: 25 logical pixels at 1.5 need 37.5
        // and get 38 device pixels.
        pixmap = QPixmap(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr)));
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
        painter.end();
        QPixmapCache::insert(full, pixmap);
    }
    p.drawPixmap(at, pixmap);
}

} // namespace PaintCache
