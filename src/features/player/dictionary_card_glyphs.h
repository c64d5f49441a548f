// The glyphs the dictionary card draws itself: stroked in the caller's colour, scaled to the box.
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace dict_card {

enum class CardGlyph
{
    back,
    plus,
    check,
    gear,
    speaker,
    sparkles,
    downloadCircle,
    magnifier,
    alertCircle,
    globe,
    refresh,
    download,
    cross,
    iciba,
    youdao
};

void paintGlyph(QPainter &p, CardGlyph g, const QRectF &box, const QColor &color);

} // namespace dict_card
