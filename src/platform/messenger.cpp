/*
 * Carries bytes between two linked endpoints and brings the answer back. send() queues a turn on
 * the sender, which calls deliver() on the peer; deliver() runs the handler with a one-shot reply,
 * and the answer is queued onto the sender again. MethodReplier sits on top of that reply and
 * encodes method results into it. The endpoints watch each other through QPointer, so either may
 * disappear while a message is under way.
 */
#include "platform/messenger.h"

#include <QMetaObject>

namespace qk {

void BinaryMessenger::setMessageHandler(const QString &channel, Handler handler)
{
    // A channel has one handler: setting another replaces it, and an empty one removes it.
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

void BinaryMessenger::send(const QString &channel, const QByteArray &message, ReplyCallback onReply)
{
    QPointer<BinaryMessenger> self(this);
    QPointer<BinaryMessenger> peer = m_peer;
    QMetaObject::invokeMethod(
        this,
        [self, peer, channel, message, onReply = std::move(onReply)]() mutable {
            if (!peer) {
                if (onReply)
                    onReply(std::nullopt);
                return;
            }
            // The reply crosses back on its own turn too, and only while the sender is alive.
            auto back = [self, onReply = std::move(onReply)](std::optional<QByteArray> reply) mutable {
                if (!onReply || !self)
                    return;
                QMetaObject::invokeMethod(
                    self.data(), [onReply = std::move(onReply), reply] { onReply(reply); },
                    Qt::QueuedConnection);
            };
            peer->deliver(channel, message, std::move(back));
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::deliver(const QString &channel, const QByteArray &message, ReplyCallback onReply)
{
    auto it = m_handlers.constFind(channel);
    if (it == m_handlers.constEnd()) {
        onReply(std::nullopt);
        return;
    }
    // One-shot reply; dropping it unanswered answers "not implemented".
    struct Once
    {
        // Every copy of the reply function shares this object, so the destructor answers only when
        // the last copy is dropped.
        ReplyCallback cb;
        ~Once()
        {
            if (cb)
                cb(QByteArray());
        }
    };
    auto once = std::make_shared<Once>();
    once->cb = std::move(onReply);
    // The handler is copied because it may replace or remove itself while running, which would
    // destroy the function stored in the hash.
    Handler handler = it.value();
    handler(message, [once](const QByteArray &reply) {
        // Emptying cb before the call makes a second reply do nothing and keeps the destructor
        // from answering again.
        if (auto cb = std::exchange(once->cb, nullptr))
            cb(reply);
    });
}

MessengerPair::MessengerPair()
    : m_app(std::make_unique<BinaryMessenger>())
    , m_host(std::make_unique<BinaryMessenger>())
{
    m_app->setObjectName(QStringLiteral("app-messenger"));
    m_host->setObjectName(QStringLiteral("host-messenger"));
    m_app->m_peer = m_host.get();
    m_host->m_peer = m_app.get();
}

struct MethodReplier::State
{
    BinaryMessenger::Reply reply;
};

MethodReplier::MethodReplier(BinaryMessenger::Reply reply) : m_state(std::make_shared<State>(State{std::move(reply)}))
{
}

void MethodReplier::send(const MethodResult &result) const
{
    // Copies of a replier share one state, so the first answer through any of them wins and later
    // ones are ignored.
    if (auto reply = std::exchange(m_state->reply, nullptr))
        reply(MethodCodec::encodeResult(result));
}

void MethodReplier::success(const ChannelValue &value) const
{
    send(MethodResult::success(value));
}

void MethodReplier::error(const QString &code, const QString &message, const ChannelValue &details) const
{
    send(MethodResult::error(code, message, details));
}

void MethodReplier::notImplemented() const
{
    send(MethodResult::notImplemented());
}

} // namespace qk
