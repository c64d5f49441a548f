// The avatar page against the stand-in: what selecting a built-in avatar or a picture does to the
// other, the grid's expand / collapse and its scrolling, the pager's drag and wheel, the pick's
// outcomes, both saves with their failures and the saving state, the stand-in's published avatars,
// and renders of the page.
#include "app/config/app_config.h"
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/routes/app_pages.h"
#include "features/account/avatar_crop_page.h"
#include "features/account/avatar_edit_controls.h"
#include "features/account/avatar_edit_page.h"
#include "features/account/avatar_gallery_pick.h"
#include "features/account/builtin_avatar_grid.h"
#include "features/account/profile_editor_page.h"
#include "features/settings/settings_account_card.h"
#include "platform/registry.h"
#include "services/auth/auth_controller.h"
#include "services/auth/hosted_auth_client.h"
#include "services/auth/profile_controller.h"
#include "services/captcha/captcha_failover.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "support/desktop_stand_ins.h"
#include "support/profile_services.h"
#include "support/standin_server.h"
#include "support/standin_sign_in.h"
#include "support/view_renders.h"
#include "support/view_test_helpers.h"
#include "widgets/overlay_host.h"
#include "widgets/settings_rows.h"
#include "widgets/square_image_cropper.h"

#include <QBuffer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kPhone = QStringLiteral("13812345678");

// Encodes a picture of one flat colour. PNG is lossless and the picture is the same all over, so
// whatever part is cropped, its middle pixel can be compared exactly with the colour passed in.
QByteArray pngOf(const QColor &color)
{
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format has to be named, because a buffer has no file suffix from which QImage could
    // choose it.
    image.save(&buffer, "PNG");
    return bytes;
}

// A GET over the loopback: status and body.
std::pair<int, QByteArray> fetch(const QString &url)
{
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(url)));
    // The spy is attached before the event loop runs again, so the finished signal cannot slip by
    // unseen.
    QSignalSpy done(reply, &QNetworkReply::finished);
    // A time-out needs no branch of its own: the status attribute is then missing and converts to
    // 0, which fails a comparison with 200 or 404.
    done.wait(10000);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return {status, body};
}

// Returns the encoded bytes, not a decoded image, so they can be compared with what the server
// sends. A path that cannot be opened gives an empty array, which decodes to a null image.
QByteArray resourceBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The point is in the content widget's own coordinates, the ones in which the grid reports its
// cell and skin circle rectangles.
void click(QWidget *content, const QPoint &at)
{
    QTest::mouseClick(content, Qt::LeftButton, {}, at);
}

// Delivers one mouse event synchronously, so a test can look at the state right after it. The
// buttons argument is what is held down after the event: the left button for a press or a move,
// none for a release. The global position is worked out at each call from where the target stands
// at that moment.
void sendMouse(QWidget *target, QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton, buttons, {});
    QApplication::sendEvent(target, &e);
}

} // namespace

// One fixture object, with one server, navigator and picker, serves all the rows, so whatever a
// row leaves behind would reach the next. A test that changes something shared needs it put back
// in cleanup, as is done for the picker's answer, the route, the session, the theme and the window
// size.
class TstAvatarEditPage : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Holds the picture files that the picker hands out; the folder goes away with the fixture.
    QTemporaryDir m_dir;
    StandInFilePicker *m_picker = nullptr;
    // Kept for the whole run, because the profile services are registered with this object.
    std::unique_ptr<SecretStore> m_secrets;
    // Declared after the secrets and the server, so it would be destroyed before them even if
    // cleanupTestCase did not run.
    std::unique_ptr<qk::Navigator> m_root;
    QList<QString> m_toasts;

    // Opens the page by its route, as the application would, and returns the instance in view.
    // Callers check the pointer before they use it.
    AvatarEditPage *openPage()
    {
        m_root->pushNamed(QStringLiteral("/settings/profile/avatar"));
        return visibleWidget<AvatarEditPage>(QStringLiteral("AvatarEditPage"));
    }

    bool toastShown(const QString &key) const
    {
        // Compares the translated text of the key with the visible labels under the root. That
        // reaches a toast which outlives the page that raised it. It looks once and does not wait,
        // so a caller expecting a late toast wraps it in QTRY_VERIFY.
        for (QLabel *l : m_root->findChildren<QLabel *>())
            if (l->isVisible() && l->text() == trKey(key))
                return true;
        return false;
    }

    // The desktop's file dialog answers with a picture file of this colour.
    void pickerAnswers(const QColor &color)
    {
        // The colour names the file, so different colours do not overwrite one another: QColor(40,
        // 120, 200) has the name #2878c8, and without its first character that gives 2878c8.png.
        const QString path = m_dir.filePath(color.name().mid(1) + QStringLiteral(".png"));
        // The local file object closes on return, which flushes the bytes to disk before a later
        // pick reads them.
        QFile file(path);
        // A failed QVERIFY returns from this helper alone: the row is marked as failed, but the
        // calling test carries on.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(pngOf(color)) > 0);
        // The path is captured by value because the lambda runs long after this function has
        // returned. The future is already resolved, so the pick goes on to the crop page with no
        // dialog to wait for.
        m_picker->answer = [path](QWidget *, const qk::FilePickRequest &) {
            return qk::Future<QList<QUrl>>::ready({QUrl::fromLocalFile(path)});
        };
    }

    // Presses Done on the crop page the pick opened, once its picture has settled.
    bool confirmCrop()
    {
        // Looked up again at each poll, since the crop page does not exist until the picked file
        // has been handled. If it does not appear and settle within ten seconds the result is
        // false, so callers verify it.
        AvatarCropPage *crop = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    crop = m_root->findChild<AvatarCropPage *>();
                    return crop && crop->isVisible() && !crop->cropper()->isAnimating();
                },
                10000))
            return false;
        // Sends the click and returns; the cropped bytes reach the avatar page later, and tests
        // wait for them there.
        QTest::mouseClick(crop->findChild<QPushButton *>(QStringLiteral("avatar-crop-done")), Qt::LeftButton);
        return true;
    }

    // The colour at the middle of a picked and cropped picture.
    static QColor middleOf(const QByteArray &png)
    {
        // Bytes that are no PNG give an invalid QColor, which equals no real colour, so the
        // comparison fails instead of crashing. For a 200 by 200 picture the pixel read is (99,
        // 99).
        const QImage image = QImage::fromData(png, "PNG");
        return image.isNull() ? QColor() : image.pixelColor(image.rect().center());
    }

    // Index 0 is the female grid and 1 the male one, the same order that expand uses to turn the
    // pager.
    static BuiltinAvatarGrid *grid(AvatarEditPage *page, int index) { return page->pager()->grid(index); }

    // Turns to the grid's page, expands the cell and waits for its picker to open.
    static bool expand(BuiltinAvatarGrid *grid, const BuiltinAvatarItem &item)
    {
        // Climbs from the grid to the pager around it, so callers need to pass only the grid. The
        // page has to be turned first, or the click below would go to a grid that is out of view.
        for (QWidget *w = grid; w; w = w->parentWidget())
            if (auto *pager = qobject_cast<AvatarGenderPager *>(w))
                pager->setCurrentPage(grid->gender() == BuiltinAvatarGender::female ? 0 : 1, false);
        // Tapping a cell that is already expanded collapses it, so this must be called for a cell
        // that is still closed.
        click(grid->content(), grid->cellRect(item).center());
        // The picker opens gradually; waiting for its full height means that a tap on a skin
        // circle comes when the circles are in their final place.
        return QTest::qWaitFor([&] { return grid->pickerHeight() == BuiltinAvatarGrid::kPickerHeight; });
    }

    // Selecting takes two taps: one on the cell, which opens the picker, and one on a skin circle,
    // which makes the choice. True means that both were sent, not that the selection changed; the
    // tests check that on the page's state.
    static bool chooseSkin(BuiltinAvatarGrid *grid, const BuiltinAvatarItem &item, BuiltinAvatarSkin skin)
    {
        if (!expand(grid, item))
            return false;
        click(grid->content(), grid->skinCircleRect(skin).center());
        return true;
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test functions, so they can rely on a
        // running server.
        QVERIFY2(m_server.startWithAuth(), qPrintable(m_server.error()));
        // The locale is fixed so that the machine's language does not matter; the labels and trKey
        // in toastShown then draw on the same English texts.
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        // Route changes take effect without a transition, so tests need no extra wait after a push
        // or a pop.
        qk::Navigator::setAnimationsEnabled(false);
        ViewRenders::applyCoralTheme(false);
        auto &registry = qk::Registry::instance();
        registry.put<AppLogger>(std::make_unique<AppLogger>(false));
        // The process id in the name keeps two runs at the same time from sharing stored secrets.
        m_secrets = std::make_unique<SecretStore>(
            QStringLiteral("quokka-test-avatar-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(registerProfileServices(m_server, *m_secrets));
        // The built-in avatars are published on the stand-in.
        AppConfig config = AppConfig::forEnv(AppEnv::test1);
        // The slash at the end is deliberate: catalogueNames checks that it does not turn into a
        // double slash in the finished address.
        config.cdnBaseUrl = m_server.baseUrl() + u'/';
        registry.put<AppConfig>(std::make_unique<AppConfig>(config));

        // Built once the services and the configuration are in the registry, so pages can find
        // them there.
        m_root = profilePagesRoot();
        QVERIFY(m_dir.isValid());
        m_picker = &registerStandIn<StandInFilePicker>();
    }

    void cleanupTestCase()
    {
        // The widgets go first, while the services they may still refer to exist; clearing the
        // registry before that would pull those services from under them.
        m_root.reset();
        qk::Registry::instance().clear();
        HostedAuthClient::resetForTests();
    }

    void init()
    {
        // The reset comes before the sign-in, because the session has to be made on the server as
        // it stands afterwards. Tests that compare hit counts with a fixed 0 or 1 depend on this
        // fresh start.
        m_server.reset();
        // If the sign-in fails, Qt Test skips the row's test function, so tests may assume a
        // session.
        QVERIFY(signInWithStandinCode(m_server, kPhone));
    }

    void cleanup()
    {
        // Both the answer and the record are dropped, since pickOutcomes and savingDisablesThePage
        // compare the number of requests with 1 and 0.
        m_picker->answer = {};
        m_picker->requests.clear();
        // A row that failed halfway may leave a profile write held by its fault. It is let go
        // before the page is popped and the user is signed out.
        m_server.release();
        m_root->popUntilRoot();
        // The check matters when init failed to sign in: there is then no session to end.
        if (AuthController::to()->isLoggedIn())
            QVERIFY(waitReady(AuthController::to()->logout()));
        ViewRenders::applyCoralTheme(false);
        // renders can leave the root 1180 wide, while gridExpandsCollapsesAndScrolls needs a size
        // at which the grid has something to scroll.
        m_root->resize(760, 820);
    }

    // The enums travel as ints, which test columns accept without a metatype declaration; the test
    // casts them back. The rows take in both genders, the three skins, the six ages and the
    // variants v1 to v5.
    void catalogueNames_data()
    {
        QTest::addColumn<int>("gender");
        QTest::addColumn<int>("age");
        QTest::addColumn<int>("skin");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("relative");
        // The file name joins gender, skin and age under the variant's folder. This row also
        // covers an age whose spelling changes on the way: middleAged becomes middle_aged.
        QTest::newRow("third female middle-aged, warm")
            << int(BuiltinAvatarGender::female) << int(BuiltinAvatarAge::middleAged)
            << int(BuiltinAvatarSkin::warm) << QStringLiteral("v3")
            << QStringLiteral("v3/female_warm_middle_aged.png");
        QTest::newRow("first male baby, light")
            << int(BuiltinAvatarGender::male) << int(BuiltinAvatarAge::baby) << int(BuiltinAvatarSkin::light)
            << QStringLiteral("v1") << QStringLiteral("v1/male_light_baby.png");
        QTest::newRow("last male elderly, dark")
            << int(BuiltinAvatarGender::male) << int(BuiltinAvatarAge::elderly)
            << int(BuiltinAvatarSkin::dark) << QStringLiteral("v5")
            << QStringLiteral("v5/male_dark_elderly.png");
        QTest::newRow("female primary") << int(BuiltinAvatarGender::female) << int(BuiltinAvatarAge::primary)
                                        << int(BuiltinAvatarSkin::dark) << QStringLiteral("v2")
                                        << QStringLiteral("v2/female_dark_primary.png");
        QTest::newRow("male teen") << int(BuiltinAvatarGender::male) << int(BuiltinAvatarAge::teen)
                                   << int(BuiltinAvatarSkin::warm) << QStringLiteral("v4")
                                   << QStringLiteral("v4/male_warm_teen.png");
        QTest::newRow("female college") << int(BuiltinAvatarGender::female) << int(BuiltinAvatarAge::college)
                                        << int(BuiltinAvatarSkin::light) << QStringLiteral("v5")
                                        << QStringLiteral("v5/female_light_college.png");
    }

    void catalogueNames()
    {
        QFETCH(int, gender);
        QFETCH(int, age);
        QFETCH(int, skin);
        QFETCH(QString, variant);
        QFETCH(QString, relative);
        // The skin is no part of an item: a grid cell stands for gender, age and variant, and the
        // skin is handed over with each request for a path.
        const BuiltinAvatarItem item(BuiltinAvatarGender(gender), BuiltinAvatarAge(age), variant);
        // Mind the argument order: the function takes the age before the gender, while the item's
        // constructor takes the gender first. The enum values reach the path without passing
        // through an int.
        QCOMPARE(builtinAvatarRelativePath(item.age(), item.gender(), BuiltinAvatarSkin(skin), variant),
                 relative);
        // The bundled resource and the published address end in the same relative path, which is
        // what lets a saved address be checked against the application's own file.
        QCOMPARE(item.assetPathForSkin(BuiltinAvatarSkin(skin)),
                 QStringLiteral(":/assets/icons/avatar/") + relative);
        // One trailing slash of the configured base is dropped.
        QCOMPARE(item.cdnUrlForSkin(BuiltinAvatarSkin(skin)),
                 m_server.baseUrl() + QStringLiteral("/storage/avatar/") + relative);
        // The grid shows the light skin for a cell, whichever skin is chosen later.
        QCOMPARE(item.thumbnailAssetPath(), item.assetPathForSkin(BuiltinAvatarSkin::light));
    }

    // Walks the whole catalogue and counts it in two ways: by the images visited and by the
    // different contents found.
    void everyImageShipsAndIsPublished()
    {
        QSet<QByteArray> distinct;
        int count = 0;
        for (BuiltinAvatarGender gender : kBuiltinAvatarGenders) {
            const QList<BuiltinAvatarItem> items = BuiltinAvatarItem::ofGender(gender);
            // Six ages with five variants each make 30 items per gender; with three skins and two
            // genders that gives the 180 images counted below.
            QCOMPARE(items.size(), 30);
            for (const BuiltinAvatarItem &item : items)
                for (BuiltinAvatarSkin skin : kBuiltinAvatarSkins) {
                    const QByteArray bytes = resourceBytes(item.assetPathForSkin(skin));
                    // A missing resource and a damaged one both end here as a null image, and the
                    // message names the path.
                    QVERIFY2(!QImage::fromData(bytes).isNull(), qPrintable(item.assetPathForSkin(skin)));
                    // The set is keyed by the file's bytes, so a picture copied under a second
                    // name would leave it smaller than the count.
                    distinct.insert(bytes);
                    ++count;
                }
        }
        QCOMPARE(count, 180);
        // Each gender, age, variant and skin is drawn differently.
        QCOMPARE(distinct.size(), 180);
        // The stand-in's copy is the application's own file.
        const BuiltinAvatarItem item(BuiltinAvatarGender::female, BuiltinAvatarAge::middleAged,
                                     QStringLiteral("v3"));
        // One image is fetched as a sample over HTTP and compared byte for byte, so a re-encoded
        // copy would not pass.
        const auto [status, body] = fetch(item.cdnUrlForSkin(BuiltinAvatarSkin::warm));
        QCOMPARE(status, 200);
        QCOMPARE(body, resourceBytes(item.assetPathForSkin(BuiltinAvatarSkin::warm)));
        // Only catalogue names are served.
        QCOMPARE(fetch(m_server.baseUrl() + QStringLiteral("/storage/avatar/v6/female_warm_teen.png")).first,
                 404);
        QCOMPARE(fetch(m_server.baseUrl() + QStringLiteral("/storage/avatar/v1/%2E%2E/%2E%2E/CMakeCache.txt"))
                     .first,
                 404);
    }

    void selectionRules()
    {
        // A colour of its own, so the middle pixel of the cropped result shows that the bytes come
        // from this very file.
        const QColor picture(40, 120, 200);
        pickerAnswers(picture);
        AvatarEditPage *page = openPage();
        QVERIFY(page);
        // The reference belongs to the page and is valid only while the page is open; this test
        // does not save, so the page stays.
        AvatarEditPageState &state = page->state();
        // Nothing chosen: the placeholder, and nothing to save.
        QCOMPARE(page->preview()->shows(), AvatarEditPreview::Shows::placeholder);
        QVERIFY(!page->saveBar()->isEnabled());
        // Expanding a cell selects nothing.
        const BuiltinAvatarItem teen(BuiltinAvatarGender::female, BuiltinAvatarAge::teen,
                                     QStringLiteral("v2"));
        QVERIFY(expand(grid(page, 0), teen));
        QVERIFY(!state.hasSelection());
        QVERIFY(!page->saveBar()->isEnabled());
        // Taps the circle directly instead of calling chooseSkin: the cell is already open, and
        // another tap on it would close the picker.
        click(grid(page, 0)->content(), grid(page, 0)->skinCircleRect(BuiltinAvatarSkin::dark).center());
        // Wrapped in an optional because QCOMPARE wants the same type on both sides; an empty
        // selection then fails the comparison instead of being dereferenced.
        QCOMPARE(state.selectedItem(), std::optional<BuiltinAvatarItem>(teen));
        QCOMPARE(state.selectedSkin(), BuiltinAvatarSkin::dark);
        QCOMPARE(page->preview()->shows(), AvatarEditPreview::Shows::builtin);
        QVERIFY(page->saveBar()->isEnabled());
        // A picture drops the built-in avatar …
        QTest::mouseClick(page->galleryRow(), Qt::LeftButton);
        QVERIFY(confirmCrop());
        // The bytes arrive after the crop page is done, so they are awaited; the checks below can
        // then run at once.
        QTRY_VERIFY(state.galleryBytes().has_value());
        QCOMPARE(middleOf(*state.galleryBytes()), picture);
        QVERIFY(!state.selectedItem());
        QVERIFY(!state.isPicking());
        QCOMPARE(page->preview()->shows(), AvatarEditPreview::Shows::gallery);
        // … and a built-in avatar drops the picture.
        click(grid(page, 0)->content(), grid(page, 0)->skinCircleRect(BuiltinAvatarSkin::light).center());
        // The change is made within the click and needs no wait. The teen cell's picker stayed
        // open through the pick, so a single tap on a circle was enough.
        QVERIFY(!state.galleryBytes());
        QCOMPARE(state.selectedItem(), std::optional<BuiltinAvatarItem>(teen));
        QCOMPARE(state.selectedSkin(), BuiltinAvatarSkin::light);
    }

    void gridExpandsCollapsesAndScrolls()
    {
        AvatarEditPage *page = openPage();
        QVERIFY(page);
        BuiltinAvatarGrid *female = grid(page, 0);
        QScrollBar *bar = female->verticalScrollBar();
        // A precondition for the rest: with no scroll range the bar would stay at 0 and the
        // comparisons below would prove nothing.
        QVERIFY2(bar->maximum() > 0, "the grid must scroll at this size");
        const BuiltinAvatarItem elderly(BuiltinAvatarGender::female, BuiltinAvatarAge::elderly,
                                        QStringLiteral("v4"));
        QVERIFY(expand(female, elderly));
        QCOMPARE(female->state().expanded, std::optional<BuiltinAvatarItem>(elderly));
        // The row is brought to the top (as far as the content allows) a moment later.
        QTRY_COMPARE(bar->value(), std::min(female->rowTop(BuiltinAvatarAge::elderly), bar->maximum()));
        // Rules out an empty success: had both sides of the comparison above been 0, it would have
        // passed without any scrolling.
        QVERIFY(bar->value() > 0);
        // Another cell moves the picker to its row and scrolls there.
        const BuiltinAvatarItem baby(BuiltinAvatarGender::female, BuiltinAvatarAge::baby,
                                     QStringLiteral("v1"));
        QVERIFY(expand(female, baby));
        QCOMPARE(female->state().expanded, std::optional<BuiltinAvatarItem>(baby));
        // The circle sits in the middle of the picker's strip, which starts right below the row.
        // If the strip were 100 high and the circle 40, the circle would start (100 - 40) / 2 = 30
        // below the row's end.
        QCOMPARE(female->skinCircleRect(BuiltinAvatarSkin::light).top(),
                 female->rowTop(BuiltinAvatarAge::baby) + BuiltinAvatarGrid::kRowHeight +
                     (BuiltinAvatarGrid::kPickerHeight -
                      female->skinCircleRect(BuiltinAvatarSkin::light).height()) /
                         2);
        // Not limited to the bar's maximum, unlike the elderly row: this row is high enough in the
        // grid for its top to reach the top of the view.
        QTRY_COMPARE(bar->value(), female->rowTop(BuiltinAvatarAge::baby));
        // The rows below the picker make room for it.
        QCOMPARE(female->rowTop(BuiltinAvatarAge::primary), female->rowTop(BuiltinAvatarAge::baby) +
                                                                BuiltinAvatarGrid::kRowHeight +
                                                                BuiltinAvatarGrid::kPickerHeight);
        // Tapping it again collapses the grid; the picker closes.
        click(female->content(), female->cellRect(baby).center());
        // The expanded cell is cleared within the tap, but the picker's height shrinks afterwards;
        // the row positions are therefore compared only once it has reached 0.
        QVERIFY(!female->state().expanded);
        QTRY_COMPARE(female->pickerHeight(), 0);
        QCOMPARE(female->rowTop(BuiltinAvatarAge::primary),
                 female->rowTop(BuiltinAvatarAge::baby) + BuiltinAvatarGrid::kRowHeight);
        // The other gender's grid kept its own state.
        QVERIFY(!grid(page, 1)->state().expanded);
    }

    void pagerTurnsByWheelAndDrag()
    {
        AvatarEditPage *page = openPage();
        QVERIFY(page);
        // Events go to the grid's content, where a user's pointer would be, so the test also
        // covers their way from there to the pager.
        QWidget *female = grid(page, 0)->content();
        QCOMPARE(page->state().currentPage(), 0);
        // A horizontal wheel turns to the male page; a vertical one only scrolls.
        const QPoint at = female->rect().center();
        // An angle of 120 is one notch of an ordinary wheel. The pixel delta is left empty, as for
        // a mouse without fine scrolling.
        QWheelEvent vertical(QPointF(at), QPointF(female->mapToGlobal(at)), QPoint(), QPoint(0, -120),
                             Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(female, &vertical);
        QCOMPARE(page->state().currentPage(), 0);
        QWheelEvent horizontal(QPointF(at), QPointF(female->mapToGlobal(at)), QPoint(), QPoint(-120, 0),
                               Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(female, &horizontal);
        // The page number changes at once, while the grids may still be sliding; their position is
        // awaited separately below.
        QCOMPARE(page->state().currentPage(), 1);
        QCOMPARE(page->pageIndicator()->current(), 1);
        // The drag starts only when the male grid rests at 0, so its coordinates are no longer
        // shifting when the press is sent.
        QTRY_VERIFY(grid(page, 1)->isVisible() && grid(page, 1)->x() == 0);
        // Dragging the male page to the right brings the female one back, and is no tap.
        QWidget *male = grid(page, 1)->content();
        // Starts at three tenths of the width, so that six steps of a tenth end at nine tenths,
        // still inside the widget. At a width of 700 the pointer goes from 210 to 630.
        const QPoint from(male->width() * 3 / 10, 60);
        sendMouse(male, QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int step = 1; step <= 6; ++step)
            sendMouse(male, QEvent::MouseMove, from + QPoint(step * male->width() / 10, 0), Qt::LeftButton);
        // Released exactly where the last move ended, so the release adds no distance of its own.
        sendMouse(male, QEvent::MouseButtonRelease, from + QPoint(male->width() * 6 / 10, 0), Qt::NoButton);
        QCOMPARE(page->state().currentPage(), 0);
        QCOMPARE(page->pageIndicator()->current(), 0);
        // A press and release taken for a tap could have opened a cell; the grid must still have
        // none expanded.
        QVERIFY(!grid(page, 1)->state().expanded);
        QTRY_VERIFY(grid(page, 0)->x() == 0 && !grid(page, 1)->isVisible());
        // A short drag springs back.
        sendMouse(female, QEvent::MouseButtonPress, from, Qt::LeftButton);
        // Thirty pixels towards the male page, far less than the drag above, must not be enough to
        // turn.
        sendMouse(female, QEvent::MouseMove, from - QPoint(30, 0), Qt::LeftButton);
        sendMouse(female, QEvent::MouseButtonRelease, from - QPoint(30, 0), Qt::NoButton);
        QCOMPARE(page->state().currentPage(), 0);
        // The page number did not change, so the position is what shows that the grid has moved
        // back into place.
        QTRY_COMPARE(grid(page, 0)->x(), 0);
    }

    void pickOutcomes_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("cancelled") << QStringLiteral("cancelled");
        QTest::newRow("refused file") << QStringLiteral("failed");
        QTest::newRow("picked") << QStringLiteral("picked");
    }

    // Runs one pick to each of its three ends and checks what becomes of a built-in avatar chosen
    // beforehand.
    void pickOutcomes()
    {
        QFETCH(QString, outcome);
        // Left open at first, so the picking state can be observed for as long as needed. The
        // lambda holds a copy, and the test relies on both copies sharing one state: the value set
        // below has to reach the future the page received.
        qk::Promise<QList<QUrl>> answer;
        m_picker->answer = [answer](QWidget *, const qk::FilePickRequest &) { return answer.future(); };
        AvatarEditPage *page = openPage();
        QVERIFY(page);
        const BuiltinAvatarItem item(BuiltinAvatarGender::male, BuiltinAvatarAge::college,
                                     QStringLiteral("v5"));
        // Chosen before the pick, so each outcome shows whether the earlier selection survives.
        QVERIFY(chooseSkin(grid(page, 1), item, BuiltinAvatarSkin::warm));
        QTest::mouseClick(page->galleryRow(), Qt::LeftButton);
        QVERIFY(page->state().isPicking());
        QVERIFY(page->galleryRow()->isPicking());
        // While picking the row does not react.
        QTest::mouseClick(page->galleryRow(), Qt::LeftButton);
        // The second click asked for nothing: the count is still the one request of the first
        // click.
        QCOMPARE(m_picker->requests.size(), 1);
        if (outcome == u"cancelled") {
            answer.setValue({});
        } else if (outcome == u"failed") {
            // A file that is no picture.
            const QString path = m_dir.filePath(QStringLiteral("not-a-picture.png"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a picture") > 0);
            // Closed before the promise is resolved; otherwise the text could still be in the
            // write buffer when the page reads the file.
            file.close();
            answer.setValue({QUrl::fromLocalFile(path)});
        } else {
            const QString path = m_dir.filePath(QStringLiteral("green.png"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(pngOf(Qt::darkGreen)) > 0);
            // Closed first for the same reason as in the failed case.
            file.close();
            answer.setValue({QUrl::fromLocalFile(path)});
            QVERIFY(confirmCrop());
        }
        QTRY_VERIFY(!page->state().isPicking());
        QVERIFY(!page->galleryRow()->isPicking());
        if (outcome == u"failed")
            QTRY_VERIFY(toastShown(QStringLiteral("profile.avatarPickFailed")));
        const bool picked = outcome == u"picked";
        // A cancelled or refused pick leaves the built-in avatar as it was; only a finished one
        // replaces it. One of the two is selected in each case, so the save bar below is enabled
        // whatever the outcome.
        QCOMPARE(page->state().galleryBytes().has_value(), picked);
        QCOMPARE(page->state().selectedItem().has_value(), !picked);
        QVERIFY(page->saveBar()->isEnabled());
    }

    void savesBuiltinAvatarAtItsPublishedAddress()
    {
        AvatarEditPage *page = openPage();
        QVERIFY(page);
        const BuiltinAvatarItem item(BuiltinAvatarGender::male, BuiltinAvatarAge::teen, QStringLiteral("v3"));
        QVERIFY(chooseSkin(grid(page, 1), item, BuiltinAvatarSkin::warm));
        // Counted beforehand, so the later comparison shows that the save made exactly one write.
        const int writes = m_server.hits(QStringLiteral("PUT /auth/v1/user"));
        QTest::mouseClick(page->saveBar(), Qt::LeftButton);
        // The page closes itself after a successful save. The page pointer must not be used from
        // here until it is assigned again below.
        QTRY_VERIFY(!m_root->findChild<AvatarEditPage *>(QStringLiteral("AvatarEditPage")));
        QVERIFY(toastShown(QStringLiteral("profile.avatarUpdated")));
        QCOMPARE(m_server.hits(QStringLiteral("PUT /auth/v1/user")), writes + 1);
        const QString url = m_server.baseUrl() + QStringLiteral("/storage/avatar/v3/male_warm_teen.png");
        QCOMPARE(ProfileController::to()->avatarUrl.value(), url);
        // The address has to reach both the controller, which the pages watch, and the signed-in
        // session.
        QCOMPARE(AuthController::to()->session.value()->avatarUrl.value_or(QString()), url);
        // What the profile now shows is served.
        QCOMPARE(fetch(url).second, resourceBytes(item.assetPathForSkin(BuiltinAvatarSkin::warm)));
        // Opened again, the page shows the saved avatar.
        page = openPage();
        QVERIFY(page);
        // The reopened page has no selection of its own; the picture comes from the saved address
        // and is awaited because it has to load.
        QTRY_COMPARE(page->preview()->shows(), AvatarEditPreview::Shows::network);
    }

    void savesPictureWithCacheBust()
    {
        pickerAnswers(QColor(200, 80, 40));
        AvatarEditPage *page = openPage();
        QVERIFY(page);
        QTest::mouseClick(page->galleryRow(), Qt::LeftButton);
        QVERIFY(confirmCrop());
        // The bar becomes active when the cropped bytes arrive; an earlier click would find
        // nothing to save.
        QTRY_VERIFY(page->saveBar()->isEnabled());
        QTest::mouseClick(page->saveBar(), Qt::LeftButton);
        QTRY_VERIFY(!m_root->findChild<AvatarEditPage *>(QStringLiteral("AvatarEditPage")));
        // A fixed 1 is enough here, because init resets the server before each row.
        QCOMPARE(m_server.hits(QStringLiteral("POST /api/v1/user/avatar")), 1);
        const QString url = ProfileController::to()->avatarUrl.value();
        // The stored address carries the t query, and the fetch below uses it as it is, so the
        // server has to answer with the query in place.
        QVERIFY2(url.contains(QStringLiteral("/files/avatars/")) && url.contains(QStringLiteral("?t=")),
                 qPrintable(url));
        const auto [status, body] = fetch(url);
        QCOMPARE(status, 200);
        // The source was 300 by 300, so this size shows that the picture was scaled on its way to
        // the server.
        QCOMPARE(QImage::fromData(body).size(), QSize(200, 200));
    }

    // An empty toast column means that no message is expected. The failing path also decides, in
    // the test, which HTTP method the fault applies to.
    void saveFailures_data()
    {
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<QString>("toast");
        QTest::newRow("built-in, profile write fails")
            << false << QStringLiteral("/auth/v1/user") << QStringLiteral("profile.avatarUpdateFailed");
        QTest::newRow("picture, profile write fails")
            << true << QStringLiteral("/auth/v1/user") << QStringLiteral("profile.avatarUpdateFailed");
        // A failed upload ends quietly.
        QTest::newRow("picture, upload fails") << true << QStringLiteral("/api/v1/user/avatar") << QString();
    }

    void saveFailures()
    {
        QFETCH(bool, picture);
        QFETCH(QString, failingPath);
        QFETCH(QString, toast);
        pickerAnswers(Qt::magenta);
        AvatarEditPage *page = openPage();
        QVERIFY(page);
        if (picture) {
            QTest::mouseClick(page->galleryRow(), Qt::LeftButton);
            QVERIFY(confirmCrop());
            // Makes sure the picture is selected before the save is pressed.
            QTRY_VERIFY(page->state().galleryBytes());
        } else {
            QVERIFY(chooseSkin(grid(page, 0),
                               BuiltinAvatarItem(BuiltinAvatarGender::female, BuiltinAvatarAge::primary,
                                                 QStringLiteral("v1")),
                               BuiltinAvatarSkin::dark));
        }
        // Remembered so that the end of the test can show that a failed save leaves the profile's
        // avatar alone.
        const QString before = ProfileController::to()->avatarUrl.value();
        // No toast of an earlier row is left on screen.
        QTRY_VERIFY_WITH_TIMEOUT(!toastShown(QStringLiteral("profile.avatarUpdateFailed")), 6000);
        // A picture is first uploaded with POST, and then its address is written to the profile
        // with PUT; a built-in avatar needs only the PUT. The fault hits one of these two steps.
        const char *method = failingPath == u"/auth/v1/user" ? "PUT" : "POST";
        m_server.addFault({{"path", failingPath.toStdString()}, {"method", method}, {"status", 500}});
        QTest::mouseClick(page->saveBar(), Qt::LeftButton);
        QTRY_VERIFY(!ProfileController::to()->isSaving.value());
        if (!toast.isEmpty())
            QTRY_VERIFY(toastShown(toast));
        // The page stays with its selection, ready for another try.
        QTRY_VERIFY(page->saveBar()->isEnabled());
        // The same pointer means that the page stayed open, not that it was closed and opened
        // anew.
        QCOMPARE(m_root->findChild<AvatarEditPage *>(QStringLiteral("AvatarEditPage")), page);
        QVERIFY(page->state().hasSelection());
        QVERIFY(!toastShown(QStringLiteral("profile.avatarUpdated")));
        if (toast.isEmpty())
            QVERIFY(!toastShown(QStringLiteral("profile.avatarUpdateFailed")));
        QCOMPARE(ProfileController::to()->avatarUrl.value(), before);
    }

    void savingDisablesThePage()
    {
        AvatarEditPage *page = openPage();
        QVERIFY(page);
        QVERIFY(chooseSkin(
            grid(page, 0),
            BuiltinAvatarItem(BuiltinAvatarGender::female, BuiltinAvatarAge::college, QStringLiteral("v2")),
            BuiltinAvatarSkin::light));
        // The fault keeps the write unanswered until release is called, so the saving state lasts
        // as long as the checks need it.
        m_server.addFault({{"path", "/auth/v1/user"}, {"method", "PUT"}, {"hold", true}});
        QTest::mouseClick(page->saveBar(), Qt::LeftButton);
        QTRY_VERIFY(ProfileController::to()->isSaving.value());
        QTRY_VERIFY(page->saveBar()->isBusy());
        QVERIFY(!page->saveBar()->isEnabled());
        QVERIFY(!page->galleryRow()->isEnabled());
        // Neither a second save nor a pick starts meanwhile.
        (void)page->state().save();
        (void)page->state().pickFromGallery();
        // Both calls went straight to the state, past the disabled widgets, so it is the state's
        // own guard that is tested here.
        QCOMPARE(m_picker->requests.size(), 0);
        // Gives a wrongly started second request time to reach the server; counted at once, it
        // could be missed.
        QTest::qWait(100);
        QCOMPARE(m_server.hits(QStringLiteral("PUT /auth/v1/user")), 1);
        // Answers the held write; the page closing afterwards shows that the first save was still
        // alive and went through.
        m_server.release();
        QTRY_VERIFY(!m_root->findChild<AvatarEditPage *>(QStringLiteral("AvatarEditPage")));
    }

    void profilePageOpensThePageAndShowsTheSavedAvatar()
    {
        m_root->pushNamed(QStringLiteral("/profile-under-test"));
        // Kept through the whole test: the avatar page is pushed on top of it, and the profile is
        // looked at again after that page has closed.
        auto *profile = visibleWidget<ProfileEditorPage>(QStringLiteral("ProfileEditorPage"));
        QVERIFY(profile);
        QTest::mouseClick(profile->findChild<SettingsTile *>(QStringLiteral("profile-avatar-row")),
                          Qt::LeftButton);
        auto *page = visibleWidget<AvatarEditPage>(QStringLiteral("AvatarEditPage"));
        QVERIFY(page);
        QVERIFY(chooseSkin(
            grid(page, 1),
            BuiltinAvatarItem(BuiltinAvatarGender::male, BuiltinAvatarAge::elderly, QStringLiteral("v2")),
            BuiltinAvatarSkin::dark));
        QTest::mouseClick(page->saveBar(), Qt::LeftButton);
        QTRY_VERIFY(!m_root->findChild<AvatarEditPage *>(QStringLiteral("AvatarEditPage")));
        // The profile's preview loads the published image.
        QTRY_VERIFY([&] {
            auto *avatar = profile->findChild<AccountAvatar *>();
            return avatar &&
                   avatar->avatarUrl().endsWith(QStringLiteral("/storage/avatar/v2/male_dark_elderly.png")) &&
                   avatar->showsImage();
        }());
    }

    // Supplies the dark and wide columns that renders fetches.
    void renders_data() { ViewRenders::addThemeAndLayoutRows(); }

    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        // Theme and size are set before the page opens, so it is built and laid out with them from
        // the start.
        ViewRenders::applyCoralTheme(dark);
        m_root->resize(wide ? 1180 : 760, 820);
        AvatarEditPage *page = openPage();
        QVERIFY(page);
        // A chosen avatar, its picker open, the save bar active.
        const BuiltinAvatarItem item(BuiltinAvatarGender::female, BuiltinAvatarAge::primary,
                                     QStringLiteral("v4"));
        QVERIFY(chooseSkin(grid(page, 0), item, BuiltinAvatarSkin::warm));
        // Lets the grid's delayed scroll and other running animations come to rest, so the kept
        // picture does not show a state in between.
        QTest::qWait(600);
        QVERIFY(ViewRenders::keep(*m_root, QStringLiteral("avatar-edit-page-%1-%2")
                                               .arg(dark ? "dark" : "light", wide ? "wide" : "compact")));
    }
};

// Creates the application object and runs the private slots as tests. The include after it is
// needed because a class with Q_OBJECT is defined in a source file, so its generated code has to
// be compiled here.
QTEST_MAIN(TstAvatarEditPage)
#include "tst_avatar_edit_page.moc"
