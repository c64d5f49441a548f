// The product's named colours, per palette and brightness. Views read them, never raw colours.
#pragma once

#include <QColor>

#include <optional>

class QWidget;

enum class Brightness
{
    light,
    dark
};

struct PodcastTokens
{
    QColor accent, accentStrong, accentLight, accentTint, pageBackground, surface, separator, textPrimary,
        textSecondary, textTertiary, successBackground, successForeground, warningBackground,
        warningForeground, badgeNoneBackground, textMuted, dangerForeground, dangerBackground, info;

    static constexpr int kCount = 19;
    // The colours in their fixed order, for iteration.
    static QColor PodcastTokens::*const kMembers[kCount];

    bool operator==(const PodcastTokens &o) const;

    // The built-in coral set of a brightness.
    static const PodcastTokens &coral(Brightness b);
    // The current application theme's set (the coral set of its brightness when it holds none).
    static PodcastTokens of(const QWidget *context = nullptr);

    // A copy with the given colours replaced.
    struct Overrides
    {
        std::optional<QColor> accent, accentStrong, accentLight, accentTint, pageBackground, surface,
            separator, textPrimary, textSecondary, textTertiary, successBackground, successForeground,
            warningBackground, warningForeground, badgeNoneBackground, textMuted, dangerForeground,
            dangerBackground, info;
    };
    PodcastTokens copyWith(const Overrides &o) const;
    // Every colour interpolated towards other at t (0..1), channel by channel.
    PodcastTokens lerp(const PodcastTokens &other, double t) const;
    // lerp towards other when it is a token set, else this set unchanged.
    PodcastTokens lerp(const PodcastTokens *other, double t) const { return other ? lerp(*other, t) : *this; }
};
