// The names of the glyphs of the show and episode pages and their rows (drawn by glyphs.h), on a
// 24 × 24 design grid.
#pragma once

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
