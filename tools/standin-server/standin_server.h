// The stand-in for the application server: the reply envelope and its endpoints, the hosted
// authentication service (routes under "/auth/v1", also on a port of its own), static files with byte ranges,
// and control endpoints under "/__" through which tests inject faults and read what the server saw.
#pragma once

#include "mini_http_server.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

class StandinServer : public QObject
{
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    using RouteHandler = std::function<MiniResponse(const MiniRequest &, const QRegularExpressionMatch &)>;

    StandinServer(QString dataDir, QObject *parent = nullptr);
    bool listen(quint16 port);
    // The authentication service's own port: the same routes and state on a second listener.
    bool listenAuth(quint16 port);
    quint16 port() const { return m_http->port(); }
    // The folder the "/files/" routes serve.
    const QDir &dataDir() const { return m_dataDir; }
    quint16 authPort() const;
    QString baseUrl() const;
    // The authentication port's address (the API port's when no second listener runs).
    QString authBaseUrl() const;

    // Routes are matched in order against the still-encoded path.
    void addRoute(const QByteArray &method, const QString &pathPattern, RouteHandler handler);

private:
    struct Fault
    {
        QByteArray method;
        QString path;
        bool prefix = false;
        int times = 1;
        Json rule;
    };
    struct Session
    {
        QString userId;
        qint64 expiresAtSecs = 0;
    };

    MiniResponse handle(const MiniRequest &request);
    MiniResponse route(const MiniRequest &request);
    MiniResponse routeRequest(const MiniRequest &request);
    MiniResponse control(const MiniRequest &request);
    void releaseHeld();
    // matched, when given, receives the rule of the fault that applied.
    bool applyFault(const MiniRequest &request, MiniResponse &response, bool &replaced,
                    Json *matched = nullptr);
    MiniResponse serveFile(const MiniRequest &request, const QString &relative);
    void addCatalogueRoutes();

    static MiniResponse ok(const Json &data);
    static MiniResponse fail(int status, int code, const QString &message);
    QString fileUrl(const QString &relative) const;
    Json showJson(const struct StandinShow &show) const;
    qint64 transcriptAudioMs(const struct StandinEpisode &episode) const;

    MiniHttpServer *m_http;
    MiniHttpServer *m_authHttp = nullptr;
    QDir m_dataDir;
    struct Route
    {
        QByteArray method;
        QRegularExpression pattern;
        RouteHandler handler;
    };
    std::vector<Route> m_routes;
    bool m_logRequests = false;

public:
    // Prints one line per request on standard output.
    void setLogRequests(bool on) { m_logRequests = on; }
    QList<Fault> m_faults;
    QHash<QString, int> m_hits;
    QList<Json> m_requests;
    QHash<QString, Session> m_accessTokens;
    QHash<QString, QString> m_refreshTokens;
    int m_tokenRefreshes = 0;
    int m_tokenSerial = 0;
    QString m_takedownVersion = QStringLiteral("v1");
    QStringList m_probeTargets;
    // The bootstrap answer's update policy when "/__state" set one; null keeps the built-in one.
    Json m_versionPolicy;
    // Members set through "/__state" that replace the runtime configuration's own.
    Json m_runtimeExtras = Json::object();
    QSet<QString> m_changedFiles;
    // Requested transcriptions by show id and guid ("show\nguid"): "queued", then "processing" and
    // "ready" as "/__state" marks them.
    QHash<QString, QString> m_transcriptionStates;
    // Control endpoints of route files: a hook answers a path it owns or passes (none). "/__state"
    // and "/__reset" reach every hook and then the server's own handling.
    using ControlHook = std::function<std::optional<MiniResponse>(const MiniRequest &, const Json &body)>;
    std::vector<ControlHook> m_controlHooks;
    // Checks of route files on every "/api/" request once its bearer is known: a guard answers a
    // request it refuses or passes (none).
    using RequestGuard = std::function<std::optional<MiniResponse>(const MiniRequest &)>;
    std::vector<RequestGuard> m_requestGuards;
    // Issues a session for the user: its access token enters the token table the API routes check.
    Json issueSession(const QString &userId, const Json &user, qint64 expiresIn = 3600);
};
