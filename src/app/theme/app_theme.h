// The application theme built from a palette, a brightness and the UI language, the host that
// applies it to the widgets, and the controller of the user's theme mode and palette.
#pragma once

#include "app/theme/app_palette.h"
#include "app/theme/podcast_tokens.h"
#include "platform/observable.h"

#include <QColor>
#include <QLocale>
#include <QObject>
#include <QPalette>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qk {
class KeyValueStore;
}

// Colour roles generated from a seed colour by tonal palettes (tone = CIE L*).
struct ColorScheme
{
    Brightness brightness = Brightness::light;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer, secondary, onSecondary,
        secondaryContainer, onSecondaryContainer, tertiary, onTertiary, tertiaryContainer,
        onTertiaryContainer, error, onError, errorContainer, onErrorContainer, surface, onSurface,
        surfaceVariant, onSurfaceVariant, outline, outlineVariant, inverseSurface, onInverseSurface,
        inversePrimary, shadow;

    static ColorScheme fromSeed(const QColor &seed, Brightness brightness);
};

// The colour of a hue and chroma (CIE LCh) at tone L*, with chroma reduced until it fits sRGB.
QColor toneOf(double hueDegrees, double chroma, double tone);

enum class ThemeMode
{
    system,
    light,
    dark
};
QString themeModeName(ThemeMode mode);

struct AppTheme
{
    Brightness brightness = Brightness::light;
    ColorScheme scheme;
    QColor scaffoldBackground;
    QColor dialogBackground;
    std::optional<QStringList> fontFallback;
    std::optional<PodcastTokens> tokens;
    static constexpr int kCornerRadius = 8;

    static AppTheme forPalette(AppPalette palette, Brightness brightness, const QLocale &locale);
    static std::optional<QStringList> fontFallbackFor(const QLocale &locale);

    QPalette toPalette() const;
};

// Applies the current theme to the application: palette, font fallback and a revision views observe
// to restyle their own colours.
class AppThemeHost : public QObject
{
    Q_OBJECT
public:
    static AppThemeHost &instance();

    void setThemes(const AppTheme &light, const AppTheme &dark);
    void setThemeMode(ThemeMode mode);
    // The operating system's scheme, used in system mode.
    void setSystemBrightness(Brightness brightness);
    Brightness systemBrightness() const { return m_system; }

    const AppTheme &current() const { return m_current; }
    ThemeMode themeMode() const { return m_mode; }
    // Increases each time the applied theme changes.
    qk::Rx<quint64> revision{0};

    // Keeps the host in step with the controller and the UI language.
    void follow(class AppThemeController &controller);

private:
    AppThemeHost();
    void apply();
    bool eventFilter(QObject *watched, QEvent *event) override;

    AppTheme m_light, m_dark, m_current;
    ThemeMode m_mode = ThemeMode::system;
    Brightness m_system = Brightness::light;
    bool m_applying = false;
};

class AppThemeController : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kModeKey = "app_theme_mode.v2";
    static constexpr const char *kPaletteKey = "app_theme_palette.v1";

    explicit AppThemeController(std::function<std::optional<QString>()> currentUserIdProvider = {},
                                qk::KeyValueStore *store = nullptr, QObject *parent = nullptr);
    ~AppThemeController() override;

    void onInit();
    void onClose() { m_closed = true; }

    void setThemeMode(ThemeMode mode);
    void setPalette(AppPalette palette);
    void reloadForCurrentUser();
    void bindCurrentUserIdProvider(std::function<std::optional<QString>()> provider);
    QString themeModeLabelKey() const;

    qk::Rx<ThemeMode> themeMode{ThemeMode::system};
    qk::Rx<AppPalette> palette{AppPalette::coral};

private:
    void load(bool defer);
    std::optional<QString> readStored(const char *baseKey) const;
    void store(const char *baseKey, const QString &value);
    QString keyFor(const char *baseKey) const;
    std::optional<QString> userId() const;
    qk::KeyValueStore *kv() const;

    std::function<std::optional<QString>()> m_userId;
    qk::KeyValueStore *m_store;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_closed = false;
};
