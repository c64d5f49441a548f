// The few glyphs the shared views draw themselves, painted as vector paths in any colour and size.
#pragma once

#include <QPainter>

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace AppIcons {

enum class Glyph
{
    backChevron,
    errorCircle,
    refresh,
    tray,
    search,
    close,
    captionsBubble,
    captionsBubbleFilled,
    sparkles,
    repeat,
    copy,
    bookmark,
    bookmarkFilled,
    info,
    antenna
};

// Paints the glyph into box (any size) in one colour.
void paint(QPainter &p, Glyph glyph, const QRectF &box, const QColor &color);

QPixmap pixmap(Glyph glyph, int size, const QColor &color, qreal dpr = 1.0);
// A single-colour icon (callers tint it as they need).
QIcon icon(Glyph glyph, const QColor &color = Qt::black);

} // namespace AppIcons
