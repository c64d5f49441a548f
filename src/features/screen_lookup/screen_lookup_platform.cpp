/*
 * Carries screen lookup calls to the host and the host's calls back over one method channel.
 * Outgoing methods go through call(), which folds each kind of failure into a failed future, and
 * the typed methods then read the plain value that is left. Callbacks capture the promise and the
 * reply but not this object, so a late reply does not touch it. Incoming calls pass through the
 * wrapper set in setCallHandler, which checks the arguments, runs the application's handler and
 * turns its exceptions into error replies.
 */
#include "features/screen_lookup/screen_lookup_platform.h"

#include "platform/method_channel.h"

#include <QPointer>

#include <stdexcept>

namespace {

// Indexed by the value of HotkeyStatus, so the order must follow the enum: "conflict" is at 1, as
// HotkeyStatus::conflict is.
const QString kNames[] = {QStringLiteral("ok"), QStringLiteral("conflict"), QStringLiteral("restricted")};

// Builds the exception without throwing it, ready for a promise. The text names the method first,
// as in "render: not implemented".
std::exception_ptr failure(const QString &method, const QString &why)
{
    return std::make_exception_ptr(
        std::runtime_error(QStringLiteral("%1: %2").arg(method, why).toStdString()));
}

// Being strict here means that a missing entry, the number 1 or the text "true" all count as
// false.
bool isTrue(const qk::ChannelValue &v)
{
    return v.isBool() && v.toBool();
}

} // namespace

HotkeyStatus parseHotkeyStatus(const QString &text)
{
    // The bound equals the number of names and has to grow with them. Matching is case-sensitive,
    // so "Conflict" falls through to ok.
    for (int i = 0; i < 3; ++i)
        if (kNames[i] == text)
            return HotkeyStatus(i);
    return HotkeyStatus::ok;
}

QString hotkeyStatusName(HotkeyStatus status)
{
    // The index is not checked, so the status has to be one of the declared members.
    return kNames[int(status)];
}

HotkeyHealth HotkeyHealth::fromReply(const qk::ChannelValue &reply)
{
    HotkeyHealth h;
    const qk::ChannelValue holder = reply.value(QStringLiteral("secureInputHolder"));
    // An empty text is treated as no holder, so a set secureInputHolder is never empty.
    if (holder.isString() && !holder.toString().isEmpty())
        h.secureInputHolder = holder.toString();
    h.systemShortcut = isTrue(reply.value(QStringLiteral("systemShortcut")));
    return h;
}

ScreenLookupPermissions ScreenLookupPermissions::fromReply(const qk::ChannelValue &reply)
{
    // The values are matched to the fields by position; reordering the struct's fields without
    // this list would swap permissions silently, as all three are bool.
    return {isTrue(reply.value(QStringLiteral("accessibility"))),
            isTrue(reply.value(QStringLiteral("screenRecording"))),
            isTrue(reply.value(QStringLiteral("screenRecordingSupported")))};
}

MethodChannelScreenLookupPlatform::MethodChannelScreenLookupPlatform(qk::BinaryMessenger *messenger)
    : m_channel(std::make_unique<qk::MethodChannel>(QString::fromLatin1(kChannel), messenger))
{}

MethodChannelScreenLookupPlatform::~MethodChannelScreenLookupPlatform()
{
    // Removes the wrapper, and with it the captured application handler, before the channel member
    // is destroyed.
    m_channel->setMethodCallHandler(nullptr);
}

// The checks go from the outside in: first a failed future, then a reply that never arrived or
// could not be read, then an error or "not implemented" sent by the host. Only a reply that passes
// them all yields a value, so callers have just hasError() to test.
qk::Future<qk::ChannelValue> MethodChannelScreenLookupPlatform::call(const QString &method,
                                                                     const qk::ChannelValue &arguments)
{
    qk::Promise<qk::ChannelValue> promise;
    const qk::Future<qk::ChannelReply> reply = m_channel->invokeMethod(method, arguments);
    reply.onFinished([promise, reply, method]() mutable {
        if (reply.hasError()) {
            promise.setException(reply.error());
            return;
        }
        const qk::ChannelReply &r = reply.result();
        // Only Replied leaves the switch; the other states return, so the result below is read
        // only when the host really answered.
        switch (r.status) {
        case qk::ChannelReply::Status::MissingHandler:
            promise.setException(failure(method, QStringLiteral("no handler in the host")));
            return;
        case qk::ChannelReply::Status::Malformed:
            promise.setException(failure(method, r.malformedReason));
            return;
        case qk::ChannelReply::Status::Replied:
            break;
        }
        if (r.result.isError()) {
            promise.setException(
                failure(method, r.result.errorCode + QStringLiteral(" ") + r.result.errorMessage));
            return;
        }
        if (r.result.isNotImplemented()) {
            promise.setException(failure(method, QStringLiteral("not implemented")));
            return;
        }
        promise.setValue(r.result.value);
    });
    return promise.future();
}

// Drops only the value of the reply. A failure is still passed on, so the caller can tell whether
// the host accepted the call.
qk::Future<void> MethodChannelScreenLookupPlatform::callIgnoringReply(const QString &method,
                                                                      const qk::ChannelValue &arguments)
{
    qk::Promise<void> promise;
    const qk::Future<qk::ChannelValue> reply = call(method, arguments);
    reply.onFinished([promise, reply]() mutable {
        if (reply.hasError())
            promise.setException(reply.error());
        else
            promise.setValue();
    });
    return promise.future();
}

qk::Future<HotkeyStatus>
MethodChannelScreenLookupPlatform::configure(bool active, const qk::ChannelMap &hotkey, bool enhanced)
{
    qk::Promise<HotkeyStatus> promise;
    const qk::Future<qk::ChannelValue> reply =
        call(QStringLiteral("configure"), qk::ChannelMap{{QStringLiteral("active"), active},
                                                         {QStringLiteral("hotkey"), hotkey},
                                                         {QStringLiteral("enhanced"), enhanced}});
    reply.onFinished([promise, reply]() mutable {
        if (reply.hasError()) {
            promise.setException(reply.error());
            return;
        }
        const qk::ChannelValue &v = reply.result();
        // A null reply counts as success, and so does an unknown text through parseHotkeyStatus. A
        // reply of another type, such as a number, fails the future.
        if (v.isNull())
            promise.setValue(HotkeyStatus::ok);
        else if (v.isString())
            promise.setValue(parseHotkeyStatus(v.toString()));
        else
            promise.setException(
                failure(QStringLiteral("configure"), QStringLiteral("the reply is not a text")));
    });
    return promise.future();
}

qk::Future<void> MethodChannelScreenLookupPlatform::setRecording(bool recording)
{
    // The argument is the bare boolean, not a map holding it; openUrl sends its text in the same
    // way.
    return callIgnoringReply(QStringLiteral("setRecording"), recording);
}

qk::Future<HotkeyHealth> MethodChannelScreenLookupPlatform::health()
{
    qk::Promise<HotkeyHealth> promise;
    const qk::Future<qk::ChannelValue> reply = call(QStringLiteral("health"));
    reply.onFinished([promise, reply]() mutable {
        if (reply.hasError())
            promise.setException(reply.error());
        else
            promise.setValue(HotkeyHealth::fromReply(reply.result()));
    });
    return promise.future();
}

qk::Future<ScreenLookupPermissions> MethodChannelScreenLookupPlatform::permissions()
{
    qk::Promise<ScreenLookupPermissions> promise;
    const qk::Future<qk::ChannelValue> reply = call(QStringLiteral("permissions"));
    reply.onFinished([promise, reply]() mutable {
        if (reply.hasError())
            promise.setException(reply.error());
        else
            promise.setValue(ScreenLookupPermissions::fromReply(reply.result()));
    });
    return promise.future();
}

qk::Future<void> MethodChannelScreenLookupPlatform::setAppearance(const qk::ChannelMap &appearance)
{
    return callIgnoringReply(QStringLiteral("setAppearance"), appearance);
}

qk::Future<void> MethodChannelScreenLookupPlatform::render(const qk::ChannelMap &viewModel)
{
    return callIgnoringReply(QStringLiteral("render"), viewModel);
}

qk::Future<void> MethodChannelScreenLookupPlatform::closePanel()
{
    return callIgnoringReply(QStringLiteral("closePanel"));
}

qk::Future<void> MethodChannelScreenLookupPlatform::showMainWindow()
{
    return callIgnoringReply(QStringLiteral("showMainWindow"));
}

qk::Future<void> MethodChannelScreenLookupPlatform::openUrl(const QString &url)
{
    return callIgnoringReply(QStringLiteral("openUrl"), url);
}

void MethodChannelScreenLookupPlatform::setCallHandler(CallHandler handler)
{
    // An empty handler has to be caught here. Once wrapped in the lambda below it would look
    // installed, and each host call would be answered with an error when the empty function was
    // invoked.
    if (!handler) {
        m_channel->setMethodCallHandler(nullptr);
        return;
    }
    m_channel->setMethodCallHandler([handler](const qk::MethodCall &call, const qk::MethodReplier &reply) {
        // No arguments is an empty map; arguments of another kind fail the call.
        if (!call.arguments.isNull() && !call.arguments.isMap()) {
            reply.error(QStringLiteral("bad_arguments"), QStringLiteral("the arguments are not a map"));
            return;
        }
        qk::Future<qk::ChannelValue> answer;
        // Covers a handler that throws before returning its future; failures that come later are
        // handled in onFinished. Each path answers the host once.
        try {
            answer = handler(call.method, call.arguments.toMap());
        } catch (const std::exception &e) {
            reply.error(QStringLiteral("failed"), QString::fromUtf8(e.what()));
            return;
        } catch (...) {
            reply.error(QStringLiteral("failed"), QStringLiteral("unknown error"));
            return;
        }
        // Worked out now because call is a reference and the answer may finish after this function
        // has returned; the callback keeps only the flag and a copy of reply.
        const bool carriesValue = call.method == QLatin1String(kResourceMethod);
        answer.onFinished([answer, reply, carriesValue] {
            if (answer.hasError()) {
                // The stored exception can only be inspected by throwing it again, which gives
                // access to its message for the error reply.
                try {
                    std::rethrow_exception(answer.error());
                } catch (const std::exception &e) {
                    reply.error(QStringLiteral("failed"), QString::fromUtf8(e.what()));
                } catch (...) {
                    reply.error(QStringLiteral("failed"), QStringLiteral("unknown error"));
                }
                return;
            }
            // Every call is answered with null except the resource request.
            reply.success(carriesValue ? answer.result() : qk::ChannelValue());
        });
    });
}
