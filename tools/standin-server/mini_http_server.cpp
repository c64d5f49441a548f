/*
 * Serves HTTP/1.1 on the loopback interface and passes each complete request to one handler, whose
 * answer also says how it is to be sent. Bytes gather per connection until onReadable can take a
 * whole request; deliver then stalls, holds, delays or starts the answer, writeNext sends it piece
 * by piece, and finished frees the connection. A connection stays busy throughout, so its requests
 * are answered one at a time, in order. Timers look the connection up again by socket, since it
 * may be gone when they fire.
 */
#include "mini_http_server.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {
// Checked only while the blank line that ends the headers has not arrived.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = 64 * 1024 * 1024;

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 426:
        return "Upgrade Required";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
} // namespace

// Returns the first match whatever its case. A missing header and an empty one both give an empty
// array.
QByteArray MiniRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// Percent escapes are decoded, but a plus sign stays a plus sign.
QString MiniRequest::queryValue(const QString &key) const
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

// Removes earlier values under any spelling of the name first, so the header is sent once.
void MiniResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

MiniResponse MiniResponse::json(int status, const QByteArray &body)
{
    MiniResponse r;
    r.status = status;
    r.body = body;
    r.setHeader("Content-Type", "application/json; charset=utf-8");
    return r;
}

// Created for each accepted socket and deleted when that socket disconnects; m_connections maps
// the socket to it.
struct MiniHttpServer::Connection
{
    QPointer<QTcpSocket> socket;
    // Received bytes not yet taken as a request, including those of later requests sent early.
    QByteArray buffer;
    bool busy = false;
    bool keepAlive = true;
    // The answer being written, in pieces.
    QList<QByteArray> pieces;
    int pieceDelayMs = 0;
    bool closeAfter = false;
};

MiniHttpServer::MiniHttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting sockets, so the queue is emptied.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            auto *c = new Connection;
            c->socket = socket;
            m_connections.insert(socket, c);
            connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadable(c); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, c] {
                // An unfinished answer never reaches finished(), so its count is given back here.
                if (c->busy)
                    --m_inFlight;
                // Held answers keep a plain pointer to the connection and must go before it is
                // deleted.
                m_held.removeIf([c](const auto &held) { return held.first == c; });
                m_connections.remove(socket);
                socket->deleteLater();
                delete c;
            });
        }
    });
}

bool MiniHttpServer::listen(quint16 port)
{
    m_server->setMaxPendingConnections(1024);
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 MiniHttpServer::port() const
{
    return m_server->serverPort();
}

void MiniHttpServer::releaseHeld()
{
    // Taken out first because deliver() may append to m_held. Clearing hold below keeps an answer
    // from being put straight back; its delay and splits still apply.
    auto held = std::move(m_held);
    m_held.clear();
    for (auto &[c, response] : held) {
        response.hold = false;
        deliver(c, std::move(response));
    }
}

void MiniHttpServer::onReadable(Connection *c)
{
    c->buffer += c->socket->readAll();
    // The bytes stay in the buffer until finished() has this function run again.
    if (c->busy)
        return;
    const qsizetype headerEnd = c->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (c->buffer.size() > kMaxHeaderBytes)
            c->socket->abort();
        return;
    }
    MiniRequest request;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = c->buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) {
        c->socket->abort();
        return;
    }
    request.method = requestLine[0];
    request.target = requestLine[1];
    const qsizetype q = request.target.indexOf('?');
    request.rawPath = q < 0 ? request.target : request.target.left(q);
    if (q >= 0)
        request.query = QUrlQuery(QString::fromUtf8(request.target.mid(q + 1)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    bool ok = true;
    const QByteArray lengthText = request.header("Content-Length");
    // Without a Content-Length the body counts as empty; text that is no number clears ok.
    const qlonglong length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
    if (!ok || length < 0 || length > kMaxBodyBytes) {
        c->socket->abort();
        return;
    }
    // Nothing has been removed from the buffer yet, so the request is simply parsed anew when more
    // bytes arrive. The 4 is the length of the blank-line marker.
    if (c->buffer.size() < headerEnd + 4 + length)
        return;
    request.body = c->buffer.mid(headerEnd + 4, qsizetype(length));
    // What remains belongs to the next request on this connection.
    c->buffer.remove(0, headerEnd + 4 + qsizetype(length));
    c->keepAlive = request.header("Connection").toLower() != "close";

    c->busy = true;
    ++m_inFlight;
    m_maxInFlight = std::max(m_maxInFlight, m_inFlight);
    deliver(c, m_handler(request));
}

void MiniHttpServer::deliver(Connection *c, MiniResponse response)
{
    // No answer is sent, and the connection stays busy until it disconnects.
    if (response.stall)
        return;
    if (response.hold) {
        m_held.append({c, std::move(response)});
        return;
    }
    if (response.delayMs > 0) {
        const int delay = response.delayMs;
        // Cleared so that the second call, from the timer, goes on to write instead of waiting
        // again.
        response.delayMs = 0;
        QPointer<QTcpSocket> socket = c->socket;
        QTimer::singleShot(delay, this, [this, socket, response = std::move(response)]() mutable {
            if (socket && m_connections.contains(socket.data()))
                deliver(m_connections.value(socket.data()), std::move(response));
        });
        return;
    }

    // Taken from the full body, so an answer shortened by cutAfter still announces its whole
    // length.
    response.setHeader("Content-Length", QByteArray::number(response.body.size()));
    if (!c->keepAlive)
        response.setHeader("Connection", "close");
    QByteArray bytes =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonOf(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "\r\n" + response.body;

    c->closeAfter = !c->keepAlive;
    // Counts from the start of the status line, so a small value cuts within the headers. The
    // connection closes afterwards.
    if (response.cutAfter >= 0) {
        bytes.truncate(response.cutAfter);
        c->closeAfter = true;
    }
    c->pieces.clear();
    c->pieceDelayMs = 0;
    if (!response.splitAt.isEmpty()) {
        qsizetype from = 0;
        // With splitAtInBody, offsets count from the end of the headers: after 100 header bytes, 5
        // means byte 105.
        const qsizetype base = response.splitAtInBody ? bytes.size() - response.body.size() : 0;
        for (qsizetype at : response.splitAt) {
            at += base;
            // Skips offsets that repeat, go back or lie outside, so no piece is empty: 20 bytes
            // split at 5, 5 and 30 give pieces of 5 and 15.
            if (at > from && at < bytes.size()) {
                c->pieces.append(bytes.mid(from, at - from));
                from = at;
            }
        }
        c->pieces.append(bytes.mid(from));
        c->pieceDelayMs = response.splitDelayMs;
    } else if (response.trickleBytes > 0) {
        // The last piece may be shorter: 10 bytes in steps of 4 give 4, 4 and 2.
        for (qsizetype from = 0; from < bytes.size(); from += response.trickleBytes)
            c->pieces.append(bytes.mid(from, response.trickleBytes));
        c->pieceDelayMs = response.trickleIntervalMs;
    } else {
        c->pieces.append(bytes);
    }
    writeNext(c);
}

void MiniHttpServer::writeNext(Connection *c)
{
    if (!c->pieces.isEmpty()) {
        c->socket->write(c->pieces.takeFirst());
        // Hands the piece to the system now, so that it is not merged with the next one in Qt's
        // buffer.
        c->socket->flush();
        if (!c->pieces.isEmpty()) {
            QPointer<QTcpSocket> socket = c->socket;
            QTimer::singleShot(c->pieceDelayMs, this, [this, socket] {
                if (socket && m_connections.contains(socket.data()))
                    writeNext(m_connections.value(socket.data()));
            });
            return;
        }
    }
    finished(c);
}

void MiniHttpServer::finished(Connection *c)
{
    // Cleared before disconnecting, so that the disconnected handler does not lower m_inFlight a
    // second time.
    c->busy = false;
    --m_inFlight;
    if (c->closeAfter) {
        // Lets written data go out first. It can also raise disconnected at once, which deletes c,
        // so c must not be used afterwards.
        c->socket->disconnectFromHost();
        return;
    }
    // Bytes already buffered raise no new readyRead, so a waiting request has to be started from
    // here. The timer runs it from the event loop, which keeps a long queue of requests from
    // nesting calls.
    if (!c->buffer.isEmpty()) {
        QPointer<QTcpSocket> socket = c->socket;
        QTimer::singleShot(0, this, [this, socket] {
            if (socket && m_connections.contains(socket.data()))
                onReadable(m_connections.value(socket.data()));
        });
    }
}
