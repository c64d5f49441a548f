// The names of the few glyphs the shared views draw themselves (drawn by glyphs.h), on a 24 × 24
// design grid.
#pragma once

namespace AppIcons {

enum class Glyph
{
    backChevron,
    errorCircle,
    refresh,
    tray,
    search,
    close,
    captionsBubble,
    captionsBubbleFilled,
    sparkles,
    repeat,
    copy,
    bookmark,
    bookmarkFilled,
    info,
    antenna
};

} // namespace AppIcons
