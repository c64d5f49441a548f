// Avatar pictures on their way to the stand-in: preparing a flat and a noisy picture, picks refused
// before decoding (too large a file, a header declaring a huge picture, bytes that are no image), the
// cache-busting query, and both commits through the real upload and sign-in state.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/user_api.h"
#include "services/auth/app_auth_storage.h"
#include "services/auth/auth_controller.h"
#include "services/auth/avatar_upload_helper.h"
#include "services/auth/hosted_auth_gateway.h"
#include "services/auth/hosted_auth_token_provider.h"
#include "services/auth/profile_controller.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "support/profile_services.h"
#include "support/standin_server.h"
#include "support/standin_sign_in.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {
const QString kPhone = QStringLiteral("13812345678");

// Encodes in memory: the buffer writes straight into the byte array, so no file is involved.
QByteArray pngOf(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A single colour compresses to very little, which makes this the easy case for the upload size.
QImage flatPicture()
{
    QImage image(900, 900, QImage::Format_RGB32);
    image.fill(QColor(0x3a, 0x8f, 0x6b));
    return image;
}

// The fixed seed gives the same pixels on each run. Random values, alpha included, hardly
// compress, so this is the hard case for the size limit: 900 × 900 × 4 is about 3.2 MB of raw
// pixels.
QImage noisyPicture(int side = 900)
{
    QImage image(side, side, QImage::Format_ARGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < side; ++y) {
        // ARGB32 stores one pixel in 32 bits, so a row can be filled as an array of quint32.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = random.generate();
    }
    return image;
}

// A BMP header that declares width × height and carries almost no pixels.
QByteArray bmpHeader(qint32 width, qint32 height)
{
    // 54 bytes are the 14-byte file header plus the 40-byte info header. BMP fields are
    // little-endian, so they are written explicitly and not in the byte order of the machine.
    QByteArray out(54, '\0');
    out[0] = 'B';
    out[1] = 'M';
    // The declared file size matches what is returned, 54 + 16 = 70 bytes. Only the dimensions
    // promise more than the data holds.
    qToLittleEndian<quint32>(54 + 16, out.data() + 2);
    qToLittleEndian<quint32>(54, out.data() + 10);
    qToLittleEndian<quint32>(40, out.data() + 14);
    qToLittleEndian<qint32>(width, out.data() + 18);
    qToLittleEndian<qint32>(height, out.data() + 22);
    qToLittleEndian<quint16>(1, out.data() + 26);
    // At 24 bits a pixel, 20000 × 20000 would need 1.2 GB of pixels, while 16 bytes follow.
    qToLittleEndian<quint16>(24, out.data() + 28);
    return out + QByteArray(16, '\x7f');
}
} // namespace

// The services are registered once and the server is reset before each test. Unlike a suite that
// signs in up front, tests here begin signed out, and those that need a user sign in themselves.
// The helper tests work on bytes alone; the two commit tests go through ProfileController and
// compare its state, the session and what the server received.
class TstAvatarUpload : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<SecretStore> m_secrets;
    // Time stands still at this value, so the "t" parameter of a cache-busted address can be
    // compared exactly.
    qk::FakeClock m_clock{1750000000000LL};

    // Gives an empty array on a timeout or a network error, which then fails the caller's size
    // check on the decoded image. The manager is local and owns its reply, so the body is copied
    // out before both go away.
    QByteArray fetch(const QString &url)
    {
        QNetworkAccessManager net;
        QNetworkReply *reply = net.get(QNetworkRequest(QUrl(url)));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
            return {};
        const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return body;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.startWithAuth(0, 0), qPrintable(m_server.error()));
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        auto &registry = qk::Registry::instance();
        registry.put<AppLogger>(std::make_unique<AppLogger>(false));
        m_secrets = std::make_unique<SecretStore>(
            QStringLiteral("quokka-test-avatar-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(registerProfileServices(m_server, *m_secrets));
        // The clock is a member of this object and is installed as a global pointer, so
        // cleanupTestCase() takes it out again.
        qk::Clock::setInstance(&m_clock);
    }

    void cleanupTestCase()
    {
        qk::Clock::setInstance(nullptr);
        qk::Registry::instance().clear();
        HostedAuthClient::resetForTests();
    }

    void init() { m_server.reset(); }

    void cleanup()
    {
        // The helper tests never sign in, so there may be no session to end.
        if (AuthController::to()->isLoggedIn())
            QVERIFY(waitReady(AuthController::to()->logout()));
    }

    void preparedPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("flat") << pngOf(flatPicture());
        QTest::newRow("noisy") << pngOf(noisyPicture());
    }

    // Both 900 × 900 pictures must come out as a 200 × 200 PNG within the size limit, and the
    // result is decoded again to prove that it is a real image.
    void preparedPictures()
    {
        QFETCH(QByteArray, bytes);
        const auto prepared = AvatarUploadHelper::prepareForUpload(bytes);
        QVERIFY(prepared);
        QVERIFY(prepared->bytes.size() <= AvatarUploadHelper::kMaxUploadBytes);
        const QImage back = QImage::fromData(prepared->bytes);
        QCOMPARE(back.size(), QSize(200, 200));
        QCOMPARE(prepared->contentType, QStringLiteral("image/png"));
        QCOMPARE(prepared->fileName, QStringLiteral("avatar.png"));
    }

    void badPicksAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // One byte more than the limit, the smallest size that is too large.
        QTest::newRow("over the file cap") << QByteArray(AvatarUploadHelper::kMaxPickedBytes + 1, '\0');
        // 20000 × 20000 is 400 million pixels, or 1.6 GB at 4 bytes each once decoded, although
        // the file itself has 70 bytes. It has to be refused from the header.
        QTest::newRow("header declares 400 megapixels") << bmpHeader(20000, 20000);
        // Begins with the genuine 8-byte PNG signature, so a check of the first bytes alone would
        // let it through. The length is passed explicitly: 8 + 23 = 31.
        QTest::newRow("not an image") << QByteArray("\x89PNG\r\n\x1a\n-this is not a picture-", 31);
        QTest::newRow("empty") << QByteArray();
    }

    // The same bytes go through the in-memory check, the file reader and the preparation, since a
    // pick must be refused at whichever step meets it.
    void badPicksAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!AvatarUploadHelper::isAcceptablePick(bytes));
        const QString path = m_dir.filePath(QStringLiteral("pick.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the bytes to disk before the reader opens the same path.
        file.close();
        QVERIFY(!AvatarUploadHelper::readPickedFile(path));
        // Nothing undecodable goes to the server either.
        QVERIFY(!AvatarUploadHelper::prepareForUpload(bytes));
    }

    // The separator depends on the address: "?" when there is no query yet, "&" when one exists,
    // and the existing "s=2" is kept. The value is the fake clock's time.
    void cacheBust_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("busted");
        QTest::newRow("no query") << QStringLiteral("https://cdn/a.png")
                                  << QStringLiteral("https://cdn/a.png?t=1750000000000");
        QTest::newRow("with a query") << QStringLiteral("https://cdn/a.png?s=2")
                                      << QStringLiteral("https://cdn/a.png?s=2&t=1750000000000");
    }

    void cacheBust()
    {
        QFETCH(QString, url);
        QFETCH(QString, busted);
        QCOMPARE(AvatarUploadHelper::withCacheBust(url), busted);
    }

    void galleryAvatarIsUploadedAndShown()
    {
        auto *profile = ProfileController::to();
        // Signed out or with nothing to send: refused without a request.
        const auto guest = profile->commitGalleryAvatar(pngOf(flatPicture()));
        QVERIFY(waitReady(guest) && !guest.result());
        QVERIFY(signInWithStandinCode(m_server, kPhone));
        // Empty input resolves to false, while the undecodable picture below ends in an error.
        // Callers have to handle both outcomes.
        const auto empty = profile->commitGalleryAvatar({});
        QVERIFY(waitReady(empty) && !empty.result());
        // A picture that does not decode fails the commit before anything is sent.
        const auto broken = profile->commitGalleryAvatar(QByteArray("\x89PNG\r\n\x1a\n-not a picture-", 24));
        QVERIFY(waitReady(broken) && broken.hasError());
        // The flag must be cleared after a failure too, or the page would look as if it were still
        // saving.
        QVERIFY(!profile->isSaving.value());
        QCOMPARE(m_server.hits(QStringLiteral("POST /api/v1/user/avatar")), 0);

        // Deliberately not awaited, so that the next commit arrives while this one is still
        // saving.
        const auto first = profile->commitGalleryAvatar(pngOf(noisyPicture()));
        // One commit at a time.
        const auto second = profile->commitGalleryAvatar(pngOf(flatPicture()));
        QVERIFY(profile->isSaving.value());
        // The second commit resolves to false and is not queued; the first still completes.
        QVERIFY(waitReady(second) && !second.result());
        QVERIFY(waitReady(first) && first.result());
        QVERIFY(!profile->isSaving.value());
        const QString url = profile->avatarUrl.value();
        QVERIFY2(url.startsWith(m_server.baseUrl() + QStringLiteral("/files/avatars/")) &&
                     url.endsWith(QStringLiteral("?t=1750000000000")),
                 qPrintable(url));
        // The new address has to reach the session as well as the profile, query included, so both
        // show the same picture.
        QCOMPARE(AuthController::to()->session.value()->avatarUrl.value_or(QString()), url);
        // The stand-in serves what was uploaded at that address.
        const QImage served = QImage::fromData(fetch(url));
        QCOMPARE(served.size(), QSize(200, 200));
    }

    void builtinAvatarKeepsItsAddress()
    {
        QVERIFY(signInWithStandinCode(m_server, kPhone));
        auto *profile = ProfileController::to();
        const QString url = m_server.baseUrl() + QStringLiteral("/storage/avatar/male/adult-light-03.png");
        // Spaces alone count as no address and are refused.
        const auto blank = profile->commitBuiltinAvatar(QStringLiteral("   "));
        QVERIFY(waitReady(blank) && !blank.result());
        // The surrounding spaces are trimmed, and the address is then kept as it is: no "t"
        // parameter is added, unlike for an uploaded picture.
        const auto committed = profile->commitBuiltinAvatar(QStringLiteral("  ") + url + QStringLiteral(" "));
        QVERIFY(waitReady(committed) && committed.result());
        QCOMPARE(profile->avatarUrl.value(), url);
        QVERIFY(!profile->isSaving.value());
    }
};

QTEST_MAIN(TstAvatarUpload)
#include "tst_avatar_upload.moc"
