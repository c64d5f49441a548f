/*
 * Connects the hot key, the word finder, the panel, the tray icon and two method channels. A
 * trigger reads the pointer position and starts a lookup; onLookupResult then shows a toast, or
 * puts the panel into its loading state and sends the word over the lookup channel, and a later
 * render call fills the panel. Panel events go back over that channel through the delegate
 * methods. m_active gates triggers and results, m_busy allows one lookup at a time, and m_active
 * and m_hiddenToTray together decide whether the tray icon is wanted. Closing the main window
 * follows m_closeAction.
 */
#include "host/plugins/screen_lookup_plugin.h"

#include "host/platform/pointer_position.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QUrl>

namespace {

// The real panel behind the plug-in's narrow view of it.
class WindowPanel final : public ScreenLookupPlugin::Panel
{
public:
    explicit WindowPanel(ScreenLookupPanel::Delegate *delegate)
        : m_panel(delegate)
    {}
    void prepare() override { m_panel.prepare(); }
    void hide(bool notice) override { m_panel.hide(notice); }
    void showLoading(const QString &word, QPoint point) override { m_panel.showLoading(word, point); }
    void showToast(const QString &text, QPoint point) override { m_panel.showToast(text, point); }
    void render(const nlohmann::json &viewModel) override { m_panel.render(viewModel); }
    void setAppearance(const nlohmann::json &appearance) override { m_panel.setAppearance(appearance); }
    bool containsPoint(QPoint point) const override { return m_panel.containsPoint(point); }
    bool isWebViewMissing() const override { return m_panel.isWebViewMissing(); }
    QList<QRect> visibleScreenRects() const override { return m_panel.visibleScreenRects(); }

private:
    ScreenLookupPanel m_panel;
};

bool isTrue(const qk::ChannelValue &value)
{
    // A missing value or one of another type counts as false, so a configure call without "active"
    // turns lookups off.
    return value.isBool() && value.toBool();
}

bool isWebAddress(const QString &url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// The tooltip of a tray icon holds at most 127 characters.
QString trayTip(const QString &text)
{
    return text.left(127);
}

} // namespace

ScreenLookupPlugin::ScreenLookupPlugin(qk::BinaryMessenger *messenger, QWidget *mainWindow, Seams seams)
    : m_mainWindow(mainWindow)
    , m_seams(std::move(seams))
    , m_lookupChannel(QString::fromLatin1(kLookupChannel), messenger)
    , m_closeChannel(QString::fromLatin1(kCloseChannel), messenger)
{
    // Seams the caller left empty are filled with the real implementations here and below, so the
    // later code can call them without a check. trayAvailable is the exception and is resolved at
    // each call.
    m_panel = m_seams.makePanel ? m_seams.makePanel(this) : std::make_unique<WindowPanel>(this);
    m_trigger = std::make_unique<LookupTrigger>();
    m_wordLookup = std::make_unique<WordLookup>();
    // The lambda holds a raw pointer to an object this plug-in owns, so the seam must not be
    // called once m_wordLookup has been reset.
    if (!m_seams.startLookup)
        m_seams.startLookup = [lookup = m_wordLookup.get()](const LookupRequest &request) {
            return lookup->start(request);
        };
    if (!m_seams.registerShortcut)
        m_seams.registerShortcut = [trigger = m_trigger.get()](const LookupTrigger::Shortcut &shortcut,
                                                               bool active, bool recording) {
            return trigger->registerShortcut(shortcut, active, recording);
        };
    if (!m_seams.pointerPosition)
        m_seams.pointerPosition = &pointerPositionInDevicePixels;
    if (!m_seams.isOwnWindowAt)
        m_seams.isOwnWindowAt = &WordLookup::isOwnWindowAt;
    if (!m_seams.ocrAvailable)
        m_seams.ocrAvailable = &WordLookup::ocrAvailable;

    connect(m_trigger.get(), &LookupTrigger::triggered, this, &ScreenLookupPlugin::triggerLookup);
    connect(m_trigger.get(), &LookupTrigger::escapePressed, this, [this] { m_panel->hide(true); });
    // A press inside the panel must leave it open, since the user is working in it; a press
    // elsewhere dismisses it.
    connect(m_trigger.get(), &LookupTrigger::buttonPressed, this, [this](QPoint point) {
        if (!m_panel->containsPoint(point))
            m_panel->hide(true);
    });
    connect(m_wordLookup.get(), &WordLookup::finished, this, &ScreenLookupPlugin::onLookupResult);

    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->setObjectName(QStringLiteral("tray-menu"));
    // The menu is rebuilt each time it opens, so its labels follow the strings of the latest
    // setAppearance call.
    connect(m_trayMenu.get(), &QMenu::aboutToShow, this, &ScreenLookupPlugin::refreshTrayMenu);
    refreshTrayMenu();
    m_trayIcon = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/host/quokka.svg")));
    m_trayIcon->setObjectName(QStringLiteral("tray-icon"));
    m_trayIcon->setContextMenu(m_trayMenu.get());
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger)
                    revealMainWindow();
            });

    // A tray that starts (or restarts) later has none of our icons: the XEmbed tray announces itself
    // with a MANAGER message on the root window, which the X11 platform passes on as this signal; a
    // StatusNotifierItem host registers its watcher on the session bus.
    // The native interface's class is only declared in Qt's public headers; it is a QObject and
    // nothing else. Asking for the tray once makes the platform start watching for it.
    (void)trayAvailable();
    // The signal is looked up by name first, so the string-based connection is made only on a
    // platform that offers it.
    if (auto *native = reinterpret_cast<QObject *>(QGuiApplication::platformNativeInterface());
        native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen *)), this, SLOT(onTrayAppeared()));
    if (QDBusConnection bus = QDBusConnection::sessionBus(); bus.isConnected()) {
        auto *watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &ScreenLookupPlugin::onTrayAppeared);
    }

    // The handlers are installed last, when the panel, trigger and tray objects they use all
    // exist.
    m_lookupChannel.setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
        handleLookupCall(call, reply);
    });
    m_closeChannel.setMethodCallHandler(
        [this](const qk::MethodCall &call, const qk::MethodReplier &reply) { handleCloseCall(call, reply); });
}

ScreenLookupPlugin::~ScreenLookupPlugin()
{
    // The channels are silenced first, so no call can reach members that are being torn down.
    m_lookupChannel.setMethodCallHandler(nullptr);
    m_closeChannel.setMethodCallHandler(nullptr);
    // A result or a key still on its way must not reach a half-destroyed plug-in.
    disconnect(m_wordLookup.get(), nullptr, this, nullptr);
    disconnect(m_trigger.get(), nullptr, this, nullptr);
    m_trigger->unregisterShortcut();
    // The icon goes before its menu because it refers to the menu without owning it.
    m_trayIcon.reset();
    m_trayMenu.reset();
    // The panel may still report itself hidden to its delegate, which tells the trigger.
    m_panel.reset();
    // Must come after the panel: onPanelShown calls the trigger, which therefore has to outlive
    // it.
    m_trigger.reset();
    // Joins the lookup thread, so this waits for a lookup that is still running.
    m_wordLookup.reset();
}

void ScreenLookupPlugin::handleLookupCall(const qk::MethodCall &call, const qk::MethodReplier &reply)
{
    const QString &method = call.method;
    if (method == QLatin1String("configure")) {
        configure(call.arguments);
        // The shortcut is registered after configure has stored the new state, and the string that
        // registration returns becomes the reply.
        reply.success(registerLookupHotKey());
    } else if (method == QLatin1String("setRecording")) {
        m_recording = isTrue(call.arguments);
        // Registration depends on the recording flag too, so it is repeated here; its result is
        // not reported.
        registerLookupHotKey();
        reply.success();
    } else if (method == QLatin1String("health")) {
        reply.success(qk::ChannelMap{{QStringLiteral("secureInputHolder"), qk::ChannelValue()},
                                     {QStringLiteral("systemShortcut"), false}});
    } else if (method == QLatin1String("permissions")) {
        // The probe runs on the first request and its answer is kept from then on. onLookupResult
        // reads the same field to choose its message.
        if (!m_permissionsProbed) {
            m_ocrAvailable = m_seams.ocrAvailable();
            m_permissionsProbed = true;
        }
        reply.success(qk::ChannelMap{{QStringLiteral("accessibility"), true},
                                     {QStringLiteral("screenRecording"), true},
                                     {QStringLiteral("screenRecordingSupported"), m_ocrAvailable}});
    } else if (method == QLatin1String("requestPermission") ||
               method == QLatin1String("openPermissionSettings") || method == QLatin1String("relaunch")) {
        // There is nothing to do for these calls, but they are answered with success so the caller
        // does not see an unimplemented method.
        reply.success();
    } else if (method == QLatin1String("setAppearance")) {
        // Null resets the appearance to an empty object, after which appearanceString returns its
        // fallbacks.
        m_appearance = call.arguments.isNull() ? nlohmann::json::object() : jsonFromChannel(call.arguments);
        m_panel->setAppearance(m_appearance);
        // A hidden icon needs no update here, as updateTrayIcon sets the tooltip whenever it shows
        // the icon.
        if (m_trayIconShown)
            m_trayIcon->setToolTip(
                trayTip(appearanceString(QStringLiteral("appName"), QStringLiteral("Quokka"))));
        reply.success();
    } else if (method == QLatin1String("render")) {
        m_panel->render(call.arguments.isNull() ? nlohmann::json::object() : jsonFromChannel(call.arguments));
        reply.success();
    } else if (method == QLatin1String("closePanel")) {
        // Hidden without notice: the request came over the channel, so no "dismissed" message is
        // sent back.
        m_panel->hide(false);
        reply.success();
    } else if (method == QLatin1String("showMainWindow")) {
        revealMainWindow();
        reply.success();
    } else if (method == QLatin1String("openUrl")) {
        // Anything but a web address is ignored, yet the call still succeeds.
        if (call.arguments.isString() && isWebAddress(call.arguments.toString()))
            openExternal(call.arguments.toString());
        reply.success();
    } else {
        reply.notImplemented();
    }
}

void ScreenLookupPlugin::configure(const qk::ChannelValue &arguments)
{
    m_active = isTrue(arguments.value(QStringLiteral("active")));
    m_enhanced = isTrue(arguments.value(QStringLiteral("enhanced")));
    // Without a hotkey map the previous shortcut stays. With one, a fresh Shortcut is filled, so a
    // part missing from the map falls back to its default and not to its old value.
    if (const qk::ChannelValue hotkey = arguments.value(QStringLiteral("hotkey")); hotkey.isMap()) {
        LookupTrigger::Shortcut shortcut;
        for (const qk::ChannelValue &name : hotkey.value(QStringLiteral("modifiers")).toList())
            if (name.isString())
                shortcut.modifiers << name.toString();
        if (const qk::ChannelValue usage = hotkey.value(QStringLiteral("usbHidUsage")); usage.isInteger())
            shortcut.usbHidUsage = usage.toInt();
        if (const qk::ChannelValue tap = hotkey.value(QStringLiteral("tapKey")); tap.isString())
            shortcut.tapKey = tap.toString();
        m_shortcut = shortcut;
    }
    // Preparing now spares the first lookup the start-up time; turning lookups off dismisses
    // whatever is still on screen.
    if (m_active)
        m_panel->prepare();
    else
        m_panel->hide(true);
    // With lookups off but the window hidden to the tray, the icon must stay, as it is the way
    // back to the window.
    updateTrayIcon(m_active || m_hiddenToTray);
}

QString ScreenLookupPlugin::registerLookupHotKey()
{
    // Passes the whole current state each time, so it has to be called again after the shortcut,
    // m_active or m_recording changes.
    return m_seams.registerShortcut(m_shortcut, m_active, m_recording);
}

void ScreenLookupPlugin::triggerLookup()
{
    // A trigger during a running lookup is dropped, not remembered.
    if (!m_active || m_busy)
        return;
    const std::optional<QPoint> point = m_seams.pointerPosition();
    // Without a known pointer position, or over one of our own windows, nothing happens and no
    // toast appears.
    if (!point || m_seams.isOwnWindowAt(*point))
        return;
    // Set before the hand-over: if startLookup delivered its result within the call, setting the
    // flag afterwards would leave it on for good.
    m_busy = true;
    LookupRequest request;
    request.point = *point;
    request.enhanced = m_enhanced;
    // The rectangles are read at this moment on the UI thread and travel with the request, so the
    // lookup thread never touches the panel.
    request.maskedRects = m_panel->visibleScreenRects();
    // Nothing follows a request that was not taken, so busy must not wait for a result.
    if (!m_seams.startLookup(request))
        m_busy = false;
}

void ScreenLookupPlugin::onLookupResult(const LookupResult &result)
{
    // Cleared before the m_active check, so a result that arrives after lookups were turned off
    // still frees the way for the next one.
    m_busy = false;
    if (!m_active)
        return;
    switch (result.status) {
    case LookupStatus::word:
        showLookup(result.word, result.point);
        break;
    case LookupStatus::noWord:
        m_panel->showToast(appearanceString(QStringLiteral("notWord")), result.point);
        break;
    case LookupStatus::unsupported: {
        // Pointing at OCR only helps when it was not tried and could be.
        const bool plain = result.ocrTried || m_enhanced || !m_ocrAvailable;
        // With OCR not tried, m_enhanced off and m_ocrAvailable true, plain is false and the
        // "unsupported" text is used; if any of the three differs, it is "unsupportedPlain".
        m_panel->showToast(
            appearanceString(plain ? QStringLiteral("unsupportedPlain") : QStringLiteral("unsupported")),
            result.point);
        break;
    }
    case LookupStatus::ownApp:
        break;
    }
}

void ScreenLookupPlugin::showLookup(const QString &word, QPoint point)
{
    // Without web views no card can be shown, so the user gets a toast and no "lookup" message is
    // sent.
    if (m_panel->isWebViewMissing()) {
        m_panel->showToast(appearanceString(QStringLiteral("webView2Missing")), point);
        return;
    }
    // The loading state comes before the message, so the panel is already open for this word when
    // the answer arrives through render.
    m_panel->showLoading(word, point);
    (void)m_lookupChannel.invokeMethod(QStringLiteral("lookup"),
                                       qk::ChannelMap{{QStringLiteral("word"), word}});
}

// Looks the name up in the "strings" object of the last appearance. A missing object, a missing or
// non-string entry and an empty text all lead to the fallback.
QString ScreenLookupPlugin::appearanceString(const QString &name, const QString &fallback) const
{
    if (!m_appearance.is_object())
        return fallback;
    const auto strings = m_appearance.find("strings");
    if (strings == m_appearance.end() || !strings->is_object())
        return fallback;
    const auto text = strings->find(name.toStdString());
    // The order of the tests matters: get_ref throws when the value is not a string.
    if (text == strings->end() || !text->is_string() || text->get_ref<const std::string &>().empty())
        return fallback;
    return QString::fromStdString(text->get<std::string>());
}

// Converts recursively, member by member; jsonFromChannel is its counterpart for the other
// direction.
qk::ChannelValue ScreenLookupPlugin::channelFromJson(const nlohmann::json &json)
{
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
    case Type::object: {
        qk::ChannelMap map;
        for (const auto &[key, member] : json.items())
            map.insert(QString::fromStdString(key), channelFromJson(member));
        return map;
    }
    case Type::array: {
        qk::ChannelList list;
        for (const auto &item : json)
            list.append(channelFromJson(item));
        return list;
    }
    case Type::string:
        return QString::fromStdString(json.get<std::string>());
    case Type::boolean:
        return json.get<bool>();
    case Type::number_integer:
        return json.get<int64_t>();
    case Type::number_unsigned:
        // The JSON parser stores non-negative integers as unsigned, so an ordinary 5 comes through
        // here. The channel value is a signed 64-bit integer, which holds such numbers up to 2^63
        // - 1.
        return int64_t(json.get<uint64_t>());
    case Type::number_float:
        return json.get<double>();
    // Null, and kinds of JSON value not listed above, become an empty channel value.
    default:
        return {};
    }
}

nlohmann::json ScreenLookupPlugin::jsonFromChannel(const qk::ChannelValue &value)
{
    using Type = qk::ChannelValue::Type;
    switch (value.type()) {
    case Type::Bool:
        return value.toBool();
    // Both integer widths become one JSON integer, so the width is not kept on a round trip.
    case Type::Int32:
    case Type::Int64:
        return value.toInt();
    case Type::Double:
        return value.toDouble();
    case Type::String:
        return value.toString().toStdString();
    case Type::List: {
        auto array = nlohmann::json::array();
        for (const qk::ChannelValue &item : value.toList())
            array.push_back(jsonFromChannel(item));
        return array;
    }
    case Type::Map: {
        auto object = nlohmann::json::object();
        const qk::ChannelMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = jsonFromChannel(it.value());
        return object;
    }
    // Null and types with no case above, such as bytes, become JSON null. Resource data is
    // therefore read straight from the channel value in onPanelLoadResource.
    default:
        return nullptr;
    }
}

void ScreenLookupPlugin::onPanelSend(const QString &method, const nlohmann::json &arguments)
{
    if (method.isEmpty())
        return;
    (void)m_lookupChannel.invokeMethod(method, channelFromJson(arguments));
}

void ScreenLookupPlugin::onPanelDismissed()
{
    (void)m_lookupChannel.invokeMethod(QStringLiteral("dismissed"));
}

void ScreenLookupPlugin::onPanelShown(bool visible)
{
    // Reached from the panel whenever its visibility changes, even during destruction, so it may
    // use only members that outlive the panel.
    m_panelVisible = visible;
    m_trigger->setPanelVisible(visible);
}

void ScreenLookupPlugin::onPanelLoadResource(
    const QString &url, std::function<void(std::optional<ScreenLookupPanel::Resource>)> done)
{
    const qk::Future<qk::ChannelReply> reply = m_lookupChannel.invokeMethod(
        QStringLiteral("mdictResource"), qk::ChannelMap{{QStringLiteral("url"), url}});
    // The callback keeps its own copy of the reply to read the result from, and owns done. Each
    // path through it calls done once: with nothing on an error, an unsuccessful reply or data
    // that is not bytes, otherwise with the resource.
    reply.onFinished([reply, done = std::move(done)] {
        // The error is tested first, since a failed future has no result to look at.
        if (reply.hasError() || !reply.result().isSuccess())
            return done(std::nullopt);
        const qk::ChannelValue value = reply.result().value();
        const qk::ChannelValue data = value.value(QStringLiteral("data"));
        if (!data.isBytes())
            return done(std::nullopt);
        const qk::ChannelValue mimeType = value.value(QStringLiteral("mimeType"));
        done(ScreenLookupPanel::Resource{data.toBytes(), mimeType.isString()
                                                             ? mimeType.toString()
                                                             : QStringLiteral("application/octet-stream")});
    });
}

void ScreenLookupPlugin::openExternal(const QString &url)
{
    // The address must already be http or https: handleLookupCall checks it for channel calls, and
    // the Delegate contract demands it of the panel.
    QDesktopServices::openUrl(QUrl(url));
}

// Closing the main window.

void ScreenLookupPlugin::handleCloseCall(const qk::MethodCall &call, const qk::MethodReplier &reply)
{
    if (call.method == QLatin1String("configure")) {
        // A value that is not a string clears the action, and handleMainWindowClose then decides
        // by m_active.
        m_closeAction = call.arguments.isString() ? call.arguments.toString() : QString();
        reply.success();
    } else if (call.method == QLatin1String("hide")) {
        hideToTray();
        reply.success();
    } else if (call.method == QLatin1String("quit")) {
        // The reply is sent before quitting starts, while the channel is still there to carry it.
        reply.success();
        quit();
    } else {
        reply.notImplemented();
    }
}

// True means the close has been dealt with here and the window must not close; false lets it go
// ahead.
bool ScreenLookupPlugin::handleMainWindowClose()
{
    // Without this test the close that quit posts would be turned into hiding or asking again.
    if (m_quitting)
        return false;
    // With no action set, an active lookup keeps the program running in the tray and an inactive
    // one lets the window close. An explicit "tray" hides it in both cases.
    if (m_closeAction == QLatin1String("tray") || (m_closeAction.isEmpty() && m_active)) {
        hideToTray();
        return true;
    }
    // The window stays open meanwhile; the other side can answer with "hide" or "quit" on the same
    // channel.
    if (m_closeAction == QLatin1String("ask")) {
        (void)m_closeChannel.invokeMethod(QStringLiteral("closeRequested"));
        return true;
    }
    return false;
}

void ScreenLookupPlugin::hideToTray()
{
    if (!m_mainWindow)
        return;
    // Hidden with no tray to bring it back, the window could never be reached again.
    if (!trayAvailable()) {
        m_mainWindow->showMinimized();
        return;
    }
    // Remembered so that a later configure call with lookups off does not take the icon away.
    m_hiddenToTray = true;
    m_mainWindow->hide();
    updateTrayIcon(true);
}

void ScreenLookupPlugin::quit()
{
    // Triggers and results that still arrive are ignored from here on.
    m_active = false;
    m_quitting = true;
    // Queued, so the window closes only after the menu action or channel call that led here has
    // returned.
    if (m_mainWindow)
        QMetaObject::invokeMethod(m_mainWindow.data(), &QWidget::close, Qt::QueuedConnection);
}

void ScreenLookupPlugin::revealMainWindow()
{
    if (!m_mainWindow)
        return;
    m_hiddenToTray = false;
    bringToFront(m_mainWindow);
    // The window is back, so only active lookups still keep the icon.
    updateTrayIcon(m_active);
}

void ScreenLookupPlugin::bringToFront(QWidget *window)
{
    // show() would leave a minimized window minimized; showNormal restores it.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

bool ScreenLookupPlugin::trayAvailable() const
{
    return m_seams.trayAvailable ? m_seams.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void ScreenLookupPlugin::updateTrayIcon(bool show)
{
    // Repeated calls with the same wish cost nothing, which lets callers pass the wanted state
    // without tracking it.
    if (show == m_trayIconShown)
        return;
    if (!show) {
        m_trayIcon->hide();
        m_trayIconShown = false;
        return;
    }
    // Without a tray the icon is not added; the next update, or the tray announcing itself, tries
    // again.
    if (!trayAvailable())
        return;
    m_trayIcon->setToolTip(trayTip(appearanceString(QStringLiteral("appName"), QStringLiteral("Quokka"))));
    m_trayIcon->show();
    // Set only once the icon has really been shown. Had it been set with no tray present, the
    // early return above would block every later attempt.
    m_trayIconShown = true;
}

void ScreenLookupPlugin::onTrayAppeared()
{
    // Hiding the icon and clearing the flag gets updateTrayIcon past its early return, so an icon
    // that counted as shown is added to the new tray.
    m_trayIcon->hide();
    m_trayIconShown = false;
    updateTrayIcon(m_active || m_hiddenToTray);
}

void ScreenLookupPlugin::refreshTrayMenu()
{
    // Clearing deletes the old actions, which the menu owns, along with their connections, so
    // rebuilding does not pile up entries.
    m_trayMenu->clear();
    QAction *show = m_trayMenu->addAction(
        appearanceString(QStringLiteral("trayShow"), QStringLiteral("Show Main Window")));
    show->setObjectName(QStringLiteral("tray-show"));
    connect(show, &QAction::triggered, this, &ScreenLookupPlugin::revealMainWindow);
    m_trayMenu->addSeparator();
    QAction *quitAction =
        m_trayMenu->addAction(appearanceString(QStringLiteral("trayQuit"), QStringLiteral("Quit")));
    quitAction->setObjectName(QStringLiteral("tray-quit"));
    connect(quitAction, &QAction::triggered, this, &ScreenLookupPlugin::quit);
}
