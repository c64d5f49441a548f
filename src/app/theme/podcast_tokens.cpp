/*
 * Supplies the colour sets of the palettes and the operations on them. Coral is written out in
 * full for both brightnesses; the other palettes list only the colours that differ and are laid
 * over coral by derive and copyWith, so a change to coral's status colours reaches them all. The
 * token operations walk the colours through kMembers, whose order is shared by the literal rows
 * and the override table. The sets are function-local statics, built on first use and handed out
 * by reference, while of, copyWith and lerp return copies.
 */
#include "app/theme/podcast_tokens.h"

#include "app/theme/app_palette.h"
#include "app/theme/app_theme.h"

#include <cmath>

// The index here is the contract for make and copyWith: entry i names the colour that value i of a
// row fills. All entries have the same type, so a swapped pair still compiles and merely exchanges
// two colours. A new token has to be added here, in kCount, in Overrides, in the table of copyWith
// and in both coral rows.
QColor PodcastTokens::*const PodcastTokens::kMembers[kCount] = {
    &PodcastTokens::accent,
    &PodcastTokens::accentStrong,
    &PodcastTokens::accentLight,
    &PodcastTokens::accentTint,
    &PodcastTokens::pageBackground,
    &PodcastTokens::surface,
    &PodcastTokens::separator,
    &PodcastTokens::textPrimary,
    &PodcastTokens::textSecondary,
    &PodcastTokens::textTertiary,
    &PodcastTokens::successBackground,
    &PodcastTokens::successForeground,
    &PodcastTokens::warningBackground,
    &PodcastTokens::warningForeground,
    &PodcastTokens::badgeNoneBackground,
    &PodcastTokens::textMuted,
    &PodcastTokens::dangerForeground,
    &PodcastTokens::dangerBackground,
    &PodcastTokens::info,
};

namespace {

// Reads 0xAARRGGBB and keeps the alpha byte, which the QColor(QRgb) constructor would ignore.
// 0x1440322B thus becomes a colour with alpha 20 of 255 and not an opaque one.
QColor argb(quint32 v)
{
    return QColor::fromRgba(v);
}

// Rows of [light, dark] per colour, in member order.
PodcastTokens make(const quint32 (&v)[PodcastTokens::kCount])
{
    // The array reference fixes the upper length of a row at kCount. A shorter list still
    // compiles, with the absent entries set to 0, which is transparent black.
    PodcastTokens t;
    for (int i = 0; i < PodcastTokens::kCount; ++i)
        t.*PodcastTokens::kMembers[i] = argb(v[i]);
    return t;
}

// Rounds to the nearest step and clamps, so a t outside 0..1 cannot leave the range QColor
// accepts. From 0 to 255, t = 0.5 gives 127.5 and so 128, while t = 1.5 gives 383, cut to 255.
int lerpChannel(int a, int b, double t)
{
    return std::clamp(int(std::lround(a + (b - a) * t)), 0, 255);
}

} // namespace

bool PodcastTokens::operator==(const PodcastTokens &o) const
{
    // Compares the packed 8-bit values, alpha included, so two colours that differ only in how
    // QColor stores them count as equal.
    for (auto m : kMembers) {
        if ((this->*m).rgba() != (o.*m).rgba())
            return false;
    }
    return true;
}

// Both sets are built on the first call, whichever brightness is asked for, and live until the
// program ends, so callers may keep the reference. Values stand in kMembers order.
const PodcastTokens &PodcastTokens::coral(Brightness b)
{
    static const PodcastTokens light =
        make({0xFFFF6B5E, 0xFFF04C3E, 0xFFFF8E72, 0xFFFFE8E0, 0xFFF7F3F0, 0xFFFFFFFF, 0x1440322B, 0xFF221E1B,
              0xFF5E5650, 0xFF766D67, 0x2434C759, 0xFF1FA84A, 0x24FF9F0A, 0xFFD98508, 0x1240322B, 0xFFABA29B,
              0xFFE5382C, 0x1FFF453A, 0xFF007AFF});
    static const PodcastTokens dark =
        make({0xFFFF7A6E, 0xFFFF5E50, 0xFFFFA98F, 0xFF3A2723, 0xFF17130F, 0xFF241F1B, 0x1FFFFFFF, 0xFFF5F0EC,
              0xFFA79E97, 0xFF8E857F, 0x3834C759, 0xFF4ADE80, 0x38FF9F0A, 0xFFF5B23E, 0x14FFFFFF, 0xFF6E655F,
              0xFFFF453A, 0x38FF453A, 0xFF0A84FF});
    return b == Brightness::light ? light : dark;
}

// The widget is ignored: the result depends on the application-wide theme alone. It is a copy, so
// a view that keeps it has to call again after a theme change.
PodcastTokens PodcastTokens::of(const QWidget *)
{
    const AppTheme &theme = AppThemeHost::instance().current();
    return theme.tokens ? *theme.tokens : coral(theme.brightness);
}

PodcastTokens PodcastTokens::copyWith(const Overrides &o) const
{
    PodcastTokens t = *this;
    // Must run in the same order as kMembers, because the loop pairs the two tables by index
    // alone.
    const std::optional<QColor> Overrides::*const fields[kCount] = {&Overrides::accent,
                                                                    &Overrides::accentStrong,
                                                                    &Overrides::accentLight,
                                                                    &Overrides::accentTint,
                                                                    &Overrides::pageBackground,
                                                                    &Overrides::surface,
                                                                    &Overrides::separator,
                                                                    &Overrides::textPrimary,
                                                                    &Overrides::textSecondary,
                                                                    &Overrides::textTertiary,
                                                                    &Overrides::successBackground,
                                                                    &Overrides::successForeground,
                                                                    &Overrides::warningBackground,
                                                                    &Overrides::warningForeground,
                                                                    &Overrides::badgeNoneBackground,
                                                                    &Overrides::textMuted,
                                                                    &Overrides::dangerForeground,
                                                                    &Overrides::dangerBackground,
                                                                    &Overrides::info};
    for (int i = 0; i < kCount; ++i) {
        // Tests whether the override is set, not what colour it holds, so a fully transparent
        // override still replaces the token.
        if (const auto &c = o.*fields[i])
            t.*kMembers[i] = *c;
    }
    return t;
}

PodcastTokens PodcastTokens::lerp(const PodcastTokens &other, double t) const
{
    PodcastTokens r;
    for (auto m : kMembers) {
        // Alpha is blended as a channel of its own, without premultiplying. Halfway between the
        // coral separators 0x1440322B and 0x1FFFFFFF, alpha goes from 20 to 31 and gives 26, and
        // red from 64 to 255 gives 160.
        const QColor a = this->*m, b = other.*m;
        r.*m = QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                      lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
    }
    return r;
}

// Inverse of name(): the match is exact and case-sensitive, and an unknown or empty name gives
// nullopt, leaving the choice of a default to the caller.
std::optional<AppPalette> AppPalette::fromName(const QString &name)
{
    for (const AppPalette p : values()) {
        if (p.name() == name)
            return p;
    }
    return std::nullopt;
}

// fromName compares against these spellings, so a renamed entry makes it refuse the old name. The
// return after the switch covers a value outside the enumerators.
QString AppPalette::name() const
{
    switch (m_member) {
    case coral:
        return QStringLiteral("coral");
    case sakura:
        return QStringLiteral("sakura");
    case taro:
        return QStringLiteral("taro");
    case seaSalt:
        return QStringLiteral("seaSalt");
    case mint:
        return QStringLiteral("mint");
    }
    return QStringLiteral("coral");
}

namespace {

struct Derived
{
    // accent, accentStrong, accentLight, accentTint, pageBackground, textPrimary, textSecondary,
    // textTertiary, textMuted, then separator/badgeNone (light) or surface (dark).
    quint32 v[11];
};

// Overrides the colours that carry the palette's hue and leaves the rest to coral. Success,
// warning, danger and info stay coral's in both brightnesses; light also keeps coral's surface,
// dark its separator and badgeNoneBackground.
PodcastTokens derive(Brightness b, const Derived &d)
{
    PodcastTokens::Overrides o;
    o.accent = argb(d.v[0]);
    o.accentStrong = argb(d.v[1]);
    o.accentLight = argb(d.v[2]);
    o.accentTint = argb(d.v[3]);
    o.pageBackground = argb(d.v[4]);
    o.textPrimary = argb(d.v[5]);
    o.textSecondary = argb(d.v[6]);
    o.textTertiary = argb(d.v[7]);
    o.textMuted = argb(d.v[8]);
    // Slot 9 changes meaning with the brightness: separator in light, surface in dark. Slot 10 is
    // read for light only, which is why the dark rows end in a plain 0.
    if (b == Brightness::light) {
        o.separator = argb(d.v[9]);
        o.badgeNoneBackground = argb(d.v[10]);
    } else {
        o.surface = argb(d.v[9]);
    }
    return PodcastTokens::coral(b).copyWith(o);
}

PodcastTokens deriveLight(const Derived &d)
{
    return derive(Brightness::light, d);
}

PodcastTokens deriveDark(const Derived &d)
{
    return derive(Brightness::dark, d);
}

} // namespace

// Each derived palette builds its light and dark set together the first time it is asked for and
// then returns the same objects, so the references stay valid and repeated calls cost only the
// switch.
const PodcastTokens &AppPalette::tokensFor(Brightness b) const
{
    const bool light = b == Brightness::light;
    switch (m_member) {
    case coral:
        return PodcastTokens::coral(b);
    case sakura: {
        static const PodcastTokens l =
            deriveLight({{0xFFF16C9C, 0xFFE25089, 0xFFF98DA4, 0xFFFFE6EB, 0xFFF8F2F4, 0xFF221D1F, 0xFF5F5557,
                          0xFF776C6F, 0xFFACA0A3, 0x14403135, 0x12403135}});
        static const PodcastTokens d =
            deriveDark({{0xFFF47CA4, 0xFFEE5F94, 0xFFFCA7B7, 0xFF39262A, 0xFF181214, 0xFFF6EFF1, 0xFFA89C9F,
                         0xFF8F8486, 0xFF6F6467, 0xFF251E20, 0}});
        return light ? l : d;
    }
    case taro: {
        static const PodcastTokens l =
            deriveLight({{0xFFAC85EC, 0xFF9C6FDF, 0xFFC49DEB, 0xFFF1E9FD, 0xFFF4F3F7, 0xFF1F1E22, 0xFF59565F,
                          0xFF706D76, 0xFFA5A2AC, 0x14373340, 0x12373340}});
        static const PodcastTokens d =
            deriveDark({{0xFFB491EE, 0xFFA77CEB, 0xFFD1B2EF, 0xFF302939, 0xFF141318, 0xFFF2F0F6, 0xFFA19EA8,
                         0xFF88858E, 0xFF68656E, 0xFF211F25, 0}});
        return light ? l : d;
    }
    case seaSalt: {
        static const PodcastTokens l =
            deriveLight({{0xFF339FEE, 0xFF008BDB, 0xFF57B7EA, 0xFFE1EFFF, 0xFFF1F4F8, 0xFF1C1F23, 0xFF51595F,
                          0xFF687077, 0xFF9DA5AD, 0x142B3741, 0x122B3741}});
        static const PodcastTokens d =
            deriveDark({{0xFF4FA9F0, 0xFF0F98EC, 0xFF81C7EF, 0xFF212E3B, 0xFF101418, 0xFFEDF2F6, 0xFF99A1A9,
                         0xFF80888F, 0xFF60686F, 0xFF1C2125, 0}});
        return light ? l : d;
    }
    case mint: {
        static const PodcastTokens l =
            deriveLight({{0xFF00AD8B, 0xFF009779, 0xFF56BEAB, 0xFFDCF4ED, 0xFFF0F5F3, 0xFF1B201E, 0xFF505A57,
                          0xFF67726E, 0xFF9BA7A3, 0x14293A34, 0x12293A34}});
        static const PodcastTokens d =
            deriveDark({{0xFF3CB596, 0xFF00A585, 0xFF82CCBC, 0xFF1B312C, 0xFF0F1513, 0xFFECF3F0, 0xFF97A39F,
                         0xFF7F8A86, 0xFF5F6A66, 0xFF1B221F, 0}});
        return light ? l : d;
    }
    }
    // Reached only when m_member matches no case; coral is the fallback here as it is in name().
    return PodcastTokens::coral(b);
}
