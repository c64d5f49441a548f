// The discover tab's controller against the stand-in server: which category is fetched when, the
// guard against duplicate requests, failed and retried charts, and invalidation, also while a
// request is still running.
#include "features/discover/discover_controller.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/discover/podcast_categories_provider.h"
#include "services/language/language_settings_service.h"
#include "support/standin_server.h"

#include <QTest>

namespace {
// The server counts hits by method and path without the query, so charts of different categories
// add up under one key. Lists of requests are asked for by the bare path instead.
const QString kCharts = QStringLiteral("GET /api/v1/podcast/charts");
const QString kEpisodes = QStringLiteral("GET /api/v1/podcast/episodes");
} // namespace

// The server process, the client and the API object are built once and shared by the tests, while
// each test gets its own controller and services from the registry. Hit counts are compared as
// absolute numbers, which works because the server is reset before each test. Category ids such as
// 2001 belong to tabs counted from 1, with the library at tab 0.
class TestDiscoverController : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::shared_ptr<ApiClient> m_client;
    // Controllers are given this as a raw pointer, so it has to outlive them; they are gone after
    // each cleanup.
    std::unique_ptr<PodcastApi> m_api;

    // Hands the controller to the registry and returns a plain pointer, which is valid until
    // cleanup removes it. Registering is enough to set off the first category's fetch, so faults
    // and services that should affect that fetch must be in place before this call.
    DiscoverController *registerController()
    {
        return qk::Registry::instance().put<DiscoverController>(
            std::make_unique<DiscoverController>(m_api.get()));
    }
    // The query of the newest request to a path.
    QString lastQuery(const QString &path)
    {
        // The newest request is last. With no request yet the result is a null string, so a
        // comparison fails instead of back() being called on an empty list.
        const auto list = m_server.requests(path);
        return list.empty() ? QString() : QString::fromStdString(list.back()["query"].get<std::string>());
    }
    // Runs the event loop until neither the chart nor the picked episodes of the category are
    // loading, and gives false on a timeout. A failed load settles too, so success needs its own
    // check. It also returns at once when no load has begun, so call it after the step that starts
    // one.
    bool settle(DiscoverController *c, const QString &genre)
    {
        return QTest::qWaitFor(
            [&] { return !c->sectionFor(genre).loading() && !c->episodeSectionFor(genre).loading; });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_api = std::make_unique<PodcastApi>(m_client);
        // Stays registered for the whole run; the tab numbers used in the tests depend on its
        // category order.
        qk::Registry::instance().put<PodcastCategoriesProvider>(
            std::make_unique<PodcastCategoriesProvider>());
    }
    void init() { m_server.reset(); }
    void cleanup()
    {
        // The controller goes before the services it works with. A test that did not register one
        // of these types still passes through here.
        qk::Registry::instance().remove<DiscoverController>();
        qk::Registry::instance().remove<LanguageSettingsService>();
        qk::Registry::instance().remove<DevModeService>();
    }

    void startFetchesTheFirstCategoryOnly()
    {
        auto *c = registerController();
        QVERIFY(settle(c, QStringLiteral("2001")));
        // One request of each kind shows that the other visible categories were not fetched ahead.
        QCOMPARE(m_server.hits(kCharts), 1);
        QCOMPARE(m_server.hits(kEpisodes), 1);
        // No developer switches registered: the storefront is "us"; no language service: no language.
        QCOMPARE(lastQuery(QStringLiteral("/api/v1/podcast/charts")),
                 QStringLiteral("category=2001&storefront=us"));
        QCOMPARE(c->sectionFor(QStringLiteral("2001")).items().size(), 40);
        QCOMPARE(c->episodeSectionFor(QStringLiteral("2001")).items().size(), 7);
        QVERIFY(c->sectionFor(QStringLiteral("2001")).loaded);
    }

    // Tab 0 is the library and has no category, so tab n stands for visible category n - 1: tab 1
    // gives 2001 and tab 5 gives 2008. With five categories, tab 6 has none. A missing id is
    // expected as a null string.
    void tabsMapToVisibleCategories_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("genre");
        QTest::newRow("library") << 0 << QString();
        QTest::newRow("negative") << -1 << QString();
        QTest::newRow("first") << 1 << "2001";
        QTest::newRow("last") << 5 << "2008";
        QTest::newRow("one past the end") << 6 << QString();
    }
    void tabsMapToVisibleCategories()
    {
        QFETCH(int, tab);
        // The mapping is read from a controller on the stack that is not put in the registry, so
        // it ends with the data row.
        DiscoverController c(m_api.get());
        QTEST(c.genreIdForTab(tab).value_or(QString()), "genre");
    }

    void selectingFetchesOnlyWhatIsMissing()
    {
        auto *c = registerController();
        QVERIFY(settle(c, QStringLiteral("2001")));
        // Neither the library, chosen twice, nor the return to the loaded 2001 may cause a
        // request, so the count stays at 1.
        c->selectTab(0);
        c->selectTab(0);
        c->selectTab(1);
        QCOMPARE(m_server.hits(kCharts), 1);
        // Tab 3 is category 2003, which has nothing loaded: one more chart and one more episode
        // request bring both counts to 2, where going back and forth afterwards leaves them.
        c->selectTab(3);
        QVERIFY(settle(c, QStringLiteral("2003")));
        QCOMPARE(lastQuery(QStringLiteral("/api/v1/podcast/episodes")),
                 QStringLiteral("category=2003&storefront=us"));
        c->selectTab(1);
        c->selectTab(3);
        QCOMPARE(m_server.hits(kCharts), 2);
        QCOMPARE(m_server.hits(kEpisodes), 2);
    }

    void aFailedChartIsFetchedAgainAndKeepsWhatItShowed()
    {
        // Added before the controller exists, because registering it sends the request. A fault
        // answers one request; the load further down gets a normal reply.
        m_server.addFault(
            {{"path", "/api/v1/podcast/charts"}, {"status", 500}, {"code", 500}, {"message", "x"}});
        auto *c = registerController();
        // The reference is kept across the loads below, so each check reads the section's present
        // state.
        ChartSection &chart = c->sectionFor(QStringLiteral("2001"));
        QVERIFY(settle(c, QStringLiteral("2001")));
        QVERIFY(chart.error());
        QVERIFY(!chart.loaded);
        QVERIFY(chart.items().isEmpty());
        // A failed chart lets an unforced load through.
        QVERIFY(waitReady(c->loadChart(QStringLiteral("2001"))));
        QVERIFY(!chart.error());
        QVERIFY(chart.loaded);
        QCOMPARE(chart.items().size(), 40);
        // A forced reload that fails keeps the chart on screen.
        m_server.addFault(
            {{"path", "/api/v1/podcast/charts"}, {"status", 503}, {"code", 503}, {"message", "x"}});
        // The true forces the load past the loaded chart. The future completes for a failed load
        // as well, so the failure has to be read from error(), which here stands beside loaded and
        // the 40 old items.
        QVERIFY(waitReady(c->loadChart(QStringLiteral("2001"), true)));
        QVERIFY(chart.error());
        QCOMPARE(chart.items().size(), 40);
        QVERIFY(chart.loaded);
        // Failed picked episodes are only logged and fetched again by the next call.
        m_server.addFault(
            {{"path", "/api/v1/podcast/episodes"}, {"status", 500}, {"code", 500}, {"message", "x"}});
        // Category 2002 has not been selected, so this call is its first fetch and meets the
        // fault; the second one gets the four episodes.
        QVERIFY(waitReady(c->loadCategoryEpisodes(QStringLiteral("2002"))));
        QVERIFY(!c->episodeSectionFor(QStringLiteral("2002")).loaded);
        QVERIFY(waitReady(c->loadCategoryEpisodes(QStringLiteral("2002"))));
        QCOMPARE(c->episodeSectionFor(QStringLiteral("2002")).items().size(), 4);
    }

    void aRunningLoadIsNeverDuplicated()
    {
        m_server.addFault({{"path", "/api/v1/podcast/charts"}, {"hold", true}});
        auto *c = registerController();
        // The held request must have reached the server before the next calls, or they would not
        // meet a running load.
        QVERIFY(QTest::qWaitFor([&] { return m_server.hits(kCharts) == 1; }));
        // Even a forced load returns a finished future while the chart is running, and sends
        // nothing.
        QVERIFY(c->loadChart(QStringLiteral("2001"), true).isReady());
        // The episode request is not held and may be done by now. If it is still running the call
        // returns ready; if it is done the forced call starts a new load and loading is set. Both
        // are right, so only chart hits are counted below.
        QVERIFY(c->loadCategoryEpisodes(QStringLiteral("2001"), true).isReady() ||
                c->episodeSectionFor(QStringLiteral("2001")).loading);
        m_server.release();
        QVERIFY(settle(c, QStringLiteral("2001")));
        QCOMPARE(m_server.hits(kCharts), 1);
    }

    void invalidationOnTheLibraryFetchesNothing()
    {
        // Registered before the controller, so that the first chart request already carries
        // native_lang.
        auto *language = qk::Registry::instance().put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(nullptr));
        auto *c = registerController();
        QVERIFY(settle(c, QStringLiteral("2001")));
        QVERIFY(lastQuery(QStringLiteral("/api/v1/podcast/charts")).contains(QStringLiteral("native_lang=")));
        // With the library selected there is no category to fetch again when the language changes.
        c->selectTab(0);
        // Picks a language that differs from the current one, since the invalidation needs a real
        // change: ja becomes zh-Hans, and the rest become ja.
        const QString other =
            language->nativeLang() == u"ja" ? QStringLiteral("zh-Hans") : QStringLiteral("ja");
        QVERIFY(waitReady(language->setNativeLang(other)));
        // Invalidation empties the picked episodes but only takes the loaded mark from the chart.
        // That mark is what makes the later selectTab(1) fetch.
        QVERIFY(c->episodeSectionFor(QStringLiteral("2001")).items().isEmpty());
        QVERIFY(!c->sectionFor(QStringLiteral("2001")).loaded);
        // The old chart stays on screen until the new one arrives.
        QCOMPARE(c->sectionFor(QStringLiteral("2001")).items().size(), 40);
        QCOMPARE(m_server.hits(kCharts), 1);
        c->selectTab(1);
        QVERIFY(settle(c, QStringLiteral("2001")));
        QCOMPARE(m_server.hits(kCharts), 2);
        QVERIFY(lastQuery(QStringLiteral("/api/v1/podcast/charts"))
                    .contains(QStringLiteral("native_lang=") + other));
    }

    void aStorefrontSwitchFetchesTheSelectedCategoryAgain()
    {
        auto *dev = qk::Registry::instance().put<DevModeService>(std::make_unique<DevModeService>(nullptr));
        auto *c = registerController();
        QVERIFY(settle(c, QStringLiteral("2001")));
        // A copy, because the reload replaces the list it is read from.
        const QString first = c->sectionFor(QStringLiteral("2001")).items().first().showId;
        dev->chartStorefront.set(QStringLiteral("cn"));
        // Tab 1 is still selected, so the invalidation itself starts the new fetch, unlike on the
        // library.
        c->invalidateCharts();
        QVERIFY(settle(c, QStringLiteral("2001")));
        QVERIFY(
            lastQuery(QStringLiteral("/api/v1/podcast/charts")).contains(QStringLiteral("storefront=cn")));
        QVERIFY(c->sectionFor(QStringLiteral("2001")).items().first().showId != first);
        QCOMPARE(c->episodeSectionFor(QStringLiteral("2001")).items().size(), 7);
    }

    // A request that was running when the lists went stale keeps its items but is not taken as
    // current: the selected category is fetched again with the new settings.
    void aRequestRunningDuringInvalidationIsFetchedAgain()
    {
        auto *dev = qk::Registry::instance().put<DevModeService>(std::make_unique<DevModeService>(nullptr));
        m_server.addFault({{"path", "/api/v1/podcast/charts"}, {"hold", true}});
        m_server.addFault({{"path", "/api/v1/podcast/episodes"}, {"hold", true}});
        auto *c = registerController();
        // Both requests must be at the server with the old storefront before it is changed.
        QVERIFY(
            QTest::qWaitFor([&] { return m_server.hits(kCharts) == 1 && m_server.hits(kEpisodes) == 1; }));
        dev->chartStorefront.set(QStringLiteral("cn"));
        c->invalidateCharts();
        // The running load blocks a second request for now; the new fetch follows once the held
        // answers are in.
        QCOMPARE(m_server.hits(kCharts), 1);
        m_server.release();
        // Waits for the second hits rather than for settle(), which could see both sections idle
        // between the old answer and the new request.
        QVERIFY(
            QTest::qWaitFor([&] { return m_server.hits(kCharts) == 2 && m_server.hits(kEpisodes) == 2; }));
        QVERIFY(settle(c, QStringLiteral("2001")));
        QVERIFY(c->sectionFor(QStringLiteral("2001")).loaded);
        QVERIFY(c->episodeSectionFor(QStringLiteral("2001")).loaded);
        QVERIFY(
            lastQuery(QStringLiteral("/api/v1/podcast/charts")).contains(QStringLiteral("storefront=cn")));
        QVERIFY(
            lastQuery(QStringLiteral("/api/v1/podcast/episodes")).contains(QStringLiteral("storefront=cn")));
    }
};

// No widgets are used, so a core application with an event loop for the network is enough. The moc
// file is included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDiscoverController)
#include "tst_discover_controller.moc"
