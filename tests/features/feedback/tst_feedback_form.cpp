// The feedback form against the stand-in over a real socket: the limits counted in user-perceived
// characters, the context prefix, the multipart form the server reads back, error envelopes, and
// the image sanitiser on real files: a phone photo with EXIF orientation, location and a comment,
// a PNG with a text chunk, and a header that declares a picture too large to decode.
#include "app/localization/translator.h"
#include "features/feedback/feedback_form.h"
#include "features/feedback/feedback_image_sanitizer.h"
#include "features/feedback/feedback_page.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/http_client.h"
#include "support/desktop_stand_ins.h"
#include "support/standin_server.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_route.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

namespace {

// Decodes UTF-8, which the emoji literals need: they are written as escaped bytes, and several
// bytes make up one code point.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// High byte first, so 0x0112 becomes 01 12. JPEG segment lengths, PNG numbers and the TIFF block
// built below use this order.
void be16(QByteArray &out, quint16 v)
{
    out += char(v >> 8);
    out += char(v & 0xff);
}

void be32(QByteArray &out, quint32 v)
{
    be16(out, quint16(v >> 16));
    be16(out, quint16(v & 0xffff));
}

// A 40 × 20 photo, red on the left half, as a camera writes it: rotated 90° by its EXIF orientation
// (6), with a GPS block and a comment segment.
QByteArray phonePhoto()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The temporary painter is destroyed at the end of the statement, so the painting is finished
    // before the image is saved.
    QPainter(&image).fillRect(0, 0, 20, 20, Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 95);
    // "MM" declares the block big-endian, which is what be16() and be32() write. Then come the
    // fixed number 42 and the offset 8, where the first directory starts right behind this header.
    QByteArray tiff = "MM";
    be16(tiff, 42);
    be32(tiff, 8);
    // The directory has two entries of 12 bytes each: tag, type, count and a four-byte value
    // field.
    be16(tiff, 2);
    be16(tiff, 0x0112); // orientation
    be16(tiff, 3);
    be32(tiff, 1);
    // A 16-bit value sits in the first half of the four-byte field, so the 6 comes first and two
    // zero bytes fill the rest.
    be16(tiff, 6);
    be16(tiff, 0);
    be16(tiff, 0x8825); // GPS block
    be16(tiff, 4);
    be32(tiff, 1);
    // Offset of the GPS directory from the start of the TIFF block: 8 for the header, 2 for the
    // entry count, 2 × 12 for the entries and 4 for the next-directory field make 38. Adding an
    // entry above means adding 12 here.
    be32(tiff, 38);
    be32(tiff, 0);
    be16(tiff, 1);
    be16(tiff, 0x0001); // latitude reference
    be16(tiff, 2);
    be32(tiff, 2);
    // The explicit length keeps the zero bytes. The text is "N" with its terminator, two bytes as
    // counted above, padded to fill the value field.
    tiff += QByteArray("N\0\0\0", 4);
    be32(tiff, 0);
    QByteArray app1 = "\xff\xe1";
    // A segment's length counts its own two bytes but not the marker: 2 + 6 for the Exif signature
    // + 56 for the TIFF block = 64.
    be16(app1, quint16(2 + 6 + tiff.size()));
    app1 += QByteArray("Exif\0\0", 6) + tiff;
    QByteArray comment = "\xff\xfe";
    const QByteArray text = "secret-comment";
    be16(comment, quint16(2 + text.size()));
    comment += text;
    // The first two bytes are the start-of-image marker, which has to stay in front. The extra
    // segments go directly behind it, and the encoder's own output follows unchanged.
    return jpeg.left(2) + app1 + comment + jpeg.mid(2);
}

// The length field counts the data alone, while the checksum covers the type and the data. An
// empty chunk such as IEND therefore has length 0 but still a checksum over its four type bytes.
QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray out;
    be32(out, quint32(data.size()));
    const QByteArray body = QByteArray(type) + data;
    out += body;
    be32(out, quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
    return out;
}

// A valid PNG header for 50,000 × 50,000 pixels (2.5 gigapixels) and nothing to decode.
QByteArray pixelBomb()
{
    QByteArray ihdr;
    be32(ihdr, 50000);
    be32(ihdr, 50000);
    // Completes the 13 header bytes: 8 bits per channel, true colour, and zeros for compression,
    // filter and interlace. The length is given because the literal contains zero bytes.
    ihdr += QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray(16, '\0')) +
           chunk("IEND", {});
}

// Applies the EXIF orientation as a picture viewer would, so the result is what a person would
// see. Data that cannot be decoded gives a null image.
QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

} // namespace

class TstFeedbackForm : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::shared_ptr<HttpClient> m_http;
    QTemporaryDir m_dir;
    // Holds the form's route, so page pointers from openForm() die when it is reset in cleanup()
    // or replaced by the next openForm().
    std::unique_ptr<qk::Navigator> m_nav;

    // A navigator holding a root page and the form above it, as the modal route shows it.
    FeedbackPage *openForm(std::optional<FeedbackArguments> args = std::nullopt)
    {
        // The route factory returns nothing because both routes are pushed ready made below and
        // none is looked up by name.
        m_nav = std::make_unique<qk::Navigator>(7, [](const qk::RouteSettings &) { return nullptr; });
        m_nav->resize(480, 820);
        m_nav->push(std::make_unique<qk::Route>(
            qk::RouteSettings{S("/"), {}}, [](qk::Route &) { return new QWidget; },
            qk::RouteTransition::None));
        // Created outside the route so that the caller gets the typed pointer; the route's builder
        // just hands this same object over.
        auto *page = new FeedbackPage(std::move(args));
        m_nav->push(std::make_unique<qk::Route>(
            qk::RouteSettings{S("/feedback"), {}}, [page](qk::Route &) { return page; },
            qk::RouteTransition::None));
        m_nav->show();
        QTest::qWaitForWindowExposed(m_nav.get());
        QCoreApplication::processEvents();
        return page;
    }
    // The file is closed when f goes out of scope, so the bytes have been written out by the time
    // the caller uses the path.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    static QByteArray png(int w, int h)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
        return out;
    }
    // Reads the queue of the navigator and not of the page, so a message can still be read after
    // the form has closed.
    QString lastToast() const
    {
        ToastQueue *queue = ToastQueue::of(m_nav.get(), false);
        return queue && queue->current() ? queue->current()->message() : QString();
    }

    // Waits up to 1000 × 10 ms for the answer, with the event loop running so that the socket can
    // work. The outcome is written only when the call succeeded and otherwise keeps the caller's
    // value. The return value is the last form as the server parsed it, independent of the
    // client's view.
    nlohmann::json submitAndReadBack(const QString &description, const QString &contact,
                                     const QList<FeedbackImage> &images,
                                     FeedbackForm::Outcome *outcome = nullptr)
    {
        const qk::Future<FeedbackForm::Outcome> sent =
            FeedbackForm::submit(m_http, description, contact, images);
        for (int i = 0; i < 1000 && !sent.isReady(); ++i)
            QTest::qWait(10);
        if (outcome && sent.isReady() && !sent.hasError())
            *outcome = sent.result();
        return m_server.control("GET", S("/__feedback/last"));
    }

private slots:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        m_http = std::make_shared<HttpClient>(S("feedback"), m_server.baseUrl(),
                                              std::vector<std::shared_ptr<HttpInterceptor>>{});
    }
    void init() { m_server.reset(); }
    void cleanup()
    {
        // The page goes before the services registered for it.
        m_nav.reset();
        qk::Registry::instance().clear();
    }

    // The accepted range is 10 to 500 characters for the description and 6 to 50 for the contact,
    // counted after trimming: "   abcdefghi  " is 14 long but counts 9. The emoji row has eight
    // letters and one family, 9 characters and so refused, though its 16 UTF-16 units would pass a
    // plain length check.
    void limits_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("contact");
        QTest::addColumn<bool>("can");
        const QString ten = S("abcdefghij");
        QTest::newRow("9 and 6") << S("abcdefghi") << S("wechat") << false;
        QTest::newRow("10 and 6") << ten << S("wechat") << true;
        QTest::newRow("10 and 5") << ten << S("wecha") << false;
        QTest::newRow("blanks do not count") << S("   abcdefghi  ") << S(" wecha ") << false;
        // A family emoji of seven code points is one character.
        QTest::newRow("emoji counts once")
            << S("abcdefgh\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7")
            << S("wechat") << false;
        QTest::newRow("501") << QString(501, QLatin1Char('x')) << S("wechat") << false;
        QTest::newRow("contact 51") << ten << QString(51, QLatin1Char('x')) << false;
    }
    void limits()
    {
        QFETCH(QString, description);
        QFETCH(QString, contact);
        QFETCH(bool, can);
        QCOMPARE(FeedbackForm::canSubmit(description, contact, false), can);
        // With true as the last argument the answer is no for each row, including the one that is
        // otherwise valid.
        QVERIFY(!FeedbackForm::canSubmit(description, contact, true));
    }

    void limiterCutsAtWholeCharacters()
    {
        const QString emoji = S("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9");
        // Three letters and one joined emoji make four characters, so the cut falls behind the
        // emoji. A cut by QString length would land inside its first surrogate pair.
        QCOMPARE(FeedbackForm::limitCharacters(S("abc") + emoji + S("de"), 4), S("abc") + emoji);
        QCOMPARE(FeedbackForm::limitCharacters(S("abc"), 50), S("abc"));
        QCOMPARE(FeedbackForm::characterCount(S("abc") + emoji), 4);
    }

    // The extension comes from the format the sanitiser reports, not from the picked name, so the
    // old one is replaced. A leading dot does not begin an extension: ".hidden" stays whole and
    // gets ".jpg" added. An empty name falls back to "feedback".
    void namesAndTypes_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("jpeg becomes jpg")
            << S("/home/u/IMG_0001.jpeg") << S("jpg") << S("IMG_0001.jpg") << S("image/jpeg");
        QTest::newRow("png") << S("shot.PNG") << S("png") << S("shot.png") << S("image/png");
        QTest::newRow("dot file keeps its name")
            << S(".hidden") << S("jpg") << S(".hidden.jpg") << S("image/jpeg");
        QTest::newRow("no name") << QString() << S("jpg") << S("feedback.jpg") << S("image/jpeg");
    }
    void namesAndTypes()
    {
        QFETCH(QString, picked);
        QFETCH(QString, extension);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(FeedbackForm::filenameFor(picked, extension), name);
        // The type is derived from the finished name, so the name and the content type sent with a
        // picture agree.
        QCOMPARE(FeedbackForm::mediaTypeFor(name), type);
    }

    void contextPrefix()
    {
        FeedbackArguments args;
        args.showId = S("s1");
        // An id alone is no context: without titles there is nothing to show, and the description
        // goes out trimmed but without a prefix.
        QVERIFY(!args.hasContext());
        QCOMPARE(FeedbackForm::descriptionToSend(S("  text  "), args), S("text"));
        args.showTitle = S("Show");
        args.episodeTitle = S("Ep 1");
        args.episodeGuid = S("g1");
        QCOMPARE(args.contextLabel(), S("《Show》 · 《Ep 1》"));
        QCOMPARE(FeedbackForm::descriptionToSend(S(" text "), args),
                 S("[About] 《Show》 · 《Ep 1》 (show_id=s1, episode_guid=g1)\n\ntext"));
    }

    void phonePhotoArrivesUprightWithoutMetadata()
    {
        const QByteArray photo = phonePhoto();
        // Confirms that the made-up photo works as intended: stored as 40 × 20, it decodes to 20 ×
        // 40 because the orientation is honoured.
        QCOMPARE(decode(photo).size(), QSize(20, 40));
        const auto clean = FeedbackImageSanitizer::strip(photo);
        QVERIFY(clean);
        QCOMPARE(clean->extension, S("jpg"));
        QVERIFY(!clean->bytes.contains(QByteArray("Exif\0\0", 6)));
        QVERIFY(!clean->bytes.contains("secret-comment"));
        // Inside JPEG scan data a 0xFF byte is followed by a stuffed zero or a restart marker, so
        // this pair would point to a comment segment.
        QVERIFY(!clean->bytes.contains("\xff\xfe"));

        FeedbackForm::Outcome outcome;
        const nlohmann::json form = submitAndReadBack(
            S("The subtitles drift after a minute"), S("me@quokka.fm"),
            {{clean->bytes, FeedbackForm::filenameFor(S("IMG.jpeg"), clean->extension)}}, &outcome);
        QVERIFY(outcome.ok);
        QCOMPARE(form["description"].get<std::string>(), std::string("The subtitles drift after a minute"));
        QCOMPARE(form["images"].size(), size_t(1));
        QCOMPARE(form["images"][0]["filename"].get<std::string>(), std::string("IMG.jpg"));
        QCOMPARE(form["images"][0]["content_type"].get<std::string>(), std::string("image/jpeg"));
        const QByteArray received =
            QByteArray::fromBase64(QByteArray::fromStdString(form["images"][0]["base64"].get<std::string>()));
        // The server got the sanitised bytes unchanged. Base64 is used only for reading them back
        // over the control channel.
        QCOMPARE(received, clean->bytes);
        // Upright as the camera meant it: the red half is now on top, with nothing left to rotate it.
        const QImage upright = decode(received);
        // The orientation entry is gone, yet the picture is still 20 × 40, so the pixels
        // themselves were turned and not just the tag removed.
        QCOMPARE(upright.size(), QSize(20, 40));
        // The limits leave room for JPEG losses. One sample lies in the upper half and one in the
        // lower, away from the colour edge at row 20.
        QVERIFY(qRed(upright.pixel(10, 5)) > 200 && qBlue(upright.pixel(10, 5)) < 80);
        QVERIFY(qBlue(upright.pixel(10, 35)) > 200);
    }

    void pngStaysPngWithoutItsTextChunk()
    {
        QImage shot(32, 16, QImage::Format_ARGB32);
        shot.fill(Qt::transparent);
        shot.setText(S("Author"), S("secret-author"));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        shot.save(&buffer, "png");
        // Makes sure the text really is in the input; otherwise its absence from the result would
        // mean nothing.
        QVERIFY(png.contains("secret-author"));
        const auto clean = FeedbackImageSanitizer::strip(png);
        QVERIFY(clean);
        QCOMPARE(clean->extension, S("png"));
        QVERIFY(FeedbackImageSanitizer::isPng(clean->bytes));
        QVERIFY(!clean->bytes.contains("secret-author"));
        QVERIFY(!clean->bytes.contains("tEXt"));
        QCOMPARE(decode(clean->bytes).size(), QSize(32, 16));
    }

    // Three ways to fail, each giving an empty result: a well-formed header that declares too many
    // pixels, bytes in no picture format, and no bytes.
    void undecodableAndOversizedPicturesAreRefused()
    {
        QVERIFY(!FeedbackImageSanitizer::strip(pixelBomb()));
        QVERIFY(!FeedbackImageSanitizer::strip(QByteArray("not an image at all")));
        QVERIFY(!FeedbackImageSanitizer::strip({}));
    }

    // Two kinds of failure take two paths. An envelope with a non-zero code under HTTP 200
    // completes the future with ok false and the server's message, while HTTP 500 makes the future
    // itself fail, so there is no outcome to read.
    void errorEnvelopeKeepsTheServersMessage()
    {
        m_server.addFault(
            {{"path", "/api/v1/feedback"}, {"status", 200}, {"code", 1}, {"message", "Too many reports"}});
        FeedbackForm::Outcome outcome;
        submitAndReadBack(S("abcdefghij"), S("wechat"), {}, &outcome);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, std::optional<QString>(S("Too many reports")));

        // An HTTP error raises: the form shows its own failure text.
        m_server.addFault({{"path", "/api/v1/feedback"}, {"status", 500}});
        const qk::Future<FeedbackForm::Outcome> sent =
            FeedbackForm::submit(m_http, S("abcdefghij"), S("wechat"), {});
        QTRY_VERIFY_WITH_TIMEOUT(sent.isReady(), 10000);
        QVERIFY(sent.hasError());
    }

    void fileNamesCannotBreakTheForm()
    {
        // Put into the part's header as it stands, the quote would end the file name and the line
        // break would start a header of its own, declaring text/html. The server must still see
        // image/jpeg for this part and find the second one intact.
        const QList<FeedbackImage> images = {{QByteArray("abc"), S("a\"b\r\nContent-Type: text/html.jpg")},
                                             {QByteArray("def"), S("two.png")}};
        const nlohmann::json form = submitAndReadBack(S("abcdefghij"), S("wechat"), images);
        QCOMPARE(form["images"].size(), size_t(2));
        QCOMPARE(form["images"][0]["content_type"].get<std::string>(), std::string("image/jpeg"));
        QCOMPARE(form["images"][1]["content_type"].get<std::string>(), std::string("image/png"));
        QCOMPARE(
            QByteArray::fromBase64(QByteArray::fromStdString(form["images"][1]["base64"].get<std::string>())),
            QByteArray("def"));
    }

    // ---- the form page ----

    void pickerTakesOnlyTheFreeSlotsAndTheSizeLimitHolds()
    {
        // Switched off so that the route checks do not depend on transitions running.
        qk::Navigator::setAnimationsEnabled(false);
        // Exactly the limit is accepted (a PNG with trailing padding); one byte more is refused.
        QByteArray exact = png(8, 8);
        // Zero bytes behind the last PNG chunk do not stop the picture from being decoded, so the
        // file can be brought to exactly kMaxBytes.
        exact.append(QByteArray(FeedbackImageSanitizer::kMaxBytes - exact.size(), '\0'));
        QByteArray over = exact + QByteArray(1, '\0');
        // The order matters: with three free slots the first three files are the ones tried, and
        // only the first of them is usable.
        const QStringList files = {writeFile(S("exact.png"), exact), writeFile(S("over.png"), over),
                                   writeFile(S("broken.jpg"), "not an image"),
                                   writeFile(S("four.png"), png(4, 4)), writeFile(S("five.png"), png(5, 5))};
        auto urls = [](const QStringList &paths) {
            QList<QUrl> out;
            for (const QString &path : paths)
                out << QUrl::fromLocalFile(path);
            return out;
        };
        StandInFilePicker &picker = registerStandIn<StandInFilePicker>();
        // The lambda refers to local variables, so it is good only while this test runs.
        picker.answer = [&](QWidget *, const qk::FilePickRequest &) {
            return qk::Future<QList<QUrl>>::ready(urls(files));
        };
        FeedbackPage *page = openForm();
        const qk::Future<void> picked = page->pickImages();
        QTRY_VERIFY_WITH_TIMEOUT(picked.isReady(), 10000);
        QCOMPARE(picker.requests.size(), 1);
        QVERIFY(picker.requests[0].several);
        QVERIFY(picker.requests[0].nameFilter.contains(S("*.png")));
        // Of the first three only the exact-size one is attached; the fourth and fifth are not tried.
        QCOMPARE(page->images().size(), 1);
        QCOMPARE(page->images()[0].filename, S("exact.png"));
        // The padding is gone: what is attached is the sanitiser's output, not the bytes of the
        // picked file.
        QVERIFY(page->images()[0].bytes.size() < 1000);
        QTRY_COMPARE(lastToast(), trKey(S("feedback.imageUnsupported")));

        // Two free slots: of three picked files, the first two are attached.
        picker.answer = [&](QWidget *, const qk::FilePickRequest &) {
            // One slot was taken before, so the third file here no longer fits although it is a
            // valid picture.
            return qk::Future<QList<QUrl>>::ready(urls({files[3], files[4], files[0]}));
        };
        const qk::Future<void> more = page->pickImages();
        QTRY_VERIFY_WITH_TIMEOUT(more.isReady(), 10000);
        QCOMPARE(picker.requests.size(), 2);
        QCOMPARE(page->images().size(), 3);
        QCOMPARE(page->images()[2].filename, S("five.png"));
        // Three attached: the add tile is gone and no picker opens.
        QTRY_VERIFY(!page->findChild<QWidget *>(S("feedback-add-image")));
        (void)page->pickImages();
        // Still two requests: with the slots full, pickImages() returns without asking the picker.
        QCOMPARE(picker.requests.size(), 2);
        page->removeImage(0);
        QCOMPARE(page->images().size(), 2);
    }

    void leavingAsksOnlyWithADraft()
    {
        qk::Navigator::setAnimationsEnabled(false);
        FeedbackPage *page = openForm();
        QTest::qWait(10);
        (void)m_nav->maybePop();
        // An untouched form closes without a question, leaving the root page alone on the stack.
        QTRY_COMPARE(m_nav->depth(), 1);

        page = openForm();
        QTest::qWait(10);
        // One filled field is enough to count as a draft, even with the description empty.
        page->contactField()->setText(S("wechat-id"));
        (void)m_nav->maybePop();
        QTRY_VERIFY(!OverlayRoute::routesOn(m_nav.get()).isEmpty());
        OverlayRoute *dialog = OverlayRoute::routesOn(m_nav.get()).last();
        dialog->findChild<QAbstractButton *>(S("confirm-dialog-cancel"))->click();
        QTest::qWait(20);
        // Cancelling keeps both the root page and the form, so the next attempt to leave has to
        // ask again.
        QCOMPARE(m_nav->depth(), 2);
        (void)m_nav->maybePop();
        QTRY_VERIFY(!OverlayRoute::routesOn(m_nav.get()).isEmpty());
        OverlayRoute::routesOn(m_nav.get())
            .last()
            ->findChild<QAbstractButton *>(S("confirm-dialog-confirm"))
            ->click();
        QTRY_COMPARE(m_nav->depth(), 1);
    }

    void submittingFromTheFormClosesItAndThanks()
    {
        qk::Navigator::setAnimationsEnabled(false);
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        // The page submits through the registered client, so this has to be in place before the
        // click on submit.
        qk::Registry::instance().put<ApiClient>(
            std::make_unique<ApiClient>(config, [] { return QStringLiteral("restricted"); }));
        FeedbackArguments args;
        args.showId = S("show-1");
        args.showTitle = S("Slow English");
        args.episodeTitle = S("Ep 3");
        args.episodeGuid = S("ses-003");
        FeedbackPage *page = openForm(args);
        QVERIFY(page->findChild<QWidget *>(S("feedback-context")));
        auto *submit = page->findChild<QAbstractButton *>(S("feedback-submit"));
        page->descriptionField()->setPlainText(S("abcdefghi"));
        page->contactField()->setText(S("wechat"));
        // Nine characters are one short of the minimum, so the button stays off even with a valid
        // contact.
        QVERIFY(!submit->isEnabled());
        page->descriptionField()->setPlainText(QString(600, QLatin1Char('x')));
        // 600 characters go in and the field keeps 500, which is still within the limit, so the
        // button comes on.
        QCOMPARE(page->descriptionLength(), 500);
        QVERIFY(submit->isEnabled());

        // An error envelope keeps the form and shows the server's message.
        m_server.addFault(
            {{"path", "/api/v1/feedback"}, {"status", 200}, {"code", 7}, {"message", "Slow down"}});
        submit->click();
        QTRY_VERIFY_WITH_TIMEOUT(!page->submitting(), 10000);
        // Two routes on the stack mean that the form is still open after the refusal.
        QCOMPARE(m_nav->depth(), 2);
        QTRY_COMPARE(lastToast(), S("Slow down"));

        // The second click succeeds with nothing typed again, so the refused attempt kept the text
        // and the contact and left the button usable.
        submit->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_nav->depth(), 1, 10000);
        QTRY_COMPARE(lastToast(), trKey(S("feedback.submitSuccess")));
        const nlohmann::json form = m_server.control("GET", S("/__feedback/last"));
        const QString sent = QString::fromStdString(form["description"].get<std::string>());
        // The context line goes in front of the 500 typed characters and is not counted in the
        // field's own length.
        QVERIFY(sent.startsWith(
            S("[About] 《Slow English》 · 《Ep 3》 (show_id=show-1, episode_guid=ses-003)\n\n")));
        QCOMPARE(form["contact"].get<std::string>(), std::string("wechat"));
    }
};

QTEST_MAIN(TstFeedbackForm)
#include "tst_feedback_form.moc"
