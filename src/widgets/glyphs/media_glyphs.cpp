/*
 * Draws the media glyphs as strokes and fills in 24-unit coordinates. paintMedia() maps the grid
 * onto the caller's box, then draw() sets an outline pen with no brush and runs the case for the
 * glyph. Cases that need solid shapes switch the painter over with fillOnly(), which lasts for the
 * rest of the case, so a glyph's outlines are drawn before it. draw() leaves pen and brush
 * changed; the DesignBox in paintMedia() puts them back.
 */
#include "widgets/glyphs/glyph_sets.h"

#include <QPainterPath>

namespace {

QPainterPath heartPath()
{
    QPainterPath path;
    path.moveTo(12, 20.5);
    path.cubicTo(5, 15.5, 2.5, 12, 2.5, 8.5);
    path.cubicTo(2.5, 5.5, 4.8, 3.5, 7.4, 3.5);
    path.cubicTo(9.3, 3.5, 11, 4.6, 12, 6.3);
    path.cubicTo(13, 4.6, 14.7, 3.5, 16.6, 3.5);
    path.cubicTo(19.2, 3.5, 21.5, 5.5, 21.5, 8.5);
    path.cubicTo(21.5, 12, 19, 15.5, 12, 20.5);
    path.closeSubpath();
    return path;
}

QPainterPath bubblePath(const QRectF &r)
{
    QPainterPath path;
    path.addRoundedRect(r, 3, 3);
    return path;
}

void draw(QPainter &p, MediaGlyph glyph, const QColor &color)
{
    const QPen pen = Glyphs::stroke(color, 2.0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Dropping the pen keeps a shape at its exact size; with the 2-unit pen still on, a dot of
    // radius 2 would grow to 3.
    auto fillOnly = [&] {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
    };
    switch (glyph) {
    case MediaGlyph::antenna:
        p.drawLine(QPointF(12, 12), QPointF(12, 21));
        p.drawLine(QPointF(9, 21), QPointF(15, 21));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // -45 to 45 faces right, 135 to 225 faces left.
        p.drawArc(QRectF(7.5, 7.5, 9, 9), -45 * 16, 90 * 16);
        p.drawArc(QRectF(7.5, 7.5, 9, 9), 135 * 16, 90 * 16);
        p.drawArc(QRectF(3.5, 3.5, 17, 17), -45 * 16, 90 * 16);
        p.drawArc(QRectF(3.5, 3.5, 17, 17), 135 * 16, 90 * 16);
        fillOnly();
        p.drawEllipse(QPointF(12, 12), 2, 2);
        break;
    case MediaGlyph::play: {
        QPainterPath path;
        path.moveTo(7.5, 4.5);
        path.lineTo(19.5, 12);
        path.lineTo(7.5, 19.5);
        path.closeSubpath();
        // The thinner pen with its round joins softens the triangle's corners and adds 0.75 units
        // around the fill.
        p.setPen(Glyphs::stroke(color, 1.5));
        p.setBrush(color);
        p.drawPath(path);
        break;
    }
    case MediaGlyph::pause:
        fillOnly();
        p.drawRoundedRect(QRectF(6, 4.5, 4, 15), 1.2, 1.2);
        p.drawRoundedRect(QRectF(14, 4.5, 4, 15), 1.2, 1.2);
        break;
    case MediaGlyph::heart:
        p.drawPath(heartPath());
        break;
    case MediaGlyph::heartFilled:
        // The pen stays on, so the filled heart has the same outer size as the outlined one.
        p.setBrush(color);
        p.drawPath(heartPath());
        break;
    case MediaGlyph::plus:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case MediaGlyph::check: {
        QPainterPath path;
        path.moveTo(5, 12.5);
        path.lineTo(10, 17.5);
        path.lineTo(19, 7);
        p.drawPath(path);
        break;
    }
    case MediaGlyph::ellipsis:
        fillOnly();
        for (double x : {5.5, 12.0, 18.5})
            p.drawEllipse(QPointF(x, 12), 1.9, 1.9);
        break;
    case MediaGlyph::download: {
        // An arrow down into a tray.
        p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
        QPainterPath head;
        head.moveTo(7, 10.5);
        head.lineTo(12, 15.5);
        head.lineTo(17, 10.5);
        p.drawPath(head);
        QPainterPath tray;
        tray.moveTo(4, 15);
        tray.lineTo(4, 19);
        tray.quadTo(4, 20.5, 5.5, 20.5);
        tray.lineTo(18.5, 20.5);
        tray.quadTo(20, 20.5, 20, 19);
        tray.lineTo(20, 15);
        p.drawPath(tray);
        break;
    }
    case MediaGlyph::folder:
    case MediaGlyph::folderPlus: {
        // A folder with its tab; the plus sits inside it.
        QPainterPath folder;
        folder.moveTo(3.5, 7);
        folder.quadTo(3.5, 5, 5.5, 5);
        folder.lineTo(9.5, 5);
        folder.lineTo(11.5, 7.5);
        folder.lineTo(18.5, 7.5);
        folder.quadTo(20.5, 7.5, 20.5, 9.5);
        folder.lineTo(20.5, 17.5);
        folder.quadTo(20.5, 19.5, 18.5, 19.5);
        folder.lineTo(5.5, 19.5);
        folder.quadTo(3.5, 19.5, 3.5, 17.5);
        folder.closeSubpath();
        p.drawPath(folder);
        // The folder's body spans y 7.5 to 19.5, so its middle, 13.5, is the centre of the plus.
        if (glyph == MediaGlyph::folderPlus) {
            p.drawLine(QPointF(12, 10.5), QPointF(12, 16.5));
            p.drawLine(QPointF(9, 13.5), QPointF(15, 13.5));
        }
        break;
    }
    case MediaGlyph::trash:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
        p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
        p.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
        p.drawLine(QPointF(6, 6.5), QPointF(7, 20.5));
        p.drawLine(QPointF(7, 20.5), QPointF(17, 20.5));
        p.drawLine(QPointF(17, 20.5), QPointF(18, 6.5));
        p.drawLine(QPointF(10, 10.5), QPointF(10, 16.5));
        p.drawLine(QPointF(14, 10.5), QPointF(14, 16.5));
        break;
    case MediaGlyph::share: {
        p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
        QPainterPath head;
        head.moveTo(7.5, 8);
        head.lineTo(12, 3.5);
        head.lineTo(16.5, 8);
        p.drawPath(head);
        QPainterPath tray;
        // The tray's rim stays open from x = 8 to 16, which lets the arrow's shaft pass through.
        tray.moveTo(8, 11);
        tray.lineTo(5, 11);
        tray.lineTo(5, 20.5);
        tray.lineTo(19, 20.5);
        tray.lineTo(19, 11);
        tray.lineTo(16, 11);
        p.drawPath(tray);
        break;
    }
    case MediaGlyph::link:
        p.save();
        p.translate(12, 12);
        p.rotate(-45);
        // Around the shifted origin the two capsules cover x -9 to 0.5 and -0.5 to 9, so they
        // overlap by one unit. A radius of half the height rounds their ends fully.
        p.drawRoundedRect(QRectF(-9, -3.5, 9.5, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(-0.5, -3.5, 9.5, 7), 3.5, 3.5);
        p.restore();
        break;
    case MediaGlyph::playNext:
        p.drawLine(QPointF(4, 6), QPointF(15, 6));
        p.drawLine(QPointF(4, 11), QPointF(15, 11));
        // The third row stops at x = 10 to leave room for the plus, whose left end is at 13.
        p.drawLine(QPointF(4, 16), QPointF(10, 16));
        p.drawLine(QPointF(17, 13), QPointF(17, 21));
        p.drawLine(QPointF(13, 17), QPointF(21, 17));
        break;
    case MediaGlyph::clock:
        p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
        p.drawLine(QPointF(12, 7.5), QPointF(12, 12));
        p.drawLine(QPointF(12, 12), QPointF(15, 14));
        break;
    case MediaGlyph::processing: {
        // Arcs from 20 to 160 and from 200 to 340 degrees leave a 40-degree gap on either side of
        // the ring.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 20 * 16, 140 * 16);
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 200 * 16, 140 * 16);
        QPainterPath a;
        a.moveTo(16.5, 3.8);
        a.lineTo(19.5, 7.2);
        a.lineTo(15.2, 8.2);
        p.drawPath(a);
        QPainterPath b;
        // This head is the first one turned half a circle about the centre: (16.5, 3.8) becomes
        // (7.5, 20.2).
        b.moveTo(7.5, 20.2);
        b.lineTo(4.5, 16.8);
        b.lineTo(8.8, 15.8);
        p.drawPath(b);
        break;
    }
    case MediaGlyph::captions:
    case MediaGlyph::captionsFilled: {
        QPainterPath lines;
        lines.moveTo(7, 10.5);
        lines.lineTo(11, 10.5);
        lines.moveTo(13, 10.5);
        lines.lineTo(17, 10.5);
        lines.moveTo(7, 14);
        lines.lineTo(14, 14);
        const QPainterPath bubble = bubblePath(QRectF(3, 5, 18, 14));
        if (glyph == MediaGlyph::captionsFilled) {
            // The lines are cut out of the filled bubble, so whatever is behind shows through.
            QPainterPathStroker stroker;
            // Bare lines have no area to subtract, so the stroker first turns them into shapes 1.8
            // units wide with round ends.
            stroker.setWidth(1.8);
            stroker.setCapStyle(Qt::RoundCap);
            fillOnly();
            p.drawPath(bubble.subtracted(stroker.createStroke(lines)));
        } else {
            p.drawPath(bubble);
            p.drawPath(lines);
        }
        break;
    }
    case MediaGlyph::fullscreen:
    case MediaGlyph::fullscreenExit: {
        // Four corner brackets, pointing out (enter) or in (exit).
        const bool exit = glyph == MediaGlyph::fullscreenExit;
        for (int i = 0; i < 4; ++i) {
            p.save();
            p.translate(12, 12);
            // The path below describes the top-left bracket only; each pass turns it a further 90
            // degrees about the centre, so at i = 1 the corner (4, 4) lands on (20, 4). Saving and
            // restoring in each pass keeps the turns from adding up.
            p.rotate(90 * i);
            p.translate(-12, -12);
            QPainterPath path;
            if (exit) {
                path.moveTo(4, 9);
                path.lineTo(9, 9);
                path.lineTo(9, 4);
            } else {
                path.moveTo(4, 9);
                path.lineTo(4, 4);
                path.lineTo(9, 4);
            }
            p.drawPath(path);
            p.restore();
        }
        break;
    }
    case MediaGlyph::arrowDown:
    case MediaGlyph::arrowUp: {
        p.save();
        // The up arrow is the down arrow turned half a circle, which moves its tip from y = 19 to
        // y = 5.
        if (glyph == MediaGlyph::arrowUp) {
            p.translate(12, 12);
            p.rotate(180);
            p.translate(-12, -12);
        }
        p.drawLine(QPointF(12, 4.5), QPointF(12, 19));
        QPainterPath head;
        head.moveTo(6.5, 13.5);
        head.lineTo(12, 19);
        head.lineTo(17.5, 13.5);
        p.drawPath(head);
        p.restore();
        break;
    }
    case MediaGlyph::musicList:
        p.drawLine(QPointF(3.5, 6), QPointF(14, 6));
        p.drawLine(QPointF(3.5, 11), QPointF(14, 11));
        p.drawLine(QPointF(3.5, 16), QPointF(9, 16));
        p.drawLine(QPointF(18, 5), QPointF(18, 17));
        p.drawLine(QPointF(18, 5), QPointF(21, 6.5));
        fillOnly();
        // The note's head reaches x = 18.4, just past the stem at 18, so the two join.
        p.drawEllipse(QPointF(15.8, 17.5), 2.6, 2.2);
        break;
    case MediaGlyph::wifiWarning:
        // Both circles are centred on (12, 14.5), and each arc covers the top quarter, from 45 to
        // 135 degrees.
        p.drawArc(QRectF(2.5, 5, 19, 19), 45 * 16, 90 * 16);
        p.drawArc(QRectF(6, 8.5, 12, 12), 45 * 16, 90 * 16);
        p.drawLine(QPointF(19.5, 13), QPointF(19.5, 17));
        fillOnly();
        p.drawEllipse(QPointF(12, 18), 1.6, 1.6);
        p.drawEllipse(QPointF(19.5, 20), 1.1, 1.1);
        break;
    case MediaGlyph::tag: {
        QPainterPath path;
        path.moveTo(3.5, 3.5);
        path.lineTo(11.5, 3.5);
        path.lineTo(20.5, 12.5);
        path.lineTo(12.5, 20.5);
        path.lineTo(3.5, 11.5);
        path.closeSubpath();
        p.drawPath(path);
        fillOnly();
        p.drawEllipse(QPointF(8, 8), 1.6, 1.6);
        break;
    }
    case MediaGlyph::waveform:
        for (int i = 0; i < 5; ++i) {
            // Bar heights by index, centred on y = 12: i = 2 gives a bar at x = 12 from y = 4 to
            // 20. The list needs an entry for each pass of the loop.
            const double h = QList<double>{6, 12, 16, 10, 5}[i];
            const double x = 4 + i * 4;
            p.drawLine(QPointF(x, 12 - h / 2), QPointF(x, 12 + h / 2));
        }
        break;
    case MediaGlyph::eyeSlash: {
        QPainterPath eye;
        eye.moveTo(2.5, 12);
        // A quadratic curve with level ends goes only halfway to its control point, so the lids
        // peak at y = 7 and y = 17, not at 2 and 22.
        eye.quadTo(12, 2, 21.5, 12);
        eye.quadTo(12, 22, 2.5, 12);
        p.drawPath(eye);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case MediaGlyph::undo: {
        QPainterPath path;
        path.moveTo(9, 14);
        path.lineTo(4, 9);
        path.lineTo(9, 4);
        p.drawPath(path);
        QPainterPath arc;
        arc.moveTo(4, 9);
        arc.lineTo(14, 9);
        // The bend reaches x = 20, from (14 + 3 * 22 + 3 * 22 + 14) / 8; the control points at 22
        // are not on the curve.
        arc.cubicTo(22, 9, 22, 20, 14, 20);
        arc.lineTo(8, 20);
        p.drawPath(arc);
        break;
    }
    case MediaGlyph::book: {
        QPainterPath left;
        left.moveTo(12, 6.5);
        left.cubicTo(9.5, 4.5, 6, 4.5, 3, 5.5);
        left.lineTo(3, 19);
        left.cubicTo(6, 18, 9.5, 18, 12, 20);
        left.cubicTo(14.5, 18, 18, 18, 21, 19);
        left.lineTo(21, 5.5);
        left.cubicTo(18, 4.5, 14.5, 4.5, 12, 6.5);
        // The outline is back at the top of the spine here, so one more line adds the spine to the
        // same path.
        left.lineTo(12, 20);
        p.drawPath(left);
        break;
    }
    case MediaGlyph::feedback: {
        QPainterPath path;
        path.addRoundedRect(QRectF(3.5, 4, 17, 13), 3.5, 3.5);
        // The tail is a second, open subpath that starts on the bubble's lower edge at y = 17;
        // with no brush set, it stays an outline.
        path.moveTo(8, 17);
        path.lineTo(7, 21);
        path.lineTo(12, 17);
        p.drawPath(path);
        p.drawLine(QPointF(12, 7.5), QPointF(12, 11.5));
        fillOnly();
        p.drawEllipse(QPointF(12, 14), 1.2, 1.2);
        break;
    }
    }
}

} // namespace

void GlyphSets::paintMedia(QPainter &p, MediaGlyph glyph, const QRectF &box, const QColor &color)
{
    // The guard has to be a named object: a temporary would be destroyed, and the painter
    // restored, before draw() runs.
    const DesignBox design(p, box);
    draw(p, glyph, color);
}
