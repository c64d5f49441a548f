#include "widgets/app_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace AppIcons {

namespace {

// Draws a glyph in a 24 × 24 design box.
void draw(QPainter &p, Glyph glyph, const QColor &color)
{
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::backChevron: {
        QPainterPath path;
        path.moveTo(15, 5);
        path.lineTo(8, 12);
        path.lineTo(15, 19);
        p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
        break;
    }
    case Glyph::errorCircle:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 16.3), 1.25, 1.25);
        break;
    case Glyph::refresh: {
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 285 * 16);
        QPainterPath head;
        head.moveTo(19.5, 3.5);
        head.lineTo(19.5, 8.5);
        head.lineTo(14.5, 8.5);
        p.drawPath(head);
        break;
    }
    case Glyph::tray: {
        QPainterPath path;
        path.moveTo(3, 13);
        path.lineTo(6, 5);
        path.lineTo(18, 5);
        path.lineTo(21, 13);
        path.lineTo(21, 19);
        path.lineTo(3, 19);
        path.closeSubpath();
        p.drawPath(path);
        QPainterPath dip;
        dip.moveTo(3, 13);
        dip.lineTo(8, 13);
        dip.lineTo(9.5, 15.5);
        dip.lineTo(14.5, 15.5);
        dip.lineTo(16, 13);
        dip.lineTo(21, 13);
        p.drawPath(dip);
        break;
    }
    case Glyph::search:
        p.drawEllipse(QRectF(4, 4, 12.5, 12.5));
        p.drawLine(QPointF(14.8, 14.8), QPointF(20, 20));
        break;
    case Glyph::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    }
}

} // namespace

QPixmap pixmap(Glyph glyph, int size, const QColor &color, qreal dpr)
{
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    draw(p, glyph, color);
    return pm;
}

QIcon icon(Glyph glyph, const QColor &color)
{
    QIcon icon;
    for (int s : {16, 18, 24, 32, 44, 48, 64})
        icon.addPixmap(pixmap(glyph, s, color));
    return icon;
}

} // namespace AppIcons
