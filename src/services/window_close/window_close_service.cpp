/*
 * Loads the stored choice, then sends the host "configure" with its name, or with "ask" when no
 * known name is stored. A "closeRequested" from the host runs the question, stores the answer
 * through setBehavior, which configures the host again, and then sends "hide" or "quit"; the host
 * gets its reply after those steps. Calls to the host go through invoke, which turns failed
 * replies into exceptions for its callers. m_handling keeps a second question from opening
 * meanwhile, and the shared m_alive flag tells a resumed coroutine whether the service still
 * exists.
 */
#include "services/window_close/window_close_service.h"

#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/logger/app_logger.h"

#include <stdexcept>

WindowCloseService::WindowCloseService(qk::BinaryMessenger *messenger, qk::KeyValueStore *store, Ask ask)
    : m_channel(QString::fromLatin1(kChannel), messenger)
    , m_store(store)
    , m_ask(std::move(ask))
{
    if (m_store)
        if (const std::optional<QString> name = m_store->getString(QString::fromLatin1(kBehaviorKey)))
            behavior.set(windowCloseBehaviorFromName(*name));
    m_channel.setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
        // A request that arrives while one is being handled is answered at once, as are unknown
        // methods.
        if (call.method != QLatin1String("closeRequested") || m_handling)
            return reply.success();
        (void)onCloseRequested(reply);
    });
    const std::optional<WindowCloseBehavior> chosen = behavior.value();
    const QString action = chosen ? windowCloseBehaviorName(*chosen) : QStringLiteral("ask");
    // Takes its values as parameters, not captures: parameters live in the coroutine frame, while
    // captures would go with the temporary lambda at the first suspension.
    [](WindowCloseService *self, QString action) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> configuring = self->invoke(QStringLiteral("configure"), action);
            co_await configuring;
        } catch (const std::exception &e) {
            AppLogger::instance().w(QStringLiteral("Window close configure failed"),
                                    QString::fromUtf8(e.what()));
        }
    }(this, action);
}

WindowCloseService::~WindowCloseService()
{
    *m_alive = false;
    m_channel.setMethodCallHandler(nullptr);
}

WindowCloseService *WindowCloseService::to()
{
    return qk::Registry::instance().tryFind<WindowCloseService>();
}

qk::Future<void> WindowCloseService::setBehavior(WindowCloseBehavior value)
{
    return qk::toFuture(setBehaviorTask(value));
}

QCoro::Task<void> WindowCloseService::setBehaviorTask(WindowCloseBehavior value)
{
    // The choice is set and stored before the host is told, so it stays in force even when the
    // call throws.
    behavior.set(value);
    if (m_store)
        m_store->setString(QString::fromLatin1(kBehaviorKey), windowCloseBehaviorName(value));
    QCoro::Task<void> configuring = invoke(QStringLiteral("configure"), windowCloseBehaviorName(value));
    co_await configuring;
}

QCoro::Task<void> WindowCloseService::onCloseRequested(qk::MethodReplier reply)
{
    // This copy keeps the flag readable after the service is destroyed; members may be touched
    // after an await only once it has been checked.
    const std::shared_ptr<bool> alive = m_alive;
    m_handling = true;
    try {
        const qk::Future<std::optional<WindowCloseBehavior>> asked = m_ask();
        const std::optional<WindowCloseBehavior> choice = co_await asked;
        if (!*alive)
            co_return;
        // A dismissed question stores and sends nothing but still replies with success.
        if (choice) {
            const qk::Future<void> stored = setBehavior(*choice);
            co_await stored;
            if (!*alive)
                co_return;
            const QString next =
                *choice == WindowCloseBehavior::tray ? QStringLiteral("hide") : QStringLiteral("quit");
            QCoro::Task<void> acting = invoke(next);
            co_await acting;
            if (!*alive)
                co_return;
        }
        m_handling = false;
        reply.success();
    } catch (const std::exception &e) {
        // Without this reset, one failure would block each later close request.
        if (*alive)
            m_handling = false;
        reply.error(QStringLiteral("window_close_failed"), QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> WindowCloseService::invoke(QString method, qk::ChannelValue arguments)
{
    const qk::Future<qk::ChannelReply> pending = m_channel.invokeMethod(method, arguments);
    const qk::ChannelReply reply = co_await pending;
    if (reply.status == qk::ChannelReply::Status::MissingHandler)
        co_return;
    if (reply.status == qk::ChannelReply::Status::Malformed)
        throw std::runtime_error(QStringLiteral("%1: %2").arg(method, reply.malformedReason).toStdString());
    if (reply.result.isError())
        throw std::runtime_error(QStringLiteral("%1: %2 %3")
                                     .arg(method, reply.result.errorCode, reply.result.errorMessage)
                                     .toStdString());
}
