// The shell's own glyphs (tabs and the wide placeholder), painted as vector paths so they follow
// the theme's colours at any size.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

enum class ShellGlyph
{
    compass,
    book,
    gear,
    sidebar
};

// Paints the glyph into box (square), outlined or filled.
void paintShellGlyph(QPainter &p, ShellGlyph glyph, const QRectF &box, const QColor &color, bool filled);
