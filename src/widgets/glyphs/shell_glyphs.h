// The names of the shell's own glyphs (tabs and the wide placeholder), drawn by glyphs.h outlined
// or filled: Glyphs::paint(p, {ShellGlyph::compass, selected}, box, color).
#pragma once

enum class ShellGlyph
{
    compass,
    book,
    gear,
    sidebar
};
