// The host's half of the system-wide screen lookup, and what closing the main window does. It
// serves "quokka/screen_lookup" (the shortcut, the panel's content, the panel's requests) and
// "quokka/window_close" (close to the tray, quit), owns the trigger, the lookup thread and the
// panel, and shows the tray icon while lookup is active or the window is hidden to the tray.
// Everything here runs on the UI thread.
#pragma once

#include "host/plugins/screen_lookup/lookup_trigger.h"
#include "host/plugins/screen_lookup/screen_lookup_panel.h"
#include "host/plugins/screen_lookup/word_lookup.h"
#include "platform/method_channel.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

class ScreenLookupPlugin : public QObject, public ScreenLookupPanel::Delegate
{
    Q_OBJECT
public:
    // The panel operations the plug-in drives: the real panel, or a recording one in tests.
    class Panel
    {
    public:
        virtual ~Panel() = default;
        virtual void prepare() = 0;
        virtual void hide(bool notice) = 0;
        virtual void showLoading(const QString &word, QPoint point) = 0;
        virtual void showToast(const QString &text, QPoint point) = 0;
        virtual void render(const nlohmann::json &viewModel) = 0;
        virtual void setAppearance(const nlohmann::json &appearance) = 0;
        virtual bool containsPoint(QPoint point) const = 0;
        virtual bool isWebViewMissing() const = 0;
        virtual QList<QRect> visibleScreenRects() const = 0;
    };

    // Replaceable parts; empty members take the real ones.
    struct Seams
    {
        std::function<std::unique_ptr<Panel>(ScreenLookupPanel::Delegate *)> makePanel;
        // Hands a request to the lookup thread; false when it could not be handed over.
        std::function<bool(const LookupRequest &)> startLookup;
        // Grabs the shortcut (or arms the tap): "ok", "conflict" or "restricted".
        std::function<QString(const LookupTrigger::Shortcut &, bool active, bool recording)> registerShortcut;
        // The pointer's screen position in device pixels, none when it cannot be read.
        std::function<std::optional<QPoint>()> pointerPosition;
        std::function<bool(QPoint)> isOwnWindowAt;
        std::function<bool()> ocrAvailable;
        // Whether a tray can show the icon now.
        std::function<bool()> trayAvailable;
    };

    static constexpr const char *kLookupChannel = "quokka/screen_lookup";
    static constexpr const char *kCloseChannel = "quokka/window_close";

    ScreenLookupPlugin(qk::BinaryMessenger *messenger, QWidget *mainWindow, Seams seams = {});
    ~ScreenLookupPlugin() override;

    // The main window's close hook, called after the placement is saved: true when the close was
    // handled here and the window stays.
    bool handleMainWindowClose();
    // Shows the main window (restored when minimised), brings it to the front, and keeps the tray
    // icon only while lookup is active.
    void revealMainWindow();
    void triggerLookup();

    bool isActive() const { return m_active; }
    bool isBusy() const { return m_busy; }
    bool isTrayIconShown() const { return m_trayIconShown; }
    bool isHiddenToTray() const { return m_hiddenToTray; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon.get(); }
    QMenu *trayMenu() const { return m_trayMenu.get(); }
    LookupTrigger *trigger() const { return m_trigger.get(); }
    WordLookup *wordLookup() const { return m_wordLookup.get(); }

    // A non-empty text of the appearance's "strings", else the fallback.
    QString appearanceString(const QString &name, const QString &fallback = {}) const;

    // The panel speaks JSON, the channel typed values: integers and reals stay apart both ways.
    static qk::ChannelValue channelFromJson(const nlohmann::json &json);
    static nlohmann::json jsonFromChannel(const qk::ChannelValue &value);

    // Restores a minimised window, shows a hidden one, and raises it.
    static void bringToFront(QWidget *window);

    // ScreenLookupPanel::Delegate
    void onPanelSend(const QString &method, const nlohmann::json &arguments) override;
    void onPanelDismissed() override;
    void onPanelShown(bool visible) override;
    void onPanelLoadResource(const QString &url,
                             std::function<void(std::optional<ScreenLookupPanel::Resource>)> done) override;
    void openExternal(const QString &url) override;

private Q_SLOTS:
    // A tray that started later: every icon must be added again.
    void onTrayAppeared();

private:
    void handleLookupCall(const qk::MethodCall &call, const qk::MethodReplier &reply);
    void handleCloseCall(const qk::MethodCall &call, const qk::MethodReplier &reply);
    void configure(const qk::ChannelValue &arguments);
    QString registerLookupHotKey();
    void onLookupResult(const LookupResult &result);
    void showLookup(const QString &word, QPoint point);
    void hideToTray();
    void quit();
    void updateTrayIcon(bool show);
    void refreshTrayMenu();
    bool trayAvailable() const;

    QPointer<QWidget> m_mainWindow;
    Seams m_seams;
    qk::MethodChannel m_lookupChannel;
    qk::MethodChannel m_closeChannel;
    std::unique_ptr<Panel> m_panel;
    std::unique_ptr<LookupTrigger> m_trigger;
    std::unique_ptr<WordLookup> m_wordLookup;
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;

    bool m_active = false;
    bool m_enhanced = false;
    bool m_recording = false;
    LookupTrigger::Shortcut m_shortcut;
    bool m_panelVisible = false;
    bool m_busy = false;
    bool m_trayIconShown = false;
    bool m_hiddenToTray = false;
    bool m_quitting = false;
    QString m_closeAction;
    bool m_permissionsProbed = false;
    bool m_ocrAvailable = false;
    nlohmann::json m_appearance;
};
