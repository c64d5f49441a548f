/*
 * Paints the card's glyphs straight into a box of any size, with no fixed design grid. The shorter
 * side of the box sets the scale, and the stroke width and the coordinate helper follow from it.
 * The painter's state is saved at the top and restored at the bottom, so cases may change pen,
 * brush and font freely, but they must leave the switch by break: a return would skip the restore.
 */
#include "widgets/glyphs/glyph_sets.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

// The card's glyphs are laid out on the box's centre, in half-widths of the box.
void GlyphSets::paintCard(QPainter &p, CardGlyph g, const QRectF &box, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The shorter side keeps glyphs undistorted and inside an oblong box.
    const double s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    // A size of 22 gives a stroke of 2; a size of 11 would give 1 and is raised to 1.5, so small
    // glyphs stay visible.
    QPen pen = Glyphs::stroke(color, std::max(1.5, s / 11));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // With s = 24 and the centre at (12, 12), pt(0.25, -0.6) is (15, 4.8).
    auto pt = [&](double x, double y) { return QPointF(c.x() + x * s / 2, c.y() + y * s / 2); };
    // Stopping at 0.85 leaves 0.075 s around the ring, more than half of an s / 11 stroke.
    const QRectF circle(pt(-0.85, -0.85), pt(0.85, 0.85));
    switch (g) {
    case CardGlyph::back:
        p.drawPolyline(QPolygonF{pt(0.25, -0.6), pt(-0.35, 0), pt(0.25, 0.6)});
        break;
    case CardGlyph::plus:
        p.drawLine(pt(0, -0.7), pt(0, 0.7));
        p.drawLine(pt(-0.7, 0), pt(0.7, 0));
        break;
    case CardGlyph::check:
        p.drawPolyline(QPolygonF{pt(-0.7, 0.05), pt(-0.2, 0.55), pt(0.7, -0.5)});
        break;
    case CardGlyph::gear: {
        p.drawEllipse(c, s * 0.17, s * 0.17);
        // Eight teeth, 45 degrees apart, from 0.5 to 0.82 half-widths; the outer ring, with radius
        // 0.36 s or 0.72 half-widths, crosses them.
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(pt(0.5 * std::cos(a), 0.5 * std::sin(a)), pt(0.82 * std::cos(a), 0.82 * std::sin(a)));
        }
        p.drawEllipse(c, s * 0.36, s * 0.36);
        break;
    }
    case CardGlyph::speaker: {
        QPainterPath body;
        body.moveTo(pt(-0.75, -0.25));
        body.lineTo(pt(-0.4, -0.25));
        body.lineTo(pt(0.05, -0.65));
        body.lineTo(pt(0.05, 0.65));
        body.lineTo(pt(-0.4, 0.25));
        body.lineTo(pt(-0.75, 0.25));
        body.closeSubpath();
        p.setBrush(color);
        p.drawPath(body);
        p.setBrush(Qt::NoBrush);
        // Both sound waves run from -50 to 50 degrees, so they open evenly about the horizontal.
        p.drawArc(QRectF(pt(-0.2, -0.45), pt(0.45, 0.45)), -50 * 16, 100 * 16);
        p.drawArc(QRectF(pt(-0.35, -0.8), pt(0.8, 0.8)), -50 * 16, 100 * 16);
        break;
    }
    case CardGlyph::sparkles: {
        // Here r is in painter units, not half-widths, hence the factors of s at the calls. The
        // star is filled and stroked, so it reaches slightly beyond r.
        auto star = [&](QPointF o, double r) {
            QPainterPath path;
            path.moveTo(o + QPointF(0, -r));
            path.quadTo(o, o + QPointF(r, 0));
            path.quadTo(o, o + QPointF(0, r));
            path.quadTo(o, o + QPointF(-r, 0));
            path.quadTo(o, o + QPointF(0, -r));
            p.setBrush(color);
            p.drawPath(path);
        };
        star(pt(-0.15, 0.1), s * 0.42);
        star(pt(0.55, -0.55), s * 0.2);
        break;
    }
    // Both variants share the arrow; one adds the ring around it, the other a base line below.
    case CardGlyph::downloadCircle:
    case CardGlyph::download:
        if (g == CardGlyph::downloadCircle)
            p.drawEllipse(circle);
        p.drawLine(pt(0, -0.45), pt(0, 0.4));
        p.drawPolyline(QPolygonF{pt(-0.35, 0.05), pt(0, 0.4), pt(0.35, 0.05)});
        if (g == CardGlyph::download)
            p.drawLine(pt(-0.6, 0.75), pt(0.6, 0.75));
        break;
    case CardGlyph::magnifier:
        p.drawEllipse(QRectF(pt(-0.75, -0.75), pt(0.35, 0.35)));
        // The handle starts just outside the lens, whose edge on the diagonal is near 0.19.
        p.drawLine(pt(0.25, 0.25), pt(0.8, 0.8));
        break;
    case CardGlyph::alertCircle:
        p.drawEllipse(circle);
        p.drawLine(pt(0, -0.45), pt(0, 0.12));
        // A point is as wide as the pen, so the dot grows with the stroke.
        p.drawPoint(pt(0, 0.45));
        break;
    case CardGlyph::globe:
        p.drawEllipse(circle);
        // As tall as the circle, so this meridian touches it at both poles.
        p.drawEllipse(QRectF(pt(-0.38, -0.85), pt(0.38, 0.85)));
        p.drawLine(pt(-0.85, 0), pt(0.85, 0));
        break;
    case CardGlyph::refresh:
        p.drawArc(QRectF(pt(-0.7, -0.7), pt(0.7, 0.7)), 60 * 16, 280 * 16);
        // The tip at (0.4, -0.62) sits by the arc's start, which 60 degrees puts near (0.35,
        // -0.61).
        p.drawPolyline(QPolygonF{pt(0.05, -0.95), pt(0.4, -0.62), pt(0.05, -0.3)});
        break;
    case CardGlyph::cross:
        p.drawLine(pt(-0.55, -0.55), pt(0.55, 0.55));
        p.drawLine(pt(-0.55, 0.55), pt(0.55, -0.55));
        break;
    case CardGlyph::iciba:
    case CardGlyph::youdao: {
        // Our own marks for the two web dictionaries (their logos are not ours to ship): a book
        // with the site's initial.
        QPainterPath book;
        book.addRoundedRect(QRectF(pt(-0.85, -0.85), pt(0.85, 0.85)), s * 0.18, s * 0.18);
        p.drawPath(book);
        QFont f = p.font();
        // Sized in pixels to follow the box and not the screen's resolution; a box of 24 gives
        // int(14.88) = 14.
        f.setPixelSize(int(s * 0.62));
        f.setWeight(QFont::Black);
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter, g == CardGlyph::iciba ? QStringLiteral("i") : QStringLiteral("Y"));
        break;
    }
    }
    // Gives the caller back its pen, brush, font and render hints.
    p.restore();
}
