/*
 * Turns a theme and the translator's present language into one nested map with the keys dark,
 * colors and strings. Colours come from the theme's tokens and scheme and pass through argbValue;
 * texts are looked up by translation key during the call. The result is a snapshot that follows no
 * later change, so it has to be built again after a switch of theme or language.
 */
#include "features/screen_lookup/screen_lookup_appearance.h"

#include "app/localization/translator.h"

int64_t argbValue(const QColor &color)
{
    // The unsigned 32-bit step keeps the alpha byte from being read as a sign: opaque black gives
    // 4278190080, not -16777216.
    return int64_t(quint32(color.rgba()));
}

qk::ChannelMap screenLookupAppearance(const ViewTheme &theme)
{
    const PodcastTokens &t = theme.tokens;
    const QColor text = theme.scheme.onSurface;
    const QColor secondary = theme.scheme.onSurfaceVariant.isValid() ? theme.scheme.onSurfaceVariant : text;
    const qk::ChannelMap colors{
        {QStringLiteral("surface"), argbValue(t.surface)},
        {QStringLiteral("text"), argbValue(text)},
        {QStringLiteral("secondaryText"), argbValue(secondary)},
        {QStringLiteral("accent"), argbValue(t.accent)},
        {QStringLiteral("accentSoft"), argbValue(t.accentTint)},
        {QStringLiteral("separator"), argbValue(t.separator)},
        {QStringLiteral("chip"), argbValue(withOpacity(text, 0.05))},
        {QStringLiteral("badge"), argbValue(withOpacity(text, 0.07))},
        {QStringLiteral("britishSpeaker"), argbValue(t.info)},
    };
    auto &tr = AppTranslator::instance();
    // Left is the key in the result, right the translator's key; the two need not match, as with
    // settings and localDict.title.
    const std::pair<const char *, const char *> texts[] = {
        {"notWord", "screenLookup.toast.notWord"},
        {"unsupported", "screenLookup.toast.unsupported"},
        {"unsupportedPlain", "screenLookup.toast.unsupportedPlain"},
        {"back", "dict.back"},
        {"speak", "screenLookup.speak"},
        {"settings", "localDict.title"},
        {"close", "screenLookup.close"},
        {"webView2Missing", "screenLookup.toast.webView2Missing"},
        {"appName", "app.name"},
        {"trayShow", "screenLookup.tray.show"},
        {"trayQuit", "screenLookup.tray.quit"},
    };
    qk::ChannelMap strings;
    for (const auto &[key, translation] : texts)
        strings.insert(QString::fromLatin1(key), tr.lookup(QString::fromLatin1(translation)));
    return {{QStringLiteral("dark"), theme.dark},
            {QStringLiteral("colors"), colors},
            {QStringLiteral("strings"), strings}};
}
