// The icons of settings rows, painted as vector paths in any colour and size.
#pragma once

#include <QColor>
#include <QPixmap>

class QPainter;
class QPen;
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
    gear,
    // The settings tab and its pages.
    halfCircle,
    speedometer,
    textFormat,
    crossedSquare,
    shield,
    chatBubbles,
    info,
    signOut,
    circularArrows,
    documentPlain,
    document,
    documentSearch,
    textBadgeCheck,
    eyeSlash,
    tag,
    waveform,
    cloud,
    cloudUp,
    shieldLock,
    xCircle,
    archive,
    antenna,
    captions,
    fullscreen,
    skipBack,
    skipForward,
    envelope,
    bubble,
    bubbleExclamation,
    person,
    undo,
    photo,
    plusCircle,
    personMinus,
    link,
    // Screen lookup.
    cursorArrow,
    keyboard,
    viewfinder,
    warningTriangle
};

// Draws the glyph into box (a square) with strokes and fills in color.
void paintSettingsGlyph(QPainter &p, SettingsGlyph glyph, const QRectF &box, const QColor &color);
// The glyphs of the settings tab and its pages (settings_page_glyphs.cpp), on the same 24-unit grid
// and pen; false for a glyph it does not draw.
bool paintSettingsPageGlyph(QPainter &p, QPen &pen, SettingsGlyph glyph, const QColor &color);
QPixmap settingsGlyphPixmap(SettingsGlyph glyph, int size, const QColor &color, qreal dpr = 1.0);
