// The application's side of the screen lookup channel "quokka/screen_lookup": the calls it makes
// on the host (configure, reports, the panel's content) with strict readings of the replies, and
// the handler through which the host's calls reach the application.
#pragma once

#include "platform/channel_value.h"
#include "platform/future.h"

#include <QString>

#include <functional>
#include <optional>

namespace qk {
class BinaryMessenger;
class MethodChannel;
} // namespace qk

enum class HotkeyStatus
{
    ok,
    conflict,
    restricted
};

// The member whose name equals the text exactly; any other text gives ok.
HotkeyStatus parseHotkeyStatus(const QString &text);
QString hotkeyStatusName(HotkeyStatus status);

struct HotkeyHealth
{
    std::optional<QString> secureInputHolder;
    bool systemShortcut = false;
    bool operator==(const HotkeyHealth &) const = default;
    // A null reply, and anything but a map, gives (none, false).
    static HotkeyHealth fromReply(const qk::ChannelValue &reply);
};

struct ScreenLookupPermissions
{
    bool accessibility = false;
    bool screenRecording = false;
    bool screenRecordingSupported = false;
    bool operator==(const ScreenLookupPermissions &) const = default;
    // Each field is true only for the boolean true.
    static ScreenLookupPermissions fromReply(const qk::ChannelValue &reply);
};

class ScreenLookupPlatform
{
public:
    static constexpr const char *kChannel = "quokka/screen_lookup";

    // A host call: the method and its argument map (empty when the call had none).
    using CallHandler =
        std::function<qk::Future<qk::ChannelValue>(const QString &method, const qk::ChannelMap &)>;

    virtual ~ScreenLookupPlatform() = default;

    // Failures (the host's error reply, no handler, a reply of the wrong type) fail the future.
    virtual qk::Future<HotkeyStatus> configure(bool active, const qk::ChannelMap &hotkey, bool enhanced) = 0;
    virtual qk::Future<void> setRecording(bool recording) = 0;
    virtual qk::Future<HotkeyHealth> health() = 0;
    virtual qk::Future<ScreenLookupPermissions> permissions() = 0;
    virtual qk::Future<void> setAppearance(const qk::ChannelMap &appearance) = 0;
    virtual qk::Future<void> render(const qk::ChannelMap &viewModel) = 0;
    virtual qk::Future<void> closePanel() = 0;
    virtual qk::Future<void> showMainWindow() = 0;
    virtual qk::Future<void> openUrl(const QString &url) = 0;

    // Installs the handler of the host's calls, or removes it when given none.
    virtual void setCallHandler(CallHandler handler) = 0;
};

class MethodChannelScreenLookupPlatform : public ScreenLookupPlatform
{
public:
    explicit MethodChannelScreenLookupPlatform(qk::BinaryMessenger *messenger);
    ~MethodChannelScreenLookupPlatform() override;

    qk::Future<HotkeyStatus> configure(bool active, const qk::ChannelMap &hotkey, bool enhanced) override;
    qk::Future<void> setRecording(bool recording) override;
    qk::Future<HotkeyHealth> health() override;
    qk::Future<ScreenLookupPermissions> permissions() override;
    qk::Future<void> setAppearance(const qk::ChannelMap &appearance) override;
    qk::Future<void> render(const qk::ChannelMap &viewModel) override;
    qk::Future<void> closePanel() override;
    qk::Future<void> showMainWindow() override;
    qk::Future<void> openUrl(const QString &url) override;
    void setCallHandler(CallHandler handler) override;

    // The only host call whose answer is not null.
    static constexpr const char *kResourceMethod = "mdictResource";

private:
    qk::Future<qk::ChannelValue> call(const QString &method, const qk::ChannelValue &arguments = {});
    qk::Future<void> callIgnoringReply(const QString &method, const qk::ChannelValue &arguments = {});

    std::unique_ptr<qk::MethodChannel> m_channel;
};
