// The show and episode pages rendered in both themes and both layouts, with covers from the
// stand-in (QUOKKA_VIEW_PNG_DIR keeps the renders for a look by eye).
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/downloads/download_surfaces.h"
#include "features/episode_detail/episode_detail_page.h"
#include "features/main/player_expansion.h"
#include "features/show_detail/show_detail_page.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "services/image/network_image_cache.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "support/standin_server.h"
#include "support/view_renders.h"
#include "widgets/view_theme.h"
#include "widgets/virtual_row_list.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

// Server, image cache and registered services are set up once and shared by all rows; windows and
// pages are built anew in each test. Members are destroyed in reverse order, so the temporary
// folders outlive the server and the caches that work in them.
class TestDetailPageRenders : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data, m_cacheDir;
    std::unique_ptr<StandinServerProcess> m_server;
    std::unique_ptr<NetworkImageCache> m_images;
    std::unique_ptr<MemoryRssFeedCacheStore> m_feedCache;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    UnavailableEpisodeDownloadStore m_downloadStore;

    void applyTheme(bool dark) { ViewRenders::applyCoralTheme(dark); }
    // Paints a 256 by 256 diagonal gradient from one colour to the other and saves it in the
    // server's data folder, which gives each show a cover that is easy to tell apart. The images
    // folder must exist already, because saving an image does not create folders.
    void cover(const QString &name, QColor a, QColor b)
    {
        QImage image(256, 256, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 256, 256);
        g.setColorAt(0, a);
        g.setColorAt(1, b);
        p.fillRect(image.rect(), g);
        // The painter has to finish before the image it draws on is saved.
        p.end();
        QVERIFY(image.save(m_data.filePath(QStringLiteral("images/") + name)));
    }
    // The widget is grabbed and checked on every run, so painting is exercised even when no folder
    // is set. A file is written only when the variable names a folder, which is created if need
    // be.
    void save(QWidget &w, const QString &name)
    {
        const QImage shot = w.grab().toImage();
        QVERIFY(!shot.isNull());
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(dir + u'/' + name + QStringLiteral(".png"));
        }
    }

private Q_SLOTS:
    // The order matters: the folder comes before the covers, the covers before the server that
    // serves them, and the server before the client, which needs its base address.
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        QDir(m_data.path()).mkpath(QStringLiteral("images"));
        cover(QStringLiteral("show-slow-english.png"), QColor(58, 125, 68), QColor(20, 60, 90));
        cover(QStringLiteral("show-daily-news.png"), QColor(200, 120, 40), QColor(120, 30, 60));
        m_server = std::make_unique<StandinServerProcess>(m_data.path());
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_images = std::make_unique<NetworkImageCache>(m_cacheDir.path(), NetworkImageCache::Limits{});
        // Only a plain pointer is installed. The fixture keeps ownership and takes the cache out
        // again in cleanupTestCase.
        NetworkImageCache::install(m_images.get());
        ApiClientConfig config;
        config.apiBaseUrl = m_server->baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_feedCache = std::make_unique<MemoryRssFeedCacheStore>(10);
        m_kv = std::make_unique<qk::KeyValueStore>(m_cacheDir.filePath(QStringLiteral("kv.json")));
        // The pages are given no services of their own here, so what they need is put in the
        // registry. The feed service and the player expansion get plain pointers to the fixture's
        // cache and key-value store, which must live as long as they do.
        auto &registry = qk::Registry::instance();
        registry.put<PodcastApi>(std::make_unique<PodcastApi>(client));
        registry.put<PodcastFeedService>(std::make_unique<CachedRssFeedService>(m_feedCache.get()));
        registry.put<PlayerExpansion>(std::make_unique<PlayerExpansion>(m_kv.get()));
        // The download buttons in their slots: one episode downloaded, one on its way.
        EpisodeDownloadService::Options downloads;
        downloads.root = m_cacheDir.filePath(QStringLiteral("downloads"));
        downloads.isCellular = [] { return false; };
        auto *service = registry.put<EpisodeDownloadService>(
            std::make_unique<EpisodeDownloadService>(m_downloadStore, nullptr, nullptr, downloads));
        QVERIFY(!service->start().hasError());
        // States are written straight into the service instead of being reached by a real
        // download, so the renders do not depend on timing. Entries are keyed by show id and
        // episode guid; the show's other episodes get none here.
        service->statuses.set({{{QStringLiteral("show-picture-book"), QStringLiteral("picture-0002")},
                                EpisodeDownloadStatus::done},
                               {{QStringLiteral("show-picture-book"), QStringLiteral("picture-0003")},
                                EpisodeDownloadStatus::downloading}});
        // The key matches the episode marked as downloading above, so its button has a share of
        // 0.37 to draw.
        service->progress.set(
            {{{QStringLiteral("show-picture-book"), QStringLiteral("picture-0003")}, 0.37}});
        installDownloadSurfaces();
    }
    // The registry is emptied while the fixture's members still exist, because the services in it
    // point to some of them. The image cache is uninstalled for the same reason, before its owner
    // goes.
    void cleanupTestCase()
    {
        qk::Registry::instance().clear();
        NetworkImageCache::install(nullptr);
    }

    void renders_data() { ViewRenders::addThemeAndLayoutRows(); }
    // Each page has its own scope, so the show page and its window are gone before the episode
    // page is built.
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        applyTheme(dark);
        const QSize size = wide ? QSize(1180, 800) : QSize(420, 860);
        const QString tag = QStringLiteral("%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact");
        {
            QWidget window;
            window.resize(size);
            auto *page = new ShowDetailPage(QStringLiteral("show-picture-book"), std::nullopt, &window);
            page->setGeometry(window.rect());
            window.show();
            // The feed is fetched from the server, so the list fills some time after the page is
            // shown. Ten seconds is the upper limit; the wait ends as soon as all six episodes are
            // there.
            QTRY_COMPARE_WITH_TIMEOUT(page->shownEpisodes().size(), 6, 10000);
            // The episode covers and the header cover arrive from the stand-in.
            QTRY_VERIFY_WITH_TIMEOUT(
                m_server->hits(QStringLiteral("GET /files/images/show-daily-news.png")) >= 1, 10000);
            // A hit proves that the server was asked for the cover, not that the image has been
            // decoded and painted. The pause leaves time for that before the grab.
            QTest::qWait(300);
            save(window, QStringLiteral("show-") + tag);
        }
        {
            QWidget window;
            window.resize(size);
            // The show's title, author and cover and the episode's details are handed over as
            // arguments, so there is no list to wait for here, just a fixed pause before the grab.
            EpisodeDetailArguments a;
            a.showId = QStringLiteral("show-picture-book");
            a.showTitle = QStringLiteral("Picture Book Hour");
            a.showAuthor = QStringLiteral("Quokka Sample Studio");
            a.coverUrl = m_server->baseUrl() + QStringLiteral("/files/images/show-slow-english.png");
            a.episode.guid = QStringLiteral("picture-0001");
            a.episode.title = QStringLiteral("Story 6: The Quiet Harbour");
            // 330000 ms is 5 minutes 30 seconds.
            a.episode.durationMs = 330000;
            a.episode.publishedAt = QDateTime(QDate(2024, 6, 30), QTime(8, 0), Qt::UTC);
            a.episode.description = QStringLiteral(
                "<p>A calm story about a harbour at dawn, read slowly for learners.</p><ul><li>New words: "
                "harbour, dawn, tide</li><li>Read along at <a "
                "href=\"https://example.org\">example.org</a></li></ul>");
            auto *page = new EpisodeDetailPage(a, nullptr, &window);
            page->setGeometry(window.rect());
            window.show();
            QTest::qWait(400);
            save(window, QStringLiteral("episode-") + tag);
            // The same page object moves to its second section, so this render also shows the
            // state left after a switch.
            page->goToSection(1);
            QTest::qWait(400);
            save(window, QStringLiteral("episode-subtitles-") + tag);
            // The expanded player is rendered in the wide layout alone, so the compact rows end
            // with the subtitles render.
            if (wide) {
                PlayerExpansion::maybe()->expand();
                QTest::qWait(200);
                save(window, QStringLiteral("episode-fullscreen-") + tag);
                // The expansion state belongs to the registry and not to this page, so it is put
                // back; otherwise the next row would start expanded.
                PlayerExpansion::maybe()->collapse();
            }
        }
    }

    // A show page opened in one theme follows a switch to the other: its title is drawn in the new
    // theme's text colour, not the old one's.
    void showPageFollowsAThemeSwitch_data() { ViewRenders::addThemeAndLayoutRows(); }
    void showPageFollowsAThemeSwitch()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        // The row's theme is the one switched to, so the page starts in the opposite one: a "dark"
        // row opens light and turns dark.
        applyTheme(!dark);
        const QColor before = ViewTheme::current().scheme.onSurface;
        QWidget window;
        window.resize(wide ? QSize(1180, 800) : QSize(420, 860));
        auto *page = new ShowDetailPage(QStringLiteral("show-picture-book"), std::nullopt, &window);
        page->setGeometry(window.rect());
        window.show();
        // The page must have its content before the switch. A title first built afterwards would
        // pick up the new theme anyway and prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(page->shownEpisodes().size(), 6, 10000);
        applyTheme(dark);
        const QColor after = ViewTheme::current().scheme.onSurface;
        // If both themes had the same text colour, asking which one a pixel is nearer to would
        // have no meaning.
        QVERIFY(after != before);
        QTest::qWait(300);
        auto *title = page->findChild<QWidget *>(QStringLiteral("show-title"));
        QVERIFY(title && title->isVisible());
        const QImage shot = title->grab().toImage();
        // Adds up the differences in red, green and blue, from 0 for equal colours to 765 between
        // black and white. A grey 40 steps away in every channel is at 120.
        const auto distance = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue());
        };
        // The text is what stands out from the background (the most common colour); a title left in
        // the old colour hardly does, and what does is nearer the old colour than the new.
        QHash<QRgb, int> counts;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                ++counts[shot.pixel(x, y)];
        // The search starts from fully transparent black. If no pixel has that value its count
        // reads as 0, so the first entry already beats it; after that a colour must be strictly
        // more frequent to take over.
        QRgb background = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(background))
                background = it.key();
        int text = 0, inNewColour = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Skips the background itself and faint edge pixels that are mostly background,
                // whose blended colour says little about the text colour.
                if (distance(c, QColor(background)) < 120)
                    continue;
                ++text;
                // A pixel equally far from both colours is not counted as new, so ties work
                // against passing.
                inNewColour += distance(c, after) < distance(c, before) ? 1 : 0;
            }
        // More than 50 pixels must stand out, so an empty title cannot pass. Over three quarters
        // of them must be nearer the new colour: with 200 text pixels, 150 is not enough and 151
        // is.
        QVERIFY2(text > 50 && inNewColour > text * 3 / 4,
                 qPrintable(QStringLiteral("%1 text pixels, %2 nearer the theme's text colour")
                                .arg(text)
                                .arg(inNewColour)));
        save(window, QStringLiteral("show-after-switch-%1-%2")
                         .arg(dark ? "dark" : "light", wide ? "wide" : "compact"));
    }
};

QTEST_MAIN(TestDetailPageRenders)
#include "tst_detail_page_renders.moc"
