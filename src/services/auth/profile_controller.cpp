#include "services/auth/profile_controller.h"

#include "app/localization/translator.h"
#include "platform/registry.h"
#include "services/auth/auth_controller.h"

#include <QPointer>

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
    nickname.set(session && session->nickname ? session->nickname->trimmed() : QString());
    avatarUrl.set(session && session->avatarUrl ? session->avatarUrl->trimmed() : QString());
}

QString ProfileController::displayName() const
{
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
        const bool ok = !written.hasError() && written.result();
        if (ok && self)
            self->nickname.set(trimmed);
        done.setValue(ok);
    });
    return done.future();
}
