/*
 * Talks JSON over HTTP to the authentication service and holds the process's current session.
 * Requests go through send(), which throws on anything but a 2xx, and sign-in and refresh replies
 * go through takeSession(). Session changes meet in setSession(), which stores the session,
 * publishes the event and arms the next refresh. Restore, refresh and timers remember a generation
 * number or session pointer and compare it after waiting, so late results do not overwrite newer
 * state. initialize() must run before instance() returns a client.
 */
#include "services/auth/hosted_auth_client.h"

#include "platform/clock.h"
#include "services/logger/app_logger.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

namespace {

using json = nlohmann::json;

// The function-local static is built on first use, so it does not depend on the initialization
// order of other globals.
std::unique_ptr<HostedAuthClient> &processClient()
{
    static std::unique_ptr<HostedAuthClient> client;
    return client;
}

std::optional<QString> textAt(const json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return std::nullopt;
    return QString::fromStdString(object[key].get<std::string>());
}

// The URL-safe alphabet without padding lets the result stand in a query: 32 bytes give 43
// characters.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Refresh failures that prove the refresh token itself is gone; anything else keeps the session.
bool isRefusedRefreshToken(const AuthException &e)
{
    // A network failure carries no status, so it converts to 0 and falls outside 400 to 499. Being
    // offline or a 5xx therefore does not cost the user the session.
    const int status = e.statusCode().value_or(QString()).toInt();
    if (status < 400 || status >= 500)
        return false;
    const QString code = e.errorCode().value_or(QString());
    // The message text is the fallback for refusals that arrive without one of these codes.
    return code == u"refresh_token_not_found" || code == u"refresh_token_already_used" ||
           code == u"invalid_grant" || code == u"session_not_found" || code == u"session_expired" ||
           e.message().contains(QStringLiteral("Invalid Refresh Token"), Qt::CaseInsensitive);
}

} // namespace

// Empty when the user object has no text id; fromJson() refuses such a session.
QString AuthClientSession::userId() const
{
    return textAt(user, "id").value_or(QString());
}

std::optional<QString> AuthClientSession::phone() const
{
    return textAt(user, "phone");
}

// Gives a null json, not an empty object, when the metadata is absent or of another type.
json AuthClientSession::userMetadata() const
{
    if (user.is_object() && user.contains("user_metadata") && user["user_metadata"].is_object())
        return user["user_metadata"];
    return json();
}

// The same shape fromJson() reads, used for the stored copy. A missing expiry is written as null,
// which fails the number test on reading and so stays missing.
json AuthClientSession::toJson() const
{
    json out{{"access_token", accessToken.toStdString()},
             {"refresh_token", refreshToken.toStdString()},
             {"token_type", "bearer"},
             {"user", user}};
    out["expires_at"] = expiresAt ? json(*expiresAt) : json(nullptr);
    return out;
}

// Accepts both a service reply and the stored copy. It needs a non-empty access token, a refresh
// token in text form and a user object with an id; otherwise the result is none, not an exception.
std::optional<AuthClientSession> AuthClientSession::fromJson(const json &j)
{
    const auto access = textAt(j, "access_token");
    const auto refresh = textAt(j, "refresh_token");
    if (!access || access->isEmpty() || !refresh || !j.contains("user") || !j["user"].is_object())
        return std::nullopt;
    AuthClientSession s;
    s.accessToken = *access;
    s.refreshToken = *refresh;
    s.user = j["user"];
    // Expiry is kept as absolute seconds. A relative value is added to the current time: at
    // 1,700,000,000 s, 3600 gives 1,700,003,600. The absolute value is preferred, and it is the
    // one toJson() writes, so reloading a stored session does not extend its life.
    if (j.contains("expires_at") && j["expires_at"].is_number())
        s.expiresAt = j["expires_at"].get<qint64>();
    else if (j.contains("expires_in") && j["expires_in"].is_number())
        s.expiresAt = qk::Clock::instance().nowMs() / 1000 + j["expires_in"].get<qint64>();
    if (s.userId().isEmpty())
        return std::nullopt;
    return s;
}

HostedAuthClient::HostedAuthClient(AuthClientOptions options, std::shared_ptr<AuthSessionStorage> storage,
                                   QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_storage(std::move(storage))
    , m_nam(new QNetworkAccessManager(this))
{
    // Request paths are appended as "/auth/v1…", so a trailing slash left here would double up.
    while (m_options.url.endsWith(u'/'))
        m_options.url.chop(1);
}

HostedAuthClient::~HostedAuthClient() = default;

HostedAuthClient *HostedAuthClient::instance()
{
    return processClient().get();
}

// A second call destroys the earlier client and its session state. The returned future finishes
// when the stored session has been read, or when the time limit passes.
qk::Future<void> HostedAuthClient::initialize(AuthClientOptions options,
                                              std::shared_ptr<AuthSessionStorage> storage)
{
    processClient() = std::make_unique<HostedAuthClient>(std::move(options), std::move(storage));
    return processClient()->restore();
}

void HostedAuthClient::resetForTests()
{
    processClient().reset();
}

// Two paths compete to finish the start: the storage read and the timer. Whichever finishes the
// promise first wins, and the other sees isFinished() and stops. Both also check the generation,
// and if a sign-in or sign-out came first they finish without touching the session.
qk::Future<void> HostedAuthClient::restore()
{
    QPointer<HostedAuthClient> self(this);
    qk::Promise<void> done;
    // A sign-in (or sign-out) while the keyring is still being read is newer than what it holds:
    // the late read must not replace it.
    const uint64_t generation = m_refreshGeneration;
    // The lambda captures nothing: its arguments are copied into the coroutine frame, whereas
    // captures would live in the closure, which is gone once restore() returns.
    auto task = [](QPointer<HostedAuthClient> self, qk::Promise<void> done,
                   uint64_t generation) -> QCoro::Task<void> {
        std::optional<QString> stored;
        try {
            co_await self->m_storage->initialize();
            if (!self)
                co_return;
            stored = co_await self->m_storage->accessToken();
        } catch (const std::exception &e) {
            AppLogger::instance().w(QStringLiteral("[Auth] stored session could not be read"), e);
        }
        // A finished promise means the timer has already started the run signed out, so a late
        // read is dropped.
        if (!self || done.isFinished())
            co_return;
        if (self->m_refreshGeneration != generation) {
            done.setValue();
            co_return;
        }
        AuthClientSessionPtr session;
        if (stored) {
            // Parsing with exceptions off turns damaged text into a discarded value, which
            // fromJson() rejects, so the run starts signed out.
            const json parsed = json::parse(stored->toStdString(), nullptr, false);
            if (auto s = AuthClientSession::fromJson(parsed))
                session = std::make_shared<const AuthClientSession>(std::move(*s));
        }
        // Called with null as well, so observers get an initialSession event whether or not a
        // session was found. A restored session that has expired is refreshed at once, because its
        // delay works out as zero.
        self->setSession(session, AuthChangeEvent::initialSession);
        done.setValue();
    };
    (void)task(self, done, generation);
    // A keyring that never answers leaves the run as a guest rather than holding the window.
    if (!done.isFinished()) {
        qk::Clock::instance().singleShot(m_options.restoreTimeoutMs, this, [self, done, generation] {
            if (done.isFinished() || !self)
                return;
            if (self->m_refreshGeneration != generation) {
                done.setValue();
                return;
            }
            AppLogger::instance().w(
                QStringLiteral("[Auth] stored session not read in time; starting signed out"));
            self->setSession(nullptr, AuthChangeEvent::initialSession);
            done.setValue();
        });
    }
    m_restored = done.future();
    return m_restored;
}

// The stored event starts out null, so a listener added before the first event gets no immediate
// call; the same test inside the wrapper keeps null from reaching fn.
qk::Worker HostedAuthClient::onAuthStateChange(QObject *owner, std::function<void(const AuthStateEvent &)> fn)
{
    if (const auto &latest = m_events.value())
        fn(*latest);
    return m_events.listen(owner, [fn](const std::shared_ptr<const AuthStateEvent> &event) {
        if (event)
            fn(*event);
    });
}

// The one place that changes m_session. The session and generation are updated before the event
// goes out, so an observer that asks the client for its session does not get the previous one.
void HostedAuthClient::setSession(AuthClientSessionPtr session, AuthChangeEvent event)
{
    m_session = std::move(session);
    // Outdates refresh timers armed earlier and a restore still under way; both compare this
    // number before acting.
    ++m_refreshGeneration;
    // A null session erases the stored copy except on initialSession. After a start that timed
    // out, the stored session is thus left in place for the next start.
    if (m_session)
        (void)m_storage->persistSession(QString::fromStdString(m_session->toJson().dump()));
    else if (event != AuthChangeEvent::initialSession)
        (void)m_storage->removePersistedSession();
    m_events.set(std::make_shared<const AuthStateEvent>(AuthStateEvent{event, m_session}));
    scheduleRefresh();
}

void HostedAuthClient::scheduleRefresh()
{
    if (!m_options.autoRefresh || !m_session || !m_session->expiresAt)
        return;
    const qint64 nowSecs = qk::Clock::instance().nowMs() / 1000;
    // The delay is expiry minus margin minus now: with 3600 seconds left and a margin of 60, it is
    // 3540. An expired session would give a negative number and is clamped to 0.
    const qint64 due = std::max<qint64>(0, *m_session->expiresAt - m_options.refreshMarginSecs - nowSecs);
    const uint64_t generation = m_refreshGeneration;
    QPointer<HostedAuthClient> self(this);
    qk::Clock::instance().singleShot(due * 1000, this, [self, generation] {
        // Timers are not cancelled when the session changes. An outdated one fires, finds another
        // generation and does nothing.
        if (!self || self->m_refreshGeneration != generation || !self->m_session)
            return;
        // A successful refresh ends in setSession(), which arms the following timer, so the chain
        // keeps itself going.
        const auto refreshed = self->refreshSession();
        refreshed.onFinished([refreshed] {
            if (refreshed.hasError())
                AppLogger::instance().w(QStringLiteral("[Auth] automatic token refresh failed"));
        });
    });
}

QList<QPair<QByteArray, QByteArray>> HostedAuthClient::standardHeaders() const
{
    return {{"apikey", m_options.anonKey.toUtf8()}, {"X-Client-Info", "quokka-desktop/1"}};
}

// Returns for a 2xx status and throws AuthException otherwise. The arguments are taken by value
// because they must outlive the suspension; method is a bare pointer used again after it, so pass
// a string literal.
QCoro::Task<HostedAuthClient::Reply> HostedAuthClient::send(const char *method, QString path,
                                                            QList<QPair<QString, QString>> query,
                                                            std::optional<json> body,
                                                            std::optional<QString> bearer)
{
    QUrl url(m_options.url + QStringLiteral("/auth/v1") + path);
    if (!query.isEmpty()) {
        QUrlQuery q;
        // Encoded beforehand because QUrlQuery leaves "+" as it is, and a server may read that as
        // a space. "a+b" goes out as "a%2Bb". Callers must therefore pass plain, unencoded values.
        for (const auto &[k, v] : query)
            q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
        url.setQuery(q);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(m_options.requestTimeoutMs);
    // Redirects are not followed: a 302 comes back as it is and is thrown below as a refused
    // request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : standardHeaders())
        request.setRawHeader(name, value);
    // Without a user token the anonymous key serves as the bearer.
    request.setRawHeader("Authorization", "Bearer " + (bearer ? *bearer : m_options.anonKey).toUtf8());
    QByteArray payload;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json;charset=UTF-8"));
        payload = QByteArray::fromStdString(body->dump());
    }
    QNetworkReply *reply = m_nam->sendCustomRequest(request, method, payload);
    co_await reply;
    // deleteLater() frees the reply once control is back in the event loop. The reads below stay
    // valid because nothing after this line suspends.
    reply->deleteLater();
    Reply out;
    // Without an HTTP answer the attribute is missing and converts to 0, which the network-failure
    // branch tests for.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray bytes = reply->readAll();
    // A body that is not JSON becomes null instead of an exception, so callers have to check the
    // shape of what they get, even after a 2xx.
    out.body = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (out.body.is_discarded())
        out.body = json();
    if (out.status == 0) {
        AppLogger::instance().w(
            QStringLiteral("[Auth] request failed %1 %2 (network)").arg(QString::fromLatin1(method), path));
        // Thrown without a status code, which lets isRefusedRefreshToken() tell a lost connection
        // from a refusal.
        throw AuthException(QStringLiteral("Network request failed: ") + reply->errorString());
    }
    if (out.status < 200 || out.status >= 300) {
        AppLogger::instance().w(QStringLiteral("[Auth] request refused %1 %2 status=%3")
                                    .arg(QString::fromLatin1(method), path)
                                    .arg(out.status));
        throw errorOf(out);
    }
    co_return out;
}

// Picks the first text found, from the most specific key to the most general. A body with error
// "invalid_grant" and error_description "Invalid Refresh Token" gives the description as message
// and "invalid_grant" as code, since "error" also stands in for a missing error_code.
AuthException HostedAuthClient::errorOf(const Reply &reply)
{
    const json &b = reply.body;
    std::optional<QString> message = textAt(b, "msg");
    if (!message)
        message = textAt(b, "message");
    if (!message)
        message = textAt(b, "error_description");
    if (!message)
        message = textAt(b, "error");
    std::optional<QString> code = textAt(b, "error_code");
    if (!code)
        code = textAt(b, "error");
    return AuthException(message.value_or(QStringLiteral("Request failed with status %1").arg(reply.status)),
                         QString::number(reply.status), code);
}

// Installs the session from a reply and returns it. A body without a usable session gives null and
// leaves the current session untouched, so each caller decides whether that is an error.
QCoro::Task<AuthClientSessionPtr> HostedAuthClient::takeSession(Reply reply, AuthChangeEvent event)
{
    auto session = AuthClientSession::fromJson(reply.body);
    if (!session)
        co_return AuthClientSessionPtr();
    auto ptr = std::make_shared<const AuthClientSession>(std::move(*session));
    setSession(ptr, event);
    co_return ptr;
}

// Asks for a text message and leaves the session alone; verifyOtp() is what signs in. The
// create_user flag lets an unknown number register through the same call.
qk::Future<void> HostedAuthClient::signInWithOtp(const QString &phone, const json &captchaMetadata)
{
    const json body{{"phone", phone.toStdString()},
                    {"data", json::object()},
                    {"create_user", true},
                    {"gotrue_meta_security", captchaMetadata},
                    {"channel", "sms"}};
    // The client and body are parameters, not captures, because this temporary closure is
    // destroyed while the coroutine is still suspended. The other request methods follow the same
    // pattern.
    return qk::toFuture([](HostedAuthClient *self, json body) -> QCoro::Task<void> {
        co_await self->send("POST", QStringLiteral("/otp"), {}, body, std::nullopt);
    }(this, body));
}

qk::Future<AuthClientSessionPtr> HostedAuthClient::verifyOtp(const QString &phone, const QString &token,
                                                             const QString &type)
{
    const json body{{"phone", phone.toStdString()},
                    {"token", token.toStdString()},
                    {"type", type.toStdString()},
                    {"redirect_to", nullptr},
                    {"gotrue_meta_security", json{{"captcha_token", nullptr}}}};
    return qk::toFuture([](HostedAuthClient *self, json body) -> QCoro::Task<AuthClientSessionPtr> {
        Reply reply = co_await self->send("POST", QStringLiteral("/verify"), {}, body, std::nullopt);
        AuthClientSessionPtr session =
            co_await self->takeSession(std::move(reply), AuthChangeEvent::signedIn);
        // A 2xx without a session becomes an error, so a caller whose future succeeds can rely on
        // a non-null session.
        if (!session)
            throw AuthException(QStringLiteral("An error occurred on token verification."));
        co_return session;
    }(this, body));
}

qk::Future<AuthClientSessionPtr> HostedAuthClient::signInWithPassword(const QString &phone,
                                                                      const QString &password,
                                                                      const json &captchaMetadata)
{
    const json body{{"phone", phone.toStdString()},
                    {"password", password.toStdString()},
                    {"gotrue_meta_security", captchaMetadata}};
    return qk::toFuture([](HostedAuthClient *self, json body) -> QCoro::Task<AuthClientSessionPtr> {
        const QList<QPair<QString, QString>> query{
            {QStringLiteral("grant_type"), QStringLiteral("password")}};
        Reply reply = co_await self->send("POST", QStringLiteral("/token"), query, body, std::nullopt);
        // Copied out now because the reply is moved into takeSession() on the next step, while the
        // log and the exception still need the status.
        const int status = reply.status;
        AuthClientSessionPtr session =
            co_await self->takeSession(std::move(reply), AuthChangeEvent::signedIn);
        // A 2xx without a session (a captive portal's page, an empty body) signed nobody in.
        if (!session) {
            AppLogger::instance().w(
                QStringLiteral("[Auth] POST %1 answered status=%2 without a session; sign-in failed")
                    .arg(self->m_options.url + QStringLiteral("/auth/v1/token?grant_type=password"))
                    .arg(status));
            throw AuthException(QStringLiteral("The sign-in reply held no session"), QString::number(status));
        }
        co_return session;
    }(this, body));
}

// Callers that arrive during a refresh share its future. Two parallel requests would present the
// same refresh token, and a refusal of the second as already used would sign the user out. Once
// the shared future is ready, the next call starts a new request.
qk::Future<AuthClientSessionPtr> HostedAuthClient::refreshSession()
{
    if (m_refreshing && !m_refreshing->isReady())
        return *m_refreshing;
    if (!m_session)
        return qk::Future<AuthClientSessionPtr>::failed(
            std::make_exception_ptr(AuthException(QStringLiteral("Auth session missing!"))));
    m_refreshing = qk::toFuture(runRefresh(m_session));
    return *m_refreshing;
}

// The session the refresh began with is kept in from and compared by pointer after the wait, since
// each change installs a new record.
QCoro::Task<AuthClientSessionPtr> HostedAuthClient::runRefresh(AuthClientSessionPtr from)
{
    QPointer<HostedAuthClient> self(this);
    try {
        const QList<QPair<QString, QString>> query{
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
        const json body{{"refresh_token", from->refreshToken.toStdString()}};
        Reply reply = co_await send("POST", QStringLiteral("/token"), query, body, std::nullopt);
        // The client was destroyed during the request, so no member may be touched and the result
        // is null.
        if (!self)
            co_return AuthClientSessionPtr();
        // A sign-out or sign-in while the refresh ran wins over its result.
        if (m_session != from) {
            // A copy: QCoro moves from a named lvalue it is handed, and this one is the session.
            AuthClientSessionPtr current = m_session;
            co_return current;
        }
        co_return co_await takeSession(std::move(reply), AuthChangeEvent::tokenRefreshed);
    } catch (const AuthException &e) {
        // Signs out only when the service refused the token and the session is still the one that
        // was sent. Other failures keep the session, and a newer sign-in is not undone by the old
        // token's refusal.
        if (self && isRefusedRefreshToken(e) && m_session == from) {
            AppLogger::instance().w(QStringLiteral("[Auth] refresh token refused; signing out"));
            setSession(nullptr, AuthChangeEvent::signedOut);
        }
        // Passed on even after signing out, so that whoever awaits the shared refresh learns that
        // it failed.
        throw;
    }
}

// The local sign-out comes before the request, so it takes effect offline too and a later error
// does not bring the session back. Clearing the verifier also voids a browser sign-in that was
// started but not completed.
qk::Future<void> HostedAuthClient::signOut()
{
    // Kept because setSession() drops the client's own reference, and the logout request still
    // needs the access token.
    const AuthClientSessionPtr old = m_session;
    m_codeVerifier.clear();
    setSession(nullptr, AuthChangeEvent::signedOut);
    if (!old)
        return qk::Future<void>::ready();
    return qk::toFuture([](HostedAuthClient *self, QString token) -> QCoro::Task<void> {
        try {
            // The local scope ends this session and leaves the user's other devices signed in.
            const QList<QPair<QString, QString>> query{{QStringLiteral("scope"), QStringLiteral("local")}};
            co_await self->send("POST", QStringLiteral("/logout"), query, std::nullopt, token);
        } catch (const AuthException &e) {
            const QString status = e.statusCode().value_or(QString());
            // These answers mean the service no longer accepts or knows the session, which is the
            // outcome wanted, so they count as success.
            if (status == u"401" || status == u"403" || status == u"404")
                co_return;
            throw;
        }
    }(this, old->accessToken));
}

qk::Future<json> HostedAuthClient::updateUser(const json &body)
{
    if (!m_session)
        return qk::Future<json>::failed(
            std::make_exception_ptr(AuthException(QStringLiteral("Auth session missing!"))));
    return qk::toFuture(
        [](QPointer<HostedAuthClient> self, json body, AuthClientSessionPtr from) -> QCoro::Task<json> {
            Reply reply = co_await self->send("PUT", QStringLiteral("/user"),
                                              QList<QPair<QString, QString>>(), body, from->accessToken);
            if (!reply.body.is_object())
                throw AuthException(QStringLiteral("The service returned no user"));
            // The user is replaced in a copy of the current session, not of the one the request
            // began with, so tokens renewed in the meantime are kept. After a sign-out during the
            // request nothing is revived, though the caller still gets the reply.
            if (self && self->m_session) {
                AuthClientSession updated = *self->m_session;
                updated.user = reply.body;
                self->setSession(std::make_shared<const AuthClientSession>(std::move(updated)),
                                 AuthChangeEvent::userUpdated);
            }
            co_return reply.body;
        }(this, body, m_session));
}

// Signed out, this succeeds with a null json instead of failing as updateUser() does. The fetched
// user is returned to the caller and not merged into the session.
qk::Future<json> HostedAuthClient::getUser()
{
    if (!m_session)
        return qk::Future<json>::ready(json());
    return qk::toFuture([](HostedAuthClient *self, QString token) -> QCoro::Task<json> {
        Reply reply = co_await self->send("GET", QStringLiteral("/user"), {}, std::nullopt, token);
        co_return reply.body;
    }(this, m_session->accessToken));
}

// Prepares a PKCE exchange: the verifier stays here and its hash goes out in the URL. Each call
// overwrites the previous verifier, so just the most recently started browser sign-in can be
// completed.
QString HostedAuthClient::newCodeChallenge()
{
    QByteArray random(32, Qt::Uninitialized);
    // fillRange() counts 32-bit words, so the 32 bytes are passed as 8.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    m_codeVerifier = QString::fromLatin1(base64Url(random));
    // The hash is taken over the verifier's text, not over the raw random bytes, because that text
    // is what exchangeCodeForSession() later sends for comparison.
    return QString::fromLatin1(
        base64Url(QCryptographicHash::hash(m_codeVerifier.toLatin1(), QCryptographicHash::Sha256)));
}

// Builds the address without sending anything, but it does replace the stored verifier, so call it
// once for each attempt.
QUrl HostedAuthClient::authorizeUrl(const QString &provider, const QString &redirectTo, const QString &scopes,
                                    const QList<QPair<QString, QString>> &extraQuery)
{
    QUrl url(m_options.url + QStringLiteral("/auth/v1/authorize"));
    QUrlQuery q;
    auto add = [&q](const QString &k, const QString &v) {
        // The values are encoded here because this address does not pass through send().
        q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
    };
    add(QStringLiteral("provider"), provider);
    add(QStringLiteral("redirect_to"), redirectTo);
    if (!scopes.isEmpty())
        add(QStringLiteral("scopes"), scopes);
    add(QStringLiteral("code_challenge"), newCodeChallenge());
    add(QStringLiteral("code_challenge_method"), QStringLiteral("s256"));
    for (const auto &[k, v] : extraQuery)
        add(k, v);
    url.setQuery(q);
    return url;
}

// Needs a session, because the identity is attached to the signed-in user. The service is asked to
// return the address as JSON rather than redirect, since send() would treat a redirect as a
// failure.
qk::Future<QUrl> HostedAuthClient::linkIdentityUrl(const QString &provider, const QString &redirectTo,
                                                   const QString &scopes,
                                                   const QList<QPair<QString, QString>> &extraQuery)
{
    if (!m_session)
        return qk::Future<QUrl>::failed(
            std::make_exception_ptr(AuthException(QStringLiteral("Auth session missing!"))));
    // Values stay unencoded here because send() encodes them; doing it twice would turn "%2B" into
    // "%252B".
    QList<QPair<QString, QString>> query{{QStringLiteral("provider"), provider},
                                         {QStringLiteral("redirect_to"), redirectTo},
                                         {QStringLiteral("code_challenge"), newCodeChallenge()},
                                         {QStringLiteral("code_challenge_method"), QStringLiteral("s256")},
                                         {QStringLiteral("skip_http_redirect"), QStringLiteral("true")}};
    if (!scopes.isEmpty())
        query.append({QStringLiteral("scopes"), scopes});
    query.append(extraQuery);
    return qk::toFuture(
        [](HostedAuthClient *self, QList<QPair<QString, QString>> query, QString token) -> QCoro::Task<QUrl> {
            Reply reply = co_await self->send("GET", QStringLiteral("/user/identities/authorize"), query,
                                              std::nullopt, token);
            const auto url = textAt(reply.body, "url");
            if (!url)
                throw AuthException(QStringLiteral("Unable to start OAuth authorization"));
            co_return QUrl(*url);
        }(this, query, m_session->accessToken));
}

qk::Future<AuthClientSessionPtr> HostedAuthClient::exchangeCodeForSession(const QString &authCode)
{
    // Taken and cleared in one step, so a verifier serves one attempt, even if the exchange then
    // fails. A repeated callback, or one arriving after signOut(), fails here without a request.
    const QString verifier = std::exchange(m_codeVerifier, QString());
    if (verifier.isEmpty())
        return qk::Future<AuthClientSessionPtr>::failed(
            std::make_exception_ptr(AuthException(QStringLiteral("Code verifier could not be found"))));
    const json body{{"auth_code", authCode.toStdString()}, {"code_verifier", verifier.toStdString()}};
    return qk::toFuture([](HostedAuthClient *self, json body) -> QCoro::Task<AuthClientSessionPtr> {
        const QList<QPair<QString, QString>> query{{QStringLiteral("grant_type"), QStringLiteral("pkce")}};
        Reply reply = co_await self->send("POST", QStringLiteral("/token"), query, body, std::nullopt);
        AuthClientSessionPtr session =
            co_await self->takeSession(std::move(reply), AuthChangeEvent::signedIn);
        if (!session)
            throw AuthException(QStringLiteral("The service returned no session"));
        co_return session;
    }(this, body));
}

// Without a session the request still goes out, with the anonymous key as bearer, and the service
// decides. The current session's user object is not changed by an unlink.
qk::Future<json> HostedAuthClient::unlinkIdentity(const QString &identityId, const std::optional<json> &body)
{
    const std::optional<QString> token =
        m_session ? std::optional<QString>(m_session->accessToken) : std::nullopt;
    return qk::toFuture([](HostedAuthClient *self, QString id, std::optional<json> body,
                           std::optional<QString> token) -> QCoro::Task<json> {
        // Encoding the id keeps a character such as "/" inside its own path segment.
        const QString path =
            QStringLiteral("/user/identities/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
        const QList<QPair<QString, QString>> noQuery;
        Reply reply = co_await self->send("DELETE", path, noQuery, body, token);
        if (!reply.body.is_object())
            throw AuthException(QStringLiteral("Unexpected reply to the unlink request"));
        co_return reply.body;
    }(this, identityId, body, token));
}
