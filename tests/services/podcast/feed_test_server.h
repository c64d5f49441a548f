// A loopback HTTP server for feed tests, over a real socket: canned replies per path, and replies
// that stall or trickle so that timeouts can be shown.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

struct CannedReply
{
    int status = 200;
    QByteArray contentType = "application/rss+xml; charset=utf-8";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Stop sending after this many body bytes and keep the connection open (-1: send it all).
    qsizetype stallAfter = -1;
    // Send the body in chunks of this size, one per interval (0: at once).
    qsizetype chunkBytes = 0;
    int chunkIntervalMs = 0;
    bool sendContentLength = true;
};

class FeedTestServer
{
public:
    FeedTestServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    ~FeedTestServer() { closeAll(); }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }

    void route(const QString &path, CannedReply reply) { m_routes.insert(path, std::move(reply)); }
    void serveFeed(const QString &path, const QByteArray &xml)
    {
        CannedReply r;
        r.body = xml;
        route(path, r);
    }
    void redirect(const QString &path, const QString &location, int status = 302)
    {
        CannedReply r;
        r.status = status;
        r.headers.append({"Location", location.toUtf8()});
        route(path, r);
    }

    // Raw request heads received, oldest first.
    const QList<QByteArray> &requests() const { return m_requests; }
    int hits(const QString &path) const { return m_hits.value(path); }

    // Drops every open connection (ends stalled replies).
    void closeAll()
    {
        for (auto &s : m_sockets) {
            if (s)
                s->abort();
        }
        m_sockets.clear();
    }

private:
    void accept(QTcpSocket *socket)
    {
        m_sockets.append(socket);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Requests carry no body here; a kept-alive connection may bring several.
            qsizetype end;
            while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = buffer->left(end);
                buffer->remove(0, end + 4);
                m_requests.append(head);
                const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
                const QString path = requestLine.size() > 1 ? QString::fromUtf8(requestLine[1]) : QString();
                m_hits[path] += 1;
                respond(socket, m_routes.value(path, notFound()));
            }
        });
    }

    static CannedReply notFound()
    {
        CannedReply r;
        r.status = 404;
        r.contentType = "text/plain";
        r.body = "not found";
        return r;
    }

    static void respond(QTcpSocket *socket, const CannedReply &r)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\n";
        head += "Content-Type: " + r.contentType + "\r\n";
        if (r.sendContentLength)
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        for (const auto &[k, v] : r.headers)
            head += k + ": " + v + "\r\n";
        // With a length the connection stays open for the next request; without one its end marks
        // the end of the body.
        head += r.sendContentLength ? "\r\n" : "Connection: close\r\n\r\n";
        socket->write(head);
        const QByteArray body = r.stallAfter >= 0 ? r.body.left(r.stallAfter) : r.body;
        if (r.chunkBytes <= 0) {
            socket->write(body);
            if (r.stallAfter < 0 && !r.sendContentLength)
                socket->disconnectFromHost();
            return;
        }
        auto offset = std::make_shared<qsizetype>(0);
        auto *timer = new QTimer(socket);
        timer->setInterval(r.chunkIntervalMs);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, offset, r] {
            socket->write(body.mid(*offset, r.chunkBytes));
            *offset += r.chunkBytes;
            if (*offset >= body.size()) {
                timer->stop();
                if (r.stallAfter < 0 && !r.sendContentLength)
                    socket->disconnectFromHost();
            }
        });
        timer->start();
    }

    QTcpServer m_server;
    QHash<QString, CannedReply> m_routes;
    QHash<QString, int> m_hits;
    QList<QByteArray> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// One RSS document around the given items (and channel elements before them).
inline QByteArray
rssDocument(const QByteArray &items, const QByteArray &channelHead = "<title>Show</title>",
            const QByteArray &namespaces = R"(xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd")")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" " + namespaces + "><channel>" +
           channelHead + items + "</channel></rss>";
}
