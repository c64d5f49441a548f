// The image cache against the stand-in's file server: one request per address, web addresses only,
// decoding at the asked size, the byte cap and the allocation limit, and the disk cache across
// instances.
#include "features/discover/discover_shared_views.h"
#include "services/image/network_image_cache.h"
#include "support/standin_server.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

// Each test builds its own NetworkImageCache, while the server process and both folders are shared
// by the whole run. The exact hit counts and file counts below hold only because init() resets the
// server and empties the cache folder first.
class TestNetworkImageCache : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // init() removes this folder itself, not just its files, so a cache may be handed a path that
    // does not exist yet and has to create it before it can store anything.
    QTemporaryDir m_cacheDir;
    // Declared after m_data, so it is destroyed first and the folder being served outlives the
    // server.
    std::unique_ptr<StandinServerProcess> m_server;

    // Reads m_server, so it works only once initTestCase() has made it. The images folder under
    // m_data is reached below /files/images/.
    QString url(const QString &name) const
    {
        return m_server->baseUrl() + QStringLiteral("/files/images/") + name;
    }
    // The PNG format follows from the .png suffix of the name. QImage::save() does not make
    // missing folders, so images must exist before this is called.
    void writeImage(const QString &name, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        QVERIFY(image.save(m_data.filePath(QStringLiteral("images/") + name)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QDir(m_data.path()).mkpath(QStringLiteral("images"));
        writeImage(QStringLiteral("square.png"), {256, 256});
        writeImage(QStringLiteral("wide.png"), {200, 100});
        // Text under a .png name: the download succeeds and only decoding can fail, unlike a
        // missing file, which fails at the request.
        QFile text(m_data.filePath(QStringLiteral("images/not-an-image.png")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is not a picture");
        text.close();
        m_server = std::make_unique<StandinServerProcess>(m_data.path());
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    }
    // Qt Test runs this before each data row too, so a row never finds files left by the row
    // before it.
    void init()
    {
        m_server->reset();
        QDir(m_cacheDir.path()).removeRecursively();
    }

    void onlyWebAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << "";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("script") << "javascript:alert(1)";
        QTest::newRow("data") << "data:image/png;base64,AAAA";
        QTest::newRow("ftp") << "ftp://127.0.0.1/x.png";
        // The scheme is allowed here but the host is empty, so a check of the scheme alone would
        // let this row through.
        QTest::newRow("no host") << "http:///x.png";
    }
    // There is no wait before the check: a refused address must come back already finished and
    // with an error. The zero count shows that no request was started.
    void onlyWebAddressesAreFetched()
    {
        QFETCH(QString, address);
        NetworkImageCache cache(m_cacheDir.path(), {});
        const auto image = cache.load(address);
        QVERIFY(image.isReady() && image.hasError());
        QCOMPARE(cache.requestCount(), 0);
    }

    // All three loads start before the first wait, so the later ones join a request that is still
    // running. The third asks for another size, which shows that requests are shared by address
    // and not by address and size.
    void oneRequestPerAddress()
    {
        NetworkImageCache cache(m_cacheDir.path(), {});
        const auto a = cache.load(url(QStringLiteral("square.png")), QSize(72, 72));
        const auto b = cache.load(url(QStringLiteral("square.png")), QSize(72, 72));
        const auto c = cache.load(url(QStringLiteral("square.png")));
        QVERIFY(waitReady(a) && waitReady(b) && waitReady(c));
        // One download yields two decoded sizes, 72x72 and the full 256x256, so each size is
        // decoded from the shared data.
        QCOMPARE(a.result().size(), QSize(72, 72));
        QCOMPARE(c.result().size(), QSize(256, 256));
        QCOMPARE(cache.requestCount(), 1);
        // requestCount() is the cache's own count; this one is what reached the server. Both have
        // to be 1.
        QCOMPARE(m_server->hits(QStringLiteral("GET /files/images/square.png")), 1);
        // Decoded images are served from memory afterwards.
        QVERIFY(cache.cached(url(QStringLiteral("square.png")), QSize(72, 72)));
    }

    void decodeSizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QSize>("expected");
        // decodePixels() has to give 48 * 1.5 = 72 physical pixels for a cover 48 units wide.
        QTest::newRow("48 at 1.5") << "square.png"
                                   << QSize(ShowCover::decodePixels(48, 1.5),
                                            ShowCover::decodePixels(48, 1.5))
                                   << QSize(72, 72);
        // The target is a box to be covered, not fitted into. For 200x100 into 50x50 the larger
        // ratio wins: max(50/200, 50/100) = 0.5, which gives 100x50.
        QTest::newRow("cover keeps the aspect") << "wide.png" << QSize(50, 50) << QSize(100, 50);
        // Here the larger ratio is 400/100 = 4, so 200x100 becomes 800x400.
        QTest::newRow("never larger than the source") << "wide.png" << QSize(400, 400) << QSize(800, 400);
    }
    void decodeSizes()
    {
        QFETCH(QString, name);
        QFETCH(QSize, target);
        QFETCH(QSize, expected);
        NetworkImageCache cache(m_cacheDir.path(), {});
        const auto image = cache.load(url(name), target);
        QVERIFY(waitReady(image));
        QVERIFY(!image.hasError());
        QCOMPARE(image.result().size(), expected);
    }

    // Each row fails at another stage: the server's answer, the decoding, the size of the
    // download. The first two have a cap of 1 MiB, far above what they receive, so the cap cannot
    // be the cause. The last uses a valid picture whose PNG is larger than 64 bytes, so only the
    // cap can refuse it.
    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("cap");
        QTest::newRow("missing file") << "missing.png" << qint64(1 << 20);
        QTest::newRow("not an image") << "not-an-image.png" << qint64(1 << 20);
        QTest::newRow("over the byte cap") << "square.png" << qint64(64);
    }
    void failures()
    {
        QFETCH(QString, name);
        QFETCH(qint64, cap);
        NetworkImageCache::Limits limits;
        limits.maxImageBytes = cap;
        NetworkImageCache cache(m_cacheDir.path(), limits);
        const auto image = cache.load(url(name));
        QVERIFY(waitReady(image));
        QVERIFY(image.hasError());
        // Nothing failed is kept on disk.
        QTRY_COMPARE(QDir(m_cacheDir.path()).entryList(QDir::Files).size(), 0);
    }

    // An all-white picture compresses to a small PNG but needs 4000 * 4000 * 4 = 64,000,000 bytes
    // once decoded, so the limit is about decoded pixels and not file size. At 100x100 the result
    // takes 40,000 bytes. decode() is static, so neither server nor cache folder is involved.
    void theAllocationLimitRefusesHugeImages()
    {
        QImage huge(4000, 4000, QImage::Format_RGB32);
        huge.fill(Qt::white);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(huge.save(&buffer, "PNG"));
        QVERIFY(NetworkImageCache::decode(bytes, std::nullopt, 8).isNull());
        // At its displayed size it fits.
        QCOMPARE(NetworkImageCache::decode(bytes, QSize(100, 100), 8).size(), QSize(100, 100));
    }

    // A palette PNG (as many podcast covers are, dithered to 256 colours) decoded small looks like
    // the picture made small, not like noise: the reader's own scaling of palette images samples
    // single dithered pixels.
    void smallPalettePngsStayPictures()
    {
        QImage picture(600, 600, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, 600, 600);
        gradient.setColorAt(0, QColor(220, 30, 40));
        gradient.setColorAt(0.5, QColor(30, 170, 60));
        gradient.setColorAt(1, QColor(40, 60, 210));
        painter.fillRect(picture.rect(), gradient);
        // The painter has to finish before the picture is read by the conversion below.
        painter.end();
        // Diffuse dithering passes each pixel's colour error on to its neighbours. Single pixels
        // are therefore off while the average of an area stays right, and this is what tells
        // averaging from sampling.
        const QImage palette = picture.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The colour type sits at byte 25 of a PNG: 8 bytes of signature, 4 of chunk length, 4 of
        // chunk type, 4 of width, 4 of height and 1 of bit depth come before it.
        QVERIFY(palette.save(&buffer, "PNG"));
        // Written as a palette image (colour type 3 in the header).
        QCOMPARE(int(quint8(bytes.at(25))), 3);

        const QImage small = NetworkImageCache::decode(bytes, QSize(72, 72), 64);
        QCOMPARE(small.size(), QSize(72, 72));
        QVERIFY(small.format() == QImage::Format_RGB32 ||
                small.format() == QImage::Format_ARGB32_Premultiplied);
        // The reference is scaled from the dithered picture, not from the smooth gradient, so both
        // sides start from the same pixels and only the way of scaling can differ.
        const QImage expected = palette.convertToFormat(QImage::Format_RGB32)
                                    .scaled(72, 72, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        double difference = 0;
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 72; ++x) {
                const QColor a = small.pixelColor(x, y), b = expected.pixelColor(x, y);
                difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                              std::abs(a.blue() - b.blue());
            }
        // The sum covers three channels, so the mean per pixel could reach 765. A mean below 6 is
        // under 2 steps per channel.
        difference /= 72.0 * 72.0;
        QVERIFY2(difference < 6, qPrintable(QStringLiteral("mean difference %1 per pixel").arg(difference)));
    }

    // The inner block destroys the first cache and its memory, so the second can answer only from
    // disk. It asks for a size the first never decoded, so the stored file must serve other sizes
    // as well.
    void theDiskCacheOutlivesTheInstance()
    {
        {
            NetworkImageCache first(m_cacheDir.path(), {});
            QVERIFY(waitReady(first.load(url(QStringLiteral("wide.png")))));
            // Polled because the file may be written after the load has become ready.
            QTRY_COMPARE(QDir(m_cacheDir.path()).entryList(QDir::Files).size(), 1);
        }
        NetworkImageCache second(m_cacheDir.path(), {});
        const auto image = second.load(url(QStringLiteral("wide.png")), QSize(20, 20));
        QVERIFY(waitReady(image));
        // Covering 20x20 from 200x100 scales by 20/100 = 0.2, which gives 40x20.
        QCOMPARE(image.result().size(), QSize(40, 20));
        QCOMPARE(second.requestCount(), 0);
        QCOMPARE(m_server->hits(QStringLiteral("GET /files/images/wide.png")), 1);
        // clear() empties disk and memory. The files are counted straight after it without
        // polling, so they must be gone when it returns.
        second.clear();
        QCOMPARE(QDir(m_cacheDir.path()).entryList(QDir::Files).size(), 0);
        QVERIFY(!second.cached(url(QStringLiteral("wide.png")), QSize(20, 20)));
    }
};

QTEST_MAIN(TestNetworkImageCache)
#include "tst_network_image_cache.moc"
