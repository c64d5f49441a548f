// The player's own glyphs and its clock text, shared by the control bar, the mini player and the
// keyboard indicator.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

// "m:ss" under an hour, "h:mm:ss" from an hour on; negative durations read as 0.
QString formatClock(qint64 ms);

enum class PlayerGlyph
{
    repeat,
    moon,
    moonFilled,
    stepBack,
    stepForward,
    list,
    chevronLeft,
    chevronRight,
    chevronUp,
    chevronDown,
    trash,
    dragHandle,
    speakerMuted,
    speakerLow,
    speakerHigh
};

void paintPlayerGlyph(QPainter &p, PlayerGlyph glyph, const QRectF &box, const QColor &color);
// A circular skip arrow with its seconds drawn inside, pointing forward or back.
void paintSkipGlyph(QPainter &p, int seconds, bool forward, const QRectF &box, const QColor &color);
