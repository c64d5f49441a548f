// A named method channel over a messenger, with the standard method codec.
#pragma once

#include "platform/future.h"
#include "platform/messenger.h"

#include <QPointer>

namespace qk {

// What a caller receives: the decoded reply, or why there is none.
struct ChannelReply
{
    enum class Status
    {
        Replied,
        MissingHandler,
        Malformed
    };
    Status status = Status::MissingHandler;
    MethodResult result;
    QString malformedReason;

    bool isSuccess() const { return status == Status::Replied && result.isSuccess(); }
    const ChannelValue &value() const { return result.value; }
};

class MethodChannel
{
public:
    using Handler = std::function<void(const MethodCall &call, const MethodReplier &reply)>;

    MethodChannel(QString name, BinaryMessenger *messenger);

    const QString &name() const { return m_name; }
    BinaryMessenger *messenger() const { return m_messenger; }

    // Serves calls from the other side; a null handler stops serving. Undecodable calls are
    // answered with the error "malformed_call".
    void setMethodCallHandler(Handler handler);

    Future<ChannelReply> invokeMethod(const QString &method, const ChannelValue &arguments = {}) const;

private:
    QString m_name;
    QPointer<BinaryMessenger> m_messenger;
};

} // namespace qk
