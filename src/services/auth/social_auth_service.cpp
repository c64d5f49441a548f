/*
 * Runs browser sign-in and identity linking through the authentication client, and manages the
 * provider identities and phone of the signed-in account. authenticate holds busy for the whole
 * run: it opens a loopback session, obtains the provider's address, sends the browser there, waits
 * for the callback and exchanges its code for a session. The waits can outlast the page or the
 * user that started them, so isMounted and, when linking, the user id noted at the start are
 * checked again along the way. A cancelled or abandoned run ends as false, a real failure as an
 * exception that socialAuthError turns into a text for the user.
 */
#include "services/auth/social_auth_service.h"

#include "app/config/sign_in_settings.h"
#include "app/localization/translator.h"
#include "platform/registry.h"
#include "services/auth/auth_exception.h"
#include "services/auth/hosted_auth_client.h"
#include "services/logger/app_logger.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>

namespace {
using json = nlohmann::json;

struct ProviderOptions
{
    QString scopes;
    // Further query items for the authorization address, as name and value.
    QList<QPair<QString, QString>> extra;
};

ProviderOptions optionsOf(const QString &provider)
{
    if (provider == u"apple")
        return {QStringLiteral("email name"), {}};
    if (provider == u"google")
        return {QStringLiteral("openid,email,profile"),
                {{QStringLiteral("access_type"), QStringLiteral("offline")}}};
    // Any other provider, wechat included, is asked with no scopes and no extra items.
    return {};
}

// Compared before and after the waits of a link run, to notice that another user has signed in
// meanwhile or that the session has ended.
std::optional<QString> currentUserId()
{
    auto *client = HostedAuthClient::instance();
    const auto session = client ? client->currentSession() : nullptr;
    return session ? std::optional<QString>(session->userId()) : std::nullopt;
}

// The order of the keys is their priority; missing, non-text and blank values are passed over.
// With name "  " and full_name "Ann", asking for both gives "Ann".
std::optional<QString> firstText(const json &map, std::initializer_list<const char *> keys)
{
    if (!map.is_object())
        return std::nullopt;
    for (const char *key : keys) {
        // The presence test has to come first: on a const json the index operator may not be used
        // with a missing key.
        if (!map.contains(key) || !map[key].is_string())
            continue;
        const QString v = QString::fromStdString(map[key].get<std::string>()).trimmed();
        if (!v.isEmpty())
            return v;
    }
    return std::nullopt;
}

// Gives the log a coarse kind only, never the message. LoopbackTimeout is a std::runtime_error, so
// its handler must stand before the one for std::exception.
QString typeName(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const AuthException &) {
        return QStringLiteral("AuthException");
    } catch (const LoopbackTimeout &) {
        return QStringLiteral("TimeoutException");
    } catch (const std::logic_error &) {
        return QStringLiteral("StateError");
    } catch (const std::exception &) {
        return QStringLiteral("Exception");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace

SocialAuthService::SocialAuthService(SocialAuthOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_receiver([this] {
        // The built-in page fills in only when the options bring none. This reads m_options, which
        // therefore has to be initialised before m_receiver.
        LoopbackOAuthSettings s = m_options.loopback;
        if (!s.page)
            s.page = &SocialAuthService::loopbackPage;
        return s;
    }())
{}

SocialAuthService *SocialAuthService::to()
{
    return qk::Registry::instance().tryFind<SocialAuthService>();
}

bool SocialAuthService::supportsProvider(const QString &provider) const
{
    return provider == u"google" || provider == u"wechat" || provider == u"apple";
}

qk::Future<bool> SocialAuthService::authenticate(const QString &provider, std::function<bool()> isMounted,
                                                 BrowserWait onBrowserWait, bool link,
                                                 std::function<void(const ReactivationProfile &)> onProfile)
{
    // A second call during a run answers false and leaves that run alone.
    if (busy.value())
        return qk::Future<bool>::ready(false);
    busy.set(true);
    return qk::toFuture([](QPointer<SocialAuthService> self, QString provider,
                           std::function<bool()> isMounted, BrowserWait onBrowserWait, bool link,
                           std::function<void(const ReactivationProfile &)> onProfile) -> QCoro::Task<bool> {
        // Noted before the first wait, so that later checks compare against the user who started
        // the run.
        const std::optional<QString> noted = currentUserId();
        std::exception_ptr failure;
        bool result = false;
        // Linking needs a signed-in user to attach the identity to.
        if (link && !noted) {
            self->busy.set(false);
            co_return false;
        }
        std::unique_ptr<LoopbackOAuthSession> session;
        try {
            session = self->m_receiver.open();
            result = co_await self->completeBrowserOAuth(*session, provider, isMounted, onBrowserWait, link,
                                                         noted, onProfile);
        } catch (...) {
            // Held back until the session is closed and busy cleared, so success and failure go
            // through the same cleanup before the exception is logged and thrown again.
            failure = std::current_exception();
        }
        // The session may be the caller of this resumption (its callback handler): it goes later.
        if (session) {
            session->close();
            // Closing is immediate, while the deletion waits for the event loop.
            session.release()->deleteLater();
        }
        // The service itself may have been destroyed during the waits.
        if (self)
            self->busy.set(false);
        if (failure) {
            QString line =
                QStringLiteral("[SocialAuth] failed provider=%1 type=%2").arg(provider, typeName(failure));
            try {
                // Thrown again only to read the status and code for the log line; other exception
                // types add nothing to it.
                std::rethrow_exception(failure);
            } catch (const AuthException &e) {
                line += QStringLiteral(" status=%1 code=%2")
                            .arg(e.statusCode().value_or(QStringLiteral("null")),
                                 e.errorCode().value_or(QStringLiteral("null")));
            } catch (...) {
            }
            AppLogger::instance().w(line);
            std::rethrow_exception(failure);
        }
        co_return result;
    }(this, provider, std::move(isMounted), std::move(onBrowserWait), link, std::move(onProfile)));
}

// Requests the authorize address with the client's standard headers, which a browser would not
// send, and returns the redirect target for the browser to open.
QCoro::Task<QUrl> SocialAuthService::fetchAuthorizationAddress(QUrl authorizeUrl)
{
    // Resumed from the reply's own signal: the manager goes later, never under its reply's feet.
    auto *nam = new QNetworkAccessManager;
    QNetworkRequest request(authorizeUrl);
    // The redirect is the answer wanted here: followed automatically, it would load the provider's
    // page and lose the Location header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_options.authorizeTimeoutMs);
    if (auto *client = HostedAuthClient::instance())
        for (const auto &[name, value] : client->standardHeaders())
            request.setRawHeader(name, value);
    QNetworkReply *reply = nam->get(request);
    co_await reply;
    reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply->rawHeader("Location");
    reply->deleteLater();
    nam->deleteLater();
    // Only a 302 with a target counts. When the connection fails or times out before an answer,
    // the status reads as 0 and ends here as well.
    if (status != 302 || location.isEmpty())
        throw AuthException(QStringLiteral("Unable to start OAuth authorization"));
    co_return QUrl(QString::fromUtf8(location));
}

// The part of a run between the open receiver and the finished session. False means that the user
// cancelled, the page went away or the user changed; everything else that stops it is thrown.
QCoro::Task<bool>
SocialAuthService::completeBrowserOAuth(LoopbackOAuthSession &session, QString provider,
                                        std::function<bool()> isMounted, BrowserWait onBrowserWait, bool link,
                                        std::optional<QString> noted,
                                        std::function<void(const ReactivationProfile &)> onProfile)
{
    HostedAuthClient *client = HostedAuthClient::instance();
    if (!client)
        throw AuthException::notInitialized();
    const QString redirect = session.redirectUrl().toString();
    const ProviderOptions providerOptions = optionsOf(provider);
    QUrl address;
    // A link asks the client for an address on behalf of the signed-in user; a sign-in has no user
    // yet and goes through the public authorize address.
    if (link)
        address = co_await client->linkIdentityUrl(provider, redirect, providerOptions.scopes,
                                                   providerOptions.extra);
    else
        address = co_await fetchAuthorizationAddress(
            client->authorizeUrl(provider, redirect, providerOptions.scopes, providerOptions.extra));
    // Tested before the launch, so an address that does not match the provider's configured origin
    // is never opened.
    if (!isSameOrigin(address, m_options.providerOrigins.value(provider)))
        throw AuthException(QStringLiteral("Unexpected OAuth authorization URL"));
    // Getting the address took a network wait. If the page has closed or the user has changed
    // since, the browser is not opened at all.
    if (!isMounted() || (link && currentUserId() != noted))
        co_return false;

    std::optional<QUrl> callback;
    std::exception_ptr waitFailure;
    try {
        callback = co_await session.authorize(address, onBrowserWait);
    } catch (...) {
        // Stored so that the two known failures can be given texts of their own below; any other
        // type leaves the rethrow unchanged.
        waitFailure = std::current_exception();
    }
    if (waitFailure) {
        try {
            std::rethrow_exception(waitFailure);
        } catch (const LoopbackTimeout &) {
            // The code, not the message, is what socialAuthError looks at to choose the time-out
            // text.
            throw AuthException(QStringLiteral("OAuth authorization timed out"), std::nullopt,
                                QStringLiteral("browser_auth_timeout"));
        } catch (const std::logic_error &) {
            throw AuthException(QStringLiteral("Unable to open the system browser"));
        }
    }
    // An empty callback is a cancelled wait. The other tests repeat because the user may have
    // spent minutes in the browser.
    if (!callback || !isMounted() || (link && currentUserId() != noted))
        co_return false;

    const QUrlQuery query(*callback);
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    const QString errorCode = query.queryItemValue(QStringLiteral("error_code"), QUrl::FullyDecoded);
    // Refusing consent at the provider is a cancel, not a failure. It only counts as one without a
    // more specific code: access_denied with error_code identity_already_exists passes on to the
    // throw below, carries that code and is shown as a conflict.
    if (error == u"access_denied" &&
        (!query.hasQueryItem(QStringLiteral("error_code")) || errorCode == u"access_denied"))
        co_return false;
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // A callback with neither an error nor a code is a failure too.
    if (!error.isEmpty() || code.isEmpty())
        throw AuthException(QStringLiteral("OAuth authorization failed"), std::nullopt,
                            errorCode.isEmpty() ? std::nullopt : std::optional<QString>(errorCode));

    // From here on the client may already hold the new session, so leaving early has to consider
    // undoing it.
    const AuthClientSessionPtr obtained = co_await client->exchangeCodeForSession(code);
    // The page went away during the exchange, so a fresh sign-in is taken back. The tokens are
    // compared to avoid signing out a different session that has replaced it; after a link the
    // user was signed in before and stays so.
    if (!isMounted()) {
        if (!link && client->currentSession() &&
            client->currentSession()->accessToken == obtained->accessToken)
            co_await client->signOut();
        co_return false;
    }
    if (link) {
        // The noted id is always present when linking, because authenticate turned the other case
        // away.
        if (obtained->userId() != noted)
            throw AuthException(QStringLiteral("Linked account does not match"));
    } else if (onProfile) {
        // The profile is reported before the run completes, so the caller has it by the time it
        // sees true.
        onProfile(profileFrom(obtained->user, provider));
    }
    co_return true;
}

// Asks the client for the user again instead of reading the current session. An answer that is no
// object is treated as not being signed in, so callers can rely on an object.
qk::Future<json> SocialAuthService::refreshUser()
{
    auto *client = HostedAuthClient::instance();
    if (!client)
        return qk::Future<json>::failed(std::make_exception_ptr(AuthException::notInitialized()));
    qk::Promise<json> out;
    const auto user = client->getUser();
    user.onFinished([user, out] {
        if (user.hasError())
            out.setException(user.error());
        else if (!user.result().is_object())
            out.setException(std::make_exception_ptr(AuthException(QStringLiteral("Login required"))));
        else
            out.setValue(user.result());
    });
    return out.future();
}

// True when a way to sign in remains once the identity is removed: a confirmed phone, or another
// identity of a supported provider. With google and apple linked, either may go; with google and
// an email identity, google may not, since email is not a supported provider.
bool SocialAuthService::canUnlink(const json &user, const QString &identityId) const
{
    if (!user.is_object())
        return false;
    const auto phone = firstText(user, {"phone"});
    // The number alone is not enough, as it may still be waiting for its code.
    if (phone && user.contains("phone_confirmed_at") && user["phone_confirmed_at"].is_string())
        return true;
    if (!user.contains("identities") || !user["identities"].is_array())
        return false;
    for (const json &identity : user["identities"]) {
        if (!identity.is_object() || firstText(identity, {"identity_id"}) == identityId)
            continue;
        const QString provider = firstText(identity, {"provider"}).value_or(QString());
        if (supportsProvider(provider))
            return true;
    }
    return false;
}

qk::Future<ProviderRevocationResult> SocialAuthService::unlink(const QString &identityId)
{
    return qk::toFuture(
        [](QPointer<SocialAuthService> self, QString id) -> QCoro::Task<ProviderRevocationResult> {
            // The decision rests on freshly fetched identities, so one removed on another device
            // no longer counts as a remaining login.
            const qk::Future<json> fetched = self->refreshUser();
            const json user = co_await fetched;
            // The rule is enforced here again, whatever the page has checked before; the code
            // selects the "keep a method" text.
            if (!self || !self->canUnlink(user, id))
                throw AuthException(QStringLiteral("Keep a login method"), std::nullopt,
                                    QStringLiteral("last_login_method"));
            std::optional<UserIdentity> identity;
            if (user.contains("identities") && user["identities"].is_array())
                for (const json &map : user["identities"])
                    if (map.is_object() && firstText(map, {"identity_id"}) == id)
                        identity = UserIdentity::fromMap(map);
            if (!identity)
                throw AuthException(QStringLiteral("Identity not found"));
            // Apple's revocation data travels with the request when the identity keeps it.
            std::optional<json> body;
            // Without either value the body stays empty and the request carries none.
            if (identity->appleAuthorizationCode || identity->appleClientId) {
                body = json::object();
                if (identity->appleAuthorizationCode)
                    (*body)["apple_authorization_code"] = identity->appleAuthorizationCode->toStdString();
                if (identity->appleClientId)
                    (*body)["apple_client_id"] = identity->appleClientId->toStdString();
            }
            HostedAuthClient *client = HostedAuthClient::instance();
            if (!client)
                throw AuthException::notInitialized();
            const qk::Future<json> answered = client->unlinkIdentity(identity->identityId, body);
            const json answer = co_await answered;
            co_return ProviderRevocationResult::fromJson(answer);
        }(this, identityId));
}

qk::Future<void> SocialAuthService::sendPhoneLinkCode(const QString &phone)
{
    return qk::toFuture([](QPointer<SocialAuthService> self, QString phone) -> QCoro::Task<void> {
        const qk::Future<json> fetched = self->refreshUser();
        const json user = co_await fetched;
        // Any number on the account refuses the request, confirmed or not, before anything is
        // changed.
        if (firstText(user, {"phone"}))
            throw AuthException(QStringLiteral("Phone already linked"));
        HostedAuthClient *client = HostedAuthClient::instance();
        if (!client)
            throw AuthException::notInitialized();
        // The number goes out as a change to the user, not as a sign-in code request;
        // verifyPhoneLink then completes it with the matching phone_change type.
        const qk::Future<json> changed = client->updateUser(json{{"phone", phone.toStdString()}});
        co_await changed;
    }(this, phone));
}

// Confirms the number given to sendPhoneLinkCode. Only success or failure is passed on; the
// verification's own result is dropped.
qk::Future<void> SocialAuthService::verifyPhoneLink(const QString &phone, const QString &code)
{
    HostedAuthClient *client = HostedAuthClient::instance();
    if (!client)
        return qk::Future<void>::failed(std::make_exception_ptr(AuthException::notInitialized()));
    qk::Promise<void> out;
    const auto verified = client->verifyOtp(phone, code, QStringLiteral("phone_change"));
    verified.onFinished([verified, out] {
        if (verified.hasError())
            out.setException(verified.error());
        else
            out.setValue();
    });
    return out.future();
}

// Collects what the provider told about the user from the identity of the provider just used.
// Missing parts stay unset, and an absent id becomes an empty string.
ReactivationProfile SocialAuthService::profileFrom(const json &user, const QString &provider)
{
    ReactivationProfile profile;
    profile.userId = user.is_object() && user.contains("id") && user["id"].is_string()
                         ? QString::fromStdString(user["id"].get<std::string>())
                         : QString();
    if (!user.is_object() || !user.contains("identities") || !user["identities"].is_array())
        return profile;
    for (const json &identity : user["identities"]) {
        // Comparing whole json values lets a missing or non-text provider simply not match, where
        // reading it as text would throw.
        if (!identity.is_object() || identity.value("provider", json()) != json(provider.toStdString()))
            continue;
        const json data = identity.value("identity_data", json::object());
        // For Apple only a name is looked for, so the avatar stays unset.
        if (provider == u"apple") {
            profile.nickname = firstText(data, {"name", "full_name"});
        } else {
            profile.nickname = firstText(data, {"name", "full_name", "user_name"});
            profile.avatarUrl = firstText(data, {"picture", "avatar_url"});
        }
        // The first identity of the provider decides, even when it holds no name or picture.
        break;
    }
    return profile;
}

QString SocialAuthService::loopbackCallbackPage(const std::optional<QString> &language,
                                                const QString &message, const QString &title)
{
    // Without a language the attribute is left out entirely. Escaping also covers quotes, so the
    // tag cannot end the attribute early.
    const QString lang = language ? QStringLiteral(" lang=\"%1\"").arg(language->toHtmlEscaped()) : QString();
    // The three texts are put in by one arg call, which replaces all markers in a single pass: a
    // title that itself contains %3 stays as written, where chained calls would fill it with the
    // message.
    return QStringLiteral(
               "<!DOCTYPE html><html%1><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>%2</title></head>"
               "<body style=\"margin:0;font-family:system-ui,-apple-system,'Segoe "
               "UI',sans-serif;color:#333\">"
               "<div style=\"min-height:90vh;display:flex;align-items:center;justify-content:center\">"
               "<p style=\"font-size:18px;padding:24px;text-align:center\">%3</p></div></body></html>")
        .arg(lang, title.toHtmlEscaped(), message.toHtmlEscaped());
}

QString SocialAuthService::loopbackPage(bool success)
{
    // The language is read when the callback arrives, so the page follows the application's
    // language at that moment.
    const QString tag = AppTranslator::instance().languageTag();
    return loopbackCallbackPage(tag.isEmpty() ? std::nullopt : std::optional<QString>(tag),
                                trKey(success ? QStringLiteral("auth.browser.callbackDone")
                                              : QStringLiteral("auth.browser.callbackFailed")),
                                trKey(QStringLiteral("app.name")));
}

// Chooses the text by error code alone, so the service's untranslated messages never reach the
// user. Unlisted codes and exceptions of other types fall through to the general text.
QString socialAuthError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthException &e) {
        const QString code = e.errorCode().value_or(QString());
        if (code == u"identity_already_exists" || code == u"phone_exists" || code == u"user_already_exists")
            return trKey(QStringLiteral("auth.social.conflict"));
        if (code == u"last_login_method")
            return trKey(QStringLiteral("auth.social.keepMethod"));
        if (code == u"browser_auth_timeout")
            return trKey(QStringLiteral("auth.browser.timeout"));
    } catch (...) {
    }
    return trKey(QStringLiteral("auth.social.failed"));
}
