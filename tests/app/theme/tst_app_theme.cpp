/*
 * Checks the theme from its colour tables up to widgets on screen. The first tests compare colour
 * tokens, colour schemes and fonts with fixed values for a palette and brightness. The middle ones
 * cover AppThemeController, which loads mode and palette from a key-value store under the user's
 * id and falls back to the guest's entries. The last one connects a controller to AppThemeHost,
 * which combines its choice with the system brightness and restyles the application. Loading for
 * another user is applied later through the event loop, while an explicit choice takes effect at
 * once.
 */
#include "app/theme/app_theme.h"
#include "platform/key_value_store.h"
#include "platform/scheduler.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

class TstAppTheme : public QObject
{
    Q_OBJECT
private slots:
    void coralTable();
    void derivedPalettes_data();
    void derivedPalettes();
    void overriddenSchemeRoles();
    void fontFallback_data();
    void fontFallback();
    void copyWithAndLerp();
    void storedChoice_data();
    void storedChoice();
    void userWithGuestFallback();
    void liveRestyle();

private:
    QTemporaryDir m_dir;
    int m_n = 0;
};

// Turns a colour into a 0xAARRGGBB number so it can be compared with the literals below. Those
// carry a u suffix because QCOMPARE wants the same type on both sides.
static quint32 rgba(const QColor &c)
{
    return c.rgba();
}

void TstAppTheme::coralTable()
{
    const PodcastTokens &l = PodcastTokens::coral(Brightness::light),
                        &d = PodcastTokens::coral(Brightness::dark);
    QCOMPARE(rgba(l.accent), 0xFFFF6B5Eu);
    QCOMPARE(rgba(l.separator), 0x1440322Bu);
    QCOMPARE(rgba(l.info), 0xFF007AFFu);
    QCOMPARE(rgba(d.accentStrong), 0xFFFF5E50u);
    QCOMPARE(rgba(d.separator), 0x1FFFFFFFu);
    QCOMPARE(rgba(d.dangerBackground), 0x38FF453Au);
    // Compares addresses, not values: the palette must hand out the one shared coral table and not
    // a copy.
    QCOMPARE(&AppPalette(AppPalette::coral).tokensFor(Brightness::dark), &d);
}

// Alpha is part of the separator values: light rows use 0x14, dark rows use white at 0x1F, just as
// coral does.
void TstAppTheme::derivedPalettes_data()
{
    QTest::addColumn<int>("palette");
    QTest::addColumn<bool>("light");
    QTest::addColumn<quint32>("accent");
    QTest::addColumn<quint32>("textMuted");
    QTest::addColumn<quint32>("surface");
    QTest::addColumn<quint32>("separator");
    QTest::newRow("sakura light") << int(AppPalette::sakura) << true << 0xFFF16C9Cu << 0xFFACA0A3u
                                  << 0xFFFFFFFFu << 0x14403135u;
    QTest::newRow("taro dark") << int(AppPalette::taro) << false << 0xFFB491EEu << 0xFF68656Eu << 0xFF211F25u
                               << 0x1FFFFFFFu;
    QTest::newRow("seaSalt light") << int(AppPalette::seaSalt) << true << 0xFF339FEEu << 0xFF9DA5ADu
                                   << 0xFFFFFFFFu << 0x142B3741u;
    QTest::newRow("mint light") << int(AppPalette::mint) << true << 0xFF00AD8Bu << 0xFF9BA7A3u << 0xFFFFFFFFu
                                << 0x14293A34u;
    QTest::newRow("mint dark") << int(AppPalette::mint) << false << 0xFF3CB596u << 0xFF5F6A66u << 0xFF1B221Fu
                               << 0x1FFFFFFFu;
}

void TstAppTheme::derivedPalettes()
{
    QFETCH(int, palette);
    QFETCH(bool, light);
    QFETCH(quint32, accent);
    QFETCH(quint32, textMuted);
    QFETCH(quint32, surface);
    QFETCH(quint32, separator);
    const Brightness b = light ? Brightness::light : Brightness::dark;
    // The palette travels through the data table as an int and is cast back to its enum here.
    const PodcastTokens &t = AppPalette(AppPalette::Member(palette)).tokensFor(b);
    const PodcastTokens &coral = PodcastTokens::coral(b);
    QCOMPARE(rgba(t.accent), accent);
    QCOMPARE(rgba(t.textMuted), textMuted);
    QCOMPARE(rgba(t.surface), surface);
    QCOMPARE(rgba(t.separator), separator);
    // Status colours always stay coral's.
    for (auto m : {&PodcastTokens::successBackground, &PodcastTokens::successForeground,
                   &PodcastTokens::warningBackground, &PodcastTokens::warningForeground,
                   &PodcastTokens::dangerForeground, &PodcastTokens::dangerBackground, &PodcastTokens::info})
        QCOMPARE(rgba(t.*m), rgba(coral.*m));
    // Dark palettes also take this badge colour from coral; for light ones nothing is required
    // here.
    if (!light)
        QCOMPARE(rgba(t.badgeNoneBackground), rgba(coral.badgeNoneBackground));
}

void TstAppTheme::overriddenSchemeRoles()
{
    const AppTheme dark = AppTheme::forPalette(AppPalette::taro, Brightness::dark, QLocale("en_US"));
    // The primary role is a colour of its own: for dark taro it is A77CEB, while the accent token
    // is B491EE.
    QCOMPARE(rgba(dark.scheme.primary), 0xFFA77CEBu);
    QCOMPARE(rgba(dark.scheme.onPrimary), 0xFFFFFFFFu);
    QCOMPARE(rgba(dark.scheme.error), 0xFFFF453Au);
    QCOMPARE(rgba(dark.scheme.onError), 0xFFFFFFFFu);
    QCOMPARE(rgba(dark.scheme.surface), 0xFF211F25u);
    QCOMPARE(rgba(dark.scaffoldBackground), 0xFF141318u);
    // Dialogs use the surface colour, which is lighter than the scaffold colour behind them.
    QCOMPARE(rgba(dark.dialogBackground), 0xFF211F25u);
    // The tokens are optional, so their presence is checked before they are dereferenced.
    QVERIFY(dark.tokens && *dark.tokens == AppPalette(AppPalette::taro).tokensFor(Brightness::dark));
    // Generated roles come from the light accent as seed: same for both brightnesses' hue.
    const ColorScheme seeded = ColorScheme::fromSeed(QColor::fromRgba(0xFFAC85EC), Brightness::dark);
    QCOMPARE(rgba(dark.scheme.secondaryContainer), rgba(seeded.secondaryContainer));
    // Lightness runs from 0 to 255, so this asks for near-white text on dark, and the check below
    // for near-black text on light, without fixing the generated colour.
    QVERIFY(dark.scheme.onSurface.lightness() > 200);
    const AppTheme light = AppTheme::forPalette(AppPalette::taro, Brightness::light, QLocale("en_US"));
    QVERIFY(light.scheme.onSurface.lightness() < 60);
    QCOMPARE(rgba(light.toPalette().color(QPalette::Window)), 0xFFF4F3F7u);
}

void TstAppTheme::fontFallback_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("ja") << "ja_JP" << QStringList{"Noto Sans CJK JP"};
    QTest::newRow("zh") << "zh_CN" << QStringList{"Noto Sans CJK SC"};
    QTest::newRow("en") << "en_US" << QStringList{};
}

void TstAppTheme::fontFallback()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, expected);
    const auto f = AppTheme::fontFallbackFor(QLocale(locale));
    QCOMPARE(f.value_or(QStringList{}), expected);
    // After value_or() an absent list and an empty one look the same. This line tells them apart:
    // English must give no value at all.
    QCOMPARE(f.has_value(), !expected.isEmpty());
}

void TstAppTheme::copyWithAndLerp()
{
    const PodcastTokens &l = PodcastTokens::coral(Brightness::light),
                        &d = PodcastTokens::coral(Brightness::dark);
    // Fields left unset in the overrides keep the value of the source, as the accent shows below.
    PodcastTokens::Overrides o;
    o.info = QColor(Qt::red);
    const PodcastTokens c = l.copyWith(o);
    QCOMPARE(rgba(c.info), rgba(QColor(Qt::red)));
    QCOMPARE(rgba(c.accent), rgba(l.accent));
    // Both ends must be exact, with no rounding drift, or a finished transition would not equal
    // its target theme.
    QVERIFY(l.lerp(d, 0.0) == l);
    QVERIFY(l.lerp(d, 1.0) == d);
    // Alpha lies halfway between 20 and 31, which is 25.5, and the added 1 makes the integer
    // division round up to 26.
    QCOMPARE(l.lerp(d, 0.5).separator.alpha(), (0x14 + 0x1F + 1) / 2);
    // With no target to blend towards, the source comes back unchanged.
    QVERIFY(l.lerp(nullptr, 0.5) == l);
}

void TstAppTheme::storedChoice_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("palette");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<int>("expectedPalette");
    QTest::newRow("nothing") << ""
                             << "" << int(ThemeMode::system) << int(AppPalette::coral);
    QTest::newRow("dark mint") << "dark"
                               << "mint" << int(ThemeMode::dark) << int(AppPalette::mint);
    // Stored names are matched exactly: DARK is not dark and gives the system mode, and an unknown
    // palette gives coral.
    QTest::newRow("upper case, unknown") << "DARK"
                                         << "lavender" << int(ThemeMode::system) << int(AppPalette::coral);
    QTest::newRow("light seaSalt") << "light"
                                   << "seaSalt" << int(ThemeMode::light) << int(AppPalette::seaSalt);
}

void TstAppTheme::storedChoice()
{
    QFETCH(QString, mode);
    QFETCH(QString, palette);
    QFETCH(int, expectedMode);
    QFETCH(int, expectedPalette);
    // Each row gets its own file, so values written for one row are not loaded by the next.
    qk::KeyValueStore store(m_dir.filePath(QString("t%1.json").arg(++m_n)));
    if (!mode.isEmpty())
        store.setString("app_theme_mode.v2.guest", mode);
    if (!palette.isEmpty())
        store.setString("app_theme_palette.v1.guest", palette);
    // An empty provider means that nobody is signed in, so the guest keys are read. The store is
    // declared first and therefore outlives the controller.
    AppThemeController c({}, &store);
    c.onInit();
    QCOMPARE(int(c.themeMode.value()), expectedMode);
    QCOMPARE(int(c.palette.value().member()), expectedPalette);
    QCOMPARE(c.themeModeLabelKey(), "theme." + themeModeName(ThemeMode(expectedMode)));
}

void TstAppTheme::userWithGuestFallback()
{
    qk::KeyValueStore store(m_dir.filePath("user.json"));
    store.setString("app_theme_mode.v2.guest", "dark");
    store.setString("app_theme_palette.v1.guest", "mint");
    // Captured by reference in the provider below, so it must outlive the controller and is
    // declared before it.
    std::optional<QString> user;
    AppThemeController c({}, &store);
    c.onInit();
    user = QString(" u1 ");
    c.bindCurrentUserIdProvider([&] { return user; });
    // Binding a provider may apply the new user's choice later, so this processes events until the
    // value matches or the time runs out.
    QTRY_COMPARE(c.palette.value(), AppPalette(AppPalette::mint)); // inherits the guest choice
    QCOMPARE(c.themeMode.value(), ThemeMode::dark);
    store.setString("app_theme_palette.v1.u2", "taro");
    user = QString("u2");
    c.reloadForCurrentUser();
    QCOMPARE(c.palette.value(), AppPalette(AppPalette::mint)); // applied after the frame
    // The plain comparison above runs before any events are processed and still sees mint; waiting
    // here lets the postponed change to taro arrive.
    QTRY_COMPARE(c.palette.value(), AppPalette(AppPalette::taro));
    user = QString("u1");
    // No reload is needed after the switch to u1, because the id is requested again when the
    // choice is saved. The entry goes to u1, and the guest's mint stays for the fallback below.
    c.setPalette(AppPalette::sakura);
    QCOMPARE(store.getString("app_theme_palette.v1.u1"), std::optional<QString>("sakura"));
    QCOMPARE(store.getString("app_theme_palette.v1.guest"), std::optional<QString>("mint"));
    user.reset();
    c.reloadForCurrentUser();
    QTRY_COMPARE(c.palette.value(), AppPalette(AppPalette::mint));
}

void TstAppTheme::liveRestyle()
{
    qk::KeyValueStore store(m_dir.filePath("live.json"));
    AppThemeController c({}, &store);
    c.onInit();
    AppThemeHost &host = AppThemeHost::instance();
    // From here on, changes in the controller reach the host, which the next checks read without
    // calling it directly.
    host.follow(c);
    QLabel label("x");
    const quint64 before = host.revision.value();
    c.setThemeMode(ThemeMode::dark);
    // The host has switched already, before any events are processed; just the widgets lag behind.
    QCOMPARE(host.current().brightness, Brightness::dark);
    QCoreApplication::processEvents(); // widgets take the palette from the posted change events
    QCOMPARE(rgba(label.palette().color(QPalette::Window)), 0xFF17130Fu);
    c.setPalette(AppPalette::mint);
    QCOMPARE(rgba(PodcastTokens::of(&label).accent), 0xFF3CB596u);
    QCOMPARE(rgba(QApplication::palette().color(QPalette::Window)), 0xFF0F1513u);
    c.setThemeMode(ThemeMode::system);
    // Setting light first makes the following dark a real change, whatever brightness the machine
    // running the test reports.
    host.setSystemBrightness(Brightness::light);
    host.setSystemBrightness(Brightness::dark);
    QCOMPARE(rgba(PodcastTokens::of().pageBackground), 0xFF0F1513u);
    host.setSystemBrightness(Brightness::light);
    // The palette is still mint, so following the system swaps between mint's dark and light page
    // colours, not coral's.
    QCOMPARE(rgba(PodcastTokens::of().pageBackground), 0xFFF0F5F3u);
    QVERIFY(host.revision.value() > before);
    // A theme without tokens answers coral of its brightness.
    AppTheme bare = host.current();
    bare.tokens.reset();
    bare.brightness = Brightness::dark;
    // The same theme is passed for both brightnesses, so the host ends up with it although the
    // system was last set to light. The dark coral answer therefore comes from the theme's own
    // brightness field.
    host.setThemes(bare, bare);
    QVERIFY(PodcastTokens::of() == PodcastTokens::coral(Brightness::dark));
}

// Labels and application palettes need a full QApplication, which this main creates before the
// tests run.
QTEST_MAIN(TstAppTheme)
#include "tst_app_theme.moc"
