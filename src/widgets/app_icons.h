// The few glyphs the shared views draw themselves, painted as vector paths in any colour and size.
#pragma once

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
    close
};

QPixmap pixmap(Glyph glyph, int size, const QColor &color, qreal dpr = 1.0);
// A single-colour icon (callers tint it as they need).
QIcon icon(Glyph glyph, const QColor &color = Qt::black);

} // namespace AppIcons
