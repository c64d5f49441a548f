/*
 * Wraps a palette choice as a small value that can be compared, stored by name and resolved to
 * colour tokens for a brightness.
 */
#pragma once

#include "app/theme/podcast_tokens.h"

#include <QString>

#include <array>
#include <optional>

class AppPalette
{
public:
    enum Member
    {
        coral,
        sakura,
        taro,
        seaSalt,
        mint
    };

    // Not explicit, so a bare member such as AppPalette::coral can be passed where an AppPalette
    // is expected.
    constexpr AppPalette(Member m = coral)
        : m_member(m)
    {}
    constexpr Member member() const { return m_member; }
    constexpr bool operator==(const AppPalette &) const = default;

    static std::array<AppPalette, 5> values()
    {
        return {AppPalette(coral), AppPalette(sakura), AppPalette(taro), AppPalette(seaSalt),
                AppPalette(mint)};
    }
    static std::optional<AppPalette> fromName(const QString &name);

    QString name() const;
    QString labelKey() const { return QStringLiteral("theme.palette.") + name(); }
    // The palette's set of the brightness; each of the ten sets is built once and shared.
    const PodcastTokens &tokensFor(Brightness b) const;

private:
    Member m_member;
};
