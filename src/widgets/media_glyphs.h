// The glyphs of the show and episode pages and their rows, painted as vector paths in a 24 × 24
// design box so they follow the theme's colours at any size.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRectF>

enum class MediaGlyph
{
    antenna,
    play,
    pause,
    heart,
    heartFilled,
    plus,
    check,
    ellipsis,
    share,
    link,
    playNext,
    clock,
    processing,
    captions,
    captionsFilled,
    fullscreen,
    fullscreenExit,
    arrowDown,
    arrowUp,
    musicList,
    wifiWarning,
    tag,
    waveform,
    eyeSlash,
    undo,
    book,
    feedback,
    download,
    trash,
    folder,
    folderPlus
};

void paintMediaGlyph(QPainter &p, MediaGlyph glyph, const QRectF &box, const QColor &color);
QPixmap mediaGlyphPixmap(MediaGlyph glyph, int size, const QColor &color, qreal dpr = 1.0);
QIcon mediaGlyphIcon(MediaGlyph glyph, const QColor &color);
