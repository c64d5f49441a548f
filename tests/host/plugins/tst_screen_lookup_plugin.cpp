// The screen lookup plug-in driven over its real channels by a scripted application: the argument
// rules, the road of one lookup from the trigger to the panel, the panel's requests, and what a
// close of the main window does. The panel is a recording one that keeps the real panel's contract.
#include "host/plugins/screen_lookup_plugin.h"

#include <QDesktopServices>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest>

// Drives the plug-in through its two method channels and through replaceable functions that stand
// in for the screen, the pointer, the tray and the shortcut registration. Most tests build a Rig,
// send "configure", start a lookup, hand back a made-up result with finish(), then compare the
// panel's log with the calls that reached the application. Channel messages need the event loop,
// so a test must wait for a reply or call settle() before it reads what the application got. The
// metatype declarations let channel values and lookup statuses be columns of the data tables.
Q_DECLARE_METATYPE(qk::ChannelValue)
Q_DECLARE_METATYPE(LookupStatus)

namespace {

using Json = nlohmann::json;

// Keeps the panel's contract: hiding reports the visibility and, with notice, the dismissal; a
// toast hides the panel with notice first and shows nothing without text.
class RecordingPanel : public ScreenLookupPlugin::Panel
{
public:
    // The delegate is borrowed, not owned. It is called even from the destructor, so it must still
    // be able to take onPanelShown() while the panel is being destroyed.
    explicit RecordingPanel(ScreenLookupPanel::Delegate *delegate)
        : m_delegate(delegate)
    {}

    // Going away, a visible panel hides, and says so.
    ~RecordingPanel() override
    {
        // The destructor's body runs before the members go, so hide() can still write the log.
        // Passing false reports the lost visibility but no dismissal.
        if (visible)
            hide(false);
    }

    void prepare() override { log << QStringLiteral("prepare"); }
    void hide(bool notice) override
    {
        // Logged before the visibility is looked at, so a hide of a panel that is already hidden
        // leaves an entry too. The "hide notice" entries in lookupResults come from a panel that
        // was not yet shown.
        log << (notice ? QStringLiteral("hide notice") : QStringLiteral("hide"));
        // The flag is cleared before the delegate hears of it, so a delegate that asks for
        // visibleScreenRects() in the callback gets an empty list. A repeated hide reports no
        // second change.
        if (visible) {
            visible = false;
            m_delegate->onPanelShown(false);
        }
        // The dismissal does not depend on the panel having been visible. That is why a toast on a
        // fresh panel still makes the application receive "dismissed".
        if (notice)
            m_delegate->onPanelDismissed();
    }
    void showLoading(const QString &word, QPoint point) override
    {
        log << QStringLiteral("loading %1 at %2,%3").arg(word).arg(point.x()).arg(point.y());
        // A new word in a panel that is already up is logged, but the delegate is told of the
        // visibility just once per showing.
        if (!visible) {
            visible = true;
            m_delegate->onPanelShown(true);
        }
    }
    void showToast(const QString &text, QPoint point) override
    {
        // After this the panel counts as hidden, and a toast does not set the flag again, so
        // visibleScreenRects() is empty while a toast is the last thing shown.
        hide(true);
        if (!text.isEmpty())
            log << QStringLiteral("toast %1 at %2,%3").arg(text).arg(point.x()).arg(point.y());
    }
    void render(const Json &viewModel) override { rendered = viewModel; }
    void setAppearance(const Json &value) override { appearance = value; }
    // Answers from the rectangle alone, whether or not the panel is visible; a caller that cares
    // must track visibility itself.
    bool containsPoint(QPoint point) const override { return area.contains(point); }
    bool isWebViewMissing() const override { return webViewMissing; }
    QList<QRect> visibleScreenRects() const override { return visible ? QList<QRect>{area} : QList<QRect>{}; }

    QStringList log;
    Json rendered;
    Json appearance;
    bool visible = false;
    bool webViewMissing = false;
    // Covers x 100 to 499 and y 100 to 399. Its centre (299,249) serves as a click inside and
    // (5,5) as one outside, so a change here must keep (5,5) out.
    QRect area{100, 100, 400, 300};

private:
    ScreenLookupPanel::Delegate *m_delegate;
};

struct Call
{
    QString method;
    qk::ChannelValue arguments;
};

// The application's side of both channels: records what the host sends and answers as told.
class ScriptedApp
{
public:
    // Both handlers capture this, so the object must stay at one address for as long as the
    // channels can deliver calls. Rig keeps it behind a unique_ptr.
    explicit ScriptedApp(qk::BinaryMessenger *messenger)
        : lookup(QString::fromLatin1(ScreenLookupPlugin::kLookupChannel), messenger)
        , close(QString::fromLatin1(ScreenLookupPlugin::kCloseChannel), messenger)
    {
        lookup.setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            lookupCalls.append({call.method, call.arguments});
            // Each call is recorded before it is answered. Just a resource request with a prepared
            // reply gets that reply; everything else succeeds with no value, so the host is not
            // left waiting.
            if (call.method == QLatin1String("mdictResource") && resourceReply)
                reply.send(*resourceReply);
            else
                reply.success();
        });
        close.setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            closeCalls.append({call.method, call.arguments});
            reply.success();
        });
    }

    // Sends one call and runs the event loop until the answer is there, which also lets other
    // queued messages be delivered. After five seconds without an answer it gives back a default
    // reply instead of hanging the test run.
    qk::ChannelReply call(qk::MethodChannel &channel, const QString &method,
                          const qk::ChannelValue &args = {})
    {
        const auto reply = channel.invokeMethod(method, args);
        if (!QTest::qWaitFor([&] { return reply.isReady(); }, 5000))
            return {};
        return reply.result();
    }
    qk::ChannelReply callLookup(const QString &method, const qk::ChannelValue &args = {})
    {
        return call(lookup, method, args);
    }
    qk::ChannelReply callClose(const QString &method, const qk::ChannelValue &args = {})
    {
        return call(close, method, args);
    }
    // Gives the method names in order of arrival, so a test can compare the whole sequence at once
    // and notice an extra or a missing message.
    QStringList lookupMethods() const
    {
        QStringList names;
        for (const Call &c : lookupCalls)
            names << c.method;
        return names;
    }

    qk::MethodChannel lookup;
    qk::MethodChannel close;
    QList<Call> lookupCalls;
    QList<Call> closeCalls;
    // Empty until a test fills it; until then a resource request is answered with a plain success
    // without a value.
    std::optional<qk::MethodResult> resourceReply;
};

// The texts all differ, so the toast in the panel's log tells which string the plug-in chose.
// There are no tray menu texts here, so those keep their fallbacks.
qk::ChannelMap appearanceWithStrings()
{
    return {{"dark", false},
            {"strings", qk::ChannelMap{{"notWord", "No word here"},
                                       {"unsupported", "Try enhanced lookup"},
                                       {"unsupportedPlain", "Cannot read this window"},
                                       {"webView2Missing", "Install the web engine"},
                                       {"appName", "Quokka Test"}}}};
}

// The usage is sent as a 64-bit integer here, while several rows of configureReadsItsArguments
// send 32-bit ones, so both widths are exercised. No tap key is given.
qk::ChannelMap activeConfig(bool enhanced = false)
{
    return {{"active", true},
            {"enhanced", enhanced},
            {"hotkey", qk::ChannelMap{{"modifiers", qk::ChannelList{"control", "alt"}},
                                      {"usbHidUsage", int64_t(0x70007)}}}};
}

// One plug-in with every seam recording, over a fresh messenger pair.
struct Rig
{
    // Members are destroyed in reverse order: the plug-in first, then the scripted application,
    // then the recorders, the window and the messengers. The seams write into these members, so
    // the plug-in has to stay last in the list.
    qk::MessengerPair pair;
    QWidget window;
    // Set by the makePanel seam and owned by the plug-in. It dangles once the plug-in is reset, so
    // a test must not touch it after that.
    RecordingPanel *panel = nullptr;
    QList<LookupRequest> requests;
    // A refused request is still added to requests. Counts in the tests therefore include
    // refusals, not just lookups that began.
    bool acceptRequests = true;
    // The default point is the source of the " at 640,400" texts in lookupResults. Resetting it
    // stands for a pointer that cannot be read.
    std::optional<QPoint> pointer = QPoint(640, 400);
    bool ownWindow = false;
    int ocrProbes = 0;
    bool trayAvailable = true;
    struct Registration
    {
        LookupTrigger::Shortcut shortcut;
        bool active = false;
        bool recording = false;
    };
    QList<Registration> registrations;
    // What the registration seam returns, and so what "configure" replies. A test changes it
    // between two calls to see that the second reply is a new one.
    QString registrationStatus = QStringLiteral("ok");
    std::unique_ptr<ScriptedApp> app;
    std::unique_ptr<ScreenLookupPlugin> plugin;

    // With realLookup the requests go to the plug-in's own lookup thread.
    explicit Rig(bool realLookup = false)
    {
        // The seams capture this, so a Rig must not be copied or moved once it is built. They read
        // its members at call time, which lets a test change the pointer, the tray or the
        // own-window answer halfway through.
        ScreenLookupPlugin::Seams seams;
        seams.makePanel = [this](ScreenLookupPanel::Delegate *delegate) {
            auto made = std::make_unique<RecordingPanel>(delegate);
            panel = made.get();
            return made;
        };
        if (!realLookup)
            seams.startLookup = [this](const LookupRequest &request) {
                requests << request;
                return acceptRequests;
            };
        seams.registerShortcut = [this](const LookupTrigger::Shortcut &s, bool active, bool recording) {
            registrations << Registration{s, active, recording};
            return registrationStatus;
        };
        seams.pointerPosition = [this] { return pointer; };
        seams.isOwnWindowAt = [this](QPoint) { return ownWindow; };
        seams.ocrAvailable = [this] {
            ++ocrProbes;
            return true;
        };
        seams.trayAvailable = [this] { return trayAvailable; };
        // The window is shown before the plug-in exists, so the tests for closing and hiding start
        // from a visible window. The application's handlers are also in place first, so anything
        // the host sends finds a receiver.
        window.resize(400, 300);
        window.show();
        app = std::make_unique<ScriptedApp>(pair.appSide());
        plugin = std::make_unique<ScreenLookupPlugin>(pair.hostSide(), &window, std::move(seams));
    }

    // Plays the lookup's part by emitting its finished signal. The result takes the point of the
    // latest request, so the panel is asked to show where that lookup began; with no request it is
    // (0,0). Tests check isBusy() straight afterwards, so the plug-in has to handle the signal
    // before this returns.
    void finish(LookupStatus status, const QString &word = {}, bool ocrTried = false)
    {
        LookupResult result;
        result.status = status;
        result.word = word;
        result.point = requests.isEmpty() ? QPoint() : requests.last().point;
        result.ocrTried = ocrTried;
        Q_EMIT plugin->wordLookup()->finished(result);
    }
    // Lets messages the host sent reach the application.
    void settle() { QTest::qWait(20); }
};

} // namespace

// Catches what QDesktopServices would open, for every scheme a row tries.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher()
    {
        // Qt calls the handler by its slot name, so "catchUrl" must match a slot that takes a
        // QUrl; a renamed slot would still compile here.
        for (const char *scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "catchUrl");
    }
    ~UrlCatcher() override
    {
        // URL handlers apply to the whole process, so each catcher takes its own off again and the
        // next row starts without them.
        for (const char *scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QStringList opened;

public Q_SLOTS:
    void catchUrl(const QUrl &url) { opened << url.toString(); }

private:
    // The schemes that must be refused are listed too. If the plug-in let one through, it would
    // land in opened and fail the row instead of reaching the desktop.
    static constexpr const char *kSchemes[] = {"http", "https", "ftp", "file", "javascript"};
};

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. Column names and types there must match the QFETCH lines, which are
// checked at run time and not by the compiler.
class TestScreenLookupPlugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void configureReadsItsArguments_data()
    {
        QTest::addColumn<qk::ChannelValue>("arguments");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QStringList>("modifiers");
        QTest::addColumn<qint64>("usage");
        QTest::addColumn<QString>("tapKey");

        // Every row starts from the shortcut shift+F1 (usage 0x7003A).
        const QStringList shift{"shift"};
        // The number among the modifiers is dropped and its neighbours stay, so the list comes out
        // as control, alt. The key label has no part in the registered shortcut.
        QTest::newRow("whole shortcut")
            << qk::ChannelValue(qk::ChannelMap{
                   {"active", true},
                   {"hotkey", qk::ChannelMap{{"modifiers", qk::ChannelList{"control", int32_t(3), "alt"}},
                                             {"usbHidUsage", int32_t(0x70007)},
                                             {"keyLabel", "D"}}}})
            << true << QStringList{"control", "alt"} << qint64(0x70007) << QString();
        // A hotkey map replaces the whole shortcut: the missing modifiers give an empty list, not
        // the earlier shift. The usage does not fit in 32 bits, so any narrowing on the way would
        // show.
        QTest::newRow("64-bit usage and a tap key")
            << qk::ChannelValue(
                   qk::ChannelMap{{"active", true},
                                  {"hotkey", qk::ChannelMap{{"usbHidUsage", int64_t(0x7000700000)},
                                                            {"tapKey", "controlRight"}}}})
            << true << QStringList{} << qint64(0x7000700000) << QStringLiteral("controlRight");
        // A real is not converted even when it is a whole number: 7.0 gives 0, not 7.
        QTest::newRow("usage as a real reads 0")
            << qk::ChannelValue(
                   qk::ChannelMap{{"active", true}, {"hotkey", qk::ChannelMap{{"usbHidUsage", 7.0}}}})
            << true << QStringList{} << qint64(0) << QString();
        QTest::newRow("tap key not text reads empty")
            << qk::ChannelValue(
                   qk::ChannelMap{{"active", true}, {"hotkey", qk::ChannelMap{{"tapKey", true}}}})
            << true << QStringList{} << qint64(0) << QString();
        QTest::newRow("no hotkey keeps the shortcut") << qk::ChannelValue(qk::ChannelMap{{"active", true}})
                                                      << true << shift << qint64(0x7003A) << QString();
        // A hotkey of the wrong type counts as absent, unlike a map with wrong fields, which
        // clears what it does not fill.
        QTest::newRow("hotkey not a map keeps the shortcut")
            << qk::ChannelValue(qk::ChannelMap{{"active", true}, {"hotkey", "ctrl+d"}}) << true << shift
            << qint64(0x7003A) << QString();
        // Only a real boolean switches lookup on. Text and numbers read as false, and the stored
        // shortcut survives.
        QTest::newRow("active as text reads false") << qk::ChannelValue(qk::ChannelMap{{"active", "true"}})
                                                    << false << shift << qint64(0x7003A) << QString();
        QTest::newRow("active as 1 reads false") << qk::ChannelValue(qk::ChannelMap{{"active", int32_t(1)}})
                                                 << false << shift << qint64(0x7003A) << QString();
        // Arguments that are no map behave like an empty one: lookup goes off and the shortcut
        // stays, yet the call still succeeds.
        QTest::newRow("arguments not a map")
            << qk::ChannelValue("on") << false << shift << qint64(0x7003A) << QString();
    }
    void configureReadsItsArguments()
    {
        QFETCH(qk::ChannelValue, arguments);
        QFETCH(bool, active);
        QFETCH(QStringList, modifiers);
        QFETCH(qint64, usage);
        QFETCH(QString, tapKey);

        Rig rig;
        // Sets the known starting shortcut with lookup off, so a row that expects shift proves the
        // shortcut was kept and a row that expects none proves it was replaced.
        const auto first = rig.app->callLookup(
            "configure", qk::ChannelMap{{"active", false},
                                        {"hotkey", qk::ChannelMap{{"modifiers", qk::ChannelList{"shift"}},
                                                                  {"usbHidUsage", int32_t(0x7003A)}}}});
        QVERIFY(first.isSuccess());
        // Changed after the first call, so a status remembered from that call would read "ok" and
        // fail the comparison below.
        rig.registrationStatus = QStringLiteral("conflict");
        const auto reply = rig.app->callLookup("configure", arguments);
        QVERIFY(reply.isSuccess());
        // A fresh registration status every time, also when the shortcut stayed.
        QCOMPARE(reply.value(), qk::ChannelValue("conflict"));
        // One registration per "configure", so two in all, even in the rows where neither the
        // shortcut nor the active state changed.
        QCOMPARE(rig.registrations.size(), 2);
        const auto &registered = rig.registrations.last();
        QCOMPARE(registered.active, active);
        QCOMPARE(registered.shortcut.modifiers, modifiers);
        QCOMPARE(registered.shortcut.usbHidUsage, usage);
        QCOMPARE(registered.shortcut.tapKey, tapKey);
        QCOMPARE(rig.plugin->isActive(), active);
        // Turning lookup on readies the panel ahead of the first word; leaving it off hides the
        // panel with notice, even if it was hidden already.
        QCOMPARE(rig.panel->log.last(), active ? QStringLiteral("prepare") : QStringLiteral("hide notice"));
    }

    // Each "setRecording" registers the shortcut again with the new flag. The order matters: true
    // comes before each wrong value, so the 1 and the "true" are seen to switch recording off, not
    // merely to leave it off.
    void recordingFollowsOnlyTrue()
    {
        Rig rig;
        QVERIFY(rig.app->callLookup("configure", activeConfig()).isSuccess());
        const struct
        {
            qk::ChannelValue argument;
            bool recording;
        } cases[] = {{true, true}, {int32_t(1), false}, {true, true}, {"true", false}, {{}, false}};
        for (const auto &c : cases) {
            const auto reply = rig.app->callLookup("setRecording", c.argument);
            QVERIFY(reply.isSuccess());
            QVERIFY(reply.value().isNull());
            QCOMPARE(rig.registrations.last().recording, c.recording);
            // The usage from "configure" has to survive, since "setRecording" carries no shortcut
            // of its own.
            QCOMPARE(rig.registrations.last().shortcut.usbHidUsage, qint64(0x70007));
        }
    }

    void fixedReplies()
    {
        Rig rig;
        const auto health = rig.app->callLookup("health");
        QVERIFY(health.isSuccess());
        // The key must be there although its value is null, so its presence is checked apart from
        // the value.
        QVERIFY(health.value().toMap().contains("secureInputHolder"));
        QVERIFY(health.value().value("secureInputHolder").isNull());
        QCOMPARE(health.value().value("systemShortcut"), qk::ChannelValue(false));

        // Asked twice with the same answer expected, so the count after the loop shows that the
        // second reply reuses the first probe.
        for (int i = 0; i < 2; ++i) {
            const auto permissions = rig.app->callLookup("permissions");
            QCOMPARE(permissions.value(),
                     qk::ChannelValue(qk::ChannelMap{{"accessibility", true},
                                                     {"screenRecording", true},
                                                     {"screenRecordingSupported", true}}));
        }
        // The OCR data is looked for once.
        QCOMPARE(rig.ocrProbes, 1);

        // These answer with success and no value. The method name is the failure message, since
        // the loop would otherwise not tell which one failed.
        for (const char *method : {"requestPermission", "openPermissionSettings", "relaunch", "closePanel"}) {
            const auto reply = rig.app->callLookup(method, "screenRecording");
            QVERIFY2(reply.isSuccess() && reply.value().isNull(), method);
        }
        // Unknown names must be answered as not implemented on both channels, not with the plain
        // success used just above.
        QVERIFY(rig.app->callLookup("noSuchMethod").result.isNotImplemented());
        QVERIFY(rig.app->callClose("noSuchMethod").result.isNotImplemented());
    }

    // An empty second column means that nothing may be opened.
    void openUrlOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<qk::ChannelValue>("argument");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << qk::ChannelValue("https://dict.example/word")
                               << "https://dict.example/word";
        QTest::newRow("http") << qk::ChannelValue("http://dict.example/") << "http://dict.example/";
        // QUrl turns a scheme into lower case, so this address would be caught as https if it were
        // opened. The expected empty result means that the plug-in accepts the scheme in lower
        // case alone.
        QTest::newRow("scheme in capitals") << qk::ChannelValue("HTTPS://dict.example/") << "";
        QTest::newRow("other scheme") << qk::ChannelValue("ftp://dict.example/") << "";
        QTest::newRow("file") << qk::ChannelValue("file:///etc/passwd") << "";
        QTest::newRow("script") << qk::ChannelValue("javascript:alert(1)") << "";
        QTest::newRow("no scheme") << qk::ChannelValue("dict.example") << "";
        QTest::newRow("not text") << qk::ChannelValue(int32_t(3)) << "";
    }
    void openUrlOpensOnlyWebAddresses()
    {
        QFETCH(qk::ChannelValue, argument);
        QFETCH(QString, opened);
        Rig rig;
        UrlCatcher catcher;
        // The reply is the same success for refused addresses, so the catcher is the one place
        // where the difference shows. It has to exist before this call.
        const auto reply = rig.app->callLookup("openUrl", argument);
        QVERIFY(reply.isSuccess());
        QVERIFY(reply.value().isNull());
        QCOMPARE(catcher.opened, opened.isEmpty() ? QStringList{} : QStringList{opened});
    }

    // The columns probed and appearance say whether "permissions" and "setAppearance" were called
    // before the lookup; panel and sent are the exact logs expected after it.
    void lookupResults_data()
    {
        QTest::addColumn<LookupStatus>("status");
        QTest::addColumn<bool>("ocrTried");
        QTest::addColumn<bool>("enhanced");
        QTest::addColumn<bool>("probed");
        QTest::addColumn<bool>("appearance");
        QTest::addColumn<bool>("webViewMissing");
        QTest::addColumn<QStringList>("panel");
        QTest::addColumn<QStringList>("sent");

        const QStringList dismissed{"dismissed"};
        const QString at = QStringLiteral(" at 640,400");
        QTest::newRow("word") << LookupStatus::word << false << false << true << true << false
                              << QStringList{"loading harbour" + at} << QStringList{"lookup"};
        // Without the web engine the found word is not announced: the application gets no
        // "lookup", just the "dismissed" that comes from the toast hiding the panel.
        QTest::newRow("word without the web engine")
            << LookupStatus::word << false << false << true << true << true
            << QStringList{"hide notice", "toast Install the web engine" + at} << dismissed;
        QTest::newRow("no word") << LookupStatus::noWord << false << false << true << true << false
                                 << QStringList{"hide notice", "toast No word here" + at} << dismissed;
        // With no strings received the toast has no text, so the log ends at the hide, but the
        // application still hears of the dismissal.
        QTest::newRow("no word before any appearance")
            << LookupStatus::noWord << false << false << true << false << false << QStringList{"hide notice"}
            << dismissed;
        // The hint to try enhanced lookup appears when OCR was not tried, enhanced is off and
        // "permissions" has already been asked. The next three rows break these conditions and get
        // the plain text instead.
        QTest::newRow("unsupported, OCR could help")
            << LookupStatus::unsupported << false << false << true << true << false
            << QStringList{"hide notice", "toast Try enhanced lookup" + at} << dismissed;
        QTest::newRow("unsupported, OCR tried")
            << LookupStatus::unsupported << true << true << true << true << false
            << QStringList{"hide notice", "toast Cannot read this window" + at} << dismissed;
        QTest::newRow("unsupported, enhanced")
            << LookupStatus::unsupported << false << true << true << true << false
            << QStringList{"hide notice", "toast Cannot read this window" + at} << dismissed;
        // Same result and settings as the hint row, except that "permissions" was not asked. The
        // hint relies on an earlier probe and is left out when there was none.
        QTest::newRow("unsupported before permissions")
            << LookupStatus::unsupported << false << false << false << true << false
            << QStringList{"hide notice", "toast Cannot read this window" + at} << dismissed;
        // The panel and the application stay untouched, but the busy state must still end, or no
        // later trigger would start a lookup.
        QTest::newRow("own window") << LookupStatus::ownApp << false << false << true << true << false
                                    << QStringList{} << QStringList{};
    }
    void lookupResults()
    {
        QFETCH(LookupStatus, status);
        QFETCH(bool, ocrTried);
        QFETCH(bool, enhanced);
        QFETCH(bool, probed);
        QFETCH(bool, appearance);
        QFETCH(bool, webViewMissing);
        QFETCH(QStringList, panel);
        QFETCH(QStringList, sent);

        Rig rig;
        rig.panel->webViewMissing = webViewMissing;
        QVERIFY(rig.app->callLookup("configure", activeConfig(enhanced)).isSuccess());
        if (probed)
            QVERIFY(rig.app->callLookup("permissions").isSuccess());
        if (appearance)
            QVERIFY(rig.app->callLookup("setAppearance", appearanceWithStrings()).isSuccess());
        // "configure" itself writes "prepare" into the panel's log, so both logs are emptied to
        // hold nothing but the effects of the lookup.
        rig.panel->log.clear();
        rig.app->lookupCalls.clear();

        rig.plugin->triggerLookup();
        QCOMPARE(rig.requests.size(), 1);
        QCOMPARE(rig.requests[0].point, QPoint(640, 400));
        QCOMPARE(rig.requests[0].enhanced, enhanced);
        QVERIFY(rig.plugin->isBusy());
        rig.finish(status, QStringLiteral("harbour"), ocrTried);
        QVERIFY(!rig.plugin->isBusy());
        // The busy state and the panel change at once, but messages to the application are still
        // on their way, so they are read after the wait.
        rig.settle();
        QCOMPARE(rig.panel->log, panel);
        QCOMPARE(rig.app->lookupMethods(), sent);
        if (sent == QStringList{"lookup"})
            QCOMPARE(rig.app->lookupCalls[0].arguments,
                     qk::ChannelValue(qk::ChannelMap{{"word", "harbour"}}));
    }

    void triggerStartsOneLookupAtATime()
    {
        Rig rig;
        // Inactive: nothing starts.
        rig.plugin->triggerLookup();
        // Both refusals are checked together afterwards too: a trigger that starts nothing must
        // add no request and must not leave the plug-in busy.
        QVERIFY(rig.requests.isEmpty());
        QVERIFY(rig.app->callLookup("configure", activeConfig()).isSuccess());

        // Over our own window, or with no pointer to read, nothing starts either.
        rig.ownWindow = true;
        rig.plugin->triggerLookup();
        rig.ownWindow = false;
        rig.pointer.reset();
        rig.plugin->triggerLookup();
        QVERIFY(rig.requests.isEmpty());
        QVERIFY(!rig.plugin->isBusy());
        rig.pointer = QPoint(10, 20);

        // A second trigger while the first runs is ignored; the first result still shows.
        rig.plugin->triggerLookup();
        rig.plugin->triggerLookup();
        // Requests are counted over the whole test: 1 here, 2 with the panel up, 3 for the refused
        // one, 4 for the one after it and 5 once lookup is on again.
        QCOMPARE(rig.requests.size(), 1);
        rig.finish(LookupStatus::word, QStringLiteral("serendipity"));
        QCOMPARE(rig.panel->log.last(), QStringLiteral("loading serendipity at 10,20"));
        // The visible panel is masked from the next capture.
        rig.plugin->triggerLookup();
        QCOMPARE(rig.requests.size(), 2);
        QCOMPARE(rig.requests[1].maskedRects, QList<QRect>{rig.panel->area});
        rig.finish(LookupStatus::ownApp);

        // A request that cannot be handed over leaves lookup ready for the next trigger.
        rig.acceptRequests = false;
        rig.plugin->triggerLookup();
        // The refused request is in the list, but it must not set the busy state, or the trigger
        // after it would be ignored.
        QVERIFY(!rig.plugin->isBusy());
        rig.acceptRequests = true;
        rig.plugin->triggerLookup();
        QCOMPARE(rig.requests.size(), 4);
        QVERIFY(rig.plugin->isBusy());

        // A result after lookup was turned off is dropped; turned on again, the next trigger works.
        QVERIFY(rig.app->callLookup("configure", qk::ChannelMap{{"active", false}}).isSuccess());
        // Cleared after lookup is turned off, since that alone logs a hide with notice. What is in
        // the logs after finish() can then come only from the late result.
        rig.panel->log.clear();
        rig.app->lookupCalls.clear();
        rig.finish(LookupStatus::word, QStringLiteral("late"));
        rig.settle();
        QVERIFY(rig.panel->log.isEmpty());
        QVERIFY(rig.app->lookupCalls.isEmpty());
        QVERIFY(rig.app->callLookup("configure", activeConfig()).isSuccess());
        rig.plugin->triggerLookup();
        QCOMPARE(rig.requests.size(), 5);
        rig.finish(LookupStatus::word, QStringLiteral("again"));
        rig.settle();
        QCOMPARE(rig.app->lookupMethods().last(), QStringLiteral("lookup"));
    }

    // The trigger's signal starts a lookup on the real lookup thread, whose answer comes back
    // through its finished signal and ends the busy state.
    void theRealLookupThreadAnswers()
    {
        // The startLookup seam stays empty here, while the pointer and the own-window answer are
        // still scripted, so the lookup reads the real screen at a fixed point.
        Rig rig(true);
        QVERIFY(rig.app->callLookup("configure", activeConfig()).isSuccess());
        QVERIFY(rig.app->callLookup("setAppearance", appearanceWithStrings()).isSuccess());
        rig.panel->log.clear();
        // Emits the signal instead of calling triggerLookup(), so the connection between trigger
        // and plug-in is tested as well.
        Q_EMIT rig.plugin->trigger()->triggered();
        QVERIFY(rig.plugin->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.plugin->isBusy(), 10000);
        // Over no window at all there is no word: a toast (after hiding the panel) or the panel.
        QVERIFY2(!rig.panel->log.isEmpty(), "the result showed nothing");
        // A second round shows that the lookup thread takes another request after its first
        // answer.
        Q_EMIT rig.plugin->trigger()->triggered();
        QVERIFY(rig.plugin->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.plugin->isBusy(), 10000);
    }

    void escapeAndClicksDismissThePanel()
    {
        Rig rig;
        QVERIFY(rig.app->callLookup("configure", activeConfig()).isSuccess());
        rig.plugin->triggerLookup();
        rig.finish(LookupStatus::word, QStringLiteral("quay"));
        QVERIFY(rig.panel->visible);

        // A press inside the panel belongs to the panel and must leave it open; the press at (5,5)
        // below lies outside and closes it.
        Q_EMIT rig.plugin->trigger()->buttonPressed(rig.panel->area.center());
        QVERIFY(rig.panel->visible);
        Q_EMIT rig.plugin->trigger()->buttonPressed(QPoint(5, 5));
        QVERIFY(!rig.panel->visible);
        rig.plugin->triggerLookup();
        rig.finish(LookupStatus::word, QStringLiteral("quay"));
        Q_EMIT rig.plugin->trigger()->escapePressed();
        QVERIFY(!rig.panel->visible);
        rig.settle();
        // Each word gives one "lookup" and each way of closing gives exactly one "dismissed", in
        // turn. A double notice from the click or from Escape would show here.
        QCOMPARE(rig.app->lookupMethods(), (QStringList{"lookup", "dismissed", "lookup", "dismissed"}));

        // The plug-in can go while its panel is up.
        rig.plugin->triggerLookup();
        rig.finish(LookupStatus::word, QStringLiteral("quay"));
        QVERIFY(rig.panel->visible);
        // The panel's destructor still reports onPanelShown(false) to the plug-in, which is being
        // destroyed itself at that moment. This passes only if the plug-in can take that call so
        // late.
        rig.plugin.reset();
    }

    void valuesCrossBetweenChannelAndPage()
    {
        Rig rig;
        // To the page: integers stay integers, reals stay reals, bytes and typed lists become null.
        const auto reply = rig.app->callLookup(
            "render", qk::ChannelMap{{"status", "entry"},
                                     {"count", int32_t(3)},
                                     {"big", int64_t(1) << 40},
                                     {"seven", 7.0},
                                     {"half", 0.5},
                                     {"flag", true},
                                     {"none", qk::ChannelValue()},
                                     {"bytes", QByteArray("ab")},
                                     {"ints", QVector<int32_t>{1, 2}},
                                     {"links", qk::ChannelList{qk::ChannelMap{{"id", "a"}}, "b"}}});
        QVERIFY(reply.isSuccess());
        // A reference to the panel's own copy, so the "render" call further down changes what it
        // refers to; the checks on the first page have to come before that.
        const Json &page = rig.panel->rendered;
        QVERIFY(page["count"].is_number_integer());
        QCOMPARE(page["count"].get<int64_t>(), 3);
        QCOMPARE(page["big"].get<int64_t>(), int64_t(1) << 40);
        // 7.0 must not turn into the integer 7 just because it has no fraction.
        QVERIFY(page["seven"].is_number_float());
        QCOMPARE(page["half"].get<double>(), 0.5);
        QVERIFY(page["flag"].is_boolean());
        QVERIFY(page["none"].is_null());
        QVERIFY(page["bytes"].is_null());
        QVERIFY(page["ints"].is_null());
        QCOMPARE(page["links"].dump(), std::string(R"([{"id":"a"},"b"])"));
        // Without arguments the page gets an empty object, not null.
        QVERIFY(rig.app->callLookup("render").isSuccess());
        QCOMPARE(rig.panel->rendered, Json::object());

        // From the page: sent on unchanged in kind; an empty name goes nowhere.
        rig.plugin->onPanelSend(QString(), Json{{"word", "x"}});
        // The value for "big" is 2^64 - 1, above the signed 64-bit range. The check below looks at
        // the type it arrives with, not at the number.
        rig.plugin->onPanelSend(QStringLiteral("speakExample"),
                                Json::parse(R"({"index": 2, "ratio": 2.0, "big": 18446744073709551615,
                                               "tags": ["a", null], "on": false})"));
        rig.settle();
        // One name for two sends: the call with the empty name was dropped before it reached the
        // channel.
        QCOMPARE(rig.app->lookupMethods(), QStringList{"speakExample"});
        const qk::ChannelValue sent = rig.app->lookupCalls[0].arguments;
        QCOMPARE(sent.value("index").type(), qk::ChannelValue::Type::Int64);
        QCOMPARE(sent.value("index").toInt(), 2);
        QCOMPARE(sent.value("ratio").type(), qk::ChannelValue::Type::Double);
        QCOMPARE(sent.value("big").type(), qk::ChannelValue::Type::Int64);
        QCOMPARE(sent.value("tags"), qk::ChannelValue(qk::ChannelList{"a", qk::ChannelValue()}));
        QCOMPARE(sent.value("on"), qk::ChannelValue(false));

        // The appearance reaches the panel, and its strings the plug-in, with their fallbacks.
        QVERIFY(rig.app->callLookup("setAppearance").isSuccess());
        QCOMPARE(rig.panel->appearance, Json::object());
        QCOMPARE(rig.plugin->appearanceString("appName", "Quokka"), QStringLiteral("Quokka"));
        QVERIFY(rig.app
                    ->callLookup("setAppearance",
                                 qk::ChannelMap{{"strings", qk::ChannelMap{{"appName", ""},
                                                                           {"trayShow", int32_t(1)},
                                                                           {"trayQuit", "Beenden"}}}})
                    .isSuccess());
        // An empty text counts as missing, as does a value that is no text, such as the number for
        // "trayShow"; both give the caller's fallback.
        QCOMPARE(rig.plugin->appearanceString("appName", "Quokka"), QStringLiteral("Quokka"));
        QCOMPARE(rig.plugin->appearanceString("trayShow", "Show"), QStringLiteral("Show"));
        QCOMPARE(rig.plugin->appearanceString("trayQuit", "Quit"), QStringLiteral("Beenden"));
        // Each "setAppearance" replaces all strings. With strings that are no map the earlier
        // "Beenden" is gone, and "trayQuit" falls back to "Quit".
        QVERIFY(rig.app->callLookup("setAppearance", qk::ChannelMap{{"strings", "no"}}).isSuccess());
        QCOMPARE(rig.plugin->appearanceString("trayQuit", "Quit"), QStringLiteral("Quit"));
    }

    // A resource counts as found when the reply is a success holding a map whose data are bytes.
    // The kind travels as an int and is cast back in the test.
    void resourcesFromTheApplication_data()
    {
        QTest::addColumn<bool>("handler");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qk::ChannelValue>("value");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("mimeType");
        const auto success = int(qk::MethodResult::Kind::Success);
        QTest::newRow("bytes and type")
            << true << success
            << qk::ChannelValue(qk::ChannelMap{{"data", QByteArray("body{}")}, {"mimeType", "text/css"}})
            << true << "text/css";
        // A missing type does not lose the bytes; they are handed on as application/octet-stream.
        // The row after this one expects the same for a type that is not text.
        QTest::newRow("bytes only") << true << success
                                    << qk::ChannelValue(qk::ChannelMap{{"data", QByteArray("\x89PNG")}})
                                    << true << "application/octet-stream";
        QTest::newRow("type not text")
            << true << success
            << qk::ChannelValue(qk::ChannelMap{{"data", QByteArray("x")}, {"mimeType", int32_t(1)}}) << true
            << "application/octet-stream";
        QTest::newRow("data as text")
            << true << success << qk::ChannelValue(qk::ChannelMap{{"data", "body{}"}}) << false << "";
        QTest::newRow("null") << true << success << qk::ChannelValue() << false << "";
        QTest::newRow("error") << true << int(qk::MethodResult::Kind::Error) << qk::ChannelValue() << false
                               << "";
        QTest::newRow("not implemented")
            << true << int(qk::MethodResult::Kind::NotImplemented) << qk::ChannelValue() << false << "";
        // Here nobody answers on the application's side, and the panel must still be told that
        // there is no resource, or its request would stay open.
        QTest::newRow("no handler") << false << success << qk::ChannelValue() << false << "";
    }
    void resourcesFromTheApplication()
    {
        QFETCH(bool, handler);
        QFETCH(int, kind);
        QFETCH(qk::ChannelValue, value);
        QFETCH(bool, found);
        QFETCH(QString, mimeType);

        Rig rig;
        qk::MethodResult result;
        result.kind = qk::MethodResult::Kind(kind);
        result.value = value;
        result.errorCode = QStringLiteral("read_failed");
        rig.app->resourceReply = result;
        if (!handler)
            rig.app->lookup.setMethodCallHandler(nullptr);

        int calls = 0;
        std::optional<ScreenLookupPanel::Resource> resource;
        // The callback writes to local variables by reference, so it has to run before this
        // function ends.
        rig.plugin->onPanelLoadResource(QStringLiteral("https://mdict.local/b1/style.css"),
                                        [&](std::optional<ScreenLookupPanel::Resource> r) {
                                            ++calls;
                                            resource = std::move(r);
                                        });
        QTRY_COMPARE(calls, 1);
        // Waits on after the first answer and counts again, since a second call of the callback
        // might come later.
        rig.settle();
        QCOMPARE(calls, 1);
        QCOMPARE(resource.has_value(), found);
        if (found) {
            QCOMPARE(resource->data, value.value("data").toBytes());
            QCOMPARE(resource->mimeType, mimeType);
        }
        // Without a handler no call is recorded, and reading the first entry would go past the end
        // of the list.
        if (handler)
            QCOMPARE(rig.app->lookupCalls[0].arguments,
                     qk::ChannelValue(qk::ChannelMap{{"url", "https://mdict.local/b1/style.css"}}));
    }

    // An empty action leaves the close channel unconfigured, and "<number>" sends the integer 1 in
    // place of text. The handled column is true when the plug-in takes over the close, so the
    // window must not close by itself.
    void closingTheMainWindow_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("asked");

        // With no action configured, lookup decides: off lets the window close, on keeps the
        // program running in the tray.
        QTest::newRow("before configure, lookup off") << "" << false << true << false << "shown" << false;
        QTest::newRow("before configure, lookup on") << "" << true << true << true << "hidden" << false;
        QTest::newRow("tray") << "tray" << false << true << true << "hidden" << false;
        // Without a tray nothing could bring a hidden window back, so it is minimised instead.
        QTest::newRow("tray without a tray") << "tray" << false << false << true << "minimised" << false;
        QTest::newRow("lookup on without a tray") << "" << true << false << true << "minimised" << false;
        // The window stays as it is, and the application receives "closeRequested" to decide for
        // itself.
        QTest::newRow("ask") << "ask" << true << true << true << "shown" << true;
        QTest::newRow("quit while lookup is on") << "quit" << true << true << false << "shown" << false;
        QTest::newRow("another word quits") << "close" << true << true << false << "shown" << false;
        // A value that is no text gives the same outcome as the first row, where nothing was
        // configured.
        QTest::newRow("not text") << "<number>" << false << true << false << "shown" << false;
    }
    void closingTheMainWindow()
    {
        QFETCH(QString, action);
        QFETCH(bool, active);
        QFETCH(bool, tray);
        QFETCH(bool, handled);
        QFETCH(QString, window);
        QFETCH(bool, asked);

        Rig rig;
        rig.trayAvailable = tray;
        if (active)
            QVERIFY(rig.app->callLookup("configure", activeConfig()).isSuccess());
        if (!action.isEmpty())
            QVERIFY(rig.app
                        ->callClose("configure", action == "<number>" ? qk::ChannelValue(int32_t(1))
                                                                      : qk::ChannelValue(action))
                        .isSuccess());
        // Asks the plug-in directly and does not close the window, so "shown" in an unhandled row
        // means just that the plug-in left it alone.
        QCOMPARE(rig.plugin->handleMainWindowClose(), handled);
        // Visibility is tested first, so a hidden window is reported as hidden whatever its
        // minimised state says.
        const QString state = !rig.window.isVisible()    ? QStringLiteral("hidden")
                              : rig.window.isMinimized() ? QStringLiteral("minimised")
                                                         : QStringLiteral("shown");
        QCOMPARE(state, window);
        QCOMPARE(rig.plugin->isHiddenToTray(), window == QLatin1String("hidden"));
        // The icon is there exactly while lookup is on or the window is in the tray.
        QCOMPARE(rig.plugin->isTrayIconShown(), tray && (active || window == QLatin1String("hidden")));
        rig.settle();
        QCOMPARE(rig.app->closeCalls.size(), asked ? 1 : 0);
        if (asked)
            QCOMPARE(rig.app->closeCalls[0].method, QStringLiteral("closeRequested"));

        // Every way back shows the window; the icon stays only while lookup is on.
        rig.plugin->revealMainWindow();
        QVERIFY(rig.window.isVisible());
        QVERIFY(!rig.window.isMinimized());
        QVERIFY(!rig.plugin->isHiddenToTray());
        // With lookup off, the icon shown while the window was hidden has to go again once the
        // window is back.
        QCOMPARE(rig.plugin->isTrayIconShown(), tray && active);
    }

    void hideAndQuitFromTheApplication()
    {
        Rig rig;
        QVERIFY(rig.app->callClose("configure", "tray").isSuccess());
        QVERIFY(rig.app->callClose("hide").isSuccess());
        QVERIFY(!rig.window.isVisible());
        // Lookup is off here, so the icon is there solely because the window is hidden, and it
        // goes when the window returns.
        QVERIFY(rig.plugin->isTrayIconShown());
        QVERIFY(rig.app->callLookup("showMainWindow").isSuccess());
        QVERIFY(rig.window.isVisible());
        QVERIFY(!rig.plugin->isTrayIconShown());

        // "quit" replies before the window starts closing, then the close is no longer held.
        QVERIFY(rig.app->callLookup("configure", activeConfig()).isSuccess());
        const auto reply = rig.app->close.invokeMethod(QStringLiteral("quit"));
        // The answer is awaited before the window is looked at, because the closing starts later
        // and gets its own wait below.
        QTRY_VERIFY(reply.isReady());
        QVERIFY(reply.result().isSuccess());
        QTRY_VERIFY(!rig.window.isVisible());
        QVERIFY(!rig.plugin->isActive());
        // The close action is still "tray" from the start of the test, yet after a quit the close
        // must go through. Quitting has to override the setting, or the program could not end.
        QVERIFY(!rig.plugin->handleMainWindowClose());
    }

    void trayTooltipAndMenuFollowTheAppearance()
    {
        Rig rig;
        QVERIFY(rig.app->callLookup("configure", activeConfig()).isSuccess());
        QVERIFY(rig.plugin->isTrayIconShown());
        // Before any appearance arrives the tooltip is the built-in name; later it follows each
        // "setAppearance" without a new icon being asked for.
        QCOMPARE(rig.plugin->trayIcon()->toolTip(), QStringLiteral("Quokka"));
        QVERIFY(rig.app->callLookup("setAppearance", appearanceWithStrings()).isSuccess());
        QCOMPARE(rig.plugin->trayIcon()->toolTip(), QStringLiteral("Quokka Test"));
        const QString longName(200, QLatin1Char('q'));
        QVERIFY(rig.app
                    ->callLookup("setAppearance",
                                 qk::ChannelMap{{"strings", qk::ChannelMap{{"appName", longName},
                                                                           {"trayShow", "Zeigen"}}}})
                    .isSuccess());
        // The name of 200 characters is cut to its first 127, not refused.
        QCOMPARE(rig.plugin->trayIcon()->toolTip(), longName.left(127));

        // The menu's texts are read when it opens.
        QMenu *menu = rig.plugin->trayMenu();
        // Emitted by hand to have the texts refreshed without opening a menu, which would wait for
        // input.
        Q_EMIT menu->aboutToShow();
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // "Zeigen" comes from the latest strings. These have no "trayQuit", so the second entry
        // shows its fallback.
        QCOMPARE(texts, (QStringList{"Zeigen", "-", "Quit"}));

        // Quit from the menu ends even a "tray" close.
        QVERIFY(rig.app->callClose("configure", "tray").isSuccess());
        // Found by object name, so the text may change with the language. The action must stay a
        // child of the menu under this name, since the result is used without a null check.
        menu->findChild<QAction *>(QStringLiteral("tray-quit"))->trigger();
        QVERIFY(!rig.plugin->isActive());
        QVERIFY(!rig.plugin->handleMainWindowClose());
    }
};

// Supplies main() and creates the application object, which must exist before a Rig makes its
// window. The moc output is included below because the classes with Q_OBJECT are defined in this
// source file and not in a header.
QTEST_MAIN(TestScreenLookupPlugin)
#include "tst_screen_lookup_plugin.moc"
