// The signed-in user's profile as the pages show it: nickname and avatar, mirrored from every
// session change, with the nickname rule and its write through the sign-in state.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>

#include <optional>

class AuthController;
class UserApi;

class ProfileController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kNicknameMaxBytes = 30;
    // What the field takes; the byte rule still holds after it.
    static constexpr int kNicknameMaxCharacters = 15;

    ProfileController(AuthController &auth, UserApi &api, QObject *parent = nullptr);

    static ProfileController *to();

    void onInit();
    void onClose();

    qk::Rx<QString> nickname;
    qk::Rx<QString> avatarUrl;
    // An avatar is being committed.
    qk::Rx<bool> isSaving{false};

    // The nickname, or the default name when there is none.
    QString displayName() const;
    // The session's phone with its country code, or "".
    QString phone() const;
    // The translated error, none when the text is a valid nickname.
    static std::optional<QString> validateNickname(const QString &text);
    // False for an invalid nickname (nothing is sent) and for a failed write. Never fails.
    qk::Future<bool> updateNickname(const QString &text);
    // A new picture: prepared, uploaded, then set with a cache-busting query. False while another
    // commit runs, for no bytes, signed out, or an empty address back; bytes that do not decode
    // (never sent) and upload failures propagate.
    qk::Future<bool> commitGalleryAvatar(const QByteArray &bytes);
    // A built-in avatar's address as it stands.
    qk::Future<bool> commitBuiltinAvatar(const QString &url);

    UserApi &api() const { return m_api; }
    AuthController &auth() const { return m_auth; }

private:
    void loadProfile();

    AuthController &m_auth;
    UserApi &m_api;
    qk::Worker m_subscription;
};
