// The hosted authentication service under "/auth/v1": texted codes (every phone's code is the one
// "/__state" sets, "123456" at first), passwords, sessions with rotating refresh tokens, the PKCE
// browser flow through a provider page of our own, user metadata, identities and sign-out. Its
// sessions enter the server's token table, so the API routes know their user.
#include "standin_routes.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>
#include <QUuid>

#include <utility>

using namespace standin;

namespace {

// An account as the auth routes see it. Users live by value in AuthState::users, so a User pointer
// or reference holds only until that list grows or is replaced. The order of identities matters:
// userJson reports the first one's provider as the account's own.
struct User
{
    QString id;
    QString phone; // digits without "+", as the service keeps it
    QString password;
    Json identities = Json::array();
    Json metadata = Json::object();
    QString pendingPhone;
    bool phoneConfirmed = true;
};

// A browser sign-in in progress, kept from the authorize request until its code is exchanged. An
// empty linkUserId means a plain sign-in; otherwise it names the signed-in user who is adding the
// provider to an existing account.
struct Flow
{
    QString provider;
    QString challenge;
    QString redirectTo;
    QString linkUserId;
};

// The accounts and pending sign-ins of this area. Access and refresh tokens are not here but in
// the server's own tables, so replacing this struct leaves those as they are.
struct AuthState
{
    QList<User> users;
    QString otpCode = QStringLiteral("123456");
    // Digits-only numbers for which a code was requested and not yet spent: the otp route inserts,
    // a successful "sms" verification removes.
    QSet<QString> phonesWithCode;
    QHash<QString, Flow> flows;
    // Authorization code -> flow id.
    QHash<QString, QString> codes;
    int serial = 0;
    // The next link finds its provider account taken by another user ("/__state" "link_conflict").
    bool linkConflict = false;
};

AuthState &state()
{
    // Built on first use. "/__reset" assigns a fresh value into this same object, so references to
    // the state itself stay good while pointers to its users do not.
    static AuthState s;
    return s;
}

// The current UTC time with milliseconds and a trailing Z, such as 2024-03-01T08:00:00.000Z.
QString stamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Error answers repeat the HTTP status as "code" in the body, next to the machine-readable
// "error_code" and the readable "msg".
MiniResponse authError(int status, const QString &errorCode, const QString &message)
{
    const Json b{{"code", status}, {"error_code", toStd(errorCode)}, {"msg", toStd(message)}};
    return MiniResponse::json(status, QByteArray::fromStdString(b.dump()));
}

MiniResponse jsonReply(int status, const Json &body)
{
    return MiniResponse::json(status, QByteArray::fromStdString(body.dump()));
}

// Keeps digits only, so differently written numbers compare equal: "+1 (555) 01-02" becomes
// "15550102". Text without digits gives an empty string, which callers have to treat as no phone.
QString digitsOf(const QString &phone)
{
    QString out;
    for (QChar c : phone)
        if (c.isDigit())
            out += c;
    return out;
}

// The result points into the user list, so don't hold it across createUser, which appends and may
// move the elements.
User *userById(const QString &id)
{
    for (User &u : state().users)
        if (u.id == id)
            return &u;
    return nullptr;
}

// Normalises its argument first, so callers may pass a number as typed. The check for empty digits
// matters because accounts made through a provider have an empty phone, and a request without a
// number would otherwise match the first of them.
User *userByPhone(const QString &phone)
{
    const QString digits = digitsOf(phone);
    for (User &u : state().users)
        if (!digits.isEmpty() && u.phone == digits)
            return &u;
    return nullptr;
}

// The identity a confirmed phone gives its user.
Json phoneIdentity(const User &u)
{
    // Copies the phone and user id as they are now, so both must be set before the call.
    // "identity_id" is new on each call and is what the unlink route looks for, while "id" is the
    // phone number itself.
    return Json{{"id", toStd(u.phone)},
                {"user_id", toStd(u.id)},
                {"identity_id", toStd(QUuid::createUuid().toString(QUuid::WithoutBraces))},
                {"provider", "phone"},
                {"identity_data", Json{{"phone", toStd(u.phone)}}},
                {"created_at", toStd(stamp())},
                {"last_sign_in_at", toStd(stamp())},
                {"updated_at", toStd(stamp())}};
}

// Appends a user with a random id and returns a reference into the list, good until the next
// append. It doesn't look for an existing account with the same phone; the otp route does that
// before calling.
User &createUser(const QString &phone = {})
{
    User u;
    u.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    u.phone = digitsOf(phone);
    // Runs after id and phone are set because the identity copies both. Without a phone the
    // account starts with no identity, and the provider page adds its own.
    if (!u.phone.isEmpty())
        u.identities.push_back(phoneIdentity(u));
    state().users.append(u);
    return state().users.last();
}

// The public view of a user; the password and a pending phone are left out. "phone_confirmed_at"
// is null unless there is a confirmed phone, and the provider falls back to "phone" when the user
// has no identities, which also avoids indexing an empty array.
Json userJson(const User &u)
{
    return Json{
        {"id", toStd(u.id)},
        {"aud", "authenticated"},
        {"role", "authenticated"},
        {"phone", toStd(u.phone)},
        {"phone_confirmed_at",
         u.phone.isEmpty() || !u.phoneConfirmed ? Json() : Json("2024-01-01T00:00:00Z")},
        {"identities", u.identities},
        {"user_metadata", u.metadata},
        {"app_metadata", Json{{"provider", u.identities.empty() ? "phone" : u.identities[0]["provider"]}}},
        {"created_at", "2024-01-01T00:00:00Z"}};
}

// The signed-in user of a bearer request, or null.
User *bearerUser(StandinServer &server, const MiniRequest &r)
{
    const QByteArray auth = r.header("Authorization");
    if (!auth.startsWith("Bearer "))
        return nullptr;
    // Skips the seven characters of "Bearer ". A token still counts during the second it expires
    // in, since only an earlier expiry is refused. The result is also null when the token is known
    // but its user isn't in the list, as after a reset of the auth state.
    const auto it = server.m_accessTokens.constFind(QString::fromUtf8(auth.mid(7)));
    if (it == server.m_accessTokens.cend() || it->expiresAtSecs < QDateTime::currentSecsSinceEpoch())
        return nullptr;
    return userById(it->userId);
}

// The captcha proof of a code or password request, consumed once.
bool captchaPasses(const Json &body)
{
    // The checks go from the outside in, because indexing a const JSON object by a key it lacks is
    // not allowed; each test makes the next lookup valid.
    if (!body.is_object() || !body.contains("gotrue_meta_security") ||
        !body["gotrue_meta_security"].is_object())
        return false;
    const Json &security = body["gotrue_meta_security"];
    // The proof is spent here whatever the request comes to later, so a retry after a wrong
    // password needs a new one.
    return consumeCaptchaToken(text(security, "captcha_provider"), text(security, "captcha_token"));
}

MiniResponse captchaRefused()
{
    return authError(400, QStringLiteral("captcha_failed"),
                     QStringLiteral("captcha protection: request disallowed (captcha verification failed)"));
}

// Applies the test setup posted to "/__state". A key that is absent or of the wrong type leaves
// its setting alone, and "users" adds to the existing accounts rather than replacing them.
void applyStateKeys(const Json &body)
{
    if (body.contains("otp_code") && body["otp_code"].is_string())
        state().otpCode = QString::fromStdString(body["otp_code"].get<std::string>());
    if (body.contains("link_conflict") && body["link_conflict"].is_boolean())
        state().linkConflict = body["link_conflict"].get<bool>();
    if (body.contains("users") && body["users"].is_array()) {
        for (const Json &entry : body["users"]) {
            if (!entry.is_object())
                continue;
            // The reference stays good for this pass of the loop, as the next append comes only
            // with the next entry. The phone identity made here still carries the generated user
            // id.
            User &u = createUser(text(entry, "phone"));
            if (entry.contains("id") && entry["id"].is_string())
                u.id = text(entry, "id");
            u.password = text(entry, "password");
            // An unconfirmed phone is no way to sign in: it has no identity of its own.
            if (entry.contains("phone_confirmed") && entry["phone_confirmed"] == false) {
                u.phoneConfirmed = false;
                u.identities = Json::array();
            }
            if (entry.contains("user_metadata") && entry["user_metadata"].is_object())
                u.metadata = entry["user_metadata"];
            // Rewrites the owner in the phone identity, because the entry may have replaced the
            // generated id after that identity was made.
            for (Json &identity : u.identities)
                identity["user_id"] = toStd(u.id);
            // Listed identities go after the phone identity, so a confirmed phone remains the
            // reported provider. To make an account the owner of a provider page's login, give the
            // identity that page's subject: provider "google" with id "google-account-1". An
            // identity without an id gets a random one, which no provider page will match.
            if (entry.contains("identities") && entry["identities"].is_array()) {
                for (Json identity : entry["identities"]) {
                    identity["user_id"] = toStd(u.id);
                    if (!identity.contains("id"))
                        identity["id"] = toStd(QUuid::createUuid().toString(QUuid::WithoutBraces));
                    if (!identity.contains("identity_id"))
                        identity["identity_id"] = toStd(QUuid::createUuid().toString(QUuid::WithoutBraces));
                    u.identities.push_back(identity);
                }
            }
        }
    }
}

// The one account each provider page signs in with.
Json providerIdentityData(const QString &provider)
{
    // The subject is fixed per provider, "google-account-1" for google, so a second sign-in
    // through the same page finds the user made by the first.
    Json data{{"sub", toStd(provider + QStringLiteral("-account-1"))},
              {"name", toStd(provider + QStringLiteral(" tester"))}};
    // Apple's data carries no picture, which lets clients meet a profile without one.
    if (provider != u"apple")
        data["picture"] = toStd(QStringLiteral("https://example.invalid/%1.png").arg(provider));
    return data;
}

// Finds the account that owns a provider login by comparing provider and "id", the field
// identityFor fills from the provider's "sub". Null means that nobody has it yet.
User *userWithIdentity(const QString &provider, const QString &subject)
{
    for (User &u : state().users)
        for (const Json &i : u.identities)
            if (text(i, "provider") == provider && text(i, "id") == subject)
                return &u;
    return nullptr;
}

// Only builds the record; the caller appends it to the user. The fresh "identity_id" tells this
// link apart from the provider's fixed subject in "id".
Json identityFor(const User &u, const QString &provider)
{
    const Json data = providerIdentityData(provider);
    return Json{{"id", data["sub"]},
                {"user_id", toStd(u.id)},
                {"identity_id", toStd(QUuid::createUuid().toString(QUuid::WithoutBraces))},
                {"provider", toStd(provider)},
                {"identity_data", data},
                {"created_at", toStd(stamp())},
                {"last_sign_in_at", toStd(stamp())},
                {"updated_at", toStd(stamp())}};
}

// Adds items to an address and keeps the query it already has. Values are percent-encoded
// beforehand because QUrlQuery expects encoded input: "The user denied access" goes in as
// "The%20user%20denied%20access", and an & inside a value can't split it in two.
QString withQuery(const QString &address, const QList<QPair<QString, QString>> &items)
{
    QUrl url(address);
    QUrlQuery query(url);
    for (const auto &[k, v] : items)
        query.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

QString htmlEscape(const QString &s)
{
    return s.toHtmlEscaped();
}

// Trades a refresh token, a phone with password, or an authorization code for a new session. Each
// grant ends in issueSession, with the user record placed in the answer. Only the password grant
// asks for a captcha proof.
MiniResponse tokenGrant(StandinServer &server, const MiniRequest &r)
{
    const QString grant = r.queryValue(QStringLiteral("grant_type"));
    const Json b = body(r);
    if (grant == u"refresh_token") {
        const QString refresh = text(b, "refresh_token");
        const auto it = server.m_refreshTokens.constFind(refresh);
        if (refresh.isEmpty() || it == server.m_refreshTokens.cend())
            return jsonReply(400,
                             Json{{"code", 400},
                                  {"error_code", "refresh_token_not_found"},
                                  {"error", "invalid_grant"},
                                  {"error_description", "Invalid Refresh Token: Refresh Token Not Found"},
                                  {"msg", "Invalid Refresh Token: Refresh Token Not Found"}});
        // The user id is copied before the erase, which invalidates the iterator. Erasing is what
        // makes refresh tokens rotate: a second use of the same one gets the 400 above and doesn't
        // raise the refresh count.
        const QString userId = *it;
        server.m_refreshTokens.erase(it);
        ++server.m_tokenRefreshes;
        // A refresh token may belong to a user this file's list doesn't hold. The session is
        // renewed all the same, with a minimal record built from the id.
        const User *u = userById(userId);
        return jsonReply(200, server.issueSession(userId, u ? userJson(*u)
                                                            : Json{{"id", toStd(userId)},
                                                                   {"aud", "authenticated"},
                                                                   {"role", "authenticated"}}));
    }
    if (grant == u"password") {
        if (!captchaPasses(b))
            return captchaRefused();
        // An unknown phone, an account without a password and a wrong password get the same
        // answer. The test for an empty stored password keeps code-only and provider accounts from
        // being opened by a request that leaves the password out.
        User *u = userByPhone(text(b, "phone"));
        if (!u || u->password.isEmpty() || u->password != text(b, "password"))
            return authError(400, QStringLiteral("invalid_credentials"),
                             QStringLiteral("Invalid login credentials"));
        return jsonReply(200, server.issueSession(u->id, userJson(*u)));
    }
    if (grant == u"pkce") {
        const QString code = text(b, "auth_code");
        const auto it = state().codes.constFind(code);
        if (code.isEmpty() || it == state().codes.cend())
            return authError(400, QStringLiteral("flow_state_not_found"),
                             QStringLiteral("invalid flow state, no valid flow state found"));
        // The stored value is "flowId|userId", so "f1|u1" gives flow f1 and user u1. The second
        // call takes everything after the first bar, so a user id set through "/__state" may
        // contain bars itself. Both parts are copied out before the entry is erased.
        const Flow flow = state().flows.value(it->section(u'|', 0, 0));
        const QString userId = it->section(u'|', 1);
        // The code is spent before the verifier is checked, so a wrong verifier uses it up and the
        // browser flow has to be run again.
        state().codes.erase(it);
        // PKCE's S256 transform: SHA-256 of the verifier in URL-safe base64 without padding. The
        // 32-byte digest gives 43 characters, and a trailing "=" would make the comparison below
        // fail.
        const QByteArray digest =
            QCryptographicHash::hash(text(b, "code_verifier").toUtf8(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // The empty check also covers a flow that isn't found, since value() then returns a blank
        // Flow, and a link flow started without a challenge.
        if (flow.challenge.isEmpty() || QString::fromLatin1(digest) != flow.challenge)
            return authError(400, QStringLiteral("bad_code_verifier"),
                             QStringLiteral("code challenge does not match previously saved code verifier"));
        const User *u = userById(userId);
        if (!u)
            return authError(404, QStringLiteral("user_not_found"), QStringLiteral("User not found"));
        return jsonReply(200, server.issueSession(u->id, userJson(*u)));
    }
    return authError(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("unsupported grant type"));
}

// The provider's consent page: Allow returns a code to the caller's redirect address, Deny an
// access_denied error. Codes are bound to the flow (and so to its PKCE challenge).
MiniResponse providerPage(const QString &provider, const QString &flowId)
{
    auto &s = state();
    const auto it = s.flows.constFind(flowId);
    // The flow must have been started for the provider named in the path; a known flow id under
    // another provider is treated as unknown.
    if (it == s.flows.cend() || it->provider != provider)
        return MiniResponse::json(404, R"({"error":"unknown flow"})");
    const Flow flow = *it;
    QString allow;
    const QString subject = provider + QStringLiteral("-account-1");
    // Looked up before branching because the account already holding this login decides both
    // cases: a conflict when linking, the user to sign in otherwise.
    User *owner = userWithIdentity(provider, subject);
    if (!flow.linkUserId.isEmpty()) {
        User *linking = userById(flow.linkUserId);
        // Reading the flag clears it, so "link_conflict" affects just the next link page opened;
        // plain sign-ins leave it set.
        const bool conflict = std::exchange(s.linkConflict, false);
        if (conflict || (owner && owner != linking)) {
            // The refusal travels in the redirect address, so the app learns of it when Allow is
            // followed, not from this page's status.
            allow = withQuery(flow.redirectTo,
                              {{QStringLiteral("error"), QStringLiteral("server_error")},
                               {QStringLiteral("error_code"), QStringLiteral("identity_already_exists")},
                               {QStringLiteral("error_description"),
                                QStringLiteral("Identity is already linked to another user")}});
        } else if (linking) {
            // When the login already belongs to this user, nothing is added and the flow still
            // ends in a code. The identity and the code are made while the page is built; the
            // Allow link only carries the code back.
            if (!owner)
                linking->identities.push_back(identityFor(*linking, provider));
            const QString code = QUuid::createUuid().toString(QUuid::Id128);
            s.codes.insert(code, flowId + u'|' + linking->id);
            allow = withQuery(flow.redirectTo, {{QStringLiteral("code"), code}});
        }
    } else {
        // First sign-in with this provider: a phone-less account whose only identity is the
        // provider's and whose metadata starts as the provider's name, subject and picture.
        if (!owner) {
            User &created = createUser();
            created.identities.push_back(identityFor(created, provider));
            created.metadata = providerIdentityData(provider);
            owner = &created;
        }
        const QString code = QUuid::createUuid().toString(QUuid::Id128);
        s.codes.insert(code, flowId + u'|' + owner->id);
        allow = withQuery(flow.redirectTo, {{QStringLiteral("code"), code}});
    }
    const QString deny = withQuery(
        flow.redirectTo, {{QStringLiteral("error"), QStringLiteral("access_denied")},
                          {QStringLiteral("error_code"), QStringLiteral("access_denied")},
                          {QStringLiteral("error_description"), QStringLiteral("The user denied access")}});
    // The three values go in through one arg() call, which replaces the markers in a single pass.
    // Chained calls would take a "%3" inside an already inserted percent-encoded address for a
    // marker. Escaping keeps quotes and the & between query items valid inside the href
    // attributes.
    const QString html =
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1 sign-in</title></head>"
            "<body><h1>%1</h1><p>Quokka wants to sign you in.</p>"
            "<p><a id=\"allow\" href=\"%2\">Allow</a> <a id=\"deny\" href=\"%3\">Deny</a></p></body></html>")
            .arg(htmlEscape(provider), htmlEscape(allow), htmlEscape(deny));
    MiniResponse page;
    page.setHeader("Content-Type", "text/html; charset=utf-8");
    page.body = html.toUtf8();
    return page;
}

// The names both authorize routes accept. The provider page's path pattern takes lowercase letters
// only, so a new name has to fit it.
bool isProvider(const QString &name)
{
    return name == u"google" || name == u"apple" || name == u"wechat";
}

} // namespace

// Lists one entry per identity, so a provider linked twice appears twice. An unknown user gives an
// empty list.
QStringList standin::identityProviders(const QString &userId)
{
    QStringList providers;
    if (const User *u = userById(userId))
        for (const Json &i : u->identities)
            providers << text(i, "provider");
    return providers;
}

// Writes metadata.apps.quokka.status and leaves other apps' entries and this app's other keys in
// place. An unknown user is ignored.
void standin::setAppAccountStatus(const QString &userId, const QString &status)
{
    User *u = userById(userId);
    if (!u)
        return;
    if (!u->metadata.contains("apps") || !u->metadata["apps"].is_object())
        u->metadata["apps"] = Json::object();
    // Indexing a missing key inserts null, which the check below turns into an object. Empty
    // metadata with status "deleted" ends as {"apps":{"quokka":{"status":"deleted"}}}.
    Json &app = u->metadata["apps"]["quokka"];
    if (!app.is_object())
        app = Json::object();
    app["status"] = toStd(status);
}

// Installs the control hook and the "/auth/v1" routes. Several handlers keep a reference to the
// server, so it must outlive them and stay at the same address.
void registerAuthRoutes(StandinServer &server)
{
    // An empty result means the hook gives no answer of its own. "/__reset" and "/__state" do
    // their work on the auth state and still return empty, while the provider page and the user
    // list answer here.
    server.m_controlHooks.push_back([](const MiniRequest &r, const Json &b) -> std::optional<MiniResponse> {
        const QString path = QString::fromUtf8(r.rawPath);
        if (path == u"/__reset")
            state() = AuthState{};
        if (path == u"/__state" && b.is_object())
            applyStateKeys(b);
        // Static so that the pattern is compiled once; the captured provider must match the one
        // stored in the flow.
        static const QRegularExpression provider(QStringLiteral("^/__provider/([a-z]+)/authorize$"));
        const auto m = provider.match(path);
        if (m.hasMatch() && r.method == "GET")
            return providerPage(m.captured(1), r.queryValue(QStringLiteral("flow")));
        if (path == u"/__auth/users" && r.method == "GET") {
            Json users = Json::array();
            for (const User &u : state().users)
                users.push_back(userJson(u));
            return ok(Json{{"items", users}});
        }
        return std::nullopt;
    });

    server.addRoute(
        "POST", QStringLiteral("/auth/v1/token"),
        [&server](const MiniRequest &r, const QRegularExpressionMatch &) { return tokenGrant(server, r); });

    // Requests a texted code. The number is checked before the captcha, so a malformed one doesn't
    // cost the caller its proof.
    server.addRoute("POST", QStringLiteral("/auth/v1/otp"),
                    [](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const Json b = body(r);
                        const QString phone = digitsOf(text(b, "phone"));
                        if (phone.size() < 8)
                            return authError(400, QStringLiteral("validation_failed"),
                                             QStringLiteral("Invalid phone number format"));
                        if (!captchaPasses(b))
                            return captchaRefused();
                        // An unknown number is signed up only if "create_user" is literally true;
                        // a missing key or another value gives 422 and no code.
                        if (!userByPhone(phone)) {
                            if (!(b.contains("create_user") && b["create_user"] == true))
                                return authError(422, QStringLiteral("otp_disabled"),
                                                 QStringLiteral("Signups not allowed for otp"));
                            createUser(phone);
                        }
                        state().phonesWithCode.insert(phone);
                        return jsonReply(200, Json{{"message_id", "standin-sms"}});
                    });

    server.addRoute("POST", QStringLiteral("/auth/v1/verify"),
                    [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const Json b = body(r);
                        const QString phone = digitsOf(text(b, "phone"));
                        const QString type = text(b, "type");
                        const QString token = text(b, "token");
                        auto refused = [] {
                            return authError(403, QStringLiteral("otp_expired"),
                                             QStringLiteral("Token has expired or is invalid"));
                        };
                        // The code is the same for every phone, so the entry in phonesWithCode is
                        // what shows that this number asked for one. Without that test the code
                        // would sign in a user who never requested it.
                        if (type == u"sms") {
                            User *u = userByPhone(phone);
                            // A wrong try leaves the code usable; the right one spends it.
                            if (!u || !state().phonesWithCode.contains(phone) || token != state().otpCode)
                                return refused();
                            state().phonesWithCode.remove(phone);
                            return jsonReply(200, server.issueSession(u->id, userJson(*u)));
                        }
                        // Confirms the number a signed-in user asked for through PUT user. It
                        // relies on pendingPhone alone and needs no otp request. The test for an
                        // empty phone keeps a request without a number from matching users who
                        // have no change pending.
                        if (type == u"phone_change") {
                            User *u = nullptr;
                            for (User &candidate : state().users)
                                if (candidate.pendingPhone == phone && !phone.isEmpty())
                                    u = &candidate;
                            if (!u || token != state().otpCode)
                                return refused();
                            // The new number has to be in place before phoneIdentity runs, since
                            // the identity copies it.
                            u->phone = phone;
                            u->phoneConfirmed = true;
                            u->pendingPhone.clear();
                            // A confirmed phone is a way to sign in: it gets its identity.
                            u->identities.push_back(phoneIdentity(*u));
                            return jsonReply(200, server.issueSession(u->id, userJson(*u)));
                        }
                        return authError(400, QStringLiteral("validation_failed"),
                                         QStringLiteral("Unsupported verification type"));
                    });

    server.addRoute(
        "GET", QStringLiteral("/auth/v1/authorize"),
        [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
            const QString provider = r.queryValue(QStringLiteral("provider"));
            if (!isProvider(provider))
                return authError(400, QStringLiteral("validation_failed"),
                                 QStringLiteral("Unsupported provider: provider is not enabled"));
            const QString challenge = r.queryValue(QStringLiteral("code_challenge"));
            // Only S256 is accepted, in either letter case; a sign-in flow therefore always has a
            // challenge to check at the token exchange.
            if (challenge.isEmpty() ||
                r.queryValue(QStringLiteral("code_challenge_method")).toLower() != u"s256")
                return authError(400, QStringLiteral("validation_failed"),
                                 QStringLiteral("PKCE flow requires code_challenge"));
            const QString flowId = QUuid::createUuid().toString(QUuid::Id128);
            // The empty last field marks a plain sign-in. The flow id in the redirect is all the
            // provider page gets; challenge and return address are looked up from it.
            state().flows.insert(flowId,
                                 Flow{provider, challenge, r.queryValue(QStringLiteral("redirect_to")), {}});
            MiniResponse redirect;
            redirect.status = 302;
            redirect.setHeader("Location",
                               (server.authBaseUrl() +
                                QStringLiteral("/__provider/%1/authorize?flow=%2").arg(provider, flowId))
                                   .toUtf8());
            return redirect;
        });

    // Starts linking a provider to the signed-in account. It answers with the page's address as
    // JSON instead of a redirect, and the user id stored in the flow tells the page whose account
    // it is, as the page itself reads no bearer token.
    server.addRoute(
        "GET", QStringLiteral("/auth/v1/user/identities/authorize"),
        [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
            User *u = bearerUser(server, r);
            if (!u)
                return authError(401, QStringLiteral("no_authorization"),
                                 QStringLiteral("This endpoint requires a valid Bearer token"));
            const QString provider = r.queryValue(QStringLiteral("provider"));
            if (!isProvider(provider))
                return authError(400, QStringLiteral("validation_failed"),
                                 QStringLiteral("Unsupported provider"));
            const QString flowId = QUuid::createUuid().toString(QUuid::Id128);
            state().flows.insert(flowId, Flow{provider, r.queryValue(QStringLiteral("code_challenge")),
                                              r.queryValue(QStringLiteral("redirect_to")), u->id});
            return jsonReply(
                200, Json{{"url",
                           toStd(server.authBaseUrl() +
                                 QStringLiteral("/__provider/%1/authorize?flow=%2").arg(provider, flowId))}});
        });

    server.addRoute(
        "DELETE", QStringLiteral("/auth/v1/user/identities/([^/]+)"),
        [&server](const MiniRequest &r, const QRegularExpressionMatch &m) {
            User *u = bearerUser(server, r);
            if (!u)
                return authError(401, QStringLiteral("no_authorization"),
                                 QStringLiteral("This endpoint requires a valid Bearer token"));
            const QString id = segment(m, 1);
            // Checked before the identity is looked up, so a user with a single identity gets 422
            // even for an id that doesn't exist. It keeps an account from losing its last way to
            // sign in.
            if (u->identities.size() <= 1)
                return authError(422, QStringLiteral("last_login_method"),
                                 QStringLiteral("User must have at least 1 identity after unlinking"));
            const Json b = body(r);
            for (auto it = u->identities.begin(); it != u->identities.end(); ++it) {
                if (text(*it, "identity_id") != id)
                    continue;
                // Copied before the erase, which invalidates the iterator; the return right after
                // it keeps the loop from advancing that iterator.
                const QString provider = text(*it, "provider");
                u->identities.erase(it);
                return jsonReply(200,
                                 Json{{"apple_manual_revoke_required",
                                       provider == u"apple" && text(b, "apple_authorization_code").isEmpty()},
                                      // Google's revocation is never confirmed to the service.
                                      {"google_manual_revoke_required", provider == u"google"}});
            }
            return authError(404, QStringLiteral("identity_not_found"),
                             QStringLiteral("Identity doesn't exist"));
        });

    server.addRoute("GET", QStringLiteral("/auth/v1/user"),
                    [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
                        User *u = bearerUser(server, r);
                        if (!u)
                            return authError(401, QStringLiteral("no_authorization"),
                                             QStringLiteral("This endpoint requires a valid Bearer token"));
                        return jsonReply(200, userJson(*u));
                    });

    server.addRoute(
        "PUT", QStringLiteral("/auth/v1/user"),
        [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
            User *u = bearerUser(server, r);
            if (!u)
                return authError(401, QStringLiteral("no_authorization"),
                                 QStringLiteral("This endpoint requires a valid Bearer token"));
            const Json b = body(r);
            if (!b.is_object())
                return authError(400, QStringLiteral("validation_failed"),
                                 QStringLiteral("Could not parse request body as JSON"));
            // A new number is only noted as pending: the old one stays valid and is still what the
            // answer shows until a "phone_change" verification. A number held by another account
            // is refused before any metadata changes, while the user's own number passes. An empty
            // phone clears a pending change.
            if (b.contains("phone")) {
                const QString phone = digitsOf(text(b, "phone"));
                if (User *other = userByPhone(phone); other && other != u)
                    return authError(
                        422, QStringLiteral("phone_exists"),
                        QStringLiteral("A user with this phone number has already been registered"));
                u->pendingPhone = phone;
            }
            // Top-level keys of the patch replace their old values whole.
            if (b.contains("data") && b["data"].is_object())
                for (auto it = b["data"].begin(); it != b["data"].end(); ++it)
                    u->metadata[it.key()] = it.value();
            return jsonReply(200, userJson(*u));
        });

    // Ends the session of the bearer token. It looks in the token table directly rather than
    // through bearerUser, so an expired token that is still listed can sign out too.
    server.addRoute("POST", QStringLiteral("/auth/v1/logout"),
                    [&server](const MiniRequest &r, const QRegularExpressionMatch &) {
                        const QByteArray auth = r.header("Authorization");
                        if (!auth.startsWith("Bearer "))
                            return authError(401, QStringLiteral("no_authorization"),
                                             QStringLiteral("This endpoint requires a valid Bearer token"));
                        const QString token = QString::fromUtf8(auth.mid(7));
                        const auto it = server.m_accessTokens.constFind(token);
                        if (it == server.m_accessTokens.cend())
                            return authError(403, QStringLiteral("session_not_found"),
                                             QStringLiteral("Session not found"));
                        // Both tokens go, otherwise the refresh token could still open a new
                        // session. The swap below replaces the first six characters, the length of
                        // "access", so a token "access-7" leads to "refresh-7"; changing the token
                        // format means changing this too.
                        server.m_accessTokens.remove(token);
                        // The session's refresh token shares the access token's serial.
                        server.m_refreshTokens.remove(
                            QString(token).replace(0, 6, QStringLiteral("refresh")));
                        MiniResponse done;
                        done.status = 204;
                        return done;
                    });
}
