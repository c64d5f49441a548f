/*
 * Serves one browser callback on the loopback interface and hands its address to the caller of
 * authorize. Binding comes first, because the port and the random path make up the redirect
 * address that the provider must be given before the browser opens. Each connection collects its
 * request head under a size and time limit, and a request that does not match is answered with an
 * error while the wait goes on. The first matching request stops the listening, gets its page and
 * ends the wait through finishWait, which the time limit, cancel and close use too.
 */
#include "services/auth/loopback_oauth_receiver.h"

#include "services/logger/app_logger.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

// Compares without leaking, through timing, how much of the secret path matched (the length is
// public: every callback path has the same one).
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the whole length with no early exit, so the loop takes as many
    // steps for a first-byte mismatch as for a match.
    unsigned diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= unsigned(uchar(a[i]) ^ uchar(b[i]));
    return diff == 0;
}

} // namespace

QString LoopbackOAuthReceiver::drawState()
{
    QByteArray bytes(16, Qt::Uninitialized);
    // The count is in 32-bit words: four of them fill the 16 bytes, which is why the array may
    // start uninitialised.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    return QString::fromLatin1(bytes.toHex());
}

std::unique_ptr<LoopbackOAuthSession> LoopbackOAuthReceiver::open() const
{
    auto *server = new QTcpServer;
    // Port 0 lets the system pick a free one; the session reads it back from the server.
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        // Copied before the server is deleted, because the exception text needs it.
        const QString reason = server->errorString();
        delete server;
        throw std::runtime_error("Unable to bind the loopback receiver: " + reason.toStdString());
    }
    return std::make_unique<LoopbackOAuthSession>(server, drawState(), m_settings);
}

LoopbackOAuthSession::LoopbackOAuthSession(QTcpServer *server, QString state, LoopbackOAuthSettings settings)
    : m_server(server)
    , m_port(server->serverPort())
    , m_state(std::move(state))
    , m_path(QStringLiteral("/callback/") + m_state)
    , m_settings(std::move(settings))
{
    // The session takes ownership here; until then the server has no parent.
    server->setParent(this);
    server->setMaxPendingConnections(m_settings.maxConnections);
    connect(server, &QTcpServer::newConnection, this, &LoopbackOAuthSession::onConnection);
}

LoopbackOAuthSession::~LoopbackOAuthSession()
{
    close();
}

quint16 LoopbackOAuthSession::port() const
{
    return m_port;
}

QUrl LoopbackOAuthSession::redirectUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(m_path));
}

qk::Future<std::optional<QUrl>>
LoopbackOAuthSession::authorize(const QUrl &address,
                                std::function<void(qk::Future<void>, std::function<void()>)> onWait)
{
    qk::Promise<std::optional<QUrl>> result;
    // Set before the launcher runs, so that a cancel during the launch finds a wait to end.
    m_wait = result;
    QPointer<LoopbackOAuthSession> self(this);
    qk::Future<bool> launched;
    try {
        launched = m_settings.launcher ? m_settings.launcher(address) : qk::Future<bool>::ready(false);
    } catch (...) {
        // A launcher that throws counts as one that answered false, so both end in the same
        // browser error.
        launched = qk::Future<bool>::ready(false);
    }
    launched.onFinished([self, launched, onWait] {
        // The launch may finish after the session is gone or the wait was cancelled; then no timer
        // starts and onWait is not called.
        if (!self || !self->m_wait)
            return;
        if (launched.hasError() || !launched.result()) {
            self->finishWait(std::nullopt,
                             std::make_exception_ptr(std::logic_error("Unable to open the system browser")));
            return;
        }
        // The limit counts from the opened browser, so a slow launch takes nothing from the user's
        // time.
        self->m_waitTimer = qk::Clock::instance().singleShot(self->m_settings.waitLimitMs, self, [self] {
            if (!self || !self->m_wait)
                return;
            AppLogger::instance().i(QStringLiteral("[LoopbackOAuth] timed out"));
            self->finishWait(std::nullopt, std::make_exception_ptr(LoopbackTimeout()));
        });
        // The cancel operation holds only a weak pointer: called after the session has been
        // destroyed, it does nothing.
        if (onWait)
            onWait(self->m_waitEnded.future(), [self] {
                if (self)
                    self->cancel();
            });
    });
    return result.future();
}

void LoopbackOAuthSession::finishWait(std::optional<QUrl> result, std::exception_ptr error)
{
    if (!m_wait)
        return;
    // The promise is taken out and m_wait cleared before anyone is told, so a cancel or close made
    // by a resumed listener finds nothing left to end. The result comes last and through the local
    // copy, since the resumed caller may close the session.
    const auto wait = *m_wait;
    m_wait.reset();
    m_waitTimer.cancel();
    m_waitEnded.setValue();
    if (error)
        wait.setException(error);
    else
        wait.setValue(std::move(result));
}

void LoopbackOAuthSession::cancel()
{
    if (!m_wait)
        return;
    AppLogger::instance().i(QStringLiteral("[LoopbackOAuth] canceled"));
    finishWait(std::nullopt);
}

void LoopbackOAuthSession::close()
{
    if (m_closed)
        return;
    // Set before cancel resumes the waiter, whose own call to close then returns at once.
    m_closed = true;
    m_stopped = true;
    m_waitTimer.cancel();
    m_closeTimer.cancel();
    cancel();
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        it->deadline.cancel();
        // Disconnected first: abort emits disconnected, and that handler would remove the entry
        // from the hash this loop is walking.
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
    }
    m_connections.clear();
    if (m_server) {
        m_server->disconnect(this);
        m_server->close();
    }
}

void LoopbackOAuthSession::onConnection()
{
    // One signal may stand for several queued connections, so the queue is emptied each time.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // Connections still queued when listening stopped, and those beyond the limit, are dropped
        // without an answer.
        if (m_stopped || m_connections.size() >= m_settings.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        Connection c;
        QPointer<QTcpSocket> guarded(socket);
        // A head that does not arrive in time is dropped, so a slow peer cannot hold a slot.
        c.deadline = qk::Clock::instance().singleShot(m_settings.headTimeoutMs, this, [this, guarded] {
            if (!guarded || !m_connections.contains(guarded))
                return;
            m_connections.remove(guarded);
            guarded->abort();
            guarded->deleteLater();
        });
        m_connections.insert(socket, c);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The entry is already gone when the head deadline removed it before aborting the
            // socket.
            if (m_connections.contains(socket)) {
                m_connections[socket].deadline.cancel();
                m_connections.remove(socket);
            }
            socket->deleteLater();
        });
    }
}

void LoopbackOAuthSession::reply(QTcpSocket *socket, int status, const QByteArray &body,
                                 const QList<QPair<QByteArray, QByteArray>> &headers)
{
    // Leaving the table frees the slot and stops the head deadline. It also destroys the
    // Connection, so onReadable must not touch its reference after calling reply.
    if (m_connections.contains(socket)) {
        m_connections[socket].deadline.cancel();
        m_connections.remove(socket);
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(out);
    socket->flush();
    // A reply outlives the session that wrote it: the run may end, and the session go, before its
    // bytes have left. Closing waits at most the close delay.
    socket->disconnect(this);
    // Without a parent the socket survives the session's destruction and deletes itself once
    // disconnected.
    socket->setParent(nullptr);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QPointer<QTcpSocket> guarded(socket);
    // The timer's context is the socket, not the session, so the limit still applies after the
    // session is gone.
    qk::Clock::instance().singleShot(m_settings.closeDelayMs, socket, [guarded] {
        if (!guarded)
            return;
        guarded->abort();
        guarded->deleteLater();
    });
}

void LoopbackOAuthSession::onReadable(QTcpSocket *socket)
{
    if (!m_connections.contains(socket))
        return;
    Connection &c = m_connections[socket];
    // Reads at most one byte past the limit, enough to tell a full head from an oversized one.
    // With the default 8192 and 8000 bytes held, at most 193 more are taken; 8193 bytes without
    // the blank line get a 431.
    c.head += socket->read(m_settings.maxHeadBytes + 1 - c.head.size());
    const qsizetype end = c.head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (c.head.size() > m_settings.maxHeadBytes)
            reply(socket, 431);
        // An incomplete head waits for the next readyRead while its deadline keeps running.
        return;
    }
    const QByteArray head = c.head.left(end);
    const QList<QByteArray> lines = head.split('\n');
    // The split on newline leaves a carriage return at the end, which trimming removes. Method,
    // target and version must be exactly three parts.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) {
        reply(socket, 400);
        return;
    }
    QByteArray host;
    bool hasBody = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A content length of 0 still counts as no body; any other value, or a transfer encoding,
        // makes the request unacceptable.
        if (name == "host")
            host = value;
        else if ((name == "content-length" && value != "0") || name == "transfer-encoding")
            hasBody = true;
    }
    const QByteArray method = requestLine[0];
    const QByteArray target = requestLine[1];
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    // The host must be the literal address of the redirect: localhost with the right port still
    // gets a 404.
    const QByteArray expectedHost = "127.0.0.1:" + QByteArray::number(port());
    // Only the browser's GET of the exact callback address, before any was accepted, is served.
    if (m_accepted || !m_wait || method != "GET" || hasBody || host != expectedHost ||
        !constantTimeEquals(path, m_path.toLatin1())) {
        reply(socket, 404);
        return;
    }
    const QString rawQuery = q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1));
    QUrlQuery query;
    query.setQuery(rawQuery);
    if (!rawQuery.isEmpty() && query.isEmpty()) {
        reply(socket, 400);
        return;
    }
    // Requests refused above have left this unset and the wait running, so a stray one, such as
    // for a site icon, does not use up the callback.
    m_accepted = true;
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    // Success only selects the page and the log text. An error callback ends the wait with its
    // address as well, and the caller reads the reason from the query.
    const bool success = error.isEmpty() && !query.queryItemValue(QStringLiteral("code")).isEmpty();
    AppLogger::instance().i(QStringLiteral("[LoopbackOAuth] callback received success=%1 error=%2")
                                .arg(success ? QStringLiteral("true") : QStringLiteral("false"),
                                     error.isEmpty() ? QStringLiteral("-") : error.left(64)));
    // Connections that were queued before the server closed are turned away by onConnection.
    m_stopped = true;
    if (m_server)
        m_server->close();
    const QString page = m_settings.page ? m_settings.page(success) : QString();
    reply(socket, 200, page.toUtf8(),
          {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}});
    QUrl callback = redirectUrl();
    callback.setQuery(query);
    QPointer<LoopbackOAuthSession> self(this);
    // The session closes itself after the delay even if its owner does not, which also drops
    // connections still sending a head.
    m_closeTimer = qk::Clock::instance().singleShot(m_settings.closeDelayMs, this, [self] {
        if (self)
            self->close();
    });
    // Last: whoever waits may end the session as it resumes.
    finishWait(callback);
}
