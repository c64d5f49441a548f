/*
 * Mirrors nickname and avatar from the sign-in state into observable fields and writes changes
 * back through AuthController. onInit loads once and then follows the session until onClose. A
 * write changes the shown value only after it succeeded, and results arriving after the controller
 * is gone touch nothing of it. Both avatar commits share isSaving, so only one runs at a time.
 */
#include "services/auth/profile_controller.h"

#include "app/localization/translator.h"
#include "platform/registry.h"
#include "services/api/user_api.h"
#include "services/auth/auth_controller.h"
#include "services/auth/avatar_upload_helper.h"

#include <QPointer>

#include <stdexcept>

ProfileController::ProfileController(AuthController &auth, UserApi &api, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_api(api)
{}

ProfileController *ProfileController::to()
{
    return qk::Registry::instance().tryFind<ProfileController>();
}

void ProfileController::onInit()
{
    // Loaded by hand first, so the fields do not depend on a session change to be filled.
    loadProfile();
    m_subscription = m_auth.session.listen(this, [this] { loadProfile(); });
}

void ProfileController::onClose()
{
    m_subscription.cancel();
}

void ProfileController::loadProfile()
{
    const AuthSessionPtr session = m_auth.session.value();
    // Signing out or a session without a nickname clears the field to an empty string.
    nickname.set(session && session->nickname ? session->nickname->trimmed() : QString());
    avatarUrl.set(session && session->avatarUrl ? session->avatarUrl->trimmed() : QString());
}

QString ProfileController::displayName() const
{
    // Trimmed again because the field is public and may be set to blanks from elsewhere.
    const QString name = nickname.value().trimmed();
    return name.isEmpty() ? trKey(QStringLiteral("profile.defaultNickname")) : name;
}

QString ProfileController::phone() const
{
    const AuthSessionPtr session = m_auth.session.value();
    return session && session->phone ? *session->phone : QString();
}

std::optional<QString> ProfileController::validateNickname(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return trKey(QStringLiteral("profile.nicknameRequired"));
    // The limit is in UTF-8 bytes: ten three-byte characters make 30 and pass, eleven make 33 and
    // fail, though both are under the character limit.
    if (trimmed.toUtf8().size() > kNicknameMaxBytes)
        return trKey(QStringLiteral("profile.nicknameMaxLength"));
    return std::nullopt;
}

qk::Future<bool> ProfileController::updateNickname(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (validateNickname(trimmed))
        return qk::Future<bool>::ready(false);
    qk::Promise<bool> done;
    const qk::Future<bool> written = m_auth.updateNickname(trimmed);
    QPointer<ProfileController> self(this);
    written.onFinished([self, written, done, trimmed] {
        // The error is tested first and folded into false, which is how the returned future never
        // fails.
        const bool ok = !written.hasError() && written.result();
        if (ok && self)
            self->nickname.set(trimmed);
        done.setValue(ok);
    });
    return done.future();
}

qk::Future<bool> ProfileController::commitGalleryAvatar(const QByteArray &bytes)
{
    // The flag is tested and set with no suspension between, so a second tap cannot start another
    // commit.
    if (isSaving.value() || bytes.isEmpty() || !m_auth.isLoggedIn())
        return qk::Future<bool>::ready(false);
    isSaving.set(true);
    // The controller and the bytes go in as parameters, not captures: parameters are copied into
    // the coroutine's frame, while captures would end with the temporary lambda.
    return qk::toFuture([](QPointer<ProfileController> self, QByteArray bytes) -> QCoro::Task<bool> {
        // Saving ends on every way out, a propagating failure included.
        struct Saving
        {
            QPointer<ProfileController> owner;
            ~Saving()
            {
                if (owner)
                    owner->isSaving.set(false);
            }
        } saving{self};
        const std::optional<PreparedAvatar> prepared = AvatarUploadHelper::prepareForUpload(bytes);
        // Nothing undecodable is sent; like any failure to prepare, it reaches the caller.
        if (!prepared)
            throw std::runtime_error("the picture cannot be decoded");
        const qk::Future<QString> uploaded =
            self->m_api.uploadAvatar(prepared->bytes, prepared->contentType, prepared->fileName);
        const QString returned = co_await uploaded;
        const QString url = returned.trimmed();
        // The controller may have been destroyed during the upload; then the new address is not
        // written to the account.
        if (url.isEmpty() || !self)
            co_return false;
        // The address with the extra query is what gets stored as well as shown, so the account
        // and this page hold the same one.
        const QString busted = AvatarUploadHelper::withCacheBust(url);
        const qk::Future<bool> written = self->m_auth.updateAvatarUrl(busted);
        const bool ok = co_await written;
        if (ok && self)
            self->avatarUrl.set(busted);
        co_return ok;
    }(this, bytes));
}

qk::Future<bool> ProfileController::commitBuiltinAvatar(const QString &url)
{
    const QString trimmed = url.trimmed();
    if (isSaving.value() || trimmed.isEmpty() || !m_auth.isLoggedIn())
        return qk::Future<bool>::ready(false);
    isSaving.set(true);
    qk::Promise<bool> done;
    const qk::Future<bool> written = m_auth.updateAvatarUrl(trimmed);
    QPointer<ProfileController> self(this);
    written.onFinished([self, written, done, trimmed] {
        const bool ok = !written.hasError() && written.result();
        if (self) {
            if (ok)
                self->avatarUrl.set(trimmed);
            // Cleared before the promise is resolved, so a caller may start the next commit
            // straight from its continuation.
            self->isSaving.set(false);
        }
        done.setValue(ok);
    });
    return done.future();
}
