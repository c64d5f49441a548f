// The names of the marks the sign-in pages draw (drawn by glyphs.h), on a 24 × 24 design grid.
#pragma once

enum class AuthGlyph
{
    phone,
    padlock,
    google,
    apple,
    wechat,
    close,
    eye,
    eyeOff,
    info,
    chevron,
    link
};
