// The type scale the pages share, in logical pixels at the theme's base size, on the application
// font. Page text follows the desktop's text scale in full (only chrome caps it).
#pragma once

#include "widgets/layout/adaptive_layout.h"

#include <QApplication>
#include <QFont>

#include <algorithm>
#include <cmath>

namespace TextStyles {

enum class Role
{
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall
};

struct Style
{
    int px;
    int weight;
};

// The style's design size (at text scale 1) and weight.
inline Style style(Role role)
{
    static constexpr Style styles[] = {{24, QFont::Normal}, {22, QFont::Normal}, {16, QFont::Medium},
                                       {14, QFont::Medium}, {16, QFont::Normal}, {14, QFont::Normal},
                                       {12, QFont::Normal}, {14, QFont::Medium}, {12, QFont::Medium},
                                       {11, QFont::Medium}};
    return styles[int(role)];
}

// Page text: the style at the desktop's text scale.
inline QFont font(Role role, int weight = -1)
{
    const Style s = style(role);
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, int(std::lround(s.px * desktopTextScale()))));
    f.setWeight(QFont::Weight(weight > 0 ? weight : s.weight));
    return f;
}

// Chrome text (bars, the mini player): the style with the text scale capped for chrome.
inline QFont chrome(Role role, int weight = -1)
{
    return chromeFont(font(role, weight), style(role).px);
}

} // namespace TextStyles
