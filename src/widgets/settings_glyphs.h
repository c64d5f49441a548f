// The icons of settings rows, painted as vector paths in any colour and size.
#pragma once

#include <QColor>
#include <QPixmap>

class QPainter;
class QRectF;

enum class SettingsGlyph
{
    none,
    book,
    sparkles,
    wandAndStars,
    speaker,
    flag,
    clipboard,
    trash,
    downloadCircle,
    chevronRight,
    checkmark,
    globe,
    gear
};

// Draws the glyph into box (a square) with strokes and fills in color.
void paintSettingsGlyph(QPainter &p, SettingsGlyph glyph, const QRectF &box, const QColor &color);
QPixmap settingsGlyphPixmap(SettingsGlyph glyph, int size, const QColor &color, qreal dpr = 1.0);
