// The names of the glyphs the dictionary card draws (drawn by glyphs.h).
#pragma once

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
