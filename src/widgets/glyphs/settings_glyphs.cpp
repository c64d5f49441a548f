/*
 * Draws the settings glyphs on the 24-unit grid with a 1.8-unit pen. paintSettings() sets up the
 * DesignBox, pen and empty brush, then either draws the glyph itself or hands it to
 * paintSettingsPage() with the same painter and pen. Some cases change the pen's width or switch
 * to a plain fill; the DesignBox undoes that on the painter when the call ends. star() supplies
 * the filled star shapes.
 */
#include "widgets/glyphs/glyph_sets.h"

#include <QPainterPath>

#include <cmath>

namespace {

// A four-pointed star centred at c with outer radius r.
QPainterPath star(QPointF c, double r)
{
    QPainterPath path;
    // The control points sit at 0.28 r on the diagonals and pull the sides inwards. With r = 10 a
    // side passes 3.9 units across and 3.9 down from the centre, where a straight edge would pass
    // at 5 and 5.
    const double k = r * 0.28;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + k, c.y() - k, c.x() + r, c.y());
    path.quadTo(c.x() + k, c.y() + k, c.x(), c.y() + r);
    path.quadTo(c.x() - k, c.y() + k, c.x() - r, c.y());
    path.quadTo(c.x() - k, c.y() - k, c.x(), c.y() - r);
    return path;
}

} // namespace

void GlyphSets::paintSettings(QPainter &p, SettingsGlyph glyph, const QRectF &box, const QColor &color)
{
    // Leaving before the DesignBox is made means the painter is not touched at all.
    if (glyph == SettingsGlyph::none)
        return;
    const DesignBox design(p, box);
    // Not const, because some cases change its width and paintSettingsPage() takes it by
    // reference. The painter holds its own copy, so a new width takes effect only after another
    // setPen().
    QPen pen = Glyphs::stroke(color, 1.8);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case SettingsGlyph::none:
        break;
    case SettingsGlyph::book: {
        QPainterPath left, right;
        left.moveTo(12, 6.5);
        left.cubicTo(9.5, 5, 6, 4.8, 3.5, 5.5);
        left.lineTo(3.5, 18.5);
        left.cubicTo(6, 17.8, 9.5, 18, 12, 19.5);
        right.moveTo(12, 6.5);
        right.cubicTo(14.5, 5, 18, 4.8, 20.5, 5.5);
        right.lineTo(20.5, 18.5);
        right.cubicTo(18, 17.8, 14.5, 18, 12, 19.5);
        p.drawPath(left);
        p.drawPath(right);
        p.drawLine(QPointF(12, 6.5), QPointF(12, 19.5));
        break;
    }
    case SettingsGlyph::sparkles:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(star({10, 13}, 7.5));
        p.drawPath(star({18.5, 5.5}, 3.5));
        p.drawPath(star({18.5, 18.5}, 2.5));
        break;
    case SettingsGlyph::wandAndStars:
        pen.setWidthF(2.2);
        p.setPen(pen);
        // The wand points along the diagonal through the large star's centre at (17, 7), and its
        // round cap runs into the star.
        p.drawLine(QPointF(4, 20), QPointF(15, 9));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(star({17, 7}, 4));
        p.drawPath(star({8, 5}, 2.5));
        p.drawPath(star({20, 15}, 2.5));
        break;
    case SettingsGlyph::speaker: {
        QPainterPath body;
        body.moveTo(3.5, 9.5);
        body.lineTo(7.5, 9.5);
        body.lineTo(12, 5.5);
        body.lineTo(12, 18.5);
        body.lineTo(7.5, 14.5);
        body.lineTo(3.5, 14.5);
        body.closeSubpath();
        p.drawPath(body);
        // Both arcs run from -60 to 60 degrees around y = 12, reaching x = 17 and x = 21.5.
        p.drawArc(QRectF(10, 8.5, 7, 7), -60 * 16, 120 * 16);
        p.drawArc(QRectF(9, 5, 12.5, 14), -60 * 16, 120 * 16);
        break;
    }
    case SettingsGlyph::flag: {
        p.drawLine(QPointF(5, 3.5), QPointF(5, 21));
        QPainterPath cloth;
        cloth.moveTo(5, 4.5);
        cloth.cubicTo(9, 2.5, 12, 6.5, 19.5, 4.5);
        cloth.lineTo(19.5, 13.5);
        // The lower edge is the upper one run backwards and 9 units down, which keeps the cloth
        // equally tall along the wave. The path stays open at x = 5, where the pole closes it.
        cloth.cubicTo(12, 15.5, 9, 11.5, 5, 13.5);
        p.drawPath(cloth);
        break;
    }
    case SettingsGlyph::clipboard:
        p.drawRoundedRect(QRectF(5, 5, 14, 16), 2.5, 2.5);
        p.drawRoundedRect(QRectF(9, 3, 6, 4), 1.2, 1.2);
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        p.drawLine(QPointF(8.5, 16), QPointF(13.5, 16));
        break;
    case SettingsGlyph::trash:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
        p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
        p.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
        p.drawRoundedRect(QRectF(6, 6.5, 12, 14), 2, 2);
        p.drawLine(QPointF(10, 10), QPointF(10, 17));
        p.drawLine(QPointF(14, 10), QPointF(14, 17));
        break;
    case SettingsGlyph::downloadCircle:
        p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
        p.drawLine(QPointF(12, 7), QPointF(12, 16.5));
        p.drawLine(QPointF(8, 12.5), QPointF(12, 16.5));
        p.drawLine(QPointF(16, 12.5), QPointF(12, 16.5));
        break;
    case SettingsGlyph::chevronRight:
        pen.setWidthF(2.0);
        p.setPen(pen);
        p.drawLine(QPointF(9, 5.5), QPointF(15.5, 12));
        p.drawLine(QPointF(15.5, 12), QPointF(9, 18.5));
        break;
    case SettingsGlyph::checkmark:
        pen.setWidthF(2.4);
        p.setPen(pen);
        p.drawLine(QPointF(4.5, 12.5), QPointF(9.5, 17.5));
        p.drawLine(QPointF(9.5, 17.5), QPointF(19.5, 6.5));
        break;
    case SettingsGlyph::globe:
        p.drawEllipse(QRectF(3, 3, 18, 18));
        // Same height as the outer circle but only 8 wide, so it touches the circle at the top and
        // bottom and reads as a meridian.
        p.drawEllipse(QRectF(8, 3, 8, 18));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    case SettingsGlyph::gear: {
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            // The eight teeth stand 45 degrees apart and run from radius 6.5, where the ring below
            // is drawn, out to 9. At i = 0 the tooth goes from (18.5, 12) to (21, 12).
            p.drawLine(QPointF(12 + 6.5 * std::cos(a), 12 + 6.5 * std::sin(a)),
                       QPointF(12 + 9 * std::cos(a), 12 + 9 * std::sin(a)));
        }
        p.drawEllipse(QRectF(5.5, 5.5, 13, 13));
        p.drawEllipse(QRectF(9.5, 9.5, 5, 5));
        break;
    }
    default:
        // The result is dropped, so a glyph that is refused there too raises no error here.
        paintSettingsPage(p, pen, glyph, color);
        break;
    }
}
