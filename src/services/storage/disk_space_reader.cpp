/*
 * Makes one call to the host program and turns its untyped reply into a checked pair of byte
 * counts. The public function only wraps the coroutine as a future. The coroutine builds the
 * argument, awaits the reply and tests it step by step, ending with none at the first test that
 * fails.
 */
#include "services/storage/disk_space_reader.h"

#include "platform/method_channel.h"

namespace {

QCoro::Task<std::optional<DiskSpace>> readTask(qk::BinaryMessenger *messenger,
                                               std::function<std::optional<QString>()> dataPath)
{
    try {
        const auto path = dataPath ? dataPath() : std::nullopt;
        qk::ChannelValue arguments;
        if (path)
            arguments = qk::ChannelMap{{QStringLiteral("path"), qk::ChannelValue(*path)}};
        const qk::MethodChannel channel(QStringLiteral("quokka/storage"), messenger);
        const qk::Future<qk::ChannelReply> call =
            channel.invokeMethod(QStringLiteral("diskSpace"), arguments);
        const qk::ChannelReply reply = co_await call;
        if (reply.status != qk::ChannelReply::Status::Replied || reply.result.isError() ||
            reply.result.isNotImplemented())
            co_return std::nullopt;
        const qk::ChannelValue value = reply.value();
        if (!value.isMap())
            co_return std::nullopt;
        const qk::ChannelValue free = value.value(QStringLiteral("free"));
        const qk::ChannelValue total = value.value(QStringLiteral("total"));
        // A total of 0 or less is refused, so a caller may divide by it; free gets no range test
        // of its own.
        if (!free.isNumber() || !total.isNumber() || total.toDouble() <= 0)
            co_return std::nullopt;
        co_return DiskSpace{qint64(free.toDouble()), qint64(total.toDouble())};
    } catch (...) {
        // This also covers an exception from dataPath, which reaches the caller as none and not as
        // a failed future.
        co_return std::nullopt;
    }
}

} // namespace

qk::Future<std::optional<DiskSpace>> readDiskSpace(qk::BinaryMessenger *messenger,
                                                   std::function<std::optional<QString>()> dataPath)
{
    return qk::toFuture(readTask(messenger, std::move(dataPath)));
}
