/*
 * Draws the glyphs of the vocabulary pages, each by one of three routes. paintVocab first hands
 * shared glyphs to the media or settings painters, or draws them from a pixmap, and returns. What
 * remains is set up on the design grid and drawn by drawOwn, which works in fixed coordinates of
 * 24 units and knows nothing of the target box.
 */
#include "widgets/glyphs/glyph_sets.h"

#include <QPainterPath>

#include <cmath>

namespace {

// Sets its own pen and brush and does not put them back. A glyph without a case here draws
// nothing.
void drawOwn(QPainter &p, VocabGlyph glyph, const QColor &color)
{
    const QPen pen = Glyphs::stroke(color, 2.0);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case VocabGlyph::flame: {
        QPainterPath path;
        path.moveTo(12, 21.5);
        path.cubicTo(7.5, 21.5, 5, 18.5, 5, 14.8);
        path.cubicTo(5, 11, 8, 8.8, 9.2, 5.5);
        path.cubicTo(10.6, 7.2, 11.2, 8.8, 11, 10.6);
        path.cubicTo(13.5, 9.2, 14.6, 6, 14, 2.5);
        path.cubicTo(17.2, 5, 19, 9.6, 19, 14.6);
        path.cubicTo(19, 18.6, 16.4, 21.5, 12, 21.5);
        path.closeSubpath();
        // The flame is a solid shape, so the outline pen set above is switched off.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
        break;
    }
    case VocabGlyph::cards:
        p.drawRoundedRect(QRectF(3, 8, 13, 13), 2.5, 2.5);
        // Only the top and right edges of the rear card are drawn, as the front one would hide the
        // rest. The quarter arc joins them, from (19.5, 6.5) to (17.5, 4.5).
        p.drawLine(QPointF(7.5, 4.5), QPointF(17.5, 4.5));
        p.drawArc(QRectF(15.5, 4.5, 4, 4), 0, 90 * 16);
        p.drawLine(QPointF(19.5, 6.5), QPointF(19.5, 16.5));
        break;
    case VocabGlyph::sealCheck: {
        QPainterPath seal;
        for (int i = 0; i < 16; ++i) {
            const double a = i * M_PI / 8;
            // Sixteen points, 22.5 degrees apart, alternate between radius 9.5 and 8, which gives
            // a seal with eight tips.
            const double r = i % 2 == 0 ? 9.5 : 8;
            const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
            i == 0 ? seal.moveTo(pt) : seal.lineTo(pt);
        }
        seal.closeSubpath();
        p.drawPath(seal);
        p.drawPolyline(QPolygonF({QPointF(8.3, 12.2), QPointF(11, 14.8), QPointF(15.8, 9.4)}));
        break;
    }
    case VocabGlyph::mic:
        p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        // The lower half of an ellipse, from (5.5, 12) through (12, 18) to (18.5, 12); the stem
        // starts at its lowest point.
        p.drawArc(QRectF(5.5, 6, 13, 12), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 18), QPointF(12, 21));
        break;
    case VocabGlyph::restart:
        p.drawArc(QRectF(4, 4, 16, 16), 100 * 16, 290 * 16);
        p.drawPolyline(QPolygonF({QPointF(4, 3.5), QPointF(4.6, 8.6), QPointF(9.6, 7.6)}));
        break;
    case VocabGlyph::question:
        // Starts at the bottom, (12, 12), and runs counter-clockwise over the right and top to the
        // left side. The stem continues from that starting point.
        p.drawArc(QRectF(7.5, 3.5, 9, 8.5), -90 * 16, 270 * 16);
        p.drawLine(QPointF(12, 12), QPointF(12, 14.5));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // A filled circle 2.8 wide, so the dot is heavier than the stroke of 2.
        p.drawEllipse(QPointF(12, 19), 1.4, 1.4);
        break;
    case VocabGlyph::turn:
        p.drawArc(QRectF(3.5, 6, 17, 12), 20 * 16, 320 * 16);
        p.drawPolyline(QPolygonF({QPointF(16.5, 4), QPointF(20.5, 8.2), QPointF(16, 10)}));
        break;
    default:
        break;
    }
}

} // namespace

void GlyphSets::paintVocab(QPainter &p, VocabGlyph glyph, const QRectF &box, const QColor &color)
{
    switch (glyph) {
    case VocabGlyph::book:
        return paintMedia(p, MediaGlyph::book, box, color);
    case VocabGlyph::check:
        return paintMedia(p, MediaGlyph::check, box, color);
    case VocabGlyph::play:
        return paintMedia(p, MediaGlyph::play, box, color);
    case VocabGlyph::speaker:
        return paintSettings(p, SettingsGlyph::speaker, box, color);
    case VocabGlyph::globe:
        return paintSettings(p, SettingsGlyph::globe, box, color);
    case VocabGlyph::chevron:
        return paintSettings(p, SettingsGlyph::chevronRight, box, color);
    case VocabGlyph::trash:
        return paintSettings(p, SettingsGlyph::trash, box, color);
    case VocabGlyph::refresh:
        // The pixmap is requested for the device's pixel ratio to stay sharp on dense screens,
        // with 1.0 when the painter has no device. Its size is the width cut to an integer, while
        // toRect rounds, so a width of 20.6 asks for 20 and is stretched to 21.
        p.drawPixmap(box.toRect(), Glyphs::pixmap(AppIcons::Glyph::refresh, int(box.width()), color,
                                                  p.device() ? p.device()->devicePixelRatioF() : 1.0));
        return;
    case VocabGlyph::close:
        p.drawPixmap(box.toRect(), Glyphs::pixmap(AppIcons::Glyph::close, int(box.width()), color,
                                                  p.device() ? p.device()->devicePixelRatioF() : 1.0));
        return;
    default:
        break;
    }
    // This object is the only link between the box and drawOwn's grid, so it has to stay in scope
    // until drawOwn returns.
    const DesignBox design(p, box);
    drawOwn(p, glyph, color);
}
