#include "standin_server.h"

#include <cstdio>

#include "standin_catalogue.h"
#include "standin_routes.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

namespace {

using Json = StandinServer::Json;

std::string toStd(const QString &s)
{
    return s.toStdString();
}

QString decodedSegment(const QString &encoded)
{
    return QUrl::fromPercentEncoding(encoded.toUtf8());
}

// Parses without exceptions: an empty or malformed body gives a discarded value, for which
// is_object() is false. Callers must test is_object() before they read members, since value()
// throws on anything that is not an object.
Json parseBody(const MiniRequest &request)
{
    return Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
}

// Goes by the last suffix only, in any letter case: "words.json.gz" is gzip, not JSON. An unlisted
// suffix, such as the "qkfp" of the fingerprints, falls through to plain bytes.
QByteArray mimeOf(const QString &path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"mp3")
        return "audio/mpeg";
    if (ext == u"wav")
        return "audio/wav";
    if (ext == u"json")
        return "application/json";
    if (ext == u"xml" || ext == u"rss")
        return "application/rss+xml; charset=utf-8";
    if (ext == u"png")
        return "image/png";
    if (ext == u"jpg" || ext == u"jpeg")
        return "image/jpeg";
    if (ext == u"webp")
        return "image/webp";
    if (ext == u"gz")
        return "application/gzip";
    if (ext == u"sha256")
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

} // namespace

// The handler lambda captures this, so both the member functions and the route table serve
// whatever the HTTP server receives. Catalogue routes are added first and therefore win over a
// later route with the same pattern and method, because routeRequest() walks the table in order of
// registration.
StandinServer::StandinServer(QString dataDir, QObject *parent)
    : QObject(parent)
    , m_http(new MiniHttpServer([this](const MiniRequest &r) { return handle(r); }, this))
    , m_dataDir(dataDir.isEmpty() ? QDir::currentPath() : dataDir)
{
    addCatalogueRoutes();
    registerAccountAndLearningRoutes(*this);
}

bool StandinServer::listen(quint16 port)
{
    if (!m_http->listen(port))
        return false;
    // The default target contains baseUrl() and with it the port, so it can be built only after
    // listening succeeded. Targets that are already set are kept.
    if (m_probeTargets.isEmpty())
        m_probeTargets = {baseUrl() + QStringLiteral("/files/probe.bin")};
    return true;
}

// Opens a second port with the same handler, so tokens, faults, counters and routes are shared
// between the two; only the address differs. The server object is created at the first call and
// reused by later ones.
bool StandinServer::listenAuth(quint16 port)
{
    if (!m_authHttp)
        m_authHttp = new MiniHttpServer([this](const MiniRequest &r) { return handle(r); }, this);
    return m_authHttp->listen(port);
}

// Without a second server the main port answers for sign-in as well, so authBaseUrl() gives a
// usable address in both setups.
quint16 StandinServer::authPort() const
{
    return m_authHttp ? m_authHttp->port() : port();
}

QString StandinServer::authBaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(authPort());
}

// Registers a new token pair and returns the session as JSON. The serial makes each pair distinct
// even for the same user within one second: user "user-1" with serial 7 gets "access-user-1-7" and
// "refresh-user-1-7". The access token is stored with its expiry in seconds since the epoch; the
// refresh token is stored with the user alone and has no expiry here.
StandinServer::Json StandinServer::issueSession(const QString &userId, const Json &user, qint64 expiresIn)
{
    ++m_tokenSerial;
    const QString access = QStringLiteral("access-%1-%2").arg(userId).arg(m_tokenSerial);
    const QString refresh = QStringLiteral("refresh-%1-%2").arg(userId).arg(m_tokenSerial);
    const qint64 expiresAt = QDateTime::currentSecsSinceEpoch() + expiresIn;
    m_accessTokens.insert(access, {userId, expiresAt});
    m_refreshTokens.insert(refresh, userId);
    return Json{{"access_token", toStd(access)}, {"token_type", "bearer"},          {"expires_in", expiresIn},
                {"expires_at", expiresAt},       {"refresh_token", toStd(refresh)}, {"user", user}};
}

QString StandinServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString StandinServer::fileUrl(const QString &relative) const
{
    return baseUrl() + QStringLiteral("/files/") + relative;
}

// Anchors the pattern so that it must match the whole path: "/api/v1/podcast/shows" does not catch
// "/api/v1/podcast/shows/abc". Order matters, since the first entry that fits both path and method
// is the one that runs.
void StandinServer::addRoute(const QByteArray &method, const QString &pathPattern, RouteHandler handler)
{
    m_routes.push_back(
        {method, QRegularExpression(QRegularExpression::anchoredPattern(pathPattern)), std::move(handler)});
}

// Wraps data in the success envelope: code 0, message "ok" and the payload under "data", always
// with status 200.
MiniResponse StandinServer::ok(const Json &data)
{
    const Json body{{"code", 0}, {"message", "ok"}, {"data", data}};
    return MiniResponse::json(200, QByteArray::fromStdString(body.dump()));
}

// The HTTP status and the envelope's code are separate values and may differ: an unknown
// collection answers status 404 with code 40401. "data" is present but null, so the envelope has
// the same three members as a success.
MiniResponse StandinServer::fail(int status, int code, const QString &message)
{
    const Json body{{"code", code}, {"message", toStd(message)}, {"data", nullptr}};
    return MiniResponse::json(status, QByteArray::fromStdString(body.dump()));
}

// Entry point for both ports. Control requests leave at once, so they are never recorded, counted
// or hit by a fault. For the rest the order is fixed: record, count, apply a fault, route, then
// adjust the real answer. Recording comes first so that requests answered by a fault also show up
// in "/__requests" and "/__stats".
MiniResponse StandinServer::handle(const MiniRequest &request)
{
    const QString path = QString::fromUtf8(request.rawPath);
    // "/__feedback/last" is a route of its own area (standin_routes_feedback.cpp).
    const bool isControl =
        path.startsWith(u"/__") && !path.startsWith(u"/__echo") && !path.startsWith(u"/__feedback/");
    if (isControl)
        return control(request);

    Json headers = Json::array();
    for (const auto &[name, value] : request.headers)
        headers.push_back(Json::array({name.toStdString(), value.toStdString()}));
    m_requests.push_back(Json{{"method", request.method.toStdString()},
                              {"path", request.rawPath.toStdString()},
                              {"query", request.query.toString(QUrl::FullyEncoded).toStdString()},
                              {"headers", std::move(headers)},
                              {"body", QString::fromUtf8(request.body).toStdString()}});
    // Keeps the newest 5000 requests and drops the oldest. The hit counters below are not capped,
    // so after a long run they can be higher than the number of recorded requests.
    if (m_requests.size() > 5000)
        m_requests.removeFirst();
    // The key joins method and path without the query, such as "GET /api/v1/podcast/charts", so
    // calls that differ only in their query share one counter.
    ++m_hits[QString::fromLatin1(request.method) + u' ' + path];

    MiniResponse response;
    bool replaced = false;
    Json rule;
    const bool faulted = applyFault(request, response, replaced, &rule);
    if (replaced)
        return response;
    // Range faults answer as a server would that ignores the range (200, whole file) or that serves
    // another offset than the one asked for.
    MiniRequest routed = request;
    // Works on a copy, so the recorded request still shows the range the client really sent. With
    // "ignore_range" the header is just dropped. With "range_from": 100 it is replaced by
    // "bytes=100-", and serveFile() then answers from byte 100 whatever the client asked for. An
    // If-Range header stays in place and can still turn the answer into the whole file.
    if (faulted && (rule.value("ignore_range", false) || rule.contains("range_from"))) {
        routed.headers.removeIf(
            [](const auto &h) { return h.first.compare("Range", Qt::CaseInsensitive) == 0; });
        if (rule.contains("range_from") && rule["range_from"].is_number_integer())
            routed.headers.append(
                {"Range", "bytes=" + QByteArray::number(rule["range_from"].get<qint64>()) + '-'});
    }
    // Must run before the "then_change" step below: serveFile() looks at m_changedFiles while it
    // builds this answer, so marking the file earlier would already send the changed sibling.
    MiniResponse real = route(routed);
    // {"path": "/files/audio/a.mp3", "then_change": true}: this answer is the file as it was, every
    // later one its ".changed" sibling, as if the file changed on the server while it went out.
    if (faulted && rule.value("then_change", false) && path.startsWith(u"/files/"))
        m_changedFiles.insert(decodedSegment(path.mid(7)));
    // Only real answers get their extra headers here; an answer replaced by a "status" fault got
    // them in applyFault(). The values must be JSON strings, since get<std::string>() throws on
    // other types.
    if (faulted && rule.contains("headers") && rule["headers"].is_object()) {
        for (auto it = rule["headers"].begin(); it != rule["headers"].end(); ++it)
            real.setHeader(QByteArray::fromStdString(it.key()),
                           QByteArray::fromStdString(it.value().get<std::string>()));
    }
    if (faulted) {
        // A fault without its own answer changes only how the real answer is delivered.
        real.delayMs = response.delayMs;
        real.hold = response.hold;
        real.stall = response.stall;
        real.trickleBytes = response.trickleBytes;
        real.trickleIntervalMs = response.trickleIntervalMs;
        real.splitAt = response.splitAt;
        real.splitDelayMs = response.splitDelayMs;
        real.cutAfter = response.cutAfter;
    }
    return real;
}

// Finds the first waiting fault that fits method, path and query, uses up one of its turns and
// fills response from its rule. Returns true when a fault matched. The replaced flag is set only
// if the rule carries a whole answer ("not_envelope" or "status"); otherwise just the delivery
// fields of response count, and handle() copies them onto the real answer. Because the first match
// ends the search, faults for the same path are played in the order they were added.
bool StandinServer::applyFault(const MiniRequest &request, MiniResponse &response, bool &replaced,
                               Json *matched)
{
    const QString path = QString::fromUtf8(request.rawPath);
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault &f = m_faults[i];
        // An empty method in the fault matches every request method.
        if (!f.method.isEmpty() && f.method != request.method)
            continue;
        if (f.prefix ? !path.startsWith(f.path) : path != f.path)
            continue;
        // {"query": {"country": "jp"}}: only requests whose query holds those values.
        if (f.rule.contains("query") && f.rule["query"].is_object()) {
            // All listed pairs must match. A value that is not a JSON string makes the rule miss,
            // so a number has to be written as "20", not 20.
            bool same = true;
            for (auto it = f.rule["query"].begin(); it != f.rule["query"].end(); ++it)
                same = same && it.value().is_string() &&
                       request.queryValue(QString::fromStdString(it.key())) ==
                           QString::fromStdString(it.value().get<std::string>());
            if (!same)
                continue;
        }
        // Copied before the fault can be removed: removeAt() below ends the life of the entry f
        // refers to, and the rest of the function still needs the rule.
        const Json rule = f.rule;
        if (matched)
            *matched = rule;
        // A fault with "times": 2 goes from 2 to 1 at its first match and from 1 to 0 at its
        // second, which removes it. With 0 or a negative value the first test fails, so the count
        // never moves and the fault stays until "/__reset".
        if (f.times > 0 && --f.times == 0)
            m_faults.removeAt(i);
        // {"not_envelope": "html" | "empty", "times": n}: what a captive portal or a proxy answers in
        // the server's place, a 200 that is no envelope.
        if (rule.contains("not_envelope") && rule["not_envelope"].is_string()) {
            // Any string other than "html" gives an empty body with no content type set here. This
            // branch is tested before "status", so a rule with both answers 200.
            const bool html = rule["not_envelope"].get<std::string>() == "html";
            response.status = 200;
            response.body =
                html ? QByteArrayLiteral("<html><body>Sign in to the network</body></html>") : QByteArray();
            if (html)
                response.setHeader("Content-Type", "text/html");
            replaced = true;
        } else if (rule.contains("status")) {
            const int status = rule.value("status", 500);
            // A string body is sent as it stands, with "text/html" unless the rule names a
            // "content_type". This is the way to send an error page or broken JSON with a chosen
            // status.
            if (rule.contains("body") && rule["body"].is_string()) {
                response.status = status;
                response.body = QByteArray::fromStdString(rule["body"].get<std::string>());
                response.setHeader("Content-Type", QByteArray::fromStdString(
                                                       rule.value("content_type", std::string("text/html"))));
            } else {
                // Holds just the envelope members the rule names, copied with whatever type they
                // have. A rule with only "status": 503 therefore sends an empty object, and a test
                // can leave out "code" or give it a wrong type.
                Json body = Json::object();
                if (rule.contains("code"))
                    body["code"] = rule["code"];
                if (rule.contains("message"))
                    body["message"] = rule["message"];
                if (rule.contains("data"))
                    body["data"] = rule["data"];
                response = MiniResponse::json(status, QByteArray::fromStdString(body.dump()));
            }
            if (rule.contains("headers") && rule["headers"].is_object()) {
                for (auto it = rule["headers"].begin(); it != rule["headers"].end(); ++it)
                    response.setHeader(QByteArray::fromStdString(it.key()),
                                       QByteArray::fromStdString(it.value().get<std::string>()));
            }
            replaced = true;
        }
        // Delivery settings are read for replaced and real answers alike, so an error from a rule
        // can also be delayed, held, split or cut. A rule with none of them still sets the
        // defaults.
        response.delayMs = rule.value("delay_ms", 0);
        response.hold = rule.value("hold", false);
        response.stall = rule.value("stall", false);
        response.trickleBytes = rule.value("trickle_bytes", 0);
        response.trickleIntervalMs = rule.value("trickle_interval_ms", 0);
        response.splitDelayMs = rule.value("split_delay_ms", 0);
        response.cutAfter = rule.value("cut_after", -1);
        if (rule.contains("split_at") && rule["split_at"].is_array()) {
            for (const auto &at : rule["split_at"])
                response.splitAt.append(at.get<int>());
        }
        return true;
    }
    return false;
}

void StandinServer::releaseHeld()
{
    // Held answers wait on either port.
    m_http->releaseHeld();
    if (m_authHttp)
        m_authHttp->releaseHeld();
}

MiniResponse StandinServer::control(const MiniRequest &request)
{
    const QString path = QString::fromUtf8(request.rawPath);
    const Json body = parseBody(request);
    for (const ControlHook &hook : m_controlHooks) {
        if (auto answer = hook(request, body))
            return *answer;
    }
    // The hooks have already had their turn with this request, so they can clear their own state
    // for the same reset. Sessions are dropped too: a token from before the reset then gets a 401.
    // The token serial keeps running, so later sessions do not repeat token names handed out
    // earlier.
    if (path == u"/__reset") {
        m_faults.clear();
        m_hits.clear();
        m_requests.clear();
        m_tokenRefreshes = 0;
        m_changedFiles.clear();
        m_transcriptionStates.clear();
        m_accessTokens.clear();
        m_refreshTokens.clear();
        m_versionPolicy = Json();
        m_runtimeExtras = Json::object();
        // Lets waiting answers go, so that a client held by an earlier fault does not stay blocked
        // once the faults themselves are gone.
        releaseHeld();
        m_http->resetCounters();
        resetQueueState();
        resetFaves();
        return ok(Json::object());
    }
    if (path == u"/__faults" && request.method == "POST") {
        // Accepts either {"rules": [...]} or one bare fault object, which is wrapped in a list so
        // that the loop handles both. A body that is not JSON ends up as a non-object entry and
        // gets the 400 below.
        const Json rules = body.is_object() && body.contains("rules") ? body["rules"] : Json::array({body});
        for (const Json &rule : rules) {
            if (!rule.is_object() || !rule.contains("path"))
                return fail(400, 400, QStringLiteral("a fault needs a path"));
            Fault f;
            QString p = QString::fromStdString(rule["path"].get<std::string>());
            f.prefix = p.endsWith(u'*');
            if (f.prefix)
                p.chop(1);
            f.path = p;
            f.method = QByteArray::fromStdString(rule.value("method", std::string()));
            // A fault is used once unless the rule says otherwise.
            f.times = rule.value("times", 1);
            f.rule = rule;
            m_faults.append(f);
        }
        return ok(Json::object());
    }
    // Ends the wait of held answers without touching faults or counters, so a test can check the
    // app while it waits and then let it go on.
    if (path == u"/__release") {
        releaseHeld();
        return ok(Json::object());
    }
    if (path == u"/__stats") {
        Json hits = Json::object();
        for (auto it = m_hits.cbegin(); it != m_hits.cend(); ++it)
            hits[toStd(it.key())] = it.value();
        // This request itself is in flight too.
        return ok(Json{{"hits", hits},
                       {"in_flight", m_http->inFlight() - 1},
                       {"max_in_flight", m_http->maxInFlight()},
                       {"token_refreshes", m_tokenRefreshes}});
    }
    if (path == u"/__requests") {
        // "path" filters by prefix, so "/api/" lists just the recorded API calls; without it the
        // whole record is returned, oldest first.
        const QString prefix = request.queryValue(QStringLiteral("path"));
        Json list = Json::array();
        for (const Json &r : m_requests) {
            if (prefix.isEmpty() || QString::fromStdString(r["path"].get<std::string>()).startsWith(prefix))
                list.push_back(r);
        }
        return ok(Json{{"items", list}});
    }
    // Lets a test install tokens of its own choosing without a sign-in. Either token may be left
    // out. A negative "expires_in" installs an expired token: with -10 the expiry lies ten seconds
    // in the past, and routeRequest() answers 401 for it.
    if (path == u"/__auth/session" && body.is_object()) {
        const QString access = QString::fromStdString(body.value("access_token", std::string()));
        const QString refresh = QString::fromStdString(body.value("refresh_token", std::string()));
        const QString user = QString::fromStdString(body.value("user_id", std::string("user-1")));
        const qint64 expiresIn = body.value("expires_in", 3600);
        if (!access.isEmpty())
            m_accessTokens.insert(access, {user, QDateTime::currentSecsSinceEpoch() + expiresIn});
        if (!refresh.isEmpty())
            m_refreshTokens.insert(refresh, user);
        return ok(Json::object());
    }
    // Makes tokens unknown at once, whatever their expiry. A token that is left out reads as an
    // empty string, which the session endpoint above never stores, so the other one can be revoked
    // alone.
    if (path == u"/__auth/revoke" && body.is_object()) {
        m_accessTokens.remove(QString::fromStdString(body.value("access_token", std::string())));
        m_refreshTokens.remove(QString::fromStdString(body.value("refresh_token", std::string())));
        return ok(Json::object());
    }
    // Each key is handled on its own, and a key that is absent leaves its setting as it was. Lists
    // differ in how they apply: the probe targets and changed files are replaced as a whole, while
    // transcription states are merged into those already known.
    if (path == u"/__state" && body.is_object()) {
        if (body.contains("net_probe_targets")) {
            m_probeTargets.clear();
            for (const auto &t : body["net_probe_targets"])
                m_probeTargets.append(QString::fromStdString(t.get<std::string>()));
        }
        if (body.contains("queue_page_size") && body["queue_page_size"].is_number_integer())
            setQueuePageSize(body["queue_page_size"].get<int>());
        if (body.contains("version_policy"))
            m_versionPolicy = body["version_policy"];
        // {"runtime_extras": {"podcast": {"categories": [...], "search_source": "apple"}}}: members the
        // bootstrap answer's runtime configuration carries over its own.
        if (body.contains("runtime_extras") && body["runtime_extras"].is_object())
            m_runtimeExtras = body["runtime_extras"];
        if (body.contains("takedown_version"))
            m_takedownVersion = QString::fromStdString(body["takedown_version"].get<std::string>());
        // {"transcription_states": [{"show_id", "rss_guid", "status"}]}: the requested episodes move on.
        if (body.contains("transcription_states") && body["transcription_states"].is_array()) {
            for (const auto &t : body["transcription_states"])
                if (t.is_object())
                    m_transcriptionStates.insert(
                        QString::fromStdString(t.value("show_id", std::string())) + u'\n' +
                            QString::fromStdString(t.value("rss_guid", std::string())),
                        QString::fromStdString(t.value("status", std::string("queued"))));
        }
        // {"changed_files": ["audio/a.mp3"]}: those files now serve their ".changed" sibling.
        if (body.contains("changed_files") && body["changed_files"].is_array()) {
            m_changedFiles.clear();
            for (const auto &f : body["changed_files"])
                if (f.is_string())
                    m_changedFiles.insert(QString::fromStdString(f.get<std::string>()));
        }
        return ok(Json::object());
    }
    return fail(404, 404, QStringLiteral("no such control endpoint"));
}

// Adds the optional request log around routeRequest(). handle() returns before this point for
// control requests and for answers replaced by a fault, so it prints neither of those. The flush
// makes each line visible at once when the output goes to a pipe.
MiniResponse StandinServer::route(const MiniRequest &request)
{
    MiniResponse response = routeRequest(request);
    if (m_logRequests) {
        std::printf("%s %s -> %d\n", request.method.constData(), request.target.constData(), response.status);
        std::fflush(stdout);
    }
    return response;
}

// Resolves the caller, then runs the first route that fits. Tokens are checked only for "/api/"
// and "/__echo" paths; files, proxy and redirects are served without a look at the Authorization
// header. A request with no such header goes on without a resolved user and it is left to the
// guards to refuse it, but a header with an unknown or expired token is a 401 even for a path that
// does not exist.
MiniResponse StandinServer::routeRequest(const MiniRequest &request)
{
    const QString path = QString::fromUtf8(request.rawPath);
    MiniRequest caller = request;
    if (path.startsWith(u"/api/") || path.startsWith(u"/__echo")) {
        const QByteArray auth = request.header("Authorization");
        if (!auth.isEmpty()) {
            // The "Bearer " prefix is seven characters long; a header without it is taken as the
            // token itself.
            const QString token = QString::fromUtf8(auth.startsWith("Bearer ") ? auth.mid(7) : auth);
            const auto it = m_accessTokens.constFind(token);
            // The expiry second itself still counts as valid: a token that expires at 1000 is
            // accepted at 1000 and refused from 1001 on.
            if (it == m_accessTokens.cend() || it->expiresAtSecs < QDateTime::currentSecsSinceEpoch())
                return fail(401, 401, QStringLiteral("Invalid or expired token"));
            caller.userId = it->userId;
        }
        // Guards run after the token check because they are given caller, which by now carries the
        // user id. The first one that returns an answer ends the request.
        for (const RequestGuard &guard : m_requestGuards)
            if (auto refused = guard(caller))
                return *refused;
    }
    // Remembers whether some pattern fitted, so that a wrong method gives 405 and an unknown path
    // 404. The loop must go on after a method mismatch, because a later route may fit the same
    // path: GET "/api/v1/podcast/shows/resolve" passes over the POST route and is served by the
    // single-show route with the id "resolve".
    bool pathKnown = false;
    for (const Route &r : m_routes) {
        const QRegularExpressionMatch match = r.pattern.match(path);
        if (!match.hasMatch())
            continue;
        pathKnown = true;
        // HEAD runs the GET handler. serveFile() then leaves out the body itself, which is why the
        // request is passed on with its own method.
        if (r.method == request.method || (r.method == "GET" && request.method == "HEAD") || r.method == "*")
            return r.handler(caller, match);
    }
    return pathKnown ? fail(405, 405, QStringLiteral("Method not allowed"))
                     : fail(404, 404, QStringLiteral("Not found"));
}

// Serves one file of the data folder with validators and single byte ranges. The name arrives
// percent-encoded and is decoded before the checks, so that "%2e%2e" is seen as "..". The
// canonical path is then compared with the root as well, because a symbolic link can lead out of
// the folder without any ".." in the name.
MiniResponse StandinServer::serveFile(const MiniRequest &request, const QString &relative)
{
    const QString decoded = decodedSegment(relative);
    if (decoded.split(u'/').contains(QStringLiteral("..")) || decoded.contains(QChar(u'\0')))
        return fail(400, 400, QStringLiteral("Bad path"));
    const QString root = m_dataDir.canonicalPath();
    // A file switched to "changed" is served from its ".changed" sibling, validators and all.
    const QString served = m_changedFiles.contains(decoded) ? decoded + QStringLiteral(".changed") : decoded;
    const QString full = QFileInfo(m_dataDir.filePath(served)).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist. The slash after the root
    // matters: with root "/data", a path such as "/data-old/a.mp3" would pass a bare prefix test.
    if (full.isEmpty() || !full.startsWith(root + u'/') || !QFileInfo(full).isFile())
        return fail(404, 404, QStringLiteral("No such file"));
    QFile file(full);
    if (!file.open(QIODevice::ReadOnly))
        return fail(404, 404, QStringLiteral("No such file"));
    const qint64 size = file.size();
    const QFileInfo info(full);
    // The ETag is made from path, size and modification time, not from the content, so no file has
    // to be read for it. The path is part of it so that a ".changed" sibling gets another ETag
    // even when size and time are equal.
    const QByteArray identity = full.toUtf8() + QByteArray::number(size) + '/' +
                                QByteArray::number(info.lastModified().toMSecsSinceEpoch());
    const QByteArray etag =
        '"' + QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16) + '"';
    // The C locale keeps day and month names in English on any machine, as the HTTP date format
    // needs. The same string is compared with If-Range below, so its format must stay exact.
    const QByteArray lastModified =
        QLocale::c()
            .toString(info.lastModified().toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
            .toLatin1();
    MiniResponse r;
    r.setHeader("Content-Type", mimeOf(full));
    r.setHeader("Accept-Ranges", "bytes");
    r.setHeader("ETag", etag);
    r.setHeader("Last-Modified", lastModified);
    QByteArray range = request.header("Range").trimmed();
    // A range only applies to the file the client saw; otherwise the whole current file goes out.
    const QByteArray ifRange = request.header("If-Range").trimmed();
    if (!ifRange.isEmpty() && ifRange != etag && ifRange != lastModified)
        range.clear();
    // Both bounds are inclusive. For a file of 1000 bytes, "bytes=200-299" gives 200 to 299,
    // "bytes=900-5000" is cut to 900 to 999, and "bytes=-300" means the last 300 bytes, 700 to
    // 999. A header with several ranges or another unit skips this block, and the whole file goes
    // out.
    qint64 from = 0, to = size - 1;
    if (range.startsWith("bytes=") && !range.contains(',')) {
        const QByteArray rangeSet = range.mid(6);
        const qsizetype dash = rangeSet.indexOf('-');
        bool okA = true, okB = true;
        if (dash < 0)
            return fail(416, 416, QStringLiteral("Bad range"));
        const QByteArray a = rangeSet.left(dash).trimmed(), b = rangeSet.mid(dash + 1).trimmed();
        if (a.isEmpty()) {
            const qint64 n = b.toLongLong(&okB);
            // A suffix longer than the file starts at 0 instead of below it. "bytes=-0" gives from
            // equal to size and so ends in the 416 below.
            from = std::max<qint64>(0, size - n);
        } else {
            from = a.toLongLong(&okA);
            if (!b.isEmpty())
                to = std::min(size - 1, b.toLongLong(&okB));
        }
        if (!okA || !okB || from >= size || from > to) {
            r.status = 416;
            r.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
            return r;
        }
        r.status = 206;
        r.setHeader("Content-Range", "bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) +
                                         '/' + QByteArray::number(size));
    }
    file.seek(from);
    // The bounds are inclusive, hence the + 1. For an empty file without a range, to is -1 and the
    // read asks for 0 bytes.
    r.body = request.method == "HEAD" ? QByteArray() : file.read(to - from + 1);
    return r;
}

qint64 StandinServer::transcriptAudioMs(const StandinEpisode &episode) const
{
    // Generated episodes record the real length of the transcript's audio next to the transcript.
    QFile meta(m_dataDir.filePath(QStringLiteral("transcripts/%1.meta.json").arg(episode.guid)));
    if (meta.open(QIODevice::ReadOnly)) {
        const Json value = Json::parse(meta.readAll().toStdString(), nullptr, false);
        if (value.is_object() && value.contains("transcript_audio_duration_ms") &&
            value["transcript_audio_duration_ms"].is_number_integer())
            return value["transcript_audio_duration_ms"].get<qint64>();
    }
    // Reached when the meta file is absent, is not valid JSON or holds no integer length; the
    // episode's own duration then stands in.
    return episode.durationMs;
}

// Builds the full show object. "is_faved" depends on the user, whom this function does not know,
// so it is only a default here; the single-show route overwrites it with the result of
// isShowFaved().
Json StandinServer::showJson(const StandinShow &show) const
{
    return Json{{"id", toStd(show.id)},
                {"title", toStd(show.title)},
                {"author", toStd(show.author)},
                {"cover_url", toStd(fileUrl(QStringLiteral("images/%1.png").arg(show.id)))},
                {"summary", toStd(show.summary)},
                {"feed_url", toStd(fileUrl(QStringLiteral("feeds/%1.xml").arg(show.id)))},
                {"cefr_level", toStd(show.cefrLevel)},
                {"is_faved", false},
                {"transcribable", show.transcribable},
                {"reachability", show.reachability},
                {"language", "en"},
                {"explicitness", toStd(show.explicitness)}};
}

void StandinServer::addCatalogueRoutes()
{
    addRoute("GET", QStringLiteral("/files/(.+)"),
             [this](const MiniRequest &r, const QRegularExpressionMatch &m) {
                 return serveFile(r, m.captured(1));
             });
    // The content delivery network: the data folder's cdn/ (offline dictionary, Word Meadow media).
    addRoute("GET", QStringLiteral("/storage/apps/quokka/(.+)"),
             [this](const MiniRequest &r, const QRegularExpressionMatch &m) {
                 return serveFile(r, QStringLiteral("cdn/") + m.captured(1));
             });
    // "/proxy/<encoded address>": the audio proxy, for this server's own files only (never an open
    // proxy), ranges and validators as the files themselves.
    addRoute("GET", QStringLiteral("/proxy/([^/?]+)"),
             [this](const MiniRequest &r, const QRegularExpressionMatch &m) {
                 const QString target = decodedSegment(m.captured(1));
                 const QString own = baseUrl() + QStringLiteral("/files/");
                 if (!target.startsWith(own) || target.contains(u'?') || target.contains(u'#'))
                     return fail(403, 403, QStringLiteral("Only this server's files are proxied"));
                 return serveFile(r, target.mid(own.size()));
             });
    // "/redirect/<status>/<hops>/<file>": a chain of hops redirects with that status ending at
    // "/files/<file>", the way trackers and CDNs sit in front of audio.
    addRoute(
        "GET", QStringLiteral("/redirect/(301|302|307|308)/([1-9][0-9]?)/(.+)"),
        [this](const MiniRequest &, const QRegularExpressionMatch &m) {
            // "/redirect/302/3/audio/a.mp3" leads to ".../2/audio/a.mp3", then
            // ".../1/audio/a.mp3", then "/files/audio/a.mp3": three redirects in all. The pattern
            // admits 1 to 99 hops, so the count cannot start at 0. The file name is filled in by
            // the last arg(), so that an escape such as "%20" in it is not taken for a place
            // marker.
            const int hops = m.captured(2).toInt();
            const QString next =
                hops > 1
                    ? QStringLiteral("/redirect/%1/%2/%3").arg(m.captured(1)).arg(hops - 1).arg(m.captured(3))
                    : QStringLiteral("/files/") + m.captured(3);
            MiniResponse r;
            r.status = m.captured(1).toInt();
            r.setHeader("Location", (baseUrl() + next).toUtf8());
            r.setHeader("Content-Type", "text/plain");
            r.body = "moved";
            return r;
        });
    // "/redirect/insecure/<file>": a redirect to the plain-http address of the file, which a client
    // that came over https must refuse.
    addRoute("GET", QStringLiteral("/redirect/insecure/(.+)"),
             [this](const MiniRequest &, const QRegularExpressionMatch &m) {
                 MiniResponse r;
                 r.status = 302;
                 r.setHeader("Location", fileUrl(m.captured(1)).toUtf8());
                 return r;
             });
    // Returns the request as the server received it, for any method, so a test can check headers,
    // query and body from the client's side. Since routeRequest() treats it like an API path, a
    // bad token gives a 401 here too.
    addRoute("*", QStringLiteral("/__echo(/.*)?"), [](const MiniRequest &r, const QRegularExpressionMatch &) {
        Json headers = Json::array();
        for (const auto &[name, value] : r.headers)
            headers.push_back(Json::array({name.toStdString(), value.toStdString()}));
        return ok(Json{{"method", r.method.toStdString()},
                       {"path", r.rawPath.toStdString()},
                       {"query", r.query.toString(QUrl::FullyEncoded).toStdString()},
                       {"headers", headers},
                       {"body", QString::fromUtf8(r.body).toStdString()}});
    });

    // A client that sends the current version gets only "unchanged". Any other value brings the
    // full list, so a new "takedown_version" set through "/__state" makes clients fetch it again.
    // The list itself is fixed.
    addRoute("GET", QStringLiteral("/api/v1/podcast/takedowns"),
             [this](const MiniRequest &r, const QRegularExpressionMatch &) {
                 if (r.queryValue(QStringLiteral("version")) == m_takedownVersion)
                     return ok(Json{{"unchanged", true}});
                 return ok(Json{{"version", toStd(m_takedownVersion)},
                                {"show_ids", Json::array({"show-taken-down"})},
                                {"apple_collection_ids", Json::array({9009009})},
                                {"episodes", Json::array({Json{{"show_id", "show-daily-news"},
                                                               {"rss_guid", "dns-000"}}})}});
             });
    addRoute("GET", QStringLiteral("/api/v1/podcast/net-probe"),
             [this](const MiniRequest &, const QRegularExpressionMatch &) {
                 Json targets = Json::array();
                 for (const QString &t : m_probeTargets)
                     targets.push_back(toStd(t));
                 return ok(Json{{"targets", targets}});
             });
    addRoute(
        "POST", QStringLiteral("/api/v1/podcast/transcripts/batch"),
        [this](const MiniRequest &r, const QRegularExpressionMatch &) {
            const Json body = parseBody(r);
            if (!body.is_object() || !body.contains("items") || !body["items"].is_array())
                return fail(400, 400, QStringLiteral("items must be a list"));
            Json items = Json::array();
            // Answers come in the order asked. A reference to an unknown show or episode adds no
            // entry, so the result can be shorter than the request, and a client has to match
            // entries by "show_id" and "rss_guid" instead of by position.
            for (const Json &ref : body["items"]) {
                const QString showId = QString::fromStdString(ref.value("show_id", std::string()));
                const QString guid = QString::fromStdString(ref.value("rss_guid", std::string()));
                for (const StandinShow &show : standinCatalogue()) {
                    if (show.id != showId)
                        continue;
                    for (const StandinEpisode &e : show.episodes) {
                        if (e.guid != guid)
                            continue;
                        // A requested episode follows its transcription; a ready one serves its transcript.
                        const QString requested =
                            m_transcriptionStates.value(showId + u'\n' + guid, QStringLiteral("none"));
                        // An episode without a transcript reports "none" until a test sets a state
                        // for it. With "queued" it reports that and carries no "transcript_url";
                        // with "ready" it gets both the status and the address. An episode that
                        // has its transcript from the start is ready whatever state was set.
                        const bool ready = e.hasTranscript || requested == u"ready";
                        Json status{{"show_id", toStd(showId)},
                                    {"rss_guid", toStd(guid)},
                                    {"status", ready ? std::string("ready") : toStd(requested)},
                                    {"episode_id", toStd(u"ep-" + guid)},
                                    {"transcript_audio_duration_ms", transcriptAudioMs(e)},
                                    {"dai_state", toStd(e.daiState)}};
                        if (ready)
                            status["transcript_url"] =
                                toStd(fileUrl(QStringLiteral("transcripts/%1.json").arg(guid)));
                        if (e.hasFingerprint)
                            status["fingerprint_url"] =
                                toStd(fileUrl(QStringLiteral("fingerprints/%1.qkfp").arg(guid)));
                        Json translations = Json::object();
                        for (const QString &lang : e.translationLangs)
                            translations[toStd(lang)] = Json::array({Json{
                                {"source", 1},
                                {"url",
                                 toStd(fileUrl(QStringLiteral("transcripts/%1.%2.json").arg(guid, lang)))}}});
                        // Left out when there are none, so clients see a missing member and not an
                        // empty object.
                        if (!translations.empty())
                            status["translations"] = translations;
                        items.push_back(std::move(status));
                    }
                }
            }
            return ok(Json{{"items", items}});
        });
    // Flattens the catalogue into episodes, each with its show's title, author, cover and levels.
    // An empty category means all shows.
    auto episodesOf = [this](const QString &category) {
        Json items = Json::array();
        for (const StandinShow &show : standinCatalogue()) {
            if (!category.isEmpty() && show.genreId != category)
                continue;
            for (const StandinEpisode &e : show.episodes) {
                items.push_back(
                    Json{{"show_id", toStd(show.id)},
                         {"rss_guid", toStd(e.guid)},
                         {"title", toStd(e.title)},
                         {"audio_url", toStd(fileUrl(QStringLiteral("audio/%1.mp3").arg(e.guid)))},
                         {"show_title", toStd(show.title)},
                         {"author", toStd(show.author)},
                         {"cover_url", toStd(fileUrl(QStringLiteral("images/%1.png").arg(show.id)))},
                         {"duration_ms", e.durationMs},
                         {"published_at", toStd(e.publishedAt)},
                         {"explicitness", toStd(show.explicitness)},
                         {"cefr_level", toStd(show.cefrLevel)}});
            }
        }
        return items;
    };
    addRoute("GET", QStringLiteral("/api/v1/podcast/episodes"),
             [this, episodesOf](const MiniRequest &r, const QRegularExpressionMatch &) {
                 const QString category = r.queryValue(QStringLiteral("category"));
                 Json items = episodesOf(category);
                 for (auto &item : standin::generatedPicked(*this, category))
                     items.push_back(item);
                 return ok(Json{{"items", items}});
             });
    addRoute("GET", QStringLiteral("/api/v1/podcast/charts"),
             [this](const MiniRequest &r, const QRegularExpressionMatch &) {
                 const QString category = r.queryValue(QStringLiteral("category"));
                 Json items = Json::array();
                 // Counted up only for shows that pass the category filter, so a filtered chart
                 // also starts at 1 and has no gaps.
                 int rank = 1;
                 for (const StandinShow &show : standinCatalogue()) {
                     if (!category.isEmpty() && show.genreId != category)
                         continue;
                     items.push_back(
                         Json{{"rank", rank++},
                              {"show_id", toStd(show.id)},
                              {"title", toStd(show.title)},
                              {"author", toStd(show.author)},
                              {"cover_url", toStd(fileUrl(QStringLiteral("images/%1.png").arg(show.id)))},
                              {"cefr_level", toStd(show.cefrLevel)},
                              {"explicitness", toStd(show.explicitness)},
                              {"summary", toStd(show.summary)},
                              {"language", "en"}});
                 }
                 for (auto &item :
                      standin::generatedChart(*this, category, r.queryValue(QStringLiteral("storefront"))))
                     items.push_back(item);
                 return ok(Json{{"items", items}});
             });
    // Checks that the report names an episode and stores nothing itself. A test can read the sent
    // body through "/__requests", where handle() has recorded it.
    addRoute("POST", QStringLiteral("/api/v1/podcast/subtitle-drift"),
             [](const MiniRequest &r, const QRegularExpressionMatch &) {
                 const Json body = parseBody(r);
                 if (!body.is_object() || !body.contains("episode_id"))
                     return fail(400, 400, QStringLiteral("episode_id is required"));
                 return ok(Json::object());
             });
    addRoute("POST", QStringLiteral("/api/v1/podcast/shows/resolve"),
             [](const MiniRequest &r, const QRegularExpressionMatch &) {
                 const Json body = parseBody(r);
                 // A missing or non-integer id becomes 0 and takes the same lookups as any other
                 // number.
                 const qint64 id = body.is_object() && body.contains("apple_collection_id") &&
                                           body["apple_collection_id"].is_number_integer()
                                       ? body["apple_collection_id"].get<qint64>()
                                       : 0;
                 for (const StandinShow &show : standinCatalogue()) {
                     if (show.appleCollectionId == id)
                         return ok(Json{{"show_id", toStd(show.id)}});
                 }
                 if (const auto generated = standin::generatedShowForCollection(id))
                     return ok(Json{{"show_id", toStd(*generated)}});
                 return fail(404, 40401, QStringLiteral("Unknown collection"));
             });
    addRoute("GET", QStringLiteral("/api/v1/podcast/shows/([^/]+)"),
             [this](const MiniRequest &r, const QRegularExpressionMatch &m) {
                 const QString id = decodedSegment(m.captured(1));
                 for (const StandinShow &show : standinCatalogue()) {
                     if (show.id == id) {
                         Json j = showJson(show);
                         j["is_faved"] = standin::isShowFaved(r, id);
                         return ok(j);
                     }
                 }
                 if (auto generated = standin::feedShowJson(*this, r, id))
                     return ok(*generated);
                 if (auto generated = standin::generatedShowJson(*this, r, id))
                     return ok(*generated);
                 // Unknown ids answer with the id as decoded, so tests see exactly what arrived.
                 MiniResponse notFound = fail(404, 40400, QStringLiteral("Show not found: ") + id);
                 return notFound;
             });
    addRoute("GET", QStringLiteral("/api/v1/podcast/shows"),
             [this](const MiniRequest &r, const QRegularExpressionMatch &) {
                 const QString author = r.queryValue(QStringLiteral("author"));
                 Json items = Json::array();
                 for (const StandinShow &show : standinCatalogue()) {
                     // Compares the whole author name, letter case included, unlike the search
                     // below, which looks for a part of it in any case.
                     if (show.author == author)
                         items.push_back(
                             Json{{"show_id", toStd(show.id)},
                                  {"title", toStd(show.title)},
                                  {"cover_url", toStd(fileUrl(QStringLiteral("images/%1.png").arg(show.id)))},
                                  {"explicitness", toStd(show.explicitness)}});
                 }
                 for (auto &item : standin::generatedAuthorShows(*this, author))
                     items.push_back(item);
                 return ok(Json{{"items", items}});
             });
    addRoute("GET", QStringLiteral("/api/v1/podcast/search"),
             [this](const MiniRequest &r, const QRegularExpressionMatch &) {
                 const QString q = r.queryValue(QStringLiteral("q")).trimmed();
                 Json shows = Json::array();
                 for (const StandinShow &show : standinCatalogue()) {
                     // The test for an empty query is needed because contains() is true for an
                     // empty string: without it, a blank search would list the whole catalogue.
                     if (!q.isEmpty() && (show.title.contains(q, Qt::CaseInsensitive) ||
                                          show.author.contains(q, Qt::CaseInsensitive)))
                         shows.push_back(
                             Json{{"show_id", toStd(show.id)},
                                  {"title", toStd(show.title)},
                                  {"author", toStd(show.author)},
                                  {"cover_url", toStd(fileUrl(QStringLiteral("images/%1.png").arg(show.id)))},
                                  {"cefr_level", toStd(show.cefrLevel)},
                                  {"explicitness", toStd(show.explicitness)}});
                 }
                 for (auto &item : standin::generatedSearch(*this, q))
                     if (shows.size() < 50)
                         shows.push_back(item);
                 return ok(Json{{"shows", shows}});
             });
}
