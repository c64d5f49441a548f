// The shell chrome's finishing pieces: the blurred show cover behind the search button (covers
// from the stand-in, a failing address, the fallback, the cross-fade), the floating tab bar's
// cross-fade between its forms, and the text scale chrome caps while page text keeps it.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/main/shell_bars.h"
#include "features/show_detail/show_detail_controller.h"
#include "features/show_detail/show_detail_page.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/image/network_image_cache.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "support/paint_warnings.h"
#include "support/standin_server.h"
#include "support/view_renders.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The colour at the middle of the widget as it paints on a known background.
QColor centreOf(QWidget &w, const QColor &background)
{
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(background);
    w.render(&image, {}, {}, QWidget::DrawChildren);
    return image.pixelColor(w.width() / 2, w.height() / 2);
}
} // namespace

class TestShellChrome : public QObject
{
    Q_OBJECT
    QTemporaryDir m_data, m_cacheDir;
    StandinServerProcess m_server{m_data.path()};
    std::unique_ptr<NetworkImageCache> m_images;
    MemoryRssFeedCacheStore m_feedCache{10};

private Q_SLOTS:
    // Every view here is painted whole: no widget loses its painter to another.
    void init() { failOnDoublePainting(); }

    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        QVERIFY(ViewRenders::writeSampleCovers(m_data.path()));
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        m_images = std::make_unique<NetworkImageCache>(m_cacheDir.path(), NetworkImageCache::Limits{});
        NetworkImageCache::install(m_images.get());
        ViewRenders::applyCoralTheme(false);
        // What a show page loads its show with.
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        auto &registry = qk::Registry::instance();
        registry.put<PodcastApi>(std::make_unique<PodcastApi>(
            std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); })));
        registry.put<PodcastFeedService>(std::make_unique<CachedRssFeedService>(&m_feedCache));
    }
    void cleanup() { shellMotionOverride().reset(); }
    void cleanupTestCase()
    {
        qk::Registry::instance().clear();
        NetworkImageCache::install(nullptr);
    }

    void theBackdropShowsWhatItsAddressGives_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("image");
        QTest::newRow("a cover") << QStringLiteral("/files/images/show-ad-break.png") << true;
        QTest::newRow("a missing cover") << QStringLiteral("/files/images/none.png") << false;
        QTest::newRow("an empty address") << QString() << false;
    }
    void theBackdropShowsWhatItsAddressGives()
    {
        QFETCH(QString, path);
        QFETCH(bool, image);
        const QColor white(Qt::white);
        ShowCoverBackdrop backdrop;
        backdrop.resize(ShowCoverBackdrop::kSize, ShowCoverBackdrop::kSize);
        backdrop.show();
        // No show loaded: nothing at all.
        QCOMPARE(centreOf(backdrop, white), white);
        const QString url = path.isEmpty() ? QString() : m_server.baseUrl() + path;
        backdrop.setCoverUrl(url);
        // While it loads, and for good when it fails: the accent at 14 %.
        const QColor accent = ViewTheme::current().tokens.accent;
        const QColor fallback = centreOf(backdrop, white);
        QVERIFY(qAbs(fallback.red() - int(255 + (accent.red() - 255) * 0.14)) <= 2);
        if (!path.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(m_server.hits(QStringLiteral("GET ") + path) >= 1, 10000);
        QTest::qWait(300);
        QCOMPARE(backdrop.showsImage(), image);
        if (image) {
            QCOMPARE(backdrop.image().size(), QSize(56, 56));
            QVERIFY(centreOf(backdrop, white) != fallback);
        } else {
            QCOMPARE(centreOf(backdrop, white), fallback);
        }
        // The same address again keeps the finished image.
        backdrop.setCoverUrl(url);
        QCOMPARE(backdrop.showsImage(), image);
    }

    void thePreparedCoverIsEnlargedAndSoftened()
    {
        // A cover split sharply into black and white halves.
        QImage cover(100, 100, QImage::Format_ARGB32);
        cover.fill(Qt::white);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 50; ++x)
                cover.setPixelColor(x, y, Qt::black);
        const QImage prepared = ShowCoverBackdrop::prepare(cover, 56, 1.0);
        QCOMPARE(prepared.size(), QSize(56, 56));
        // The blur leaves grey at the edge between the halves, and none at the far sides.
        const QColor edge = prepared.pixelColor(28, 28);
        QVERIFY(edge.red() > 20 && edge.red() < 235);
        QVERIFY(prepared.pixelColor(2, 28).red() < 10);
        QVERIFY(prepared.pixelColor(53, 28).red() > 245);
        QCOMPARE(ShowCoverBackdrop::prepare(cover, 56, 2.0).size(), QSize(56, 56));
        QVERIFY(ShowCoverBackdrop::prepare({}, 56, 1.0).isNull());
    }

    void changesCrossFadeOnlyWithMotion_data()
    {
        QTest::addColumn<bool>("motion");
        QTest::newRow("motion") << true;
        QTest::newRow("reduced motion") << false;
    }
    void changesCrossFadeOnlyWithMotion()
    {
        QFETCH(bool, motion);
        shellMotionOverride() = motion;
        ShowCoverBackdrop backdrop;
        backdrop.resize(56, 56);
        backdrop.show();
        backdrop.setCoverUrl(QString());
        QCOMPARE(backdrop.isFading(), motion);
        QTRY_VERIFY(!backdrop.isFading());

        FloatingTabBar bar({}, {}, {});
        bar.resize(420, 200);
        bar.show();
        bar.setCollapsed(true);
        QVERIFY(bar.collapsedForm()->isVisible());
        QCOMPARE(bar.fullForm()->isVisible(), motion);
        QCOMPARE(bar.isCrossFading(), motion);
        QTRY_VERIFY(!bar.fullForm()->isVisible());
        QVERIFY(!bar.collapsedForm()->graphicsEffect());
        bar.setCollapsed(false);
        QTRY_VERIFY(!bar.collapsedForm()->isVisible());
        QVERIFY(bar.fullForm()->isVisible());
    }

    // The search button over a loaded show page, in both themes (QUOKKA_VIEW_PNG_DIR keeps them).
    void theSearchButtonOverAShowRenders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void theSearchButtonOverAShowRenders()
    {
        QFETCH(bool, dark);
        ViewRenders::applyCoralTheme(dark);
        // A show page on the route, its show loaded and its controller registered.
        const qk::RouteSettings route{QStringLiteral("/show"), QStringLiteral("gen-001")};
        ShowDetailPage page(std::nullopt, route);
        page.resize(400, 600);
        page.show();
        QTRY_VERIFY_WITH_TIMEOUT(page.controller()->show.value(), 10000);
        QTRY_VERIFY(ShowDetailRegistry::instance().controllerFor(route) == page.controller());
        TopRouteRx top;
        top.set(route);
        QWidget window;
        window.resize(200, 120);
        auto *plain = new SearchCircleButton({}, &window);
        plain->setGeometry(QRect(20, 20, 56, 56).marginsAdded(kShadowRoom));
        auto *overShow = new SearchCircleButton({}, &window);
        overShow->setGeometry(QRect(110, 20, 56, 56).marginsAdded(kShadowRoom));
        overShow->bindTopRoute(&top);
        window.show();
        QVERIFY(overShow->searchesEpisodes());
        QVERIFY(!plain->searchesEpisodes());
        QTRY_VERIFY_WITH_TIMEOUT(overShow->backdrop()->showsImage(), 10000);
        QVERIFY(!plain->backdrop()->coverUrl());
        QTest::qWait(100);
        QVERIFY(ViewRenders::keep(window, QStringLiteral("search-button-") + (dark ? "dark" : "light")));
        QCOMPARE(showDetailAt(route)->controller, static_cast<QObject *>(page.controller()));
        QVERIFY(!showDetailAt(qk::RouteSettings{QStringLiteral("/show"), QStringLiteral("gen-002")}));
        QVERIFY(!showDetailAt(qk::RouteSettings{QStringLiteral("/search"), QStringLiteral("gen-001")}));
        ViewRenders::applyCoralTheme(false);
    }

    void chromeCapsTheDesktopTextScale_data()
    {
        QTest::addColumn<double>("fontScale"); // the desktop font over the theme's base
        QTest::addColumn<double>("desktopScale");
        QTest::addColumn<double>("chromeScale");
        QTest::newRow("a smaller font reads as the base") << 0.8 << 1.0 << 1.0;
        QTest::newRow("the base") << 1.0 << 1.0 << 1.0;
        QTest::newRow("just under the cap") << 1.2 << 1.2 << 1.2;
        QTest::newRow("twice the base") << 2.0 << 2.0 << 1.3;
    }
    void chromeCapsTheDesktopTextScale()
    {
        QFETCH(double, fontScale);
        QFETCH(double, desktopScale);
        QFETCH(double, chromeScale);
        // The clamp itself keeps smaller scales.
        QCOMPARE(clampChromeTextScale(0.8), 0.8);
        const QFont saved = QApplication::font();
        QFont font = saved;
        font.setPointSizeF(kThemeBasePointSize * fontScale);
        QApplication::setFont(font);
        QVERIFY(qAbs(desktopTextScale() - desktopScale) < 1e-6);
        QVERIFY(qAbs(chromeTextScale() - chromeScale) < 1e-6);
        // A tab label of 10.5 and the search field's 16 grow at most by the cap.
        QCOMPARE(chromeFont(TextStyles::font(TextStyles::Role::labelSmall), 10.5).pixelSize(),
                 int(std::lround(10.5 * chromeScale)));
        QCOMPARE(chromeFont(QApplication::font(), 16).pixelSize(), int(std::lround(16 * chromeScale)));
        QApplication::setFont(saved);
    }
};

QTEST_MAIN(TestShellChrome)
#include "tst_shell_chrome.moc"
