/*
 * Derives colour schemes from a seed colour, combines them with palette tokens into a light and a
 * dark theme, and puts the one in force on the Qt application. The controller holds the user's
 * palette and mode and keeps them in a key-value store under a key per user. The host follows the
 * controller's values and the UI language, rebuilds both themes on a change, and selects one in
 * apply(), which also raises the revision. Work the controller queues for later checks a shared
 * alive flag first.
 */
#include "app/theme/app_theme.h"

#include "app/localization/localization_service.h"
#include "app/localization/translator.h"
#include "platform/key_value_store.h"
#include "platform/scheduler.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// CIE L*a*b* (D65) to sRGB; false when the colour lies outside the gamut.
bool labToRgb(double L, double a, double b, QColor *out)
{
    const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    // Inverse of the Lab curve: a cube for larger values, a straight line near black where the
    // cube would fall under 0.008856.
    auto finv = [](double t) { return t * t * t > 0.008856 ? t * t * t : (116.0 * t - 16.0) / 903.3; };
    const double X = 0.95047 * finv(fx), Y = L > 8.0 ? std::pow(fy, 3.0) : L / 903.3, Z = 1.08883 * finv(fz);
    double rgb[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z,
                     -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                     0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
    bool inGamut = true;
    int c[3];
    for (int i = 0; i < 3; ++i) {
        double v = rgb[i];
        // The small tolerance absorbs rounding in the matrix constants; without it white, whose
        // red comes out a hair above 1, would count as outside the gamut.
        if (v < -1e-4 || v > 1.0001)
            inGamut = false;
        v = std::clamp(v, 0.0, 1.0);
        // Linear light to the sRGB transfer curve. The clamp before it means an out-of-gamut
        // colour is still written to the result, only reported as false.
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        c[i] = std::clamp(int(std::lround(v * 255.0)), 0, 255);
    }
    *out = QColor(c[0], c[1], c[2]);
    return inGamut;
}

// The way back from labToRgb(), in polar form. Dividing X and Z by the white point makes greys
// come out with a chroma near zero, where the hue carries no meaning.
void rgbToLch(const QColor &color, double *L, double *C, double *H)
{
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const double r = lin(color.redF()), g = lin(color.greenF()), b = lin(color.blueF());
    const double X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double Z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : (903.3 * t + 16.0) / 116.0; };
    const double fx = f(X), fy = f(Y), fz = f(Z);
    *L = 116.0 * fy - 16.0;
    const double a = 500.0 * (fx - fy), bb = 200.0 * (fy - fz);
    *C = std::hypot(a, bb);
    // atan2 gives -180 to 180 degrees; negative hues are shifted, so -30 becomes 330.
    double h = std::atan2(bb, a) * 180.0 / kPi;
    *H = h < 0 ? h + 360.0 : h;
}

struct Tonal
{
    double hue, chroma;
    QColor operator()(double tone) const { return toneOf(hue, chroma, tone); }
};

} // namespace

// Holds hue and lightness fixed and gives up chroma when the screen cannot show the colour, so
// tones stay comparable in lightness across hues.
QColor toneOf(double hueDegrees, double chroma, double tone)
{
    const double h = hueDegrees * kPi / 180.0;
    QColor out;
    // Bisect the largest chroma that stays in gamut.
    if (labToRgb(tone, chroma * std::cos(h), chroma * std::sin(h), &out))
        return out;
    // Chroma 0 is a grey and serves as the displayable lower end, while hi has just failed. Each
    // step keeps lo displayable and hi not.
    double lo = 0.0, hi = chroma;
    // Eighteen halvings narrow a chroma of 84 to a gap of about 0.0003, far below one step of an
    // 8-bit channel.
    for (int i = 0; i < 18; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (labToRgb(tone, mid * std::cos(h), mid * std::sin(h), &out))
            lo = mid;
        else
            hi = mid;
    }
    // The last trial may have been a rejected one, so the colour is computed again from lo.
    labToRgb(tone, lo * std::cos(h), lo * std::sin(h), &out);
    return out;
}

// Only the hue and chroma of the seed count; its lightness is measured but not used, since each
// role sets its own tone.
ColorScheme ColorScheme::fromSeed(const QColor &seed, Brightness brightness)
{
    double L, C, H;
    rgbToLch(seed, &L, &C, &H);
    // A dull seed with chroma 20 is raised to 48 for the primary colours, while a stronger one
    // keeps its own. The tertiary hue lies 60 degrees further, wrapped at 360: 330 becomes 30. The
    // error hue is fixed and does not follow the seed.
    const Tonal p{H, std::max(C, 48.0)}, s{H, 16.0}, t{std::fmod(H + 60.0, 360.0), 24.0}, n{H, 4.0},
        nv{H, 8.0}, e{25.0, 84.0};
    ColorScheme c;
    c.brightness = brightness;
    const bool light = brightness == Brightness::light;
    // The first tone is for light, the second for dark: primary is tone 40 on light and 80 on
    // dark.
    auto pick = [light](const Tonal &tp, double lt, double dt) { return tp(light ? lt : dt); };
    c.primary = pick(p, 40, 80);
    c.onPrimary = pick(p, 100, 20);
    c.primaryContainer = pick(p, 90, 30);
    c.onPrimaryContainer = pick(p, 10, 90);
    c.secondary = pick(s, 40, 80);
    c.onSecondary = pick(s, 100, 20);
    c.secondaryContainer = pick(s, 90, 30);
    c.onSecondaryContainer = pick(s, 10, 90);
    c.tertiary = pick(t, 40, 80);
    c.onTertiary = pick(t, 100, 20);
    c.tertiaryContainer = pick(t, 90, 30);
    c.onTertiaryContainer = pick(t, 10, 90);
    c.error = pick(e, 40, 80);
    c.onError = pick(e, 100, 20);
    c.errorContainer = pick(e, 90, 30);
    c.onErrorContainer = pick(e, 10, 90);
    c.surface = pick(n, 99, 10);
    c.onSurface = pick(n, 10, 90);
    c.surfaceVariant = pick(nv, 90, 30);
    c.onSurfaceVariant = pick(nv, 30, 80);
    c.outline = pick(nv, 50, 60);
    c.outlineVariant = pick(nv, 80, 30);
    c.inverseSurface = pick(n, 20, 90);
    c.onInverseSurface = pick(n, 95, 20);
    c.inversePrimary = pick(p, 80, 40);
    c.shadow = n(0);
    return c;
}

// These words are both written to the store and used in label keys. load() compares with the same
// spellings, so changing one would make saved choices read as system.
QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<QStringList> AppTheme::fontFallbackFor(const QLocale &locale)
{
    // The CJK fonts of this platform; the glyph shapes follow the UI language.
    switch (locale.language()) {
    case QLocale::Chinese:
        return QStringList{QStringLiteral("Noto Sans CJK SC")};
    case QLocale::Japanese:
        return QStringList{QStringLiteral("Noto Sans CJK JP")};
    default:
        // No extra family: apply() then sets the application font's first family alone.
        return std::nullopt;
    }
}

AppTheme AppTheme::forPalette(AppPalette palette, Brightness brightness, const QLocale &locale)
{
    AppTheme theme;
    const PodcastTokens &tokens = palette.tokensFor(brightness);
    theme.brightness = brightness;
    // The seed is the light accent for both brightnesses, so the derived roles of the dark theme
    // share their hue with the light one. The assignments below then replace the roles that the
    // tokens define themselves.
    theme.scheme = ColorScheme::fromSeed(palette.tokensFor(Brightness::light).accent, brightness);
    theme.scheme.primary = tokens.accentStrong;
    theme.scheme.onPrimary = Qt::white;
    theme.scheme.error = tokens.dangerForeground;
    theme.scheme.onError = Qt::white;
    theme.scheme.surface = tokens.surface;
    theme.scaffoldBackground = tokens.pageBackground;
    theme.dialogBackground = tokens.surface;
    theme.fontFallback = fontFallbackFor(locale);
    theme.tokens = tokens;
    return theme;
}

QPalette AppTheme::toPalette() const
{
    // A theme without tokens falls back to the coral set of its brightness.
    const PodcastTokens t = tokens ? *tokens : PodcastTokens::coral(brightness);
    QPalette p;
    p.setColor(QPalette::Window, scaffoldBackground);
    p.setColor(QPalette::WindowText, t.textPrimary);
    p.setColor(QPalette::Base, t.surface);
    p.setColor(QPalette::AlternateBase, t.pageBackground);
    p.setColor(QPalette::Text, t.textPrimary);
    p.setColor(QPalette::PlaceholderText, t.textTertiary);
    p.setColor(QPalette::Button, t.surface);
    p.setColor(QPalette::ButtonText, t.textPrimary);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, scheme.primary);
    p.setColor(QPalette::HighlightedText, scheme.onPrimary);
    p.setColor(QPalette::Link, t.info);
    p.setColor(QPalette::LinkVisited, t.info);
    p.setColor(QPalette::ToolTipBase, scheme.inverseSurface);
    p.setColor(QPalette::ToolTipText, scheme.onInverseSurface);
    p.setColor(QPalette::Mid, scheme.outline);
    p.setColor(QPalette::Midlight, scheme.outlineVariant);
    p.setColor(QPalette::Dark, scheme.outline);
    p.setColor(QPalette::Shadow, scheme.shadow);
    // Must come after the calls above: setting a role without a group writes it for the disabled
    // group too and would overwrite the muted text.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, t.textMuted);
    return p;
}

AppThemeHost &AppThemeHost::instance()
{
    static AppThemeHost host;
    return host;
}

AppThemeHost::AppThemeHost()
{
    const QLocale locale = LocalizationService::currentLocale();
    m_light = AppTheme::forPalette(AppPalette::coral, Brightness::light, locale);
    m_dark = AppTheme::forPalette(AppPalette::coral, Brightness::dark, locale);
    m_current = m_light;
    // Read here, before any apply() replaces the application palette with the program's own. A
    // window colour of lightness 240 counts as light, one of 32 as dark.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The platform's own palette tells whether the desktop runs a dark scheme.
        m_system =
            app->palette().color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
        app->installEventFilter(this);
    }
}

bool AppThemeHost::eventFilter(QObject *watched, QEvent *event)
{
    // Theme events that arrive while apply() is setting the palette and font are ignored, so that
    // the host does not react to its own change.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ThemeChange && !m_applying) {
        // A desktop theme change: re-read the scheme from the platform's standard palette.
        if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
            setSystemBrightness(app->style()->standardPalette().color(QPalette::Window).lightness() < 128
                                    ? Brightness::dark
                                    : Brightness::light);
    }
    // The event is only observed; it goes on to the application as usual.
    return QObject::eventFilter(watched, event);
}

void AppThemeHost::setThemes(const AppTheme &light, const AppTheme &dark)
{
    m_light = light;
    m_dark = dark;
    apply();
}

void AppThemeHost::setThemeMode(ThemeMode mode)
{
    m_mode = mode;
    apply();
}

void AppThemeHost::setSystemBrightness(Brightness brightness)
{
    if (m_system == brightness)
        return;
    // Remembered even under a fixed light or dark mode, so that a later switch to system starts
    // from the current desktop scheme.
    m_system = brightness;
    if (m_mode == ThemeMode::system)
        apply();
}

void AppThemeHost::apply()
{
    const Brightness b = m_mode == ThemeMode::light  ? Brightness::light
                         : m_mode == ThemeMode::dark ? Brightness::dark
                                                     : m_system;
    m_current = b == Brightness::light ? m_light : m_dark;
    m_applying = true;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QFont font = QGuiApplication::font();
        // Only the first family is carried over. Otherwise the fallbacks of an earlier run would
        // pile up, and after a change from Japanese to Chinese the Japanese font would still come
        // first.
        QStringList families{font.families().value(0, font.family())};
        if (m_current.fontFallback)
            families += *m_current.fontFallback;
        font.setFamilies(families);
        // QApplication's setters also restyle every existing widget.
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QApplication::setPalette(m_current.toPalette());
            QApplication::setFont(font);
        } else {
            QGuiApplication::setPalette(m_current.toPalette());
            QGuiApplication::setFont(font);
        }
    }
    m_applying = false;
    // Raised last, so listeners find the new theme, palette and font in place. It goes up on each
    // run, even when the same theme is chosen again.
    revision.set(revision.value() + 1);
}

void AppThemeHost::follow(AppThemeController &controller)
{
    // Reads the controller's present values at each run, and sets the mode directly so that one
    // apply() covers palette, language and mode together.
    auto rebuild = [this, &controller] {
        const QLocale locale = LocalizationService::currentLocale();
        m_light = AppTheme::forPalette(controller.palette.value(), Brightness::light, locale);
        m_dark = AppTheme::forPalette(controller.palette.value(), Brightness::dark, locale);
        m_mode = controller.themeMode.value();
        apply();
    };
    qk::ever(controller.palette, &controller, rebuild);
    qk::ever(controller.themeMode, &controller, rebuild);
    qk::ever(AppTranslator::instance().locale, &controller, rebuild);
    // Puts the current values in force at once instead of waiting for the first change.
    rebuild();
}

AppThemeController::AppThemeController(std::function<std::optional<QString>()> provider,
                                       qk::KeyValueStore *store, QObject *parent)
    : QObject(parent)
    , m_userId(std::move(provider))
    , m_store(store)
{}

// Queued callbacks hold a weak reference to this flag and return early once it is false or gone,
// before they touch the controller.
AppThemeController::~AppThemeController()
{
    *m_alive = false;
}

qk::KeyValueStore *AppThemeController::kv() const
{
    return m_store ? m_store : qk::KeyValueStore::settings();
}

void AppThemeController::onInit()
{
    load(false);
}

// A missing provider, no id and a blank id all mean guest. The id is trimmed, so " 42 " and "42"
// share one key.
std::optional<QString> AppThemeController::userId() const
{
    if (!m_userId)
        return std::nullopt;
    const auto id = m_userId();
    if (!id || id->trimmed().isEmpty())
        return std::nullopt;
    return id->trimmed();
}

QString AppThemeController::keyFor(const char *baseKey) const
{
    const auto user = userId();
    return QString::fromLatin1(baseKey) + QLatin1Char('.') + (user ? *user : QStringLiteral("guest"));
}

std::optional<QString> AppThemeController::readStored(const char *baseKey) const
{
    const qk::KeyValueStore *s = kv();
    if (!s)
        return std::nullopt;
    // A signed-in user without a saved value of their own inherits the guest's choice; writes
    // still go to the user's key.
    if (userId()) {
        if (auto v = s->getString(keyFor(baseKey)); v && !v->isEmpty())
            return v;
    }
    return s->getString(QString::fromLatin1(baseKey) + QStringLiteral(".guest"));
}

void AppThemeController::store(const char *baseKey, const QString &value)
{
    if (qk::KeyValueStore *s = kv()) // a failing write leaves the choice in force for this run
        s->setString(keyFor(baseKey), value);
}

// The store is read at once, under the keys of the present user; with defer set, only applying the
// values waits until after a frame.
void AppThemeController::load(bool defer)
{
    const auto mode = readStored(kModeKey);
    const ThemeMode m = mode == QStringLiteral("light")  ? ThemeMode::light
                        : mode == QStringLiteral("dark") ? ThemeMode::dark
                                                         : ThemeMode::system;
    const AppPalette p =
        AppPalette::fromName(readStored(kPaletteKey).value_or(QString())).value_or(AppPalette::coral);
    auto applyNow = [this, m, p] {
        // Equal values are not set again, which spares the host a needless rebuild of both themes.
        if (!(palette.value() == p))
            palette.set(p);
        if (themeMode.value() != m)
            themeMode.set(m);
        std::weak_ptr<bool> alive = m_alive;
        // Tell the host the mode that holds when the microtask runs, so a later choice is not undone.
        qk::Scheduler::instance().scheduleMicrotask([alive, this] {
            if (auto a = alive.lock(); a && *a)
                AppThemeHost::instance().setThemeMode(themeMode.value());
        });
    };
    if (!defer) {
        applyNow();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    qk::Scheduler::instance().addPostFrameCallback([alive, this, applyNow] {
        auto a = alive.lock();
        // Both the object's life and its closing are checked, because either may have ended while
        // the frame was pending.
        if (a && *a && !m_closed)
            applyNow();
    });
}

void AppThemeController::setThemeMode(ThemeMode mode)
{
    themeMode.set(mode);
    // Reaches the host even when it does not follow this controller. The store is written last,
    // after the choice is already visible.
    AppThemeHost::instance().setThemeMode(mode);
    store(kModeKey, themeModeName(mode));
}

void AppThemeController::setPalette(AppPalette p)
{
    // Unlike the mode, the palette has no direct call to the host; it arrives there through the
    // listener set up in follow().
    palette.set(p);
    store(kPaletteKey, p.name());
}

void AppThemeController::reloadForCurrentUser()
{
    load(true);
}

void AppThemeController::bindCurrentUserIdProvider(std::function<std::optional<QString>()> provider)
{
    // The id selects the storage keys, so a new provider has to be followed by a reload.
    m_userId = std::move(provider);
    reloadForCurrentUser();
}

QString AppThemeController::themeModeLabelKey() const
{
    return QStringLiteral("theme.") + themeModeName(themeMode.value());
}
