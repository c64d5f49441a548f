// A fixed-size view of one vocabulary glyph in one colour role, repainted with the theme.
#pragma once

#include "features/vocabulary/vocab_glyph_view.h"
#include "widgets/glyphs/glyphs.h"

#include <QColor>
#include <QWidget>

#include <functional>

QWidget *makeVocabGlyphView(VocabGlyph glyph, int size, std::function<QColor()> color,
                            QWidget *parent = nullptr);
