// The shared show views: the grid rule's width cases, the level badge, the row with and without a
// level, and the cover's placeholder without a request.
#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_shared_views.h"
#include "services/image/network_image_cache.h"

#include <QTemporaryDir>
#include <QTest>

// The cases share one image cache, installed process-wide before the first case and uninstalled
// after the last, so checks on its request count must compare against a count taken at their own
// start.
class TestDiscoverSharedViews : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed first and the cache is gone before its directory is
    // deleted.
    std::unique_ptr<NetworkImageCache> m_cache;

private Q_SLOTS:
    void initTestCase()
    {
        m_cache = std::make_unique<NetworkImageCache>(m_dir.path(), NetworkImageCache::Limits{});
        NetworkImageCache::install(m_cache.get());
    }
    // Uninstalled while m_cache still owns the object, because install() was given a bare pointer
    // that would otherwise dangle.
    void cleanupTestCase() { NetworkImageCache::install(nullptr); }

    void grid_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("tile");
        QTest::newRow("100") << 100.0 << 1 << 100.0;
        QTest::newRow("328") << 328.0 << 2 << 157.0;
        // One more pixel adds a column: three tiles share 329 less two gaps of 14, and 301 / 3 =
        // 100.333. At 328 there are two tiles and one gap, (328 - 14) / 2 = 157.
        QTest::newRow("329") << 329.0 << 3 << 100.333;
        QTest::newRow("narrower than a tile") << 40.0 << 1 << 40.0;
    }
    void grid()
    {
        QFETCH(double, width);
        QFETCH(int, columns);
        QFETCH(double, tile);
        const ShowGridLayout g = showGridDelegate(nullptr, width);
        QCOMPARE(g.columns, columns);
        QVERIFY(qAbs(g.tileWidth - tile) < 0.01);
        QCOMPARE(g.rowSpacing, 16.0);
        QCOMPARE(g.columnSpacing, 14.0);
        QVERIFY(g.tileHeight > g.tileWidth + 8);
    }

    void badgeUpperCases()
    {
        QCOMPARE(CefrBadge(QStringLiteral("c1")).text(), QStringLiteral("C1"));
        QCOMPARE(CefrBadge(QStringLiteral("B2+")).text(), QStringLiteral("B2+"));
    }

    void rowsShowABadgeOnlyWithALevel()
    {
        int taps = 0;
        DiscoverShowRow plain(QStringLiteral("Show"), QStringLiteral("Author"), QString(), std::nullopt,
                              [&] { ++taps; });
        QVERIFY(!plain.badge());
        DiscoverShowRow levelled(QStringLiteral("Show"), QStringLiteral("Author"), QString(),
                                 QStringLiteral("b1"), [&] { ++taps; });
        levelled.resize(360, levelled.sizeHint().height());
        levelled.show();
        QVERIFY(levelled.badge());
        // QRect::right() is x + width - 1, so a badge flush with the edge of this 360 px row gives
        // 359.
        QCOMPARE(levelled.badge()->geometry().right(), levelled.width() - 1);
        QTest::mouseClick(&levelled, Qt::LeftButton, {}, QPoint(100, 20));
        QCOMPARE(taps, 1);
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << "";
        QTest::newRow("not a web address") << "file:///etc/hosts";
        QTest::newRow("nothing listens there") << "http://127.0.0.1:9/cover.png";
    }
    void placeholders()
    {
        QFETCH(QString, address);
        const int before = m_cache->requestCount();
        ShowCover cover(address, 48, 12, true);
        cover.show();
        const bool web = address.startsWith(QLatin1String("http"));
        // The disk cache is asked first, off the UI thread; only then does the request go out.
        if (web)
            QTRY_COMPARE(m_cache->requestCount() - before, 1);
        // The longer wait leaves time for the refused connection to come back and for an unwanted
        // second request to show up in the count.
        QTest::qWait(web ? 300 : 20);
        QCOMPARE(m_cache->requestCount() - before, web ? 1 : 0);
        QVERIFY(!cover.showsImage());
        // The placeholder's gradient starts at the light accent in the top-left corner.
        const QImage shot = cover.grab().toImage();
        // The point is a fraction of the grabbed image, not a fixed pixel, because the grab grows
        // with the screen's pixel ratio. At ratio 1 it is (14, 5) of 48 x 48.
        const QColor corner = shot.pixelColor(int(shot.width() * 0.3), int(shot.height() * 0.12));
        const QColor light = PodcastTokens::of(&cover).accentLight;
        QVERIFY2(qAbs(corner.red() - light.red()) < 40 && qAbs(corner.green() - light.green()) < 40,
                 qPrintable(corner.name()));
        QCOMPARE(cover.size(), QSize(48, 48));
    }
};

QTEST_MAIN(TestDiscoverSharedViews)
#include "tst_discover_shared_views.moc"
