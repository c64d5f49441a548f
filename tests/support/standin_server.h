// Starts the loopback stand-in server (quokka-standin) for a test and talks to its control
// endpoints: faults, counters, the requests it saw, and sign-in sessions.
#pragma once

#include <QProcess>
#include <QString>

#include <nlohmann/json.hpp>

class StandinServerProcess
{
public:
    explicit StandinServerProcess(QString dataDir = {});
    ~StandinServerProcess();

    // Starts the program on the port (0: a free one); false (with the reason in error()) when it did
    // not come up.
    bool start(quint16 port = 0);
    // Also serves the authentication service on a port of its own (0: a free one).
    bool startWithAuth(quint16 port = 0, quint16 authPort = 0);
    // Both services on free ports for the application running in this test process: hands it
    // their ports and keeps the optional-update prompt away.
    bool startForThisProcess();
    void stop();
    quint16 port() const { return m_port; }
    quint16 authPort() const { return m_authPort; }
    QString baseUrl() const;
    // The authentication port's address, the API port's without one.
    QString authBaseUrl() const;
    QString error() const { return m_error; }

    // Calls a control endpoint and returns the reply's data; waits on real network events.
    nlohmann::json control(const QByteArray &method, const QString &path,
                           const nlohmann::json &body = nullptr);
    void reset() { control("POST", QStringLiteral("/__reset")); }
    void addFault(const nlohmann::json &rule) { control("POST", QStringLiteral("/__faults"), rule); }
    void release() { control("POST", QStringLiteral("/__release")); }
    nlohmann::json stats() { return control("GET", QStringLiteral("/__stats")); }
    // Requests the server saw whose path starts with the prefix, oldest first.
    nlohmann::json requests(const QString &pathPrefix = {});
    int hits(const QString &methodAndPath);
    void addSession(const QString &accessToken, const QString &refreshToken,
                    const QString &userId = QStringLiteral("user-1"));
    void revoke(const QString &accessToken);
    // Sets "/__state" keys (users, the texted code, the Turnstile outcome, …).
    void setState(const nlohmann::json &keys) { control("POST", QStringLiteral("/__state"), keys); }
    // Solves a slider puzzle the way a user would and returns the one-use ticket (empty on failure).
    QString sliderTicket();

    static QString executablePath();

private:
    QString m_dataDir;
    QProcess m_process;
    bool launch(const QStringList &extra, bool withAuth);
    quint16 m_port = 0;
    quint16 m_authPort = 0;
    QString m_error;
};

// The header value of a request as the server recorded it, empty when it was not sent.
QString recordedHeader(const nlohmann::json &request, const QString &name);

// Writes the stand-in's sample data (make-sample-data.sh, with the build's tools) into folder, its
// feeds and links pointing at baseUrl; output gets what the generator printed.
bool makeStandinSampleData(const QString &folder, const QString &baseUrl, QString *output);

#include "platform/future.h"

#include <QTest>

// Processes events until the future finishes (no sleeping); false when it did not within timeoutMs.
template<typename T>
bool waitReady(const qk::Future<T> &future, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&] { return future.isReady(); }, timeoutMs);
}
