// A one-shot HTTP receiver on 127.0.0.1 that waits for the browser to come back from a
// provider's authorization page with a code. One session per sign-in: a random callback path, one
// accepted callback, a bounded wait on qk::Clock, and strict limits on what it reads.
#pragma once

#include "platform/clock.h"
#include "platform/future.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QTcpServer;
class QTcpSocket;

// The wait ran out before the browser came back.
class LoopbackTimeout : public std::runtime_error
{
public:
    LoopbackTimeout()
        : std::runtime_error("OAuth authorization")
    {}
};

struct LoopbackOAuthSettings
{
    std::function<qk::Future<bool>(const QUrl &)> launcher;
    // The HTML page shown in the browser after a callback; success tells which text to show.
    std::function<QString(bool success)> page;
    int64_t waitLimitMs = 300'000;
    int64_t closeDelayMs = 3'000;
    // What one connection may send before it is dropped.
    int maxHeadBytes = 8 * 1024;
    int64_t headTimeoutMs = 5'000;
    int maxConnections = 4;
};

class LoopbackOAuthSession : public QObject
{
    Q_OBJECT
public:
    LoopbackOAuthSession(QTcpServer *server, QString state, LoopbackOAuthSettings settings);
    ~LoopbackOAuthSession() override;

    // http://127.0.0.1:<port>/callback/<state>
    QUrl redirectUrl() const;
    quint16 port() const;
    bool isClosed() const { return m_closed; }
    bool isAccepted() const { return m_accepted; }

    // Opens the address in the system browser and waits for the callback: its address with the
    // query, or none when cancelled. Fails with LoopbackTimeout, or std::logic_error when the
    // browser could not be opened. onWait hears the end of the wait and the cancel operation.
    qk::Future<std::optional<QUrl>>
    authorize(const QUrl &address, std::function<void(qk::Future<void>, std::function<void()>)> onWait);
    void cancel();
    void close();

private:
    struct Connection
    {
        QByteArray head;
        qk::TimerHandle deadline;
    };
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void reply(QTcpSocket *socket, int status, const QByteArray &body = {},
               const QList<QPair<QByteArray, QByteArray>> &headers = {});
    void finishWait(std::optional<QUrl> result, std::exception_ptr error = nullptr);

    QPointer<QTcpServer> m_server;
    // Kept from binding: the redirect address stays the same once the server stops listening.
    quint16 m_port = 0;
    QString m_state;
    QString m_path;
    LoopbackOAuthSettings m_settings;
    QHash<QTcpSocket *, Connection> m_connections;
    std::optional<qk::Promise<std::optional<QUrl>>> m_wait;
    qk::Promise<void> m_waitEnded;
    qk::TimerHandle m_waitTimer;
    qk::TimerHandle m_closeTimer;
    bool m_accepted = false;
    bool m_stopped = false;
    bool m_closed = false;
};

class LoopbackOAuthReceiver
{
public:
    explicit LoopbackOAuthReceiver(LoopbackOAuthSettings settings)
        : m_settings(std::move(settings))
    {}
    // Binds 127.0.0.1 on a free port and draws the callback state; fails when binding fails.
    std::unique_ptr<LoopbackOAuthSession> open() const;
    // 32 lower-case hex digits from 16 bytes of the system's secure random source.
    static QString drawState();

private:
    LoopbackOAuthSettings m_settings;
};
