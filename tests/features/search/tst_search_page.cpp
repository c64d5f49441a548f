// The search page over the stand-in: one search per tab, the body's states in their order, recent
// searches, minor mode, and renders in both themes and layouts (QUOKKA_VIEW_PNG_DIR keeps them).
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/discover/discover_shared_views.h"
#include "features/search/podcast_search_controller.h"
#include "features/search/search_page.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/image/network_image_cache.h"
#include "services/search/search_history_service.h"
#include "support/minor_mode_switch.h"
#include "support/standin_server.h"
#include "support/view_renders.h"
#include "widgets/layout/adaptive_layout.h"

#include <QAbstractButton>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

class TestSearchPage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data, m_cacheDir;
    // Created in initTestCase and not as a plain member, because it takes the directory with the
    // sample covers.
    std::unique_ptr<StandinServerProcess> m_server;
    std::unique_ptr<NetworkImageCache> m_images;
    std::unique_ptr<qk::KeyValueStore> m_kv;

    // A controller whose catalogue is the stand-in's, registered for the tab before its page.
    PodcastSearchController *prepare(int navId)
    {
        auto &registry = qk::Registry::instance();
        // The registry owns the controller and the returned pointer is borrowed. PodcastApi must
        // have been registered before, which initTestCase does.
        return registry.put<PodcastSearchController>(
            std::make_unique<PodcastSearchController>(
                registry.tryFind<PodcastApi>(),
                std::make_unique<AppleCatalogSearch>(m_server->baseUrl() + QStringLiteral("/catalog"))),
            SearchPage::tagFor(navId));
    }
    // Counts the show rows in the widget tree, that is, what the page displays and not what the
    // controller holds.
    int rows(QWidget *page) { return int(page->findChildren<DiscoverShowRow *>().size()); }

private Q_SLOTS:
    // Order matters: the covers are written before the server that is given their directory
    // starts, and the server runs before its URL goes into the client. The services are registered
    // last, once the objects they use exist.
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        QVERIFY(ViewRenders::writeSampleCovers(m_data.path()));
        m_server = std::make_unique<StandinServerProcess>(m_data.path());
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_images = std::make_unique<NetworkImageCache>(m_cacheDir.path(), NetworkImageCache::Limits{});
        NetworkImageCache::install(m_images.get());
        ApiClientConfig config;
        config.apiBaseUrl = m_server->baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_kv = std::make_unique<qk::KeyValueStore>(m_cacheDir.filePath(QStringLiteral("kv.json")));
        auto &registry = qk::Registry::instance();
        registry.put<PodcastApi>(std::make_unique<PodcastApi>(client));
        registry.put<SearchHistoryService>(
            std::make_unique<SearchHistoryService>(m_kv.get(), [] { return std::optional<QString>(); }));
        QVERIFY(ensureMinorModeService());
    }
    // The registry goes first, while the store its history service points to is still alive. The
    // image cache is then uninstalled before its owner destroys it, so no global pointer outlives
    // it.
    void cleanupTestCase()
    {
        qk::Registry::instance().clear();
        NetworkImageCache::install(nullptr);
    }
    void init()
    {
        m_kv->clear();
        // theBodyFollowsTheSearch leaves minor mode on, so it is switched off before each test and
        // each data row.
        QVERIFY(switchMinorMode(false));
        m_server->reset();
    }

    void eachTabHasItsOwnSearch()
    {
        // No prepare() here: each page brings a controller of its own, and nothing waits long
        // enough for a search to start.
        auto *discover = new SearchPage(1);
        auto *settings = new SearchPage(3);
        QVERIFY(discover->controller() != settings->controller());
        discover->controller()->onQueryChanged(QStringLiteral("english"));
        QCOMPARE(settings->controller()->query(), QString());
        // A page takes its controller out of the registry when it is destroyed, under its own tag
        // only; the other tab's stays until its page goes.
        delete discover;
        QVERIFY(!qk::Registry::instance().isRegistered<PodcastSearchController>(SearchPage::tagFor(1)));
        QVERIFY(qk::Registry::instance().isRegistered<PodcastSearchController>(SearchPage::tagFor(3)));
        delete settings;
    }

    void theBodyFollowsTheSearch()
    {
        prepare(1);
        SearchPage page(1);
        page.resize(420, 800);
        page.show();
        // The body may be rebuilt after the call that changed the state, so the checks on it poll
        // instead of looking once.
        QTRY_VERIFY(page.findChild<QWidget *>(QStringLiteral("search-hint")));
        auto *c = page.controller();
        c->onQueryChanged(QStringLiteral("english"));
        c->submit();
        // More than 25 rows means that both storefronts contributed.
        QTRY_VERIFY(rows(&page) > 25);
        const int all = rows(&page);
        // An error outranks results still held.
        m_server->addFault({{"path", "/catalog/search"}, {"status", 500}, {"body", "x"}, {"times", 2}});
        // The server search must fail as well; it steps in when both storefronts are down, and its
        // answer would prevent the error.
        m_server->addFault(
            {{"path", "/api/v1/podcast/search"}, {"status", 500}, {"code", 500}, {"message", "x"}});
        c->retry();
        QTRY_VERIFY(page.findChild<QWidget *>(QStringLiteral("search-error")));
        QCOMPARE(rows(&page), 0);
        // Minor mode hides explicit results.
        QVERIFY(switchMinorMode(true));
        // The two catalogue faults are used up by now, so this retry succeeds and the fewer rows
        // come from the filter alone.
        c->retry();
        QTRY_VERIFY(rows(&page) > 0);
        QVERIFY(rows(&page) < all);
        // The recent search recorded by the submit, and its chip.
        c->clearQuery();
        QTRY_VERIFY(page.findChild<QAbstractButton *>(QStringLiteral("search-recent-chip")));
        auto *chip = page.findChild<QAbstractButton *>(QStringLiteral("search-recent-chip"));
        // The term was submitted and retried, yet it makes a single chip.
        QCOMPARE(chip->text(), QStringLiteral("english"));
        QTest::mouseClick(chip, Qt::LeftButton);
        QCOMPARE(c->query(), QStringLiteral("english"));
        QTRY_VERIFY(rows(&page) > 0);
        c->clearQuery();
        c->clearHistory();
        // The hint needs both an empty query and an empty history; with either left, the page
        // shows something else.
        QTRY_VERIFY(page.findChild<QWidget *>(QStringLiteral("search-hint")));
    }

    // The page's own field shows in the wide layout only (the compact shell's bar holds it
    // otherwise), and follows the window across the breakpoint both ways.
    void theFieldRowFollowsTheLayout()
    {
        prepare(1);
        QWidget window;
        window.resize(420, 860);
        auto *page = new SearchPage(1, &window);
        // The window has no layout, so the page is sized by hand here and again after each resize
        // below.
        page->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *bar = page->findChild<SearchFieldBar *>();
        QVERIFY(bar);
        QVERIFY(!bar->isVisible());
        // Goes wide and then back to compact, so the field must appear and also disappear again.
        // The expected value comes from the breakpoint constant and follows it if it changes.
        for (const QSize size : {QSize(1180, 800), QSize(420, 860)}) {
            window.resize(size);
            page->setGeometry(window.rect());
            QTRY_COMPARE(bar->isVisible(), size.width() >= AdaptiveLayoutContext::kWideMinWidth);
        }
    }

    void renders_data() { ViewRenders::addThemeAndLayoutRows(); }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        ViewRenders::applyCoralTheme(dark);
        // Names the pictures by row, for example "dark-wide", so the renders of different rows do
        // not overwrite each other.
        const QString tag = QStringLiteral("%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact");
        (void)SearchHistoryService::to()->record(QStringLiteral("business english"));
        (void)SearchHistoryService::to()->record(QStringLiteral("slow stories"));
        (void)SearchHistoryService::to()->record(QStringLiteral("science"));
        // The recent searches are recorded before the page exists, so its first picture already
        // shows them.
        prepare(1);
        QWidget window;
        window.resize(wide ? QSize(1180, 800) : QSize(420, 860));
        auto *page = new SearchPage(1, &window);
        page->setGeometry(window.rect());
        window.show();
        QTest::qWait(200);
        QVERIFY(ViewRenders::keep(window, QStringLiteral("search-recent-") + tag));
        page->controller()->onQueryChanged(QStringLiteral("english"));
        page->controller()->submit();
        QTRY_VERIFY(rows(page) > 0);
        // Gives work that ends after the rows appear some time to reach the picture.
        QTest::qWait(500);
        QVERIFY(ViewRenders::keep(window, QStringLiteral("search-results-") + tag));
        // A field of its own for the compact shell's bottom bar.
        std::unique_ptr<QWidget> field(SearchPage::makeCompactField(1));
        field->resize(360, 56);
        QVERIFY(ViewRenders::keep(*field, QStringLiteral("search-field-") + tag));
    }
};

QTEST_MAIN(TestSearchPage)
#include "tst_search_page.moc"
