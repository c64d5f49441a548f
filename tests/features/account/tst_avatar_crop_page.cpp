// The crop page in a real navigator: quarter turns seen in the cropped pixels, cancel and Done
// closing the route, an empty crop keeping the page with its toast, Back refused while a crop runs,
// the pointer count and the touch emphasis, the overlay's square; and the gallery pick over real
// files: cancelled, oversized, a header that declares a huge picture, corrupt, and a real photo.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/account/avatar_crop_page.h"
#include "features/account/avatar_gallery_pick.h"
#include "platform/navigator.h"
#include "platform/scheduler.h"
#include "support/desktop_stand_ins.h"
#include "support/view_renders.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"
#include "widgets/square_image_cropper.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// The size that each test starts from. Its square has a side of 480 - 2 × 24 = 432.
constexpr QSize kCompact(480, 720);

// A 600 × 400 photo: red on the left half, blue on the right, so the crop shows where each went.
QImage halvesPicture()
{
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The temporary painter is destroyed at the end of this statement, so painting has ended
    // before the image is returned.
    QPainter(&image).fillRect(0, 0, 300, 400, Qt::red);
    return image;
}

// Encodes in memory. The quality of 95 matters for JPEG, whose loss shifts colours slightly, while
// PNG keeps the pixels exact.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// A BMP header that declares a 12000 × 12000 picture; no pixels follow.
QByteArray pixelBombHeader()
{
    // 54 bytes are the 14-byte file header plus the 40-byte info header. The fields set below are
    // file size, pixel offset, info header size, width, height, planes and bits per pixel. At 24
    // bits the declared picture would need 12000 × 12000 × 3 = 432000000 bytes.
    QByteArray b(54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    qToLittleEndian<quint32>(54, b.data() + 2);
    qToLittleEndian<quint32>(54, b.data() + 10);
    qToLittleEndian<quint32>(40, b.data() + 14);
    qToLittleEndian<quint32>(12000, b.data() + 18);
    qToLittleEndian<quint32>(12000, b.data() + 22);
    qToLittleEndian<quint16>(1, b.data() + 26);
    qToLittleEndian<quint16>(24, b.data() + 28);
    return b;
}

// Thresholds rather than equality, because scaling and JPEG shift the channels a little.
bool isRed(QRgb c)
{
    return qRed(c) > 200 && qBlue(c) < 60;
}

// A blend at the seam, such as 128 red and 128 blue, passes neither this test nor isRed, so a
// sample near the border cannot pass by chance.
bool isBlue(QRgb c)
{
    return qBlue(c) > 200 && qRed(c) < 60;
}

// Runs the event loop for up to 10 seconds until the future settles. A failed future is ready too,
// so callers check hasError separately.
template<typename T>
bool finishes(const qk::Future<T> &future)
{
    return QTest::qWaitFor([&] { return future.isReady(); }, 10000);
}

} // namespace

// The tests share one navigator whose root is a plain page. cleanup pops back to that root, so a
// depth of 1 means that no crop page is open and 2 means that one is.
class TstAvatarCropPage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<qk::Navigator> m_nav;
    // The desktop's file dialog, answering with one path (or none) as a test sets it.
    StandInFilePicker *m_picker = nullptr;
    // Adapts a simple answer, one optional path, to the list of URLs the picker interface returns.
    // No path becomes an empty list, which stands for a cancelled dialog, and an error is passed
    // on as it is.
    void pickerAnswers(std::function<qk::Future<std::optional<QString>>(QWidget *)> answer)
    {
        m_picker->answer = [answer](QWidget *context, const qk::FilePickRequest &) {
            const qk::Future<std::optional<QString>> path = answer(context);
            qk::Promise<QList<QUrl>> picked;
            // The callback holds its own copies of the future and the promise, because it may run
            // after this function has returned.
            path.onFinished([path, picked] {
                if (path.hasError())
                    picked.setException(path.error());
                else
                    picked.setValue(path.result() ? QList<QUrl>{QUrl::fromLocalFile(*path.result())}
                                                  : QList<QUrl>{});
            });
            return picked.future();
        };
    }

    // Pushes the crop page with bytes and waits until its picture has settled.
    AvatarCropPage *push(const QByteArray &bytes, qk::Future<QVariant> *closed = nullptr)
    {
        const qk::Future<QVariant> result = m_nav->push(AvatarCropPage::route(bytes));
        if (closed)
            *closed = result;
        // Null when the top page is not a crop page, which is why callers verify the pointer
        // before they use it.
        auto *page = qobject_cast<AvatarCropPage *>(m_nav->top()->page());
        if (page)
            settle(*page);
        return page;
    }

    // Lets pending work finish in order: posted events, then scheduled tasks, then the events
    // those tasks posted, and last the cropper's animation. Sampling pixels earlier could catch a
    // picture still loading or turning.
    static void settle(AvatarCropPage &page)
    {
        QCoreApplication::processEvents();
        qk::Scheduler::instance().drain();
        QCoreApplication::processEvents();
        QTRY_VERIFY(!page.cropper()->isAnimating());
    }

    // Looks a button up by its object name, and gives null when the page has no such child.
    QPushButton *button(AvatarCropPage *page, const char *key)
    {
        return page->findChild<QPushButton *>(QString::fromLatin1(key));
    }

    // The toast now showing, or null when the navigator has no queue or the queue shows nothing.
    std::shared_ptr<AppToastController> toast() const
    {
        ToastQueue *queue = ToastQueue::of(m_nav.get(), false);
        return queue ? queue->current() : nullptr;
    }

    // Returns the path, or an empty string when writing failed. A positive padTo then sets the
    // file's length, so a small valid picture can stand at the start of a very large file. The
    // file is closed on return.
    QString writeFile(const QString &name, const QByteArray &bytes, qint64 padTo = 0)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        if (padTo > 0 && !file.resize(padTo))
            return {};
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_picker = &registerStandIn<StandInFilePicker>();
        // A set locale keeps the texts independent of the machine's language.
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        // Without route animations, depth checks can follow directly on a closed route.
        qk::Navigator::setAnimationsEnabled(false);
        ViewRenders::applyCoralTheme(false);
        // Whatever name is asked for, the factory builds a bare widget, enough to act as the page
        // that opens the cropper.
        m_nav = std::make_unique<qk::Navigator>(0, [](const qk::RouteSettings &s) {
            return std::make_unique<qk::Route>(s, [](qk::Route &) {
                auto *page = new QWidget;
                page->setObjectName(QStringLiteral("avatar-page"));
                return page;
            });
        });
        m_nav->resize(kCompact);
        OverlayHost::setMainWindow(m_nav.get());
        m_nav->show();
        m_nav->pushNamed(QStringLiteral("/"));
        // Mouse events and paint counts need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_nav.get()));
    }

    void cleanupTestCase()
    {
        // The pages go before the picker, so none of them outlives the service it may use.
        m_nav.reset();
        qk::Registry::instance().remove<qk::FilePicker>();
    }

    // Runs after each test, failed ones included. It restores what tests change: the route stack,
    // the window size, the toast and the picker's answer and log.
    void cleanup()
    {
        m_nav->popUntilRoot();
        m_nav->resize(kCompact);
        // A toast left open would be found by the next test's toast() call.
        if (auto current = toast())
            current->close();
        m_picker->answer = {};
        m_picker->requests.clear();
    }

    // Each press of rotate-left turns the picture a quarter anticlockwise: the red left half moves
    // to the bottom, then the right, then the top, and after four presses the crop is the first one.
    void rotateLeftTurnsAnticlockwise()
    {
        AvatarCropPage *page = push(encoded(halvesPicture(), "PNG"));
        QVERIFY(page);
        QPushButton *rotate = button(page, "avatar-crop-rotate");
        QVERIFY(rotate);
        QCOMPARE(rotate->toolTip(), trKey(QStringLiteral("profile.avatarRotateLeft")));

        // The crop before any turn, kept as the reference for the state after four presses.
        const std::optional<QByteArray> first = SquareImageCropper::crop(page->state().cropperKey());
        QVERIFY(first);
        // quarterTurns counts clockwise and wraps at four, so one turn to the left goes from 0 to
        // 3.
        const int expectedTurns[] = {3, 2, 1, 0};
        // Where red lies after each press: the sample point inside the square, as fractions.
        const QPointF redAt[] = {{0.5, 0.75}, {0.75, 0.5}, {0.5, 0.25}, {0.25, 0.5}};
        for (int press = 0; press < 4; ++press) {
            QTest::mouseClick(rotate, Qt::LeftButton);
            settle(*page);
            QCOMPARE(page->state().quarterTurns(), expectedTurns[press]);
            const std::optional<QByteArray> crop = SquareImageCropper::crop(page->state().cropperKey());
            QVERIFY(crop);
            const QImage image = QImage::fromData(*crop);
            const QPoint red(int(image.width() * redAt[press].x()), int(image.height() * redAt[press].y()));
            // The sample mirrored through the centre. In a 100 × 100 crop the first press gives
            // red (50, 75) and opposite (49, 24), which must lie in the blue half.
            const QPoint opposite(image.width() - 1 - red.x(), image.height() - 1 - red.y());
            QVERIFY2(isRed(image.pixel(red)), qPrintable(QStringLiteral("press %1").arg(press + 1)));
            QVERIFY2(isBlue(image.pixel(opposite)), qPrintable(QStringLiteral("press %1").arg(press + 1)));
        }
        // Compares decoded pixels, so the result does not hang on how the PNG bytes were packed.
        QCOMPARE(QImage::fromData(*SquareImageCropper::crop(page->state().cropperKey())),
                 QImage::fromData(*first));
    }

    void cancelClosesWithNothing()
    {
        qk::Future<QVariant> closed;
        AvatarCropPage *page = push(encoded(halvesPicture(), "PNG"), &closed);
        QVERIFY(page);
        QTest::mouseClick(button(page, "avatar-crop-cancel"), Qt::LeftButton);
        QVERIFY(finishes(closed));
        // An invalid QVariant is how the route reports that no picture was chosen.
        QVERIFY(!closed.result().isValid());
        QCOMPARE(m_nav->depth(), 1);
    }

    // Done closes the route with a PNG of the square as shown, three pixels per logical pixel.
    void doneClosesWithTheSquare()
    {
        qk::Future<QVariant> closed;
        AvatarCropPage *page = push(encoded(halvesPicture(), "JPEG"), &closed);
        QVERIFY(page);
        // Measured before Done is pressed, because the page is gone once its route has closed.
        const QRectF square = CropOverlayPainter::squareFor(page->size());
        QTest::mouseClick(button(page, "avatar-crop-done"), Qt::LeftButton);
        QVERIFY(finishes(closed));
        const QByteArray bytes = closed.result().toByteArray();
        // The input was a JPEG, so the PNG signature shows that the result was encoded anew and
        // not passed through.
        QVERIFY(bytes.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage image = QImage::fromData(bytes, "PNG");
        // With a square of 432 and a ratio of 3, the image is 1296 × 1296.
        QCOMPARE(image.size(), (square.size() * SquareImageCropper::kCropPixelRatio).toSize());
        // The picture covers the square: the middle 400 × 400 of it, red left and blue right.
        QVERIFY(isRed(image.pixel(image.width() / 4, image.height() / 2)));
        QVERIFY(isBlue(image.pixel(image.width() * 3 / 4, image.height() / 2)));
        QCOMPARE(m_nav->depth(), 1);
    }

    // A page narrower than the insets has no square: the crop yields nothing, the toast says so and
    // the page stays, ready for another try.
    void emptyCropShowsToastAndStays()
    {
        qk::Future<QVariant> closed;
        AvatarCropPage *page = push(encoded(halvesPicture(), "PNG"), &closed);
        QVERIFY(page);
        // 40 is less than the two insets of 24 together, so the square's side comes out as 0.
        m_nav->resize(40, 400);
        QCoreApplication::processEvents();
        // Called directly rather than by a click, to get the future that tells when the attempt
        // has ended.
        const qk::Future<void> confirmed = page->confirm();
        QVERIFY(finishes(confirmed));
        // The crop attempt is over but the route is not, so the caller keeps waiting for a result.
        QVERIFY(!closed.isReady());
        QCOMPARE(m_nav->top()->page(), page);
        QVERIFY(!page->state().isCropping());
        // The busy state must be lifted after a failure, or the user could neither retry nor
        // leave.
        QVERIFY(button(page, "avatar-crop-done")->isEnabled());
        const auto shown = toast();
        QVERIFY(shown);
        QCOMPARE(shown->message(), trKey(QStringLiteral("profile.avatarCropFailed")));
        QCOMPARE(shown->title(), trKey(QStringLiteral("profile.avatar")));
    }

    // While the crop runs Back is refused, the bar is disabled and a rotation is ignored; the crop
    // then closes the page.
    void busyWhileCropping()
    {
        qk::Future<QVariant> closed;
        AvatarCropPage *page = push(encoded(halvesPicture(), "PNG"), &closed);
        QVERIFY(page);
        // The state is busy as soon as this returns. The checks below must run before the event
        // loop does, because the crop could finish there and close the page.
        const qk::Future<void> confirmed = page->confirm();
        QVERIFY(page->state().isCropping());
        const qk::Future<bool> back = m_nav->maybePop();
        // The refusal comes at once, as a ready future holding false, and is not held back until
        // the crop ends.
        QVERIFY(back.isReady());
        QVERIFY(!back.result());
        for (const char *key : {"avatar-crop-cancel", "avatar-crop-rotate", "avatar-crop-done"})
            QVERIFY2(!button(page, key)->isEnabled(), key);
        // isVisibleTo asks whether the spinner would show with its page, so the check does not
        // depend on the window itself.
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("avatar-crop-spinner"))->isVisibleTo(page));
        // Calls the state directly, past the disabled button, to show that the state refuses the
        // turn by itself.
        QVERIFY(!page->state().rotateLeft());
        QCOMPARE(page->state().quarterTurns(), 0);
        QVERIFY(finishes(confirmed));
        QVERIFY(finishes(closed));
        QVERIFY(!closed.result().toByteArray().isEmpty());
    }

    // The counterpart of the busy case: the same maybePop succeeds when no crop runs, and closes
    // the route with an invalid value, as Cancel does.
    void backLeavesWhenIdle()
    {
        qk::Future<QVariant> closed;
        QVERIFY(push(encoded(halvesPicture(), "PNG"), &closed));
        const qk::Future<bool> back = m_nav->maybePop();
        QVERIFY(finishes(back));
        QVERIFY(back.result());
        QVERIFY(finishes(closed));
        QVERIFY(!closed.result().isValid());
    }

    // Presses and releases on the picture drive the count; a stray release never takes it below 0,
    // and t eases to 1 while a pointer is down and back to 0 after.
    void pointerCountAndTouchEmphasis()
    {
        AvatarCropPage *page = push(encoded(halvesPicture(), "PNG"));
        QVERIFY(page);
        AvatarCropPageState &state = page->state();
        // A release with no press before it. If the count fell to -1, the next press would bring
        // it only to 0 and would not count as touching.
        state.pointerUp();
        QCOMPARE(state.pointersDown(), 0);
        const QPoint middle = page->cropper()->rect().center();
        QTest::mousePress(page->cropper(), Qt::LeftButton, {}, middle);
        QCOMPARE(state.pointersDown(), 1);
        // The value eases over time, so the test polls for its end. The overlay must hold the same
        // value once the state has arrived.
        QTRY_COMPARE(state.touchProgress(), 1.0);
        QCOMPARE(page->overlay()->touchProgress(), 1.0);
        QTest::mouseRelease(page->cropper(), Qt::LeftButton, {}, middle);
        QCOMPARE(state.pointersDown(), 0);
        state.pointerUp();
        QCOMPARE(state.pointersDown(), 0);
        QTRY_COMPARE(state.touchProgress(), 0.0);
        // After the stray releases one press still counts as touching.
        state.pointerDown();
        QCOMPARE(state.pointersDown(), 1);
        QTRY_COMPARE(state.touchProgress(), 1.0);
        state.pointerUp();
        QTRY_COMPARE(state.touchProgress(), 0.0);
    }

    // The side is the shorter page edge less 48, not below 0, and the square is centred. For 1180
    // × 760 that gives 760 - 48 = 712, with left (1180 - 712) / 2 = 234 and top 24.
    void overlayGeometry_data()
    {
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<QRectF>("square");
        QTest::newRow("square page") << QSizeF(400, 400) << QRectF(24, 24, 352, 352);
        QTest::newRow("tall page") << QSizeF(300, 600) << QRectF(24, 174, 252, 252);
        QTest::newRow("wide window") << QSizeF(1180, 760) << QRectF(234, 24, 712, 712);
        QTest::newRow("exactly the insets") << QSizeF(48, 300) << QRectF(24, 150, 0, 0);
        // 40 - 48 would be -8. The side is held at 0 and the empty square sits at the page's
        // centre, (20, 200).
        QTest::newRow("narrower than the insets") << QSizeF(40, 400) << QRectF(20, 200, 0, 0);
    }
    void overlayGeometry()
    {
        QFETCH(QSizeF, page);
        QFETCH(QRectF, square);
        QCOMPARE(CropOverlayPainter::squareFor(page), square);
        // The cropper crops the same square the overlay marks.
        QCOMPARE(SquareImageCropper::cropRectFor(page, CropOverlayPainter::kInset), square);
    }

    void outsideOpacity_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("opacity");
        QTest::newRow("at rest") << 0.0 << 1.0;
        QTest::newRow("halfway") << 0.5 << 0.7;
        QTest::newRow("touching") << 1.0 << 0.4;
    }
    void outsideOpacity()
    {
        QFETCH(double, t);
        QFETCH(double, opacity);
        // qFuzzyCompare is relative and unsuited to comparing with 0, which none of the expected
        // opacities is.
        QVERIFY(qFuzzyCompare(CropOverlayPainter::outsideOpacityFor(t), opacity));
    }

    // The overlay paints the outside fully black at rest and lets the picture through while touching.
    void overlayDarkensOutside()
    {
        AvatarCropPage *page = push(encoded(halvesPicture(), "PNG"));
        QVERIFY(page);
        // On a 480 × 720 page the square starts at x = 24. The picture, scaled to 648 × 432, spans
        // x = -84 to 564, so the sample at x = 16 still has red beneath it.
        const QRectF square = CropOverlayPainter::squareFor(page->size());
        // Left of the square the picture reaches beyond it (it covers the square's height).
        const QPoint outside(int(square.left()) - 8, int(square.center().y()));
        QImage rest = page->grab().toImage();
        QCOMPARE(QColor(rest.pixel(outside)), QColor(Qt::black));
        QVERIFY(isRed(rest.pixel(int(square.left()) + 40, int(square.center().y()))));
        // Sets the overlay's value directly, past the state and its easing, so the next grab shows
        // the end value at once.
        page->overlay()->setTouchProgress(1);
        const QImage touching = page->grab().toImage();
        // Black at 0.4 opacity leaves 60 percent of the picture: red 255 becomes about 153, well
        // above 100.
        QVERIFY(qRed(touching.pixel(outside)) > 100);
    }

    // The overlay repaints when t changes and only then.
    void overlayRepaintsOnlyOnChange()
    {
        AvatarCropPage *page = push(encoded(halvesPicture(), "PNG"));
        QVERIFY(page);
        // Counts the overlay's paint events from outside. Returning false lets each event go on to
        // the overlay, so watching does not alter the painting.
        struct PaintCounter : QObject
        {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        page->overlay()->installEventFilter(&counter);
        // Delivers the paints still pending from opening the page, so that the count starts from a
        // quiet state.
        QCoreApplication::processEvents();
        counter.paints = 0;
        // The overlay is already at 0, so setting 0 again must not schedule a paint.
        page->overlay()->setTouchProgress(0);
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 0);
        page->overlay()->setTouchProgress(0.5);
        QTRY_VERIFY(counter.paints > 0);
        const int afterChange = counter.paints;
        page->overlay()->setTouchProgress(0.5);
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, afterChange);
        // The counter is a local object, while the overlay lives on until cleanup pops the page.
        page->overlay()->removeEventFilter(&counter);
    }

    void pickRefused_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("over 30 MB") << "oversized";
        QTest::newRow("header declares 144 megapixels") << "pixel-bomb";
        QTest::newRow("corrupt picture") << "corrupt";
        QTest::newRow("missing file") << "missing";
        QTest::newRow("picker failed") << "picker-failed";
    }
    void pickRefused()
    {
        QFETCH(QString, fixture);
        const QByteArray png = encoded(halvesPicture(), "PNG");
        QString path;
        // Each branch leaves one reason for refusal. The oversized file begins with a valid PNG
        // and is padded to 31 × 1024 × 1024 = 32505856 bytes, and the corrupt one is cut to its
        // first third. The last branch names a file that was not written, and serves the failing
        // picker too, which ignores the path.
        if (fixture == u"oversized")
            path = writeFile(QStringLiteral("big.png"), png, 31LL * 1024 * 1024);
        else if (fixture == u"pixel-bomb")
            path = writeFile(QStringLiteral("bomb.bmp"), pixelBombHeader());
        else if (fixture == u"corrupt")
            path = writeFile(QStringLiteral("corrupt.png"), png.left(png.size() / 3));
        else
            path = m_dir.filePath(QStringLiteral("absent.png"));
        // An empty path would mean that the fixture could not be written, not that the pick was
        // refused.
        QVERIFY(!path.isEmpty());
        pickerAnswers([fixture, path](QWidget *) {
            if (fixture == u"picker-failed")
                return qk::Future<std::optional<QString>>::failed(
                    std::make_exception_ptr(std::runtime_error("portal gone")));
            return qk::Future<std::optional<QString>>::ready(path);
        });
        const auto picked = pickAndCropAvatar(m_nav->top()->page());
        QVERIFY(finishes(picked));
        QVERIFY(picked.hasError());
        // result() rethrows the stored exception. All five causes must arrive as AvatarPickFailed,
        // including the runtime_error that the picker itself raised.
        QVERIFY_THROWS_EXCEPTION(AvatarPickFailed, picked.result());
        QCOMPARE(m_nav->depth(), 1);
    }

    void pickCancelledYieldsNothing()
    {
        // No path reaches the code under test as an empty URL list.
        pickerAnswers([](QWidget *) { return qk::Future<std::optional<QString>>::ready(std::nullopt); });
        const auto picked = pickAndCropAvatar(m_nav->top()->page());
        QVERIFY(finishes(picked));
        QVERIFY(!picked.hasError());
        // Cancelling is an ordinary outcome, an empty optional, and not an error.
        QVERIFY(!picked.result());
        QCOMPARE(m_nav->depth(), 1);
    }

    // The page that asked is gone by the time the picker answers: no crop page opens.
    void pickForAGonePageOpensNothing()
    {
        const QString path = writeFile(QStringLiteral("photo.jpg"), encoded(halvesPicture(), "JPEG"));
        // A child of the root page, so that it can be deleted while the navigator and its root
        // stay alive.
        auto *context = new QWidget(m_nav->top()->page());
        pickerAnswers([path](QWidget *asking) {
            // The widget dies inside the picker's answer, after the pick has started and before
            // its result is handled.
            delete asking;
            return qk::Future<std::optional<QString>>::ready(path);
        });
        const auto picked = pickAndCropAvatar(context);
        QVERIFY(finishes(picked));
        QVERIFY(!picked.hasError());
        QVERIFY(!picked.result());
        QCOMPARE(m_nav->depth(), 1);
    }

    // A real photo opens the crop page over the asking page; Done yields its square, Cancel nothing.
    void pickOpensCropPage_data()
    {
        QTest::addColumn<bool>("done");
        QTest::newRow("done") << true;
        QTest::newRow("cancelled") << false;
    }
    void pickOpensCropPage()
    {
        QFETCH(bool, done);
        const QString path = writeFile(QStringLiteral("photo.jpg"), encoded(halvesPicture(), "JPEG"));
        QWidget *context = m_nav->top()->page();
        // The path is given only when the picker is asked on behalf of the same widget. Another
        // one would count as a cancelled pick, and the wait for depth 2 would fail.
        pickerAnswers([path, context](QWidget *asking) {
            return qk::Future<std::optional<QString>>::ready(asking == context ? std::optional(path)
                                                                               : std::nullopt);
        });
        const auto picked = pickAndCropAvatar(context);
        // Polls, because the file has to be read and checked before the crop page opens.
        QTRY_COMPARE(m_nav->depth(), 2);
        // One picture is asked for, among the formats the codecs read.
        QCOMPARE(m_picker->requests.size(), 1);
        QVERIFY(!m_picker->requests[0].several);
        QVERIFY(m_picker->requests[0].nameFilter.contains(QStringLiteral("*.png")));
        QCOMPARE(m_nav->top()->transition(), qk::RouteTransition::SlideFromRight);
        auto *page = qobject_cast<AvatarCropPage *>(m_nav->top()->page());
        QVERIFY(page);
        settle(*page);
        // The pick stays pending while the user crops, and settles only when the crop route
        // closes.
        QVERIFY(!picked.isReady());
        QTest::mouseClick(button(page, done ? "avatar-crop-done" : "avatar-crop-cancel"), Qt::LeftButton);
        QVERIFY(finishes(picked));
        QVERIFY(!picked.hasError());
        QCOMPARE(m_nav->depth(), 1);
        if (!done) {
            QVERIFY(!picked.result());
            return;
        }
        QVERIFY(picked.result());
        const QImage image = QImage::fromData(*picked.result(), "PNG");
        // The page is gone by now, so the expected square comes from the window size that cleanup
        // restores before each later test.
        const QRectF square = CropOverlayPainter::squareFor(kCompact);
        QCOMPARE(image.size(), (square.size() * SquareImageCropper::kCropPixelRatio).toSize());
    }

    void renders_data() { ViewRenders::addThemeAndLayoutRows(); }
    // Keeps a picture of each state in turn, at rest, touched, Done focused and cropping, for each
    // theme and layout row.
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        ViewRenders::applyCoralTheme(dark);
        m_nav->resize(wide ? QSize(1180, 760) : QSize(760, 820));
        AvatarCropPage *page = push(encoded(halvesPicture(), "JPEG"));
        QVERIFY(page);
        const QString name =
            QStringLiteral("avatar-crop-%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact");
        QVERIFY(ViewRenders::keep(*m_nav, name));
        page->state().pointerDown();
        // Waits for the easing to end, so the touching picture shows the full effect and not a
        // step on the way.
        QTRY_COMPARE(page->overlay()->touchProgress(), 1.0);
        QVERIFY(ViewRenders::keep(*m_nav, name + QStringLiteral("-touching")));
        page->state().pointerUp();
        // Focus is given as if by the Tab key, the case in which a keyboard focus mark is
        // expected.
        button(page, "avatar-crop-done")->setFocus(Qt::TabFocusReason);
        QVERIFY(ViewRenders::keep(*m_nav, name + QStringLiteral("-done-focused")));
        // The picture is taken right after this call, while the page is still busy. Waiting on the
        // future first would show the page closed.
        const qk::Future<void> confirmed = page->confirm();
        QVERIFY(ViewRenders::keep(*m_nav, name + QStringLiteral("-cropping")));
        QVERIFY(finishes(confirmed));
        // cleanup does not reset the theme, so the light one is restored here for whatever runs
        // next.
        ViewRenders::applyCoralTheme(false);
    }
};

// The pages are widgets, so the test needs the full QApplication that QTEST_MAIN sets up.
QTEST_MAIN(TstAvatarCropPage)
#include "tst_avatar_crop_page.moc"
