/*
 * Sends speak and stop requests to the host over a method channel and turns the replies into
 * futures. Every failure, from a missing messenger to an error reply, is logged here and ends as
 * false for speak or as plain completion for stop, so callers need no error handling of their own.
 * The reply callbacks hold only the reply and the promise, not the object, which may therefore be
 * destroyed while a call is under way.
 */
#include "services/tts/windows_sapi_tts.h"

#include "platform/binding.h"
#include "platform/method_channel.h"
#include "services/logger/app_logger.h"

namespace {

// Why a reply is a platform failure, or none when it succeeded.
std::optional<QString> platformFailure(const qk::ChannelReply &reply)
{
    // Failure is judged at two levels: first whether the message was delivered and could be
    // decoded, then what the method itself answered.
    switch (reply.status) {
    case qk::ChannelReply::Status::MissingHandler:
        return QStringLiteral("no handler on channel quokka/sapi_tts");
    case qk::ChannelReply::Status::Malformed:
        return QStringLiteral("malformed reply: ") + reply.malformedReason;
    case qk::ChannelReply::Status::Replied:
        break;
    }
    if (reply.result.kind == qk::MethodResult::Kind::NotImplemented)
        return QStringLiteral("method not implemented");
    if (reply.result.kind == qk::MethodResult::Kind::Error)
        return QStringLiteral("%1: %2").arg(reply.result.errorCode, reply.result.errorMessage);
    return std::nullopt;
}

} // namespace

WindowsSapiTts::WindowsSapiTts(qk::BinaryMessenger *messenger)
    : m_messenger(messenger)
{}

qk::BinaryMessenger *WindowsSapiTts::messenger() const
{
    // The lookup is repeated for each call, so a binding created after this object is still found.
    // A messenger passed in that has since been destroyed reads as null here, and the binding's
    // takes over.
    if (m_messenger)
        return m_messenger;
    auto *binding = qk::Binding::instance();
    return binding ? binding->messenger() : nullptr;
}

qk::Future<bool> WindowsSapiTts::speak(const QString &text, const QStringList &languages)
{
    qk::ChannelList langs;
    // The order is kept, as the caller lists the languages by preference.
    for (const QString &l : languages)
        langs.append(qk::ChannelValue(l));
    const qk::ChannelMap args{{QStringLiteral("text"), qk::ChannelValue(text)},
                              {QStringLiteral("languages"), qk::ChannelValue(langs)}};
    qk::Promise<bool> done;
    qk::BinaryMessenger *m = messenger();
    if (!m) {
        AppLogger::instance().w(QStringLiteral("SAPI TTS failed"), QStringLiteral("no messenger"));
        done.setValue(false);
        return done.future();
    }
    const qk::Future<qk::ChannelReply> reply =
        qk::MethodChannel(QString::fromLatin1(kChannel), m).invokeMethod(QStringLiteral("speak"), args);
    // The copied promise completes the same future that is returned below, whenever the reply
    // arrives.
    reply.onFinished([reply, done] {
        // The error check comes first: only a reply without one has a result to examine.
        if (reply.hasError()) {
            AppLogger::instance().w(QStringLiteral("SAPI TTS failed"), QStringLiteral("channel error"));
            return done.setValue(false);
        }
        if (const auto why = platformFailure(reply.result())) {
            AppLogger::instance().w(QStringLiteral("SAPI TTS failed"), *why);
            return done.setValue(false);
        }
        // A missing result counts as false.
        done.setValue(reply.result().value().toBool(false));
    });
    return done.future();
}

qk::Future<void> WindowsSapiTts::stop()
{
    qk::Promise<void> done;
    qk::BinaryMessenger *m = messenger();
    if (!m) {
        AppLogger::instance().w(QStringLiteral("SAPI TTS stop failed"), QStringLiteral("no messenger"));
        // Stopping completes normally even when it could not be delivered, so a speak that awaits
        // it goes on to its next step.
        done.setValue();
        return done.future();
    }
    const qk::Future<qk::ChannelReply> reply =
        qk::MethodChannel(QString::fromLatin1(kChannel), m).invokeMethod(QStringLiteral("stop"));
    reply.onFinished([reply, done] {
        // Both kinds of failure are folded into one optional text, which is logged if present; the
        // promise is completed either way.
        const std::optional<QString> why = reply.hasError()
                                               ? std::optional<QString>(QStringLiteral("channel error"))
                                               : platformFailure(reply.result());
        if (why)
            AppLogger::instance().w(QStringLiteral("SAPI TTS stop failed"), *why);
        done.setValue();
    });
    return done.future();
}
