// The type scale the pages share, in logical pixels, on the application font.
#pragma once

#include <QApplication>
#include <QFont>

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

inline QFont font(Role role, int weight = -1)
{
    struct Style
    {
        int px;
        int weight;
    };
    static constexpr Style styles[] = {{24, QFont::Normal}, {22, QFont::Normal}, {16, QFont::Medium},
                                       {14, QFont::Medium}, {16, QFont::Normal}, {14, QFont::Normal},
                                       {12, QFont::Normal}, {14, QFont::Medium}, {12, QFont::Medium},
                                       {11, QFont::Medium}};
    const Style s = styles[int(role)];
    QFont f = QApplication::font();
    f.setPixelSize(s.px);
    f.setWeight(QFont::Weight(weight > 0 ? weight : s.weight));
    return f;
}

} // namespace TextStyles
