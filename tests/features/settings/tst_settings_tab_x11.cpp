// The real shell in a real X window: the settings list stands at tab 3's root in both layouts,
// each page opens from its row into the settings navigator, and everything renders in both themes
// (QUOKKA_VIEW_PNG_DIR keeps the renders for a look by eye).
#include "app/localization/localization_service.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/routes/app_pages.h"
#include "app/theme/app_theme.h"
#include "features/feedback/feedback_page.h"
#include "features/main/main_shell_page.h"
#include "features/settings/settings_tab.h"
#include "platform/key_value_store.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/language/language_settings_service.h"
#include "services/storage/storage_service.h"
#include "support/paint_warnings.h"
#include "widgets/app_style.h"
#include "widgets/overlay_route.h"
#include "widgets/settings_rows.h"

#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Looked up on each call, since every start() destroys the widget tree and builds another.
qk::Navigator *settingsNav()
{
    return qk::Navigator::byId(AppNav::kSettingsNav);
}

} // namespace

// One store and one set of registered services last for the whole run, while each test calls
// start() to get a fresh root navigator with the settings tab showing. Members are destroyed in
// reverse order, so the root goes before the store and the store before the temporary directory
// that holds its file.
class TstSettingsTabX11 : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<qk::Navigator> m_root;
    std::unique_ptr<StorageService> m_storage;

    // Null until the route on top is named "/home", which lets start() poll it while the pushed
    // "/" gives way to the shell.
    MainShellPage *shell() const
    {
        return m_root && m_root->top() && m_root->top()->name() == QLatin1String("/home")
                   ? qobject_cast<MainShellPage *>(m_root->top()->page())
                   : nullptr;
    }

    void start(QSize size)
    {
        // The old root must go first: assigning the new one directly would build it while the old
        // one was still alive.
        m_root.reset();
        m_root = std::make_unique<qk::Navigator>(0, &AppPages::createRoute);
        m_root->resize(size);
        m_root->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
        m_root->pushNamed(S("/"));
        QTRY_VERIFY(shell());
        // Tab indexes count from zero, so 2 is the third tab.
        shell()->state()->onTabSelected(2);
        QTRY_VERIFY(tab() && tab()->isVisible());
    }

    // Searches the current root by object name, so a pointer taken before a later start() must not
    // be kept.
    SettingsTab *tab() const
    {
        return m_root ? m_root->findChild<SettingsTab *>(S("settings-tab")) : nullptr;
    }

    void theme(bool dark)
    {
        AppThemeHost::instance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }

    // The grab happens even when no directory is set, so each call still paints the whole window;
    // only writing the PNG depends on the variable.
    void save(const QString &name)
    {
        QTest::qWait(30);
        const QImage shot = m_root->grab().toImage();
        QVERIFY(!shot.isNull());
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(QStringLiteral("%1/settings-%2.png").arg(dir, name));
        }
    }

    // Taps a row and waits for the page of route on top of the settings navigator.
    QWidget *open(QWidget *scope, const char *row, const char *route)
    {
        // A missing row gives null at once, so the caller can report which step failed.
        auto *tile = scope->findChild<SettingsTile *>(S(row));
        if (!tile)
            return nullptr;
        tile->click();
        // Up to 200 waits of 5 ms give the route about a second to arrive. The name is checked
        // again after the settling wait, so a route that never came, or did not stay on top, gives
        // null.
        for (int i = 0; i < 200 && settingsNav()->top()->name() != S(route); ++i)
            QTest::qWait(5);
        QTest::qWait(20);
        return settingsNav()->top()->name() == S(route) ? settingsNav()->top()->page() : nullptr;
    }

private slots:
    // Every view here is painted whole: no widget loses its painter to another.
    void init() { failOnDoublePainting(); }

    void initTestCase()
    {
        // Without animations a grab cannot catch a page halfway through its transition.
        qk::Navigator::setAnimationsEnabled(false);
        AppStyle::install();
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        // The locale is fixed here and in the services below, so the renders do not depend on the
        // machine's language.
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        AppThemeHost::instance().setThemes(AppTheme::forPalette(AppPalette::coral, Brightness::light, en),
                                           AppTheme::forPalette(AppPalette::coral, Brightness::dark, en));
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(S("settings.json")));
        // Written before any service or page reads the store; start() sends no input between
        // pushing "/" and waiting for "/home".
        m_store->setBool(S(LanguageSettingsService::kOnboardingKey), true);
        qk::KeyValueStore::setSettings(m_store.get());
        auto &registry = qk::Registry::instance();
        auto *localization = registry.put<LocalizationController>(std::make_unique<LocalizationController>());
        localization->locale.set(QLocale(S("en_US")));
        registry.put<AppThemeController>(std::make_unique<AppThemeController>(nullptr, m_store.get()));
        registry.put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(m_store.get(), [] { return QLocale(S("en_US")); }));
        auto *dev = registry.put<DevModeService>(std::make_unique<DevModeService>(m_store.get()));
        (void)dev->toggle();
        StorageService::Inputs inputs;
        inputs.settings = m_store.get();
        // A million milliseconds is over 16 minutes, which keeps the delayed start out of a normal
        // run.
        inputs.startDelayMs = 1000000;
        registry.put<StorageService>(std::make_unique<StorageService>(inputs));
    }
    void cleanupTestCase()
    {
        // The pages go first, while the services they may use still exist. The services follow, as
        // they were given raw pointers to the store, and the static settings pointer is cleared
        // before the fixture frees the store.
        m_root.reset();
        qk::Registry::instance().clear();
        qk::KeyValueStore::setSettings(nullptr);
    }

    void everyPageOpensFromItsRow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::newRow("compact light") << QSize(800, 760) << false;
        QTest::newRow("compact dark") << QSize(800, 760) << true;
        QTest::newRow("wide light") << QSize(1280, 800) << false;
        QTest::newRow("wide dark") << QSize(1280, 800) << true;
    }
    void everyPageOpensFromItsRow()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        // The row name becomes part of a file name: "compact light" turns into "compact-light",
        // and the first render is settings-compact-light-tab.png.
        const QString tag =
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        theme(dark);
        start(size);
        // Stays valid to the end of the test, because start() is not called again.
        SettingsTab *root = tab();
        QVERIFY(root->list()->objectName() == S("settings-tab-list"));
        QVERIFY(root->findChild<QWidget *>(S("settings-account-card")));
        save(tag + S("-tab"));

        // One tap to check: the page that holds the row, the row's object name, and the route that
        // must end up on top.
        struct Step
        {
            const char *from; // empty: the tab
            const char *row;
            const char *route;
        };
        const Step steps[] = {
            {"", "settings-playback", "/playback-settings"},
            {"/playback-settings", "playback-storage", "/settings/storage"},
            {"", "settings-contact", "/settings/contact-us"},
            {"", "settings-about", "/about"},
            {"/about", "about-filing-info", "/settings/filing-info"},
            {"/about", "about-copyright-info", "/settings/copyright-info"},
            {"/about", "about-app-info", "/settings/app-info"},
            {"/about", "about-subtitle-corrections", "/settings/subtitle-corrections"},
            {"/about", "about-takedowns", "/settings/takedowns"},
        };
        for (const Step &step : steps) {
            QWidget *scope = root;
            // An empty string's first character is its terminator, so steps that begin at the tab
            // skip this block.
            if (*step.from) {
                // Any parent other than "/about" is opened through the playback row, so a step
                // from a third parent needs its own case here.
                scope =
                    open(root, step.from == S("/about") ? "settings-about" : "settings-playback", step.from);
                QVERIFY2(scope, step.from);
            }
            QWidget *page = open(scope, step.row, step.route);
            QVERIFY2(page, step.route);
            QVERIFY(page->isVisible());
            // The leading slash is dropped and the rest become dashes: "/settings/storage" gives
            // "settings-storage".
            save(tag + QLatin1Char('-') +
                 QString::fromLatin1(step.route).mid(1).replace(QLatin1Char('/'), QLatin1Char('-')));
            // Each step starts from the bare tab. If "/about" were still on top, open() would find
            // its route at once without the tap having done anything.
            settingsNav()->popUntilRoot();
            QTRY_COMPARE(settingsNav()->depth(), 1);
        }

        // The feedback form, from the contact page, as a modal page.
        QWidget *contact = open(root, "settings-contact", "/settings/contact-us");
        QVERIFY(contact);
        contact->findChild<SettingsTile *>(S("contact-feedback"))->click();
        // Searched from the root navigator, since the form opens there and not in the settings
        // navigator.
        QTRY_VERIFY(m_root->findChild<FeedbackPage *>() && m_root->findChild<FeedbackPage *>()->isVisible());
        auto *form = m_root->findChild<FeedbackPage *>();
        form->contactField()->setText(S("wechat"));
        save(tag + S("-feedback"));
        form->contactField()->clear();
        QTest::qWait(20);
        // The depth check keeps the shell's own route from being popped.
        if (qk::Navigator::root()->depth() > 1)
            qk::Navigator::root()->pop();
        settingsNav()->popUntilRoot();
        QTRY_COMPARE(settingsNav()->depth(), 1);
    }

    // In the compact layout the last row of the tab and of each page opened from it scrolls clear
    // of the floating mini player and tab bar.
    void lastRowsScrollClearOfTheFloatingBars_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void lastRowsScrollClearOfTheFloatingBars()
    {
        QFETCH(bool, dark);
        theme(dark);
        start({800, 640});
        QWidget *bar = m_root->findChild<QWidget *>(S("tabbar-full"));
        QVERIFY(bar && bar->isVisible());
        // The bar's painted top: its mini player, or its tab pill when no player shows.
        int barTop = m_root->height();
        // The highest visible part wins: with a player slot at y 500 and a pill at 570, the limit
        // is 500. A slot of zero height is ignored, and if neither part counts, the limit stays at
        // the window height and the check below fails.
        for (const char *part : {"mini-player-slot", "tab-pill-bar"})
            if (auto *w = bar->findChild<QWidget *>(S(part)); w && w->isVisible() && w->height() > 0)
                barTop = std::min(barTop, w->mapTo(m_root.get(), QPoint(0, 0)).y());
        QVERIFY(barTop < m_root->height());
        // Takes the lowest edge of the visible rows instead of trusting child order, in root
        // coordinates so that it compares directly with barTop. No visible rows gives -1.
        auto lastRowBottom = [this](QScrollArea *scroll) {
            int bottom = -1;
            for (auto *tile : scroll->widget()->findChildren<SettingsTile *>())
                if (tile->isVisible())
                    bottom = std::max(bottom, tile->mapTo(m_root.get(), QPoint(0, tile->height())).y());
            return bottom;
        };
        // An empty row stands for the tab itself, which needs no tap.
        const struct
        {
            const char *row;
            const char *route;
        } pages[] = {{"", ""}, {"settings-playback", "/playback-settings"}, {"settings-about", "/about"}};
        for (const auto &page : pages) {
            QWidget *shown = *page.row ? open(tab(), page.row, page.route) : tab();
            QVERIFY2(shown, page.route);
            auto *scroll = *page.row ? shown->findChild<QScrollArea *>() : tab()->list();
            QVERIFY(scroll);
            // Scrolled to its end once the page has laid out.
            int bottom = -1;
            // The lambda runs again on every poll, because the scroll maximum can still grow while
            // the page lays out. With bars at 500, a bottom of 500 passes, 512 is retried until
            // the timeout, and -1 never passes. The last bottom measured goes into the failure
            // message.
            QTRY_VERIFY2_WITH_TIMEOUT(
                [&] {
                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                    bottom = lastRowBottom(scroll);
                    return bottom > 0 && bottom <= barTop;
                }(),
                qPrintable(QStringLiteral("%1: last row ends at %2, bars begin at %3")
                               .arg(S(page.route), QString::number(bottom), QString::number(barTop))),
                5000);
            // The route's leading slash serves as the separator, so "/about" in dark gives
            // settings-compact-end-dark-about.png.
            save(S("compact-end-") + S(dark ? "dark" : "light") +
                 (*page.row ? S(page.route).replace(QLatin1Char('/'), QLatin1Char('-')) : S("-tab")));
            settingsNav()->popUntilRoot();
            QTRY_COMPARE(settingsNav()->depth(), 1);
        }
    }

    void themeSheetAppliesAtOnceAndStaysOpen()
    {
        theme(false);
        start({1280, 800});
        auto *row = tab()->findChild<SettingsTile *>(S("settings-theme"));
        row->click();
        QTRY_VERIFY(!OverlayRoute::routesOn(m_root.get()).isEmpty());
        // Kept so the later check can tell that this very sheet is still open, not a new one in
        // its place.
        OverlayRoute *sheet = OverlayRoute::routesOn(m_root.get()).last();
        save(S("theme-sheet-wide"));
        auto *mint = sheet->findChild<QAbstractButton *>(S("theme-palette-mint"));
        QVERIFY(mint);
        mint->click();
        // From here on this local name hides the theme() helper.
        auto &theme = qk::Registry::instance().find<AppThemeController>();
        QCOMPARE(theme.palette.value(), AppPalette(AppPalette::mint));
        QVERIFY(OverlayRoute::routesOn(m_root.get()).contains(sheet));
        // The button is looked up afresh on each poll, so the check holds even if the palette
        // change rebuilds the sheet's contents.
        QTRY_VERIFY(sheet->findChild<QAbstractButton *>(S("theme-palette-mint")) &&
                    sheet->findChild<QAbstractButton *>(S("theme-palette-mint"))->isChecked());
        save(S("theme-sheet-mint"));
        // The controller outlives this test in the registry, so the palette set up at the start is
        // put back for whatever runs next.
        theme.setPalette(AppPalette::coral);
        sheet->dismiss();
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it for the
// meta-object code to be compiled.
QTEST_MAIN(TstSettingsTabX11)
#include "tst_settings_tab_x11.moc"
