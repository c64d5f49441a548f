/*
 * Draws a shell glyph, outlined or filled, into any box, with sizes taken as fractions of the
 * box's width. paintShell saves the painter, works out the stroke and an inner box, draws the
 * chosen shape and restores the painter, so the caller's state is unchanged. The needle and gear
 * helpers only build paths, which lets the filled forms cut shapes out of each other and leave the
 * background showing through.
 */
#include "widgets/glyphs/glyph_sets.h"

#include <QPainterPath>

#include <cmath>

namespace {

QPainterPath compassNeedle(const QRectF &b)
{
    const QPointF c = b.center();
    const double r = b.width() * 0.22;
    QPainterPath needle;
    // A diamond leaning to the upper right, as on a compass rose.
    needle.moveTo(c + QPointF(r * 0.95, -r * 0.95));
    needle.lineTo(c + QPointF(r * 0.35, r * 0.35));
    needle.lineTo(c + QPointF(-r * 0.95, r * 0.95));
    needle.lineTo(c + QPointF(-r * 0.35, -r * 0.35));
    needle.closeSubpath();
    return needle;
}

QPainterPath gearPath(const QRectF &b)
{
    const QPointF c = b.center();
    const double outer = b.width() * 0.46, inner = b.width() * 0.34;
    QPainterPath path;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        // Sixteen steps of 22.5 degrees alternate between tooth and gap, each centred on its own
        // angle: step 0 spans -11.25 to 11.25 on the outer radius, step 1 spans 11.25 to 33.75 on
        // the inner one. Neighbours share an angle but not a radius, so the line to p0 forms the
        // tooth's flank.
        const double a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
        const double r = (i % 2 == 0) ? outer : inner;
        const QPointF p0 = c + QPointF(std::cos(a0) * r, std::sin(a0) * r);
        const QPointF p1 = c + QPointF(std::cos(a1) * r, std::sin(a1) * r);
        if (i == 0)
            path.moveTo(p0);
        else
            path.lineTo(p0);
        path.lineTo(p1);
    }
    path.closeSubpath();
    return path;
}

} // namespace

void GlyphSets::paintShell(QPainter &p, ShellGlyph glyph, const QRectF &box, const QColor &color, bool filled)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    // The stroke grows with the box but stays at least 1.2: a width of 24 gives about 2, a width
    // of 14 gets the minimum.
    const double stroke = std::max(1.2, s * 0.085);
    QPen pen = Glyphs::stroke(color, stroke);
    // The margins, also the vertical ones, come from the width, so the box is expected to be
    // square.
    const QRectF b = box.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06);
    switch (glyph) {
    case ShellGlyph::compass: {
        // A pen straddles its line, so the circle is half a stroke smaller to keep the outline
        // within b. The filled disc adds that half back, which gives both forms the same outer
        // edge.
        const QRectF circle = b.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
        if (filled) {
            QPainterPath disc;
            disc.addEllipse(circle.adjusted(-stroke / 2, -stroke / 2, stroke / 2, stroke / 2));
            disc = disc.subtracted(compassNeedle(b));
            p.fillPath(disc, color);
        } else {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(circle);
            p.setPen(Glyphs::stroke(color, stroke * 0.8));
            p.drawPath(compassNeedle(b));
        }
        break;
    }
    case ShellGlyph::book: {
        // Two pages meeting at a spine.
        const QPointF top(b.center().x(), b.top() + s * 0.16), bottom(b.center().x(), b.bottom() - s * 0.06);
        QPainterPath left, right;
        left.moveTo(top);
        left.cubicTo(top + QPointF(-s * 0.18, -s * 0.08), QPointF(b.left(), b.top() + s * 0.06),
                     QPointF(b.left(), b.top() + s * 0.1));
        left.lineTo(b.left(), b.bottom() - s * 0.16);
        left.cubicTo(QPointF(b.left() + s * 0.16, b.bottom() - s * 0.2),
                     bottom + QPointF(-s * 0.12, -s * 0.04), bottom);
        left.closeSubpath();
        QTransform mirror;
        // QTransform applies the later call first: x is negated and then moved, giving 2 * centre
        // - x. Points on the spine map to themselves, so the pages meet.
        mirror.translate(b.center().x() * 2, 0);
        mirror.scale(-1, 1);
        right = mirror.map(left);
        if (filled) {
            p.setPen(Glyphs::stroke(color, stroke * 0.6));
            p.setBrush(color);
        } else {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
        }
        p.drawPath(left);
        p.drawPath(right);
        break;
    }
    case ShellGlyph::gear: {
        QPainterPath g = gearPath(b);
        QPainterPath hole;
        hole.addEllipse(b.center(), s * 0.13, s * 0.13);
        if (filled) {
            // The hole is subtracted rather than painted over, so it needs no knowledge of the
            // background colour.
            p.fillPath(g.subtracted(hole), color);
        } else {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(g);
            p.drawPath(hole);
        }
        break;
    }
    case ShellGlyph::sidebar: {
        // The extra inset above and below makes the frame wider than tall: a box of 100 gives
        // about 79.5 by 64.
        const QRectF frame = b.adjusted(stroke / 2, s * 0.12, -stroke / 2, -s * 0.12);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, s * 0.1, s * 0.1);
        // The divider also bounds the panel that the filled form adds; the outline is drawn in
        // both forms.
        const double x = frame.left() + frame.width() * 0.36;
        p.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
        if (filled)
            p.fillRect(QRectF(frame.topLeft(), QPointF(x, frame.bottom())), color);
        break;
    }
    }
    p.restore();
}
