/*
 * Paints the shared views' icons as strokes and small fills, so one description serves any size
 * and colour. paintApp sets up a DesignBox on the target box, and the shapes are then given in
 * 24-unit design coordinates. A few icons are passed on to the media set, which gets the full
 * design box as its target.
 */
#include "widgets/glyphs/glyph_sets.h"

#include <QPainterPath>

namespace {

using AppIcons::Glyph;

// Draws a glyph in a 24 × 24 design box.
void draw(QPainter &p, Glyph glyph, const QColor &color)
{
    // The starting point for outline icons; cases change pen or brush without putting them back,
    // as one call draws one glyph.
    QPen pen = Glyphs::stroke(color, 2.0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::backChevron: {
        QPainterPath path;
        path.moveTo(15, 5);
        path.lineTo(8, 12);
        path.lineTo(15, 19);
        p.setPen(Glyphs::stroke(color, 2.4));
        p.drawPath(path);
        break;
    }
    case Glyph::errorCircle:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
        // Without a pen the dot keeps its radius of 1.25; a stroke would enlarge it.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 16.3), 1.25, 1.25);
        break;
    case Glyph::refresh: {
        // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock: from
        // 60 over 285 to 345 leaves a gap of 75 degrees at the upper right, where the arrowhead
        // sits.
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
        // Starts and ends on the outline's corners at (3, 13) and (21, 13), so the two paths join.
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
        // The handle starts just outside the lens, whose edge on the diagonal is near 14.7.
        p.drawLine(QPointF(14.8, 14.8), QPointF(20, 20));
        break;
    case Glyph::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Glyph::captionsBubble:
        // The target is the whole design box, so the media glyph fills the same area as the icons
        // drawn here.
        GlyphSets::paintMedia(p, MediaGlyph::captions, QRectF(0, 0, 24, 24), color);
        break;
    case Glyph::captionsBubbleFilled:
        GlyphSets::paintMedia(p, MediaGlyph::captionsFilled, QRectF(0, 0, 24, 24), color);
        break;
    case Glyph::sparkles: {
        // The control point of each curve is the centre, which pulls the sides inward and leaves
        // four tips at distance r.
        auto star = [&p](QPointF c, double r) {
            QPainterPath s;
            s.moveTo(c.x(), c.y() - r);
            s.quadTo(c.x(), c.y(), c.x() + r, c.y());
            s.quadTo(c.x(), c.y(), c.x(), c.y() + r);
            s.quadTo(c.x(), c.y(), c.x() - r, c.y());
            s.quadTo(c.x(), c.y(), c.x(), c.y() - r);
            p.drawPath(s);
        };
        p.setPen(Glyphs::stroke(color, 1.6));
        star(QPointF(10, 13), 7.5);
        star(QPointF(18, 6), 3.5);
        break;
    }
    case Glyph::repeat: {
        QPainterPath top;
        top.moveTo(4, 11);
        top.lineTo(4, 9);
        // The control point is the square corner (4, 6.5), which rounds the turn over 2.5 units.
        top.quadTo(4, 6.5, 6.5, 6.5);
        top.lineTo(19, 6.5);
        p.drawPath(top);
        p.drawLine(QPointF(16, 3.5), QPointF(19, 6.5));
        p.drawLine(QPointF(16, 9.5), QPointF(19, 6.5));
        // The upper arrow turned by half a turn about (12, 12): (4, 11) becomes (20, 13), and (19,
        // 6.5) becomes (5, 17.5). A change to one needs the same change in the other.
        QPainterPath bottom;
        bottom.moveTo(20, 13);
        bottom.lineTo(20, 15);
        bottom.quadTo(20, 17.5, 17.5, 17.5);
        bottom.lineTo(5, 17.5);
        p.drawPath(bottom);
        p.drawLine(QPointF(8, 14.5), QPointF(5, 17.5));
        p.drawLine(QPointF(8, 20.5), QPointF(5, 17.5));
        break;
    }
    case Glyph::copy:
        p.drawRoundedRect(QRectF(8.5, 8.5, 12, 12), 2.5, 2.5);
        p.drawLine(QPointF(5.5, 15.5), QPointF(4.5, 15.5));
        {
            // The sheet behind is left open at its right and bottom, so no line of it runs through
            // the front sheet, which starts at 8.5.
            QPainterPath back;
            back.moveTo(5, 15.5);
            back.quadTo(3.5, 15.5, 3.5, 14);
            back.lineTo(3.5, 5.5);
            back.quadTo(3.5, 3.5, 5.5, 3.5);
            back.lineTo(14, 3.5);
            back.quadTo(15.5, 3.5, 15.5, 5);
            p.drawPath(back);
        }
        break;
    case Glyph::bookmark:
    case Glyph::bookmarkFilled: {
        QPainterPath mark;
        mark.moveTo(6, 3.5);
        mark.lineTo(18, 3.5);
        mark.lineTo(18, 20.5);
        mark.lineTo(12, 16);
        mark.lineTo(6, 20.5);
        mark.closeSubpath();
        // Both variants share the outline and its stroke, so switching between them does not
        // change the size.
        if (glyph == Glyph::bookmarkFilled)
            p.setBrush(color);
        p.drawPath(mark);
        break;
    }
    case Glyph::info:
        // The errorCircle mark upside down: its dot at 16.3 becomes 24 - 16.3 = 7.7.
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 7.7), 1.25, 1.25);
        break;
    case Glyph::antenna:
        GlyphSets::paintMedia(p, MediaGlyph::antenna, QRectF(0, 0, 24, 24), color);
        break;
    }
}

} // namespace

void GlyphSets::paintApp(QPainter &p, AppIcons::Glyph glyph, const QRectF &box, const QColor &color)
{
    // A named local, so it lives until draw has returned.
    const DesignBox design(p, box);
    draw(p, glyph, color);
}
