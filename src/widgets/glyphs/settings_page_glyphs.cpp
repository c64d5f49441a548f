/*
 * Draws one settings icon at a time in fixed coordinates that fit a square of 24 units, with y
 * growing downwards. paintSettingsPage picks the icon and draws it directly or through the helpers
 * above it, which either return a path for it to stroke or draw onto the painter themselves. The
 * painter has to arrive already mapped to that grid, with the outline pen set and no brush,
 * because the outlines are drawn without setting either. The result tells the caller whether the
 * glyph was one of those drawn here.
 */
#include "widgets/glyphs/glyph_sets.h"

#include <QPainterPath>

#include <cmath>

namespace {

// Strokes two short lines from the tip backwards, each 0.6 radians (about 34 degrees) off the
// shaft. The angle is the direction the arrow points in, counter-clockwise from the right as in
// Qt's arcs: 0 is right, 90 is up, 180 is left.
void arrowHead(QPainter &p, QPointF tip, double angleDegrees, double size = 3.5)
{
    const double a = angleDegrees * M_PI / 180;
    for (double side : {-0.6, 0.6}) {
        // The sine is added, not subtracted, because y grows downwards. For a tip at (20.5, 12),
        // angle 0 and size 3.5, the lines end at about (17.6, 14) and (17.6, 10).
        const QPointF back(tip.x() - size * std::cos(a + side), tip.y() + size * std::sin(a + side));
        p.drawLine(tip, back);
    }
}

QPainterPath cloudPath()
{
    QPainterPath path;
    path.moveTo(7, 18.5);
    path.cubicTo(3.5, 18.5, 2.5, 14, 5.8, 12.6);
    path.cubicTo(5.5, 8.5, 10.5, 6, 13.2, 9);
    path.cubicTo(15, 5.8, 20.5, 7.5, 19.2, 12);
    // The last curve ends on the same height as the start, 18.5, so closing the path draws the
    // flat base from x = 18 back to x = 7.
    path.cubicTo(22.5, 12.8, 21.8, 18.5, 18, 18.5);
    path.closeSubpath();
    return path;
}

QPainterPath documentPath()
{
    QPainterPath path;
    path.moveTo(6, 3);
    path.lineTo(14, 3);
    // The slanted edge from (14, 3) to (19, 8) is the cut corner. Marks drawn inside the page
    // start at y = 9.5 or lower to stay clear of it.
    path.lineTo(19, 8);
    path.lineTo(19, 21);
    path.lineTo(6, 21);
    path.closeSubpath();
    return path;
}

QPainterPath shieldPath()
{
    QPainterPath path;
    path.moveTo(12, 2.8);
    path.lineTo(19.5, 5.8);
    // The two curves mirror each other about x = 12 (19.5 against 4.5, 17 against 7), so a change
    // to one needs the same change in the other.
    path.cubicTo(19.5, 13, 17, 18, 12, 21.2);
    path.cubicTo(7, 18, 4.5, 13, 4.5, 5.8);
    path.closeSubpath();
    return path;
}

// Joins a rounded box and a small triangular tail into one outline. The tail reaches 3.5 below the
// box, so the box has to leave that much room: one that ends at y = 17.5 has its tip at y = 21.
QPainterPath bubblePath(const QRectF &box, bool tailLeft)
{
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    QPainterPath tail;
    // The tail starts 4 units in from the side, where the corner of radius 4 ends and the straight
    // bottom edge begins.
    const double x = tailLeft ? box.left() + 4 : box.right() - 4;
    // The tail's upper edge lies 1 unit inside the box so that the two shapes overlap. united()
    // then drops the lines inside the overlap, which would otherwise be stroked across the mouth
    // of the tail.
    tail.moveTo(x, box.bottom() - 1);
    tail.lineTo(tailLeft ? x - 1.5 : x + 1.5, box.bottom() + 3.5);
    tail.lineTo(tailLeft ? x + 4 : x - 4, box.bottom() - 1);
    return path.united(tail);
}

void circularArrow(QPainter &p, bool counterClockwise)
{
    // An open circle with an arrow head at its upper end.
    const QRectF ring(4, 4.5, 16, 16);
    if (counterClockwise) {
        // drawArc counts in sixteenths of a degree, and a negative span runs clockwise: from 120
        // degrees by 300 to 180, which leaves the gap at the upper left. The head sits at the 120
        // degree end, about (8, 5.6), and points left and slightly down.
        p.drawArc(ring, 120 * 16, -300 * 16);
        arrowHead(p, QPointF(12 + 8 * std::cos(M_PI * 2 / 3), 12.5 - 8 * std::sin(M_PI * 2 / 3)), 200);
    } else {
        // The mirror image: from 60 degrees counter-clockwise to 360, with the gap at the upper
        // right and the head at about (16, 5.6), pointing right and slightly down.
        p.drawArc(ring, 60 * 16, 300 * 16);
        arrowHead(p, QPointF(12 + 8 * std::cos(M_PI / 3), 12.5 - 8 * std::sin(M_PI / 3)), -20);
    }
}

// A filled head and shoulders, moved right by dx; the pen is restored afterwards.
void paintPerson(QPainter &p, const QPen &pen, const QColor &color, double dx)
{
    // Without a pen the head and body keep their exact size. The brush stays set to the colour
    // after the call, so a closed shape drawn next would be filled too.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(8 + dx, 3.5, 8, 8));
    QPainterPath body;
    body.moveTo(3.5 + dx, 21);
    body.cubicTo(3.5 + dx, 15, 8 + dx, 13, 12 + dx, 13);
    body.cubicTo(16 + dx, 13, 20.5 + dx, 15, 20.5 + dx, 21);
    body.closeSubpath();
    p.drawPath(body);
    p.setPen(pen);
}

} // namespace

// Returns true once the glyph is drawn and false, with the painter untouched, for a glyph that has
// no case here. The pen is only read, to be put back after a person is drawn. The brush may be
// left changed, so the caller has to restore the painter's state itself.
bool GlyphSets::paintSettingsPage(QPainter &p, QPen &pen, SettingsGlyph glyph, const QColor &color)
{
    switch (glyph) {
    case SettingsGlyph::halfCircle: {
        p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
        QPainterPath half;
        // arcTo draws a line from the current point to the start of its arc, so the path first
        // moves to that start, the top of the circle. Its angles are whole degrees, unlike those
        // of drawArc: 90 by -180 runs down the right side, and closing adds the vertical diameter.
        half.moveTo(12, 3.5);
        half.arcTo(QRectF(3.5, 3.5, 17, 17), 90, -180);
        half.closeSubpath();
        p.setBrush(color);
        p.drawPath(half);
        return true;
    }
    case SettingsGlyph::speedometer:
        // The box is centred on (12, 14) with a radius of 9, so the half circle ends exactly on
        // the base line drawn next.
        p.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
        p.drawLine(QPointF(3, 14), QPointF(21, 14));
        p.drawLine(QPointF(12, 14), QPointF(16, 9));
        // Ticks run from radius 6.5 to 8.2, between the needle's end, about 6.4 from the centre,
        // and the rim at 9. The one at 90 degrees goes from (12, 7.5) to (12, 5.8).
        for (double a : {150.0, 90.0, 30.0})
            p.drawLine(QPointF(12 + 6.5 * std::cos(a * M_PI / 180), 14 - 6.5 * std::sin(a * M_PI / 180)),
                       QPointF(12 + 8.2 * std::cos(a * M_PI / 180), 14 - 8.2 * std::sin(a * M_PI / 180)));
        return true;
    case SettingsGlyph::textFormat:
        p.drawLine(QPointF(3, 19), QPointF(8.5, 5));
        p.drawLine(QPointF(8.5, 5), QPointF(14, 19));
        // The bar ends just inside the two legs, which stand at about x = 5 and x = 12 at this
        // height.
        p.drawLine(QPointF(5.2, 14), QPointF(11.8, 14));
        p.drawEllipse(QRectF(15, 12.5, 6, 6.5));
        p.drawLine(QPointF(21, 12), QPointF(21, 19));
        return true;
    case SettingsGlyph::crossedSquare:
        p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 3.5, 3.5);
        p.drawLine(QPointF(9, 9), QPointF(15, 15));
        p.drawLine(QPointF(15, 9), QPointF(9, 15));
        return true;
    case SettingsGlyph::shield:
        p.drawPath(shieldPath());
        return true;
    case SettingsGlyph::shieldLock:
        p.drawPath(shieldPath());
        p.drawRoundedRect(QRectF(9, 11, 6, 5), 1, 1);
        // Only the upper half of the ellipse is drawn, so the shackle's ends are at y = 10.5, just
        // above the lock's body at 11.
        p.drawArc(QRectF(10, 8, 4, 5), 0, 180 * 16);
        return true;
    case SettingsGlyph::chatBubbles:
        // The boxes overlap between x = 9 and 15.5, and the tails are on opposite outer sides so
        // that neither runs into the other bubble.
        p.drawPath(bubblePath(QRectF(2.5, 4, 13, 9), true));
        p.drawPath(bubblePath(QRectF(9, 11, 12.5, 8), false));
        return true;
    case SettingsGlyph::bubble:
        p.drawPath(bubblePath(QRectF(3, 4.5, 18, 13), true));
        return true;
    case SettingsGlyph::bubbleExclamation:
        p.drawPath(bubblePath(QRectF(3, 4.5, 18, 13), true));
        p.drawLine(QPointF(12, 7.5), QPointF(12, 12));
        // A point is drawn as a dot as wide as the pen, so the mark's dot follows the stroke
        // width.
        p.drawPoint(QPointF(12, 14.6));
        return true;
    case SettingsGlyph::info:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        p.drawPoint(QPointF(12, 7.8));
        return true;
    case SettingsGlyph::signOut:
        // Three sides of a frame, left open on the right for the arrow to pass through.
        p.drawLine(QPointF(13, 4), QPointF(5, 4));
        p.drawLine(QPointF(5, 4), QPointF(5, 20));
        p.drawLine(QPointF(5, 20), QPointF(13, 20));
        p.drawLine(QPointF(10, 12), QPointF(20.5, 12));
        arrowHead(p, QPointF(20.5, 12), 0);
        return true;
    case SettingsGlyph::circularArrows:
        // Two arcs of 140 degrees, from 30 to 170 and from 210 to 350, leave two gaps of 40
        // degrees.
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 140 * 16);
        p.drawArc(QRectF(4, 4, 16, 16), 210 * 16, 140 * 16);
        // The heads are half a turn apart about (12, 12): tips near (5.4, 16) and (18.6, 8),
        // angles 260 and 80. The factor -1 turns the sine's offset downwards, and 0.3 moves each
        // tip a little inwards. Change both together to keep the symmetry.
        arrowHead(p, QPointF(12 - 8 * std::cos(M_PI / 6) + 0.3, 12 - 8 * std::sin(M_PI / 6) * -1), 260);
        arrowHead(p, QPointF(12 + 8 * std::cos(M_PI / 6) - 0.3, 12 - 8 * std::sin(M_PI / 6)), 80);
        return true;
    case SettingsGlyph::documentPlain:
        p.drawPath(documentPath());
        // These two lines close the cut corner into a folded one.
        p.drawLine(QPointF(14, 3), QPointF(14, 8));
        p.drawLine(QPointF(14, 8), QPointF(19, 8));
        return true;
    case SettingsGlyph::document:
        p.drawPath(documentPath());
        p.drawLine(QPointF(9, 11), QPointF(16, 11));
        p.drawLine(QPointF(9, 14.5), QPointF(16, 14.5));
        p.drawLine(QPointF(9, 18), QPointF(13.5, 18));
        return true;
    case SettingsGlyph::documentSearch:
        p.drawPath(documentPath());
        p.drawEllipse(QRectF(8.5, 9.5, 6, 6));
        // The handle starts about 3.25 from the lens's centre (11.5, 12.5), just outside its
        // radius of 3.
        p.drawLine(QPointF(13.8, 14.8), QPointF(16.5, 17.5));
        return true;
    case SettingsGlyph::textBadgeCheck:
        p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 3, 3);
        p.drawLine(QPointF(6, 9), QPointF(11, 9));
        p.drawLine(QPointF(8.5, 9), QPointF(8.5, 15));
        p.drawLine(QPointF(13, 12.5), QPointF(15, 14.5));
        p.drawLine(QPointF(15, 14.5), QPointF(19, 9.5));
        return true;
    case SettingsGlyph::eyeSlash: {
        QPainterPath eye;
        eye.moveTo(2.5, 12);
        // A curve of this form goes only three quarters of the way to its control points, so the
        // lids peak at y = 6.75 and 17.25, not at 5 and 19, and leave room around the circle of 9
        // to 15.
        eye.cubicTo(7, 5, 17, 5, 21.5, 12);
        eye.cubicTo(17, 19, 7, 19, 2.5, 12);
        p.drawPath(eye);
        p.drawEllipse(QRectF(9, 9, 6, 6));
        p.drawLine(QPointF(4, 20), QPointF(20, 4));
        return true;
    }
    case SettingsGlyph::tag: {
        QPainterPath tag;
        tag.moveTo(3.5, 4.5);
        tag.lineTo(11.5, 4.5);
        tag.lineTo(20.5, 13.5);
        tag.lineTo(13.5, 20.5);
        tag.lineTo(3.5, 11.5);
        tag.closeSubpath();
        p.drawPath(tag);
        p.drawEllipse(QRectF(6.5, 7.5, 2.6, 2.6));
        return true;
    }
    case SettingsGlyph::waveform: {
        const double heights[] = {4, 10, 16, 8, 12, 6};
        for (int i = 0; i < 6; ++i) {
            // Six bars 3.2 apart run from x = 4 to x = 20, centred in the grid. Each is centred on
            // y = 12: the tallest, 16, goes from 4 to 20. The loop's count has to match the array.
            const double x = 4 + i * 3.2;
            p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
        }
        return true;
    }
    case SettingsGlyph::cloud:
        p.drawPath(cloudPath());
        return true;
    case SettingsGlyph::cloudUp:
        p.drawPath(cloudPath());
        p.drawLine(QPointF(12, 16.5), QPointF(12, 11));
        // A smaller head than the default, pointing up, so that it stays within the cloud.
        arrowHead(p, QPointF(12, 11), 90, 3);
        return true;
    case SettingsGlyph::xCircle:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(9, 9), QPointF(15, 15));
        p.drawLine(QPointF(15, 9), QPointF(9, 15));
        return true;
    case SettingsGlyph::archive:
        p.drawRoundedRect(QRectF(3, 4, 18, 5), 1.5, 1.5);
        p.drawRoundedRect(QRectF(4.5, 9, 15, 11), 1.5, 1.5);
        p.drawLine(QPointF(10, 13), QPointF(14, 13));
        return true;
    case SettingsGlyph::antenna:
        p.drawLine(QPointF(12, 11), QPointF(12, 21));
        p.drawEllipse(QRectF(10.5, 8.5, 3, 3));
        // Both pairs of waves share the centre (12, 10) of the small circle, with radii 5 and 8.5.
        // The left arcs are centred on 180 degrees (125 to 235) and the right ones on 0 (-55 to
        // 55).
        p.drawArc(QRectF(7, 5, 10, 10), 125 * 16, 110 * 16);
        p.drawArc(QRectF(7, 5, 10, 10), -55 * 16, 110 * 16);
        p.drawArc(QRectF(3.5, 1.5, 17, 17), 130 * 16, 100 * 16);
        p.drawArc(QRectF(3.5, 1.5, 17, 17), -50 * 16, 100 * 16);
        return true;
    case SettingsGlyph::captions:
        p.drawPath(bubblePath(QRectF(2.5, 4.5, 19, 13), true));
        p.drawLine(QPointF(6.5, 9.5), QPointF(11, 9.5));
        p.drawLine(QPointF(13.5, 9.5), QPointF(17.5, 9.5));
        p.drawLine(QPointF(6.5, 13), QPointF(14.5, 13));
        return true;
    case SettingsGlyph::fullscreen:
        for (QPointF c : {QPointF(4, 4), QPointF(20, 4), QPointF(4, 20), QPointF(20, 20)}) {
            // Both arms point towards the middle: from (20, 4) they run to (15, 4) and (20, 9).
            const double dx = c.x() < 12 ? 5 : -5;
            const double dy = c.y() < 12 ? 5 : -5;
            p.drawLine(c, QPointF(c.x() + dx, c.y()));
            p.drawLine(c, QPointF(c.x(), c.y() + dy));
        }
        return true;
    case SettingsGlyph::skipBack:
        circularArrow(p, true);
        return true;
    case SettingsGlyph::skipForward:
        circularArrow(p, false);
        return true;
    case SettingsGlyph::envelope:
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2.5, 2.5);
        p.drawLine(QPointF(3.8, 7), QPointF(12, 13));
        p.drawLine(QPointF(12, 13), QPointF(20.2, 7));
        return true;
    case SettingsGlyph::person:
        paintPerson(p, pen, color, 0);
        return true;
    case SettingsGlyph::personMinus:
        paintPerson(p, pen, color, -3);
        p.drawLine(QPointF(17, 9), QPointF(23, 9));
        return true;
    case SettingsGlyph::link:
        // Two chain links overlapping at the middle, on the diagonal.
        p.save();
        // With the origin at the centre, the links can be laid out flat and turned together. The
        // surrounding save and restore keep the turned axes from reaching later drawing.
        p.translate(12, 12);
        p.rotate(-45);
        // A radius of half the height makes round ends. The links span -10 to 2 and -2 to 10, so
        // they overlap by 4.
        p.drawRoundedRect(QRectF(-10, -4, 12, 8), 4, 4);
        p.drawRoundedRect(QRectF(-2, -4, 12, 8), 4, 4);
        p.restore();
        return true;
    case SettingsGlyph::cursorArrow: {
        QPainterPath arrow;
        arrow.moveTo(6, 3);
        arrow.lineTo(6, 19);
        arrow.lineTo(10, 15);
        arrow.lineTo(13, 21);
        arrow.lineTo(15.5, 20);
        arrow.lineTo(12.5, 14);
        arrow.lineTo(18, 14);
        arrow.closeSubpath();
        p.drawPath(arrow);
        return true;
    }
    case SettingsGlyph::keyboard:
        p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2.5, 2.5);
        for (int i = 0; i < 4; ++i)
            p.drawPoint(QPointF(6.5 + i * 3.7, 10));
        p.drawLine(QPointF(8, 14.5), QPointF(16, 14.5));
        return true;
    case SettingsGlyph::viewfinder:
        p.drawLine(QPointF(3, 8), QPointF(3, 3));
        p.drawLine(QPointF(3, 3), QPointF(8, 3));
        p.drawLine(QPointF(16, 3), QPointF(21, 3));
        p.drawLine(QPointF(21, 3), QPointF(21, 8));
        p.drawLine(QPointF(21, 16), QPointF(21, 21));
        p.drawLine(QPointF(21, 21), QPointF(16, 21));
        p.drawLine(QPointF(8, 21), QPointF(3, 21));
        p.drawLine(QPointF(3, 21), QPointF(3, 16));
        p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
        return true;
    case SettingsGlyph::warningTriangle: {
        QPainterPath triangle;
        triangle.moveTo(12, 3);
        triangle.lineTo(22, 20.5);
        triangle.lineTo(2, 20.5);
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        p.drawPoint(QPointF(12, 17.3));
        return true;
    }
    case SettingsGlyph::undo:
        p.drawLine(QPointF(5, 9), QPointF(15, 9));
        // The right half of an ellipse, clockwise from (14.5, 9) to (14.5, 19), joins the upper
        // and lower lines.
        p.drawArc(QRectF(9, 9, 11, 10), 90 * 16, -180 * 16);
        p.drawLine(QPointF(14.5, 19), QPointF(8, 19));
        arrowHead(p, QPointF(5, 9), 180);
        return true;
    case SettingsGlyph::plusCircle:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 8), QPointF(12, 16));
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
        return true;
    case SettingsGlyph::photo:
        p.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2.5, 2.5);
        p.drawEllipse(QRectF(7, 8, 3.5, 3.5));
        p.drawLine(QPointF(4, 17.5), QPointF(10, 12.5));
        p.drawLine(QPointF(10, 12.5), QPointF(13.5, 15.5));
        p.drawLine(QPointF(13.5, 15.5), QPointF(16, 13));
        p.drawLine(QPointF(16, 13), QPointF(20, 17));
        return true;
    default:
        return false;
    }
}
