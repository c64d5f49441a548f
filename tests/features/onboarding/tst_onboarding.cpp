/*
 * Drives the first-start flow through the real route table: "/" leads to onboarding until a
 * language is stored, and to the shell after that. Each test builds an App, which sets up a fresh
 * settings file, a language service with a fixed system locale and a root navigator, then pushes a
 * route and lets pending work run before it looks at the page. The pages reach the settings and
 * the service through global registration, so an App must be torn down before the next one is
 * made. A last test renders the onboarding and forced-update pages in both themes and layouts.
 */
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/routes/app_pages.h"
#include "app/theme/app_theme.h"
#include "features/onboarding/onboarding_controller.h"
#include "features/onboarding/onboarding_page.h"
#include "features/upgrade/force_upgrade_page.h"
#include "platform/key_value_store.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The application's route table on a root navigator, with the language settings registered.
struct App
{
    // Declared before the store, whose file lies in it, so the directory is removed after the
    // store is gone.
    QTemporaryDir dir;
    qk::KeyValueStore store{dir.filePath("settings.json")};
    std::unique_ptr<qk::Navigator> root;
    // Owned by the registry and valid until the destructor removes it.
    LanguageSettingsService *language;

    explicit App(QLocale system, QSize size = {420, 760})
    {
        qk::KeyValueStore::setSettings(&store);
        // The locale is copied into the callback, so the result does not depend on the machine
        // that runs the test.
        language = qk::Registry::instance().put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(&store, [system] { return system; }));
        root = std::make_unique<qk::Navigator>(0, &AppPages::createRoute);
        root->resize(size);
        root->show();
    }
    // Takes down in reverse: pages first, while the service is still registered, then the service,
    // which holds a pointer to the store, then the settings pointer itself.
    ~App()
    {
        root.reset();
        qk::Registry::instance().remove<LanguageSettingsService>();
        qk::KeyValueStore::setSettings(nullptr);
    }
    // Alternates events and scheduled tasks because each can queue more of the other. It does not
    // sleep, so checks that may need longer use QTRY_COMPARE.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            qk::Scheduler::instance().drain();
        }
    }
    // Null when the stack is empty or another kind of page is on top.
    OnboardingPage *page() const
    {
        return root->top() ? qobject_cast<OnboardingPage *>(root->top()->page()) : nullptr;
    }
};

} // namespace

class TestOnboarding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qk::Navigator::setAnimationsEnabled(false);
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void bootstrapGoesToOnboardingUntilCompleted()
    {
        App app(QLocale(QLocale::English, QLocale::UnitedStates));
        app.root->pushNamed("/");
        // One name in the list means "/" was replaced and does not lie under the onboarding page.
        QTRY_COMPARE(app.root->routeNames(), QStringList{"/onboarding"});
        QVERIFY(app.page());
    }

    void selectedCardFollowsTheSystem_data()
    {
        QTest::addColumn<QLocale>("system");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("Japanese system") << QLocale(QLocale::Japanese, QLocale::Japan) << true;
        QTest::newRow("Chinese system") << QLocale(QLocale::Chinese, QLocale::China) << false;
        QTest::newRow("any other system") << QLocale(QLocale::French, QLocale::France) << false;
    }
    // Exactly one card is selected: a French system gives false for the Japanese card and so true
    // for the Chinese one.
    void selectedCardFollowsTheSystem()
    {
        QFETCH(QLocale, system);
        QFETCH(bool, japanese);
        App app(system);
        app.root->pushNamed("/onboarding");
        app.settle();
        QVERIFY(app.page());
        QCOMPARE(app.page()->jaCard()->isSelected(), japanese);
        QCOMPARE(app.page()->zhCard()->isSelected(), !japanese);
    }

    void completeStoresOnceAndOpensTheShell()
    {
        App app(QLocale(QLocale::Chinese, QLocale::China));
        app.root->pushNamed("/onboarding");
        app.settle();
        OnboardingPage *page = app.page();
        QVERIFY(page);
        // Selecting does not store anything; an unknown code is ignored.
        QTest::mouseClick(page->jaCard(), Qt::LeftButton);
        auto *controller = qk::Registry::instance().tryFind<OnboardingController>();
        QVERIFY(controller);
        controller->selectNativeLang("fr");
        // The Chinese system preselects "zh", so "ja" shows both that the click counted and that
        // "fr" changed nothing.
        QCOMPARE(controller->selectedNativeLang()(), QStringLiteral("ja"));
        QVERIFY(!app.store.contains(LanguageSettingsService::kNativeLangKey));
        int navigations = 0;
        // Counts route replacements on the root, which is how completing leaves the onboarding
        // page.
        struct Count : qk::NavigatorObserver
        {
            int *n;
            void didReplace(qk::Route *, qk::Route *) override { ++*n; }
        } counter;
        counter.n = &navigations;
        app.root->addObserver(&counter);
        // While a completion runs the button takes no second press.
        controller->busy.set(true);
        QVERIFY(page->startButton()->isBusy());
        QTest::mouseClick(page->startButton(), Qt::LeftButton);
        app.settle();
        QCOMPARE(navigations, 0);
        controller->busy.set(false);
        QTest::mouseClick(page->startButton(), Qt::LeftButton);
        app.settle();
        QTRY_COMPARE(app.root->routeNames(), QStringList{"/home"});
        app.settle();
        // The counter is destroyed before app, so it has to be off the navigator by then.
        app.root->removeObserver(&counter);
        QCOMPARE(navigations, 1);
        // A missing key becomes an empty string and fails the comparison.
        QCOMPARE(app.store.getString(LanguageSettingsService::kNativeLangKey).value_or(""),
                 QStringLiteral("ja"));
        QVERIFY(app.language->onboardingCompleted());
        // The route's controller went with it.
        QVERIFY(!qk::Registry::instance().tryFind<OnboardingController>());
        // The next start goes straight to the shell.
        app.root->replaceAllNamed("/");
        QTRY_COMPARE(app.root->routeNames(), QStringList{"/home"});
    }

    // Renders the first-start and forced-update pages in both themes and layouts for a look by eye
    // (PNG files when QUOKKA_VIEW_PNG_DIR is set).
    void rendersInBothThemesAndLayouts_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        for (const char *route : {"/onboarding", "/force-upgrade"})
            for (bool dark : {false, true})
                for (QSize size : {QSize(420, 760), QSize(1200, 800)})
                    QTest::newRow(qPrintable(
                        QStringLiteral("%1 %2 %3").arg(route, dark ? "dark" : "light").arg(size.width())))
                        << QString(route) << dark << size;
    }
    void rendersInBothThemesAndLayouts()
    {
        QFETCH(QString, route);
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        // Set before the App so that the page is built in this theme. The host is shared by the
        // whole process, hence the return to light at the end.
        AppThemeHost::instance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
        App app(QLocale(QLocale::Japanese, QLocale::Japan), size);
        app.root->pushNamed(route);
        app.settle();
        QWidget *page = app.root->top()->page();
        QVERIFY(page);
        const QImage shot = app.root->grab().toImage();
        QVERIFY(!shot.isNull());
        const QByteArray dir = qgetenv("QUOKKA_VIEW_PNG_DIR");
        // mid(1) drops the route's leading slash, which would otherwise end up in the path:
        // "/onboarding" in dark at 1200 gives "onboarding-dark-1200.png".
        if (!dir.isEmpty())
            shot.save(QDir(QString::fromLocal8Bit(dir))
                          .filePath(QStringLiteral("%1-%2-%3.png")
                                        .arg(route.mid(1), dark ? "dark" : "light")
                                        .arg(size.width())));
        AppThemeHost::instance().setThemeMode(ThemeMode::light);
    }
};

QTEST_MAIN(TestOnboarding)
#include "tst_onboarding.moc"
