/*
 * Paints the marks of the sign-in pages through one switch over the glyph. All shapes are given in
 * 24-unit design coordinates on top of a DesignBox. The pen and empty brush set first suit the
 * outline marks; the brand marks replace them with fills or a heavier pen. The caller's colour
 * applies to all marks but wechat, which brings its own.
 */
#include "widgets/glyphs/glyph_sets.h"

#include <QPainterPath>

namespace {

// The WeChat mark keeps its brand green in every theme.
const QColor kWeChatGreen(0xFF07C160u);
const QColor kWeChatEyes(0xFFFFFFFFu);

} // namespace

void GlyphSets::paintAuth(QPainter &p, AuthGlyph glyph, const QRectF &box, const QColor &color)
{
    const DesignBox design(p, box);
    QPen pen = Glyphs::stroke(color, 1.8);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case AuthGlyph::phone:
        p.drawRoundedRect(QRectF(7, 3, 10, 18), 2.5, 2.5);
        p.drawLine(QPointF(10.5, 18), QPointF(13.5, 18));
        break;
    case AuthGlyph::link:
        // Two chain links, crossed at the middle.
        p.save();
        // Moving the origin to the centre makes the rotation turn about it; the links then span -9
        // to 1 and -1 to 9, overlapping by 2.
        p.translate(12, 12);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-9, -3.5, 10, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(-1, -3.5, 10, 7), 3.5, 3.5);
        p.restore();
        break;
    case AuthGlyph::padlock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        // The upper half of an ellipse whose middle is at y = 10; the two short lines carry its
        // ends down to the body at 10.5.
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 10), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 10), QPointF(16, 10.5));
        break;
    case AuthGlyph::google: {
        // A ring open at the right with the bar of a "G".
        p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::FlatCap));
        // From 35 over 290 to 325 degrees, which leaves 70 degrees open, centred on the right,
        // where the bar meets the ring's edge at x = 20.
        p.drawArc(QRectF(4, 4, 16, 16), 35 * 16, 290 * 16);
        p.drawLine(QPointF(12.5, 12), QPointF(20, 12));
        break;
    }
    case AuthGlyph::apple: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath body;
        body.addEllipse(QRectF(4.5, 7.5, 8.5, 13));
        body.addEllipse(QRectF(11, 7.5, 8.5, 13));
        QPainterPath bite;
        // Centred on the body's right edge at (19.5, 13), so it takes a notch out of that side.
        bite.addEllipse(QRectF(16.5, 10, 6, 6));
        p.drawPath(body.simplified().subtracted(bite));
        QPainterPath leaf;
        leaf.moveTo(12, 7);
        leaf.cubicTo(12, 4, 14, 2.5, 16, 2.5);
        leaf.cubicTo(16, 5, 14.5, 7, 12, 7);
        p.drawPath(leaf);
        break;
    }
    case AuthGlyph::wechat: {
        p.setPen(Qt::NoPen);
        p.setBrush(kWeChatGreen);
        p.drawEllipse(QRectF(2, 4, 13, 10.5));
        // Filling closes the open path by itself; its first and last points lie inside the bubble,
        // so only the tip shows.
        QPainterPath tail;
        tail.moveTo(4.5, 12.5);
        tail.lineTo(3.5, 16);
        tail.lineTo(7.5, 13.5);
        p.drawPath(tail);
        p.drawEllipse(QRectF(9.5, 9.5, 12.5, 9.5));
        p.setBrush(kWeChatEyes);
        // The first two eyes belong to the left bubble, the other two to the right one.
        for (QPointF eye : {QPointF(6, 8.5), QPointF(11, 8.5), QPointF(13.5, 13.5), QPointF(18, 13.5)})
            p.drawEllipse(eye, 1.1, 1.1);
        break;
    }
    case AuthGlyph::close:
        p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
        p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
        break;
    case AuthGlyph::eye:
    case AuthGlyph::eyeOff: {
        QPainterPath lid;
        lid.moveTo(2.5, 12);
        // A quadratic curve rises only halfway to its control point, so the lid peaks at y = 7.25,
        // clear of the iris.
        lid.quadTo(12, 2.5, 21.5, 12);
        lid.quadTo(12, 21.5, 2.5, 12);
        p.drawPath(lid);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        // The slash is the only difference between the two eye marks.
        if (glyph == AuthGlyph::eyeOff)
            p.drawLine(QPointF(4, 20), QPointF(20, 4));
        break;
    }
    case AuthGlyph::info:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 7.8), 1.2, 1.2);
        break;
    case AuthGlyph::chevron: {
        QPainterPath path;
        path.moveTo(9, 6);
        path.lineTo(15, 12);
        path.lineTo(9, 18);
        p.drawPath(path);
        break;
    }
    }
}
