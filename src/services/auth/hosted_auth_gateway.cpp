/*
 * Bridges the process's HostedAuthClient to the session type the app uses, and keeps per-app
 * profile data inside the user's metadata. Calls that need the service look the client up afresh
 * and return a failed future when there is none, while plain session reads give null. Reads pass
 * through convert, which picks nickname and avatar out of the metadata. Writes go the other way:
 * they take the current session's "apps" map, change this app's entry and send the map back
 * through updateUser, so they build on the session held at that moment.
 */
#include "services/auth/hosted_auth_gateway.h"

#include "platform/registry.h"
#include "services/captcha/captcha_failover.h"
#include "services/runtime_config/app_runtime_config_service.h"

#include <stdexcept>

namespace {
using json = nlohmann::json;

// Throwing variant for synchronous helpers; updateProfile turns such a throw into a failed future.
HostedAuthClient &requiredClient()
{
    if (auto *client = HostedAuthClient::instance())
        return *client;
    throw AuthException::notInitialized();
}

// Gives asynchronous callers the same error through the future, so they have one failure path to
// handle.
template<typename T>
qk::Future<T> notInitialized()
{
    return qk::Future<T>::failed(std::make_exception_ptr(AuthException::notInitialized()));
}

// Keys are tried in order of preference. Missing, non-string and blank values are skipped, so
// {"QkNickName": " ", "name": "Ann"} yields "Ann" when both keys are asked for. The result is
// trimmed.
std::optional<QString> firstNonEmptyString(const json &map, std::initializer_list<const char *> keys)
{
    if (!map.is_object())
        return std::nullopt;
    for (const char *key : keys) {
        // The contains test must come first: operator[] on a const json has undefined behaviour
        // for a missing key.
        if (!map.contains(key) || !map[key].is_string())
            continue;
        const QString value = QString::fromStdString(map[key].get<std::string>()).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return std::nullopt;
}

// A non-blank status of whatever value makes the app's entry the sole source of nickname and
// avatar in the two resolve methods.
bool hasAppStatus(const std::optional<json> &entry)
{
    if (!entry || !entry->contains("status") || !(*entry)["status"].is_string())
        return false;
    return !QString::fromStdString((*entry)["status"].get<std::string>()).trimmed().isEmpty();
}

// Discards the reply body and reads the session once the update has finished, when the client has
// put the returned user into it. The client is looked up again at that point because it may have
// been dropped meanwhile; the result is then null.
qk::Future<AuthSessionPtr> currentAfter(qk::Future<json> update)
{
    qk::Promise<AuthSessionPtr> out;
    update.onFinished([update, out] {
        if (update.hasError())
            out.setException(update.error());
        else
            out.setValue(HostedAuthGateway::convert(
                HostedAuthClient::instance() ? HostedAuthClient::instance()->currentSession() : nullptr));
    });
    return out.future();
}

qk::Future<void> asVoid(qk::Future<json> f)
{
    qk::Promise<void> out;
    f.onFinished([f, out] {
        if (f.hasError())
            out.setException(f.error());
        else
            out.setValue();
    });
    return out.future();
}
} // namespace

AuthSessionPtr HostedAuthGateway::convert(const AuthClientSessionPtr &session)
{
    if (!session)
        return nullptr;
    auto out = std::make_shared<AuthSession>();
    out->accessToken = session->accessToken;
    out->userId = session->userId();
    out->phone = session->phone();
    const json metadata = session->userMetadata();
    out->nickname = resolveNickname(metadata);
    out->avatarUrl = resolveAvatarUrl(metadata);
    return out;
}

// None when "apps" or this app's entry is missing or not an object, so callers can index the
// result as a map.
std::optional<json> HostedAuthGateway::appEntry(const json &metadata)
{
    if (!metadata.is_object() || !metadata.contains("apps") || !metadata["apps"].is_object())
        return std::nullopt;
    const json &apps = metadata["apps"];
    if (!apps.contains(kAppKey.toStdString()) || !apps[kAppKey.toStdString()].is_object())
        return std::nullopt;
    return apps[kAppKey.toStdString()];
}

std::optional<QString> HostedAuthGateway::resolveNickname(const json &metadata)
{
    const auto entry = appEntry(metadata);
    // With a status set there is no fallback to the shared fields. An entry of {"status":
    // "reactive", "QkNickName": ""} gives no nickname even if the top level has "name": "Ann";
    // without the status the result would be "Ann".
    if (hasAppStatus(entry))
        return firstNonEmptyString(*entry, {"QkNickName"});
    return firstNonEmptyString(metadata, {"QkNickName", "name", "full_name", "user_name", "display_name"});
}

std::optional<QString> HostedAuthGateway::resolveAvatarUrl(const json &metadata)
{
    const auto entry = appEntry(metadata);
    if (hasAppStatus(entry))
        return firstNonEmptyString(*entry, {"QkAvatarUrl"});
    return firstNonEmptyString(metadata, {"QkAvatarUrl", "avatar_url", "picture", "arvatar_url"});
}

json HostedAuthGateway::captchaMetadata(const std::optional<QString> &provider,
                                        const std::optional<QString> &token)
{
    // A missing token is sent as an explicit null, whereas a missing provider leaves its key out.
    // Both branches are wrapped in json to give the conditional one type.
    json out{{"captcha_token", token ? json(token->toStdString()) : json(nullptr)}};
    if (provider)
        out["captcha_provider"] = provider->toStdString();
    return out;
}

QString HostedAuthGateway::captchaProviderValue()
{
    // The last issued provider takes precedence over the configured one, so that the name sent
    // follows a failover. The slider captcha is the default when no config service is registered.
    if (const auto issued = CaptchaFailover::to().lastIssuedProvider())
        return CaptchaProviders::wireValue(*issued);
    auto *config = qk::Registry::instance().tryFind<AppRuntimeConfigService>();
    return CaptchaProviders::wireValue(config ? config->captchaProvider() : CaptchaProvider::qkSliderCaptcha);
}

// Returns a copy with the entries of the other apps included, so callers can edit it without
// touching the session. Throws without a client; no session or a malformed "apps" gives an empty
// object.
json HostedAuthGateway::mergedApps()
{
    const AuthClientSessionPtr session = requiredClient().currentSession();
    if (!session)
        return json::object();
    const json metadata = session->userMetadata();
    if (metadata.is_object() && metadata.contains("apps") && metadata["apps"].is_object())
        return metadata["apps"];
    return json::object();
}

// Writes the value twice, at the top level and in this app's entry, so it is found whether or not
// the entry has a status. For key "QkNickName" and value "Ann" the patch is {"QkNickName": "Ann",
// "apps": {..., app: {..., "QkNickName": "Ann"}}}, with the entry's other fields kept.
json HostedAuthGateway::profileUpdateData(const QString &key, const QString &value)
{
    json apps = mergedApps();
    const std::string app = kAppKey.toStdString();
    json entry = json::object();
    if (apps.contains(app)) {
        // Refuses to replace an entry of an unexpected type, which would destroy its content.
        if (!apps[app].is_object())
            throw std::invalid_argument("the application's metadata entry is not a map");
        entry = apps[app];
    }
    entry[key.toStdString()] = value.toStdString();
    apps[app] = entry;
    return json{{key.toStdString(), value.toStdString()}, {"apps", apps}};
}

AuthSessionPtr HostedAuthGateway::currentSession() const
{
    auto *client = HostedAuthClient::instance();
    return client ? convert(client->currentSession()) : nullptr;
}

// Passes on the session alone, without the kind of event. With no client the returned worker is
// empty and fn is never called, even if a client is created later.
qk::Worker HostedAuthGateway::authStateChanges(QObject *owner, std::function<void(AuthSessionPtr)> fn)
{
    auto *client = HostedAuthClient::instance();
    if (!client)
        return {};
    return client->onAuthStateChange(owner,
                                     [fn](const AuthStateEvent &event) { fn(convert(event.session)); });
}

qk::Future<void> HostedAuthGateway::sendOtp(const QString &captchaToken, const QString &phone)
{
    auto *client = HostedAuthClient::instance();
    if (!client)
        return notInitialized<void>();
    return client->signInWithOtp(phone, captchaMetadata(captchaProviderValue(), captchaToken));
}

qk::Future<AuthSessionPtr> HostedAuthGateway::verifyOtp(const QString &phone, const QString &code)
{
    auto *client = HostedAuthClient::instance();
    if (!client)
        return notInitialized<AuthSessionPtr>();
    qk::Promise<AuthSessionPtr> out;
    const auto verified = client->verifyOtp(phone, code, QStringLiteral("sms"));
    // The callback holds its own copy of the future to read the outcome from, and forwards an
    // error unchanged.
    verified.onFinished([verified, out] {
        if (verified.hasError())
            out.setException(verified.error());
        else
            out.setValue(convert(verified.result()));
    });
    return out.future();
}

qk::Future<AuthSessionPtr> HostedAuthGateway::signInWithPassword(const QString &captchaToken,
                                                                 const QString &password,
                                                                 const QString &phone)
{
    auto *client = HostedAuthClient::instance();
    if (!client)
        return notInitialized<AuthSessionPtr>();
    qk::Promise<AuthSessionPtr> out;
    const auto signedIn =
        client->signInWithPassword(phone, password, captchaMetadata(captchaProviderValue(), captchaToken));
    signedIn.onFinished([signedIn, out] {
        if (signedIn.hasError())
            out.setException(signedIn.error());
        else
            out.setValue(convert(signedIn.result()));
    });
    return out.future();
}

qk::Future<void> HostedAuthGateway::signOut()
{
    auto *client = HostedAuthClient::instance();
    if (!client)
        return notInitialized<void>();
    return client->signOut();
}

qk::Future<AuthSessionPtr> HostedAuthGateway::updateProfile(const char *key, const QString &value)
{
    auto *client = HostedAuthClient::instance();
    if (!client)
        return notInitialized<AuthSessionPtr>();
    // Building the patch can throw before a request exists; the catch keeps that failure inside
    // the returned future.
    try {
        const json patch = profileUpdateData(QString::fromLatin1(key), value.trimmed());
        return currentAfter(client->updateUser(json{{"data", patch}}));
    } catch (...) {
        return qk::Future<AuthSessionPtr>::failed(std::current_exception());
    }
}

qk::Future<AuthSessionPtr> HostedAuthGateway::updateNickname(const QString &nickname)
{
    return updateProfile("QkNickName", nickname);
}

qk::Future<AuthSessionPtr> HostedAuthGateway::updateAvatarUrl(const QString &avatarUrl)
{
    return updateProfile("QkAvatarUrl", avatarUrl);
}

qk::Future<void>
HostedAuthGateway::markAppAccountReactivated(const std::optional<ReactivationProfile> &profile)
{
    auto *client = HostedAuthClient::instance();
    if (!client)
        return notInitialized<void>();
    // Checked before anything is written, so a profile captured for one user can't end up in
    // another's metadata. Without a profile this check is skipped.
    if (profile) {
        const AuthClientSessionPtr session = client->currentSession();
        if (!session || session->userId() != profile->userId)
            return qk::Future<void>::failed(
                std::make_exception_ptr(std::logic_error("Reactivation profile belongs to another user")));
    }
    json apps = mergedApps();
    // Replaces the whole entry instead of merging, so older fields in it are lost. Absent profile
    // values become empty strings, which read back as none because the status blocks the fallback.
    apps[kAppKey.toStdString()] = json{
        {"QkNickName", profile && profile->nickname ? profile->nickname->trimmed().toStdString() : ""},
        {"QkAvatarUrl", profile && profile->avatarUrl ? profile->avatarUrl->trimmed().toStdString() : ""},
        {"status", "reactive"}};
    return asVoid(client->updateUser(json{{"data", json{{"apps", apps}}}}));
}

qk::Future<void> HostedAuthGateway::clearAppAccountStatus()
{
    auto *client = HostedAuthClient::instance();
    if (!client)
        return notInitialized<void>();
    json apps = mergedApps();
    const std::string app = kAppKey.toStdString();
    // Only "deleted" is cleared; a "reactive" or absent status finishes at once without a request.
    // The type test precedes value(), which throws on anything but an object.
    if (!apps.contains(app) || !apps[app].is_object() || apps[app].value("status", json()) != json("deleted"))
        return qk::Future<void>::ready();
    apps[app].erase("status");
    return asVoid(client->updateUser(json{{"data", json{{"apps", apps}}}}));
}
