// Sign-in and linking with Apple, Google and WeChat through the user's own browser: the service's
// authorization address is checked against the provider's configured origin, opened in the system
// browser, and the code that comes back to the loopback receiver is exchanged with PKCE.
#pragma once

#include "models/account_records.h"
#include "platform/observable.h"
#include "services/auth/auth_session.h"
#include "services/auth/loopback_oauth_receiver.h"

#include <QHash>
#include <QObject>
#include <QUrl>

#include <nlohmann/json.hpp>

struct SocialAuthOptions
{
    // Provider name -> the only origin its authorization page may come from.
    QHash<QString, QUrl> providerOrigins;
    LoopbackOAuthSettings loopback;
    int authorizeTimeoutMs = 15'000;
};

class SocialAuthService : public QObject
{
    Q_OBJECT
public:
    explicit SocialAuthService(SocialAuthOptions options, QObject *parent = nullptr);

    // The registered service; null when this build runs without one.
    static SocialAuthService *to();

    qk::Rx<bool> busy{false};

    bool supportsProvider(const QString &provider) const;
    using BrowserWait = std::function<void(qk::Future<void> waitEnded, std::function<void()> cancel)>;
    // True when the user is signed in (with link: the provider was linked). Fails with the
    // authentication client's AuthException; a cancel or a decline answers false.
    qk::Future<bool>
    authenticate(const QString &provider, std::function<bool()> isMounted, BrowserWait onBrowserWait,
                 bool link = false,
                 std::function<void(const ReactivationProfile &)> onReactivationProfile = {});
    qk::Future<nlohmann::json> refreshUser();

    // Whether the user keeps a way to sign in without the identity: a confirmed phone, or another
    // identity of a provider this platform supports.
    bool canUnlink(const nlohmann::json &user, const QString &identityId) const;
    // Unlinks one identity of the signed-in user; the answer says which providers' authorization
    // must be removed by hand. Refused with "last_login_method" when nothing else would remain.
    qk::Future<ProviderRevocationResult> unlink(const QString &identityId);
    // Texts a code to the number for the signed-in user who has no phone yet (no captcha).
    qk::Future<void> sendPhoneLinkCode(const QString &phone);
    qk::Future<void> verifyPhoneLink(const QString &phone, const QString &code);

    // The page the browser shows after the callback.
    static QString loopbackPage(bool success);
    static QString loopbackCallbackPage(const std::optional<QString> &language, const QString &message,
                                        const QString &title);
    static ReactivationProfile profileFrom(const nlohmann::json &user, const QString &provider);

private:
    QCoro::Task<bool> completeBrowserOAuth(LoopbackOAuthSession &session, QString provider,
                                           std::function<bool()> isMounted, BrowserWait onBrowserWait,
                                           bool link, std::optional<QString> notedUser,
                                           std::function<void(const ReactivationProfile &)> onProfile);
    QCoro::Task<QUrl> fetchAuthorizationAddress(QUrl authorizeUrl);

    SocialAuthOptions m_options;
    LoopbackOAuthReceiver m_receiver;
};

// The message key for a failure of a browser sign-in or link.
QString socialAuthError(std::exception_ptr error);
