#include "features/account/avatar_gallery_pick.h"

#include "app/localization/translator.h"
#include "features/account/avatar_crop_page.h"
#include "features/auth/auth_page_support.h"
#include "services/auth/avatar_upload_helper.h"

#include <QFileDialog>
#include <QImageReader>
#include <QPointer>
#include <QStandardPaths>

namespace {

// Every format the image codecs here can read, as one file-dialog filter.
QString imageFilter()
{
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
    qk::Future<std::optional<QString>> picking;
    try {
        picking = avatarImagePicker()(context);
    } catch (...) {
        picking = qk::Future<std::optional<QString>>::failed(std::current_exception());
    }
    std::optional<QString> path;
    try {
        path = co_await picking;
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
    const QByteArray cropped = result.toByteArray();
    if (cropped.isEmpty())
        co_return std::nullopt;
    co_return cropped;
}

} // namespace

AvatarImagePicker &avatarImagePicker()
{
    static AvatarImagePicker picker = [](QWidget *context) {
        const QString start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        const QString path = QFileDialog::getOpenFileName(
            context, trKey(QStringLiteral("profile.avatarFromGallery")), start, imageFilter());
        return qk::Future<std::optional<QString>>::ready(path.isEmpty() ? std::nullopt
                                                                        : std::optional<QString>(path));
    };
    return picker;
}

qk::Future<std::optional<QByteArray>> pickAndCropAvatar(QWidget *context)
{
    return qk::toFuture(pickAndCrop(QPointer<QWidget>(context)));
}
