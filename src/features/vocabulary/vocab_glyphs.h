// The glyphs of the vocabulary pages that no shared set has, painted as vector paths in a 24 × 24
// design box, plus the shared ones they use, behind one enumeration.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <functional>

enum class VocabGlyph
{
    book,
    flame,
    cards,
    sealCheck,
    speaker,
    mic,
    restart,
    question,
    check,
    turn,
    globe,
    chevron,
    trash,
    play,
    refresh,
    close
};

void paintVocabGlyph(QPainter &p, VocabGlyph glyph, const QRectF &box, const QColor &color);

// A fixed-size view of one glyph in one colour role, repainted with the theme.
class QWidget;
QWidget *makeVocabGlyphView(VocabGlyph glyph, int size, std::function<QColor()> color,
                            QWidget *parent = nullptr);
