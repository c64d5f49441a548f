// What closing the main window does: the user's choice (hide to the tray or quit), kept in the
// settings store and told to the host over "quokka/window_close". While nothing is chosen the host
// is told to ask, and its "closeRequested" opens the first-close dialog.
#pragma once

#include "platform/future.h"
#include "platform/messenger.h"
#include "platform/method_channel.h"
#include "platform/observable.h"
#include "services/window_close/window_close_behavior.h"

#include <functional>
#include <memory>
#include <optional>

namespace qk {
class KeyValueStore;
}

class WindowCloseService
{
public:
    static constexpr const char *kChannel = "quokka/window_close";
    static constexpr const char *kBehaviorKey = "window_close.behavior.v1";

    // Asks the user; none when the question was dismissed.
    using Ask = std::function<qk::Future<std::optional<WindowCloseBehavior>>()>;

    // Reads the stored choice, serves the host's calls and tells the host the choice.
    WindowCloseService(qk::BinaryMessenger *messenger, qk::KeyValueStore *store, Ask ask);
    ~WindowCloseService();

    static WindowCloseService *to();

    // None until the user has chosen.
    qk::Rx<std::optional<WindowCloseBehavior>> behavior;

    // The choice in force: tray while none is stored.
    WindowCloseBehavior effective() const { return behavior.value().value_or(WindowCloseBehavior::tray); }
    // Stores the choice and tells the host.
    qk::Future<void> setBehavior(WindowCloseBehavior behavior);

private:
    QCoro::Task<void> setBehaviorTask(WindowCloseBehavior behavior);
    QCoro::Task<void> onCloseRequested(qk::MethodReplier reply);
    // Calls the host; a host without the channel counts as done, every other failure is thrown.
    QCoro::Task<void> invoke(QString method, qk::ChannelValue arguments = {});

    qk::MethodChannel m_channel;
    qk::KeyValueStore *m_store;
    Ask m_ask;
    bool m_handling = false;
    // Outlives a request still being handled when the service goes.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
