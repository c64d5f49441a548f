/*
 * Turns method calls into messages and back. The serving side decodes each message and passes the
 * call on with a replier; the calling side encodes the call and finishes a future when the answer
 * arrives.
 */
#include "platform/method_channel.h"

namespace qk {

MethodChannel::MethodChannel(QString name, BinaryMessenger *messenger)
    : m_name(std::move(name))
    , m_messenger(messenger)
{}

void MethodChannel::setMethodCallHandler(Handler handler)
{
    if (!m_messenger)
        return;
    if (!handler) {
        m_messenger->setMessageHandler(m_name, nullptr);
        return;
    }
    // The lambda captures the handler and not the channel, so serving goes on after this
    // MethodChannel object is destroyed, until the handler is replaced or removed.
    m_messenger->setMessageHandler(
        m_name, [handler = std::move(handler)](const QByteArray &message, BinaryMessenger::Reply reply) {
            MethodReplier replier(std::move(reply));
            auto call = MethodCodec::decodeCall(message);
            if (!call.ok()) {
                // The handler never sees a call that cannot be decoded; the caller gets the
                // decoder's message instead.
                replier.error(QStringLiteral("malformed_call"), call.error.message);
                return;
            }
            handler(*call.value, replier);
        });
}

Future<ChannelReply> MethodChannel::invokeMethod(const QString &method, const ChannelValue &arguments) const
{
    Promise<ChannelReply> promise;
    if (!m_messenger) {
        // A default ChannelReply has the status MissingHandler, so a vanished messenger looks like
        // nobody serving the channel.
        promise.setValue(ChannelReply{});
        return promise.future();
    }
    m_messenger->send(m_name, MethodCodec::encodeCall(MethodCall{method, arguments}),
                      [promise](std::optional<QByteArray> bytes) {
                          ChannelReply reply;
                          // No bytes at all means no handler on the other side; bytes that fail to
                          // decode are Malformed. An error sent by the handler still counts as
                          // Replied, and isSuccess() tells the two apart.
                          if (!bytes) {
                              reply.status = ChannelReply::Status::MissingHandler;
                          } else if (auto decoded = MethodCodec::decodeResult(*bytes); decoded.ok()) {
                              reply.status = ChannelReply::Status::Replied;
                              reply.result = *decoded.value;
                          } else {
                              reply.status = ChannelReply::Status::Malformed;
                              reply.malformedReason = decoded.error.message;
                          }
                          promise.setValue(reply);
                      });
    return promise.future();
}

} // namespace qk
