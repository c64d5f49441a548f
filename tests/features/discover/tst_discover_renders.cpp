// The discover page, the category editor and the author page rendered in both themes and both
// layouts, with covers from the stand-in (QUOKKA_VIEW_PNG_DIR keeps the renders for a look by eye).
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/discover/author_shows_page.h"
#include "features/discover/discover_controller.h"
#include "features/discover/discover_nav_edit.h"
#include "features/discover/discover_page.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/discover/discover_nav_prefs_service.h"
#include "services/discover/podcast_categories_provider.h"
#include "services/image/network_image_cache.h"
#include "support/standin_server.h"
#include "support/view_renders.h"
#include "widgets/layout/adaptive_layout.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

// Sets up the server, image cache and services once, then runs one test for each pairing of theme
// and layout. Each run draws the three pages one after another, in windows of their own, and hands
// each state to ViewRenders::keep. What the pages show is checked only as far as needed to know
// that they are ready.
class TestDiscoverRenders : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data, m_cacheDir;
    // Created in initTestCase(), because it is given the directory that must first be filled with
    // covers.
    std::unique_ptr<StandinServerProcess> m_server;
    std::unique_ptr<NetworkImageCache> m_images;
    std::unique_ptr<qk::KeyValueStore> m_kv;

private Q_SLOTS:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        // The covers have to be written before the server starts serving from this directory.
        QVERIFY(ViewRenders::writeSampleCovers(m_data.path()));
        m_server = std::make_unique<StandinServerProcess>(m_data.path());
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_images = std::make_unique<NetworkImageCache>(m_cacheDir.path(), NetworkImageCache::Limits{});
        // The cache is installed as a plain pointer and stays owned by the test, so it must be
        // taken out again before the members are destroyed.
        NetworkImageCache::install(m_images.get());
        ApiClientConfig config;
        config.apiBaseUrl = m_server->baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_kv = std::make_unique<qk::KeyValueStore>(m_cacheDir.filePath(QStringLiteral("kv.json")));
        auto &registry = qk::Registry::instance();
        registry.put<PodcastApi>(std::make_unique<PodcastApi>(client));
        registry.put<PodcastCategoriesProvider>(std::make_unique<PodcastCategoriesProvider>());
        registry.put<DiscoverNavPrefsService>(
            std::make_unique<DiscoverNavPrefsService>(m_kv.get(), [] { return std::optional<QString>(); }));
    }
    void cleanupTestCase()
    {
        // The registered services go while the settings store that the preferences point to still
        // exists. The image cache is uninstalled last, after its possible users.
        qk::Registry::instance().clear();
        NetworkImageCache::install(nullptr);
    }

    void renders_data() { ViewRenders::addThemeAndLayoutRows(); }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        // Applied before any widget is created, so that each page is built in the right theme.
        ViewRenders::applyCoralTheme(dark);
        const QSize size = wide ? QSize(1180, 800) : QSize(420, 860);
        // Makes names such as "dark-wide", which keep the renders of the four runs apart.
        const QString tag = QStringLiteral("%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact");
        {
            // The braces end each window before the next page is built.
            QWidget window;
            window.resize(size);
            auto *page = new DiscoverPage(&window);
            page->setGeometry(window.rect());
            window.show();
            auto *c = page->controller();
            QTRY_VERIFY_WITH_TIMEOUT(c->sectionFor(QStringLiteral("2001")).items().size() == 40 &&
                                         c->episodeSectionFor(QStringLiteral("2001")).items().size() == 7,
                                     10000);
            // The server is not reset between runs, so its count carries over and only a minimum
            // can be asked for. A run that finds the cover in the cache need not request it again.
            QTRY_VERIFY_WITH_TIMEOUT(
                m_server->hits(QStringLiteral("GET /files/images/show-ad-break.png")) >= 1, 10000);
            // A hit only shows that the request arrived; the pause leaves time for the picture to
            // be received and painted.
            QTest::qWait(400);
            QVERIFY(ViewRenders::keep(window, QStringLiteral("discover-") + tag));
            // Tab 3 is category 2003, fetched only now, so its 40 shows have to be awaited too.
            page->onNavTap(3);
            QTRY_VERIFY_WITH_TIMEOUT(c->sectionFor(QStringLiteral("2003")).items().size() == 40, 10000);
            QTest::qWait(500);
            QVERIFY(ViewRenders::keep(window, QStringLiteral("discover-world-") + tag));
            // Lets the next run start with a controller that has nothing loaded.
            qk::Registry::instance().remove<DiscoverController>();
        }
        {
            QWidget window;
            window.resize(size);
            // Starts in view mode. One category is hidden below so that the hidden grid has a chip
            // to draw, and it is restored at the end of the block because the runs share their
            // preferences.
            DiscoverNavEditController::registerFresh();
            (void)DiscoverNavPrefsService::to()->hide(QStringLiteral("2006"));
            auto *page = new DiscoverNavEditPage;
            // The page is created without a parent and given to this wrapper, which belongs to the
            // window.
            auto *column = new AdaptiveContentWidth(page, &window);
            column->setGeometry(window.rect());
            window.show();
            QTest::qWait(200);
            QVERIFY(ViewRenders::keep(window, QStringLiteral("nav-edit-") + tag));
            // The same page is rendered a second time in edit mode, after a short wait for the
            // change to be drawn.
            page->controller()->toggleEditMode();
            QTest::qWait(200);
            QVERIFY(ViewRenders::keep(window, QStringLiteral("nav-edit-editing-") + tag));
            (void)DiscoverNavPrefsService::to()->unhide(QStringLiteral("2006"));
        }
        {
            QWidget window;
            window.resize(size);
            auto *page = new AuthorShowsPage(QStringLiteral("Harbour Audio 1"), &window);
            page->setGeometry(window.rect());
            window.show();
            // Loading has ended once this passes, but the covers may still be on their way, hence
            // the extra wait.
            QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 10000);
            QTest::qWait(400);
            QVERIFY(ViewRenders::keep(window, QStringLiteral("author-") + tag));
        }
    }
};

// Rendering widgets needs the full application object.
QTEST_MAIN(TestDiscoverRenders)
#include "tst_discover_renders.moc"
