// Named message channels between the application and the host program. A MessengerPair links two
// endpoints; bytes sent on one reach the handler registered under the same channel name on the other,
// always on a later turn of the event loop, as a crossing between the two sides would.
#pragma once

#include "platform/standard_codec.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace qk {

class BinaryMessenger : public QObject
{
    Q_OBJECT
public:
    // The reply to a message. std::nullopt means no handler was registered on the other side.
    using ReplyCallback = std::function<void(std::optional<QByteArray>)>;
    // A handler gets the message and a one-shot reply function; a reply that is dropped unanswered
    // answers with an empty message (not implemented).
    using Reply = std::function<void(const QByteArray &)>;
    using Handler = std::function<void(const QByteArray &message, Reply reply)>;

    explicit BinaryMessenger(QObject *parent = nullptr)
        : QObject(parent)
    {}

    void setMessageHandler(const QString &channel, Handler handler);
    bool hasHandler(const QString &channel) const { return m_handlers.contains(channel); }

    void send(const QString &channel, const QByteArray &message, ReplyCallback onReply = {});

    BinaryMessenger *peer() const { return m_peer; }

private:
    friend class MessengerPair;
    void deliver(const QString &channel, const QByteArray &message, ReplyCallback onReply);

    QPointer<BinaryMessenger> m_peer;
    QHash<QString, Handler> m_handlers;
};

class MessengerPair
{
public:
    MessengerPair();
    BinaryMessenger *appSide() const { return m_app.get(); }
    BinaryMessenger *hostSide() const { return m_host.get(); }

private:
    std::unique_ptr<BinaryMessenger> m_app;
    std::unique_ptr<BinaryMessenger> m_host;
};

// Answers one method call exactly once.
class MethodReplier
{
public:
    explicit MethodReplier(BinaryMessenger::Reply reply);
    void success(const ChannelValue &value = {}) const;
    void error(const QString &code, const QString &message, const ChannelValue &details = {}) const;
    void notImplemented() const;
    void send(const MethodResult &result) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace qk
