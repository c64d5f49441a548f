// A small HTTP/1.1 server over QTcpServer that can also misbehave on purpose: answer late, never,
// byte by byte, in pieces, or cut the connection part-way.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>

class QTcpServer;
class QTcpSocket;

struct MiniRequest
{
    QByteArray method;
    QByteArray target;
    // The path as sent, still percent-encoded.
    QByteArray rawPath;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The signed-in caller's user id, filled from the session of its bearer token; empty for a guest.
    QString userId;

    QByteArray header(const QByteArray &name) const;
    QString queryValue(const QString &key) const;
};

struct MiniResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Delivery.
    int delayMs = 0;
    bool hold = false;    // kept until releaseHeld()
    bool stall = false;   // never answered
    int trickleBytes = 0; // write this many bytes per interval
    int trickleIntervalMs = 0;
    QList<int> splitAt;         // write in pieces ending at these offsets
    bool splitAtInBody = false; // offsets count from the body's first byte
    int splitDelayMs = 0;
    int cutAfter = -1; // close the connection after this many bytes

    void setHeader(const QByteArray &name, const QByteArray &value);
    static MiniResponse json(int status, const QByteArray &body);
};

class MiniHttpServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<MiniResponse(const MiniRequest &)>;

    explicit MiniHttpServer(Handler handler, QObject *parent = nullptr);
    bool listen(quint16 port);
    quint16 port() const;

    int inFlight() const { return m_inFlight; }
    int maxInFlight() const { return m_maxInFlight; }
    void resetCounters() { m_maxInFlight = m_inFlight; }
    void releaseHeld();

private:
    struct Connection;
    void onReadable(Connection *c);
    void deliver(Connection *c, MiniResponse response);
    void writeNext(Connection *c);
    void finished(Connection *c);

    Handler m_handler;
    QTcpServer *m_server;
    QHash<QTcpSocket *, Connection *> m_connections;
    QList<QPair<Connection *, MiniResponse>> m_held;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
};
