/*
 * Draws the player glyphs and the skip arrows by mapping 24-unit paths into the box, leaving the
 * painter's own transform alone. Both paint functions save the painter, build one QTransform and a
 * pen scaled to the box, map their shapes through the transform and restore at the end. Because
 * the painter is not scaled, a shape drawn without the mapping would come out in the caller's
 * coordinates. paintSkip() relies on that to size its text directly from the box.
 */
#include "widgets/glyphs/glyph_sets.h"

#include <QPainterPath>

namespace {

// Maps the 24 × 24 design box onto box.
QTransform designTransform(const QRectF &box)
{
    QTransform t;
    t.translate(box.left(), box.top());
    // Calls on a QTransform reach a point in reverse order, so it is scaled first and then moved:
    // for a 48-unit box at (10, 10), the point (12, 12) becomes (34, 34).
    t.scale(box.width() / 24.0, box.height() / 24.0);
    return t;
}

// The stroke rule in box units: the strokes scale with the box, the paths are mapped.
QPen strokePen(const QColor &color, const QRectF &box, double width = 2.0)
{
    // Only the box's width counts here: 48 turns a 2-unit stroke into 4.
    return Glyphs::stroke(color, width * box.width() / 24.0);
}

QPainterPath chevron(PlayerGlyph g)
{
    QPainterPath path;
    switch (g) {
    case PlayerGlyph::chevronLeft:
        path.moveTo(15, 5), path.lineTo(8, 12), path.lineTo(15, 19);
        break;
    case PlayerGlyph::chevronRight:
        path.moveTo(9, 5), path.lineTo(16, 12), path.lineTo(9, 19);
        break;
    case PlayerGlyph::chevronUp:
        path.moveTo(5, 15), path.lineTo(12, 8), path.lineTo(19, 15);
        break;
    // Draws chevronDown, and also any enumerator without a case of its own, since the default in
    // paintPlayer() passes those on to here.
    default:
        path.moveTo(5, 9), path.lineTo(12, 16), path.lineTo(19, 9);
        break;
    }
    return path;
}

} // namespace

void GlyphSets::paintPlayer(QPainter &p, PlayerGlyph glyph, const QRectF &box, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QTransform t = designTransform(box);
    const QPen pen = strokePen(color, box);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen);
    switch (glyph) {
    case PlayerGlyph::repeat: {
        QPainterPath path;
        path.moveTo(4, 11), path.lineTo(4, 9), path.quadTo(4, 6, 7, 6), path.lineTo(19, 6);
        path.moveTo(16, 3), path.lineTo(19, 6), path.lineTo(16, 9);
        // The lower arrow is the upper one turned half a circle about (12, 12): its start (4, 11)
        // becomes (20, 13).
        path.moveTo(20, 13), path.lineTo(20, 15), path.quadTo(20, 18, 17, 18), path.lineTo(5, 18);
        path.moveTo(8, 15), path.lineTo(5, 18), path.lineTo(8, 21);
        p.drawPath(t.map(path));
        break;
    }
    case PlayerGlyph::moon:
    case PlayerGlyph::moonFilled: {
        QPainterPath disc, bite, moon;
        disc.addEllipse(QPointF(12, 12), 8, 8);
        bite.addEllipse(QPointF(16.5, 8.5), 6.5, 6.5);
        // The bite is centred up and to the right of the disc, so what remains is a crescent open
        // that way.
        moon = disc.subtracted(bite);
        if (glyph == PlayerGlyph::moonFilled) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
        }
        p.drawPath(t.map(moon));
        break;
    }
    case PlayerGlyph::stepBack:
    case PlayerGlyph::stepForward: {
        const bool fwd = glyph == PlayerGlyph::stepForward;
        QPainterPath tri;
        if (fwd)
            tri.moveTo(6, 5), tri.lineTo(16, 12), tri.lineTo(6, 19);
        else
            tri.moveTo(18, 5), tri.lineTo(8, 12), tri.lineTo(18, 19);
        tri.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(t.map(tri));
        // The bar mirrors along with the triangle: x 16.5 to 19 for forward, 5 to 7.5 for back.
        p.drawRect(t.mapRect(fwd ? QRectF(16.5, 5, 2.5, 14) : QRectF(5, 5, 2.5, 14)));
        break;
    }
    case PlayerGlyph::list: {
        QPainterPath path;
        for (int i = 0; i < 3; ++i) {
            path.moveTo(9, 6 + 6 * i), path.lineTo(20, 6 + 6 * i);
            // A dash of half a unit with round caps shows as a bullet.
            path.moveTo(4, 6 + 6 * i), path.lineTo(4.5, 6 + 6 * i);
        }
        p.drawPath(t.map(path));
        break;
    }
    case PlayerGlyph::trash: {
        QPainterPath path;
        path.moveTo(4, 7), path.lineTo(20, 7);
        path.moveTo(9, 7), path.lineTo(9, 4.5), path.lineTo(15, 4.5), path.lineTo(15, 7);
        path.moveTo(6, 7), path.lineTo(7, 20), path.lineTo(17, 20), path.lineTo(18, 7);
        path.moveTo(10, 11), path.lineTo(10, 16.5);
        path.moveTo(14, 11), path.lineTo(14, 16.5);
        p.drawPath(t.map(path));
        break;
    }
    case PlayerGlyph::dragHandle: {
        QPainterPath path;
        for (int i = 0; i < 3; ++i)
            path.moveTo(5, 8 + 4 * i), path.lineTo(19, 8 + 4 * i);
        p.drawPath(t.map(path));
        break;
    }
    case PlayerGlyph::speakerMuted:
    case PlayerGlyph::speakerLow:
    case PlayerGlyph::speakerHigh: {
        QPainterPath body;
        body.moveTo(3, 9.5), body.lineTo(7, 9.5), body.lineTo(12, 5), body.lineTo(12, 19),
            body.lineTo(7, 14.5), body.lineTo(3, 14.5);
        body.closeSubpath();
        p.setBrush(color);
        p.drawPath(t.map(body));
        // Without this the open wave arcs would be filled as well.
        p.setBrush(Qt::NoBrush);
        QPainterPath waves;
        if (glyph == PlayerGlyph::speakerMuted) {
            waves.moveTo(16, 9.5), waves.lineTo(21, 14.5);
            waves.moveTo(21, 9.5), waves.lineTo(16, 14.5);
        } else {
            // arcTo() joins the current point to the start of its arc with a line; moving there
            // first avoids that. Path arcs take plain degrees, unlike the sixteenths of drawArc().
            waves.arcMoveTo(QRectF(10, 8, 8, 8), -50);
            waves.arcTo(QRectF(10, 8, 8, 8), -50, 100);
            if (glyph == PlayerGlyph::speakerHigh) {
                waves.arcMoveTo(QRectF(8, 4, 16, 16), -50);
                waves.arcTo(QRectF(8, 4, 16, 16), -50, 100);
            }
        }
        p.drawPath(t.map(waves));
        break;
    }
    default:
        p.drawPath(t.map(chevron(glyph)));
        break;
    }
    p.restore();
}

void Glyphs::paintSkip(QPainter &p, int seconds, bool forward, const QRectF &box, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QTransform t = designTransform(box);
    p.setPen(strokePen(color, box, 1.8));
    p.setBrush(Qt::NoBrush);
    // An open ring with an arrowhead at its top, turning clockwise for forward.
    QPainterPath ring;
    const QRectF circle(3.5, 4, 17, 17);
    if (forward) {
        ring.arcMoveTo(circle, 60);
        // Sweeping 300 degrees from 60 leaves the gap between 0 and 60 degrees, just past the
        // arrowhead. The back arrow mirrors this, with its gap between 120 and 180.
        ring.arcTo(circle, 60, 300);
        ring.moveTo(12.5, 1.5), ring.lineTo(15, 4), ring.lineTo(12.5, 6.5);
    } else {
        ring.arcMoveTo(circle, 120);
        ring.arcTo(circle, 120, -300);
        ring.moveTo(11.5, 1.5), ring.lineTo(9, 4), ring.lineTo(11.5, 6.5);
    }
    p.drawPath(t.map(ring));
    QFont f = p.font();
    // Numbers from 100 up get a smaller factor so that they fit the ring: a box 40 high gives 13
    // pixels for 10 seconds and 11 for 100. The floor of 6 keeps a tiny box from asking for a size
    // of zero.
    f.setPixelSize(std::max(6, int(box.height() * (seconds >= 100 ? 0.28 : 0.34))));
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(color);
    // The text area starts at y = 6.5, where the arrowhead ends, so the number sits one unit below
    // the ring's centre.
    p.drawText(t.mapRect(QRectF(3.5, 6.5, 17, 14)), Qt::AlignCenter, QString::number(seconds));
    p.restore();
}
