// The names of the glyphs of the vocabulary pages (drawn by glyphs.h): their own, on a 24 × 24
// design grid, and the shared ones they use, behind one enumeration.
#pragma once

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
