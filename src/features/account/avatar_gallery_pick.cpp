/*
 * Runs one pick from start to end as a coroutine: file picker, reading the file, crop page,
 * cropped bytes. Cancelling at either page resolves with no value, while a failing picker, file or
 * crop page throws AvatarPickFailed. The caller's widget is held through a QPointer and tested
 * again before the crop page is pushed.
 */
#include "features/account/avatar_gallery_pick.h"

#include "app/localization/translator.h"
#include "features/account/avatar_crop_page.h"
#include "features/auth/auth_page_support.h"
#include "platform/file_picker.h"
#include "platform/registry.h"
#include "services/auth/avatar_upload_helper.h"

#include <QImageReader>
#include <QPointer>
#include <QStandardPaths>

namespace {

// Every format the image codecs here can read, as one file-dialog filter.
QString imageFilter()
{
    // With the formats png and gif the result is the translated title followed by " (*.png
    // *.gif)".
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    patterns.removeDuplicates();
    return trKey(QStringLiteral("profile.avatar")) + QStringLiteral(" (") + patterns.join(u' ') +
           QStringLiteral(")");
}

// The crop page fills the window, so it goes on the top-level navigator, over the shell and its
// panes; the avatar page's own navigator only where there is no top-level one.
qk::Navigator *navigatorOf(QWidget *context)
{
    if (qk::Navigator *root = qk::Navigator::root())
        return root;
    if (qk::Route *route = AuthPages::routeOf(context); route && route->navigator())
        return route->navigator();
    return nullptr;
}

QCoro::Task<std::optional<QByteArray>> pickAndCrop(QPointer<QWidget> context)
{
    auto *picker = qk::Registry::instance().require<qk::FilePicker>();
    if (!picker)
        throw AvatarPickFailed("No file picker is registered");
    qk::FilePickRequest request;
    request.title = trKey(QStringLiteral("profile.avatarFromGallery"));
    request.startFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    request.nameFilter = imageFilter();
    qk::Future<QList<QUrl>> picking;
    try {
        picking = picker->pick(context, request);
    } catch (...) {
        // A picker that throws straight away is turned into a failed future, so the handlers
        // around the co_await below deal with both kinds of failure.
        picking = qk::Future<QList<QUrl>>::failed(std::current_exception());
    }
    std::optional<QString> path;
    try {
        // An empty list means the user cancelled; of several paths only the first is used.
        const QStringList paths = qk::localPathsOf(co_await picking);
        if (!paths.isEmpty())
            path = paths.first();
    } catch (const std::exception &e) {
        throw AvatarPickFailed(std::string("The picture picker failed: ") + e.what());
    } catch (...) {
        throw AvatarPickFailed("The picture picker failed");
    }
    if (!path)
        co_return std::nullopt;
    const std::optional<QByteArray> bytes = AvatarUploadHelper::readPickedFile(*path);
    if (!bytes)
        throw AvatarPickFailed("The picked file is too large, not a picture, or unreadable");
    // The avatar page may have gone while the picker was open; that counts as a cancel, not a
    // failure.
    if (!context)
        co_return std::nullopt;
    qk::Navigator *nav = navigatorOf(context);
    if (!nav)
        throw AvatarPickFailed("No navigator to open the crop page in");
    const qk::Future<QVariant> closed = nav->push(AvatarCropPage::route(*bytes));
    QVariant result;
    try {
        result = co_await closed;
    } catch (const std::exception &e) {
        throw AvatarPickFailed(std::string("The crop page failed: ") + e.what());
    } catch (...) {
        throw AvatarPickFailed("The crop page failed");
    }
    // A crop page closed without a result yields an invalid QVariant, which converts to an empty
    // array and is reported as a cancel.
    const QByteArray cropped = result.toByteArray();
    if (cropped.isEmpty())
        co_return std::nullopt;
    co_return cropped;
}

} // namespace

// The raw pointer is wrapped before the coroutine starts, so it reads as null once the widget is
// destroyed.
qk::Future<std::optional<QByteArray>> pickAndCropAvatar(QWidget *context)
{
    return qk::toFuture(pickAndCrop(QPointer<QWidget>(context)));
}
