// The names of the player's own glyphs (drawn by glyphs.h), shared by the control bar, the mini
// player and the keyboard indicator.
#pragma once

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
