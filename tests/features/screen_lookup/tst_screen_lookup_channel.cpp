// The application's side of the screen lookup channel against a scripted host on the other end of
// a real messenger pair: the calls it sends, the strict readings of the replies, and the host's
// calls with their argument and reply rules.
#include "features/screen_lookup/screen_lookup_platform.h"
#include "platform/messenger.h"
#include "platform/method_channel.h"

#include <QtTest>

using qk::ChannelList;
using qk::ChannelMap;
using qk::ChannelValue;

// Test data columns and QTEST store values in QVariant, so these types must be declared as
// metatypes before a data function uses them.
Q_DECLARE_METATYPE(qk::ChannelValue)
Q_DECLARE_METATYPE(HotkeyStatus)
Q_DECLARE_METATYPE(HotkeyHealth)
Q_DECLARE_METATYPE(ScreenLookupPermissions)

namespace {

// Runs the event loop until the future is ready, for at most five seconds. It throws on a timeout
// because QVERIFY leaves with a bare return, which does not fit a function that returns a value.
template<typename T>
T await(const qk::Future<T> &f)
{
    if (!QTest::qWaitFor([&] { return f.isReady(); }, 5000))
        throw std::runtime_error("no reply");
    return f.result();
}

// The host: answers every call with the scripted reply and records what it was sent.
struct Host
{
    // Declared before the channel, whose initializer asks this pair for its host side.
    qk::MessengerPair pair;
    qk::MethodChannel channel{QString::fromLatin1(ScreenLookupPlatform::kChannel), pair.hostSide()};
    QList<qk::MethodCall> calls;
    // Used for each call until a test replaces it. An empty optional records the call but leaves
    // it unanswered.
    std::optional<qk::MethodResult> reply = qk::MethodResult::success();

    Host()
    {
        // The handler captures this and reads the reply when a call arrives, so a test can change
        // the reply between calls.
        channel.setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &r) {
            calls << call;
            if (reply)
                r.send(*reply);
        });
    }

    // Calls the application and waits for its answer.
    qk::ChannelReply callApp(const QString &method, const ChannelValue &arguments = {})
    {
        // A second channel of the same name on the host side, used just to send; the recording
        // handler stays on the member channel.
        qk::MethodChannel toApp(QString::fromLatin1(ScreenLookupPlatform::kChannel), pair.hostSide());
        const qk::Future<qk::ChannelReply> r = toApp.invokeMethod(method, arguments);
        // A timeout gives back a default reply rather than failing here, so callers have to check
        // the status.
        if (!QTest::qWaitFor([&] { return r.isReady(); }, 5000))
            return {};
        return r.result();
    }
};

} // namespace

// Tests both directions of the channel. Slots build their own host and platform, so no state
// passes between them, and the functions ending in _data supply rows to the slot of the same name.
// Outgoing calls are checked by what the host recorded and by how its reply was read; incoming
// ones by what the handler saw and what came back to the host.
class TstScreenLookupChannel : public QObject
{
    Q_OBJECT

private slots:
    // Text is matched exactly: "Conflict" with a capital is not the conflict status and reads as
    // ok, as do unknown text and null. A reply of another type, such as a number or a map, makes
    // the future fail.
    void configureReadings_data()
    {
        QTest::addColumn<ChannelValue>("reply");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<HotkeyStatus>("status");
        QTest::newRow("ok") << ChannelValue("ok") << false << HotkeyStatus::ok;
        QTest::newRow("conflict") << ChannelValue("conflict") << false << HotkeyStatus::conflict;
        QTest::newRow("restricted") << ChannelValue("restricted") << false << HotkeyStatus::restricted;
        QTest::newRow("other case") << ChannelValue("Conflict") << false << HotkeyStatus::ok;
        QTest::newRow("unknown text") << ChannelValue("busy") << false << HotkeyStatus::ok;
        QTest::newRow("null") << ChannelValue() << false << HotkeyStatus::ok;
        // In failing rows the status column is a filler; the slot skips that comparison.
        QTest::newRow("a number fails") << ChannelValue(int32_t(1)) << true << HotkeyStatus::ok;
        QTest::newRow("a map fails") << ChannelValue(ChannelMap{}) << true << HotkeyStatus::ok;
    }
    void configureReadings()
    {
        QFETCH(ChannelValue, reply);
        QFETCH(bool, fails);
        Host host;
        host.reply = qk::MethodResult::success(reply);
        MethodChannelScreenLookupPlatform platform(host.pair.appSide());
        const ChannelMap hotkey{{QStringLiteral("keyLabel"), "D"}};
        // The future is inspected directly rather than through the await helper, because failing
        // rows need its error state and not a result.
        const qk::Future<HotkeyStatus> status = platform.configure(true, hotkey, false);
        QTRY_VERIFY(status.isReady());
        QCOMPARE(status.hasError(), fails);
        if (!fails)
            QTEST(status.result(), "status");
        QCOMPARE(host.calls.size(), 1);
        QCOMPARE(host.calls[0].method, QStringLiteral("configure"));
        // Whole maps are compared, so an extra, missing or renamed key fails the test, and the
        // hotkey map has to arrive nested and unchanged.
        QCOMPARE(host.calls[0].arguments, ChannelValue(ChannelMap{{QStringLiteral("active"), true},
                                                                  {QStringLiteral("hotkey"), hotkey},
                                                                  {QStringLiteral("enhanced"), false}}));
    }

    // Unlike the configure readings, a reply of the wrong shape does not fail here: it gives the
    // default health value. Fields are read one by one, with the same leniency.
    void healthReadings_data()
    {
        QTest::addColumn<ChannelValue>("reply");
        QTest::addColumn<HotkeyHealth>("health");
        QTest::newRow("null") << ChannelValue() << HotkeyHealth{};
        QTest::newRow("holder and shortcut")
            << ChannelValue(ChannelMap{{QStringLiteral("secureInputHolder"), "Terminal"},
                                       {QStringLiteral("systemShortcut"), true}})
            << HotkeyHealth{QStringLiteral("Terminal"), true};
        // An empty holder counts as no holder, and the number 1 is not accepted as true, so both
        // fields keep their defaults.
        QTest::newRow("empty holder, the number 1")
            << ChannelValue(ChannelMap{{QStringLiteral("secureInputHolder"), ""},
                                       {QStringLiteral("systemShortcut"), int32_t(1)}})
            << HotkeyHealth{};
        QTest::newRow("not a map") << ChannelValue("fine") << HotkeyHealth{};
    }
    void healthReadings()
    {
        QFETCH(ChannelValue, reply);
        Host host;
        host.reply = qk::MethodResult::success(reply);
        MethodChannelScreenLookupPlatform platform(host.pair.appSide());
        QTEST(await(platform.health()), "health");
        QCOMPARE(host.calls[0].method, QStringLiteral("health"));
        // Sent with null arguments, not with an empty map.
        QVERIFY(host.calls[0].arguments.isNull());
    }

    // Missing keys read as false, so a null reply gives the default permissions. The expected
    // values follow the order accessibility, screenRecording, screenRecordingSupported.
    void permissionReadings_data()
    {
        QTest::addColumn<ChannelValue>("reply");
        QTest::addColumn<ScreenLookupPermissions>("permissions");
        QTest::newRow("null") << ChannelValue() << ScreenLookupPermissions{};
        QTest::newRow("only supported")
            << ChannelValue(ChannelMap{{QStringLiteral("screenRecordingSupported"), true}})
            << ScreenLookupPermissions{false, false, true};
        // The text "true" is not a boolean, so the middle field stays false while its two
        // neighbours are read as true.
        QTest::newRow("all, one as text")
            << ChannelValue(ChannelMap{{QStringLiteral("accessibility"), true},
                                       {QStringLiteral("screenRecording"), "true"},
                                       {QStringLiteral("screenRecordingSupported"), true}})
            << ScreenLookupPermissions{true, false, true};
    }
    void permissionReadings()
    {
        QFETCH(ChannelValue, reply);
        Host host;
        host.reply = qk::MethodResult::success(reply);
        MethodChannelScreenLookupPlatform platform(host.pair.appSide());
        QTEST(await(platform.permissions()), "permissions");
    }

    // The calls without a reading go out as named, and a host error or a missing host fails them.
    void plainCalls()
    {
        Host host;
        MethodChannelScreenLookupPlatform platform(host.pair.appSide());
        const ChannelMap map{{QStringLiteral("word"), "go"}};
        const qk::Future<void> recording = platform.setRecording(true);
        // The first call is awaited to show that a plain success completes the future without an
        // error. The later ones drop their futures and are checked through the host's record.
        QTRY_VERIFY(recording.isReady());
        QVERIFY(!recording.hasError());
        (void)platform.render(map);
        QTRY_COMPARE(host.calls.size(), 2);
        (void)platform.setAppearance(map);
        (void)platform.closePanel();
        (void)platform.showMainWindow();
        (void)platform.openUrl(QStringLiteral("https://example.org/"));
        // Six calls: the recording switch, the render and the four just sent.
        QTRY_COMPARE(host.calls.size(), 6);
        // Listed in the order of the calls above, since the loop compares by index.
        const QStringList methods{QStringLiteral("setRecording"),   QStringLiteral("render"),
                                  QStringLiteral("setAppearance"),  QStringLiteral("closePanel"),
                                  QStringLiteral("showMainWindow"), QStringLiteral("openUrl")};
        for (int i = 0; i < methods.size(); ++i)
            QCOMPARE(host.calls[i].method, methods[i]);
        // A single value travels bare, here as a boolean and for openUrl as text, not wrapped in a
        // map.
        QCOMPARE(host.calls[0].arguments, ChannelValue(true));
        QCOMPARE(host.calls[1].arguments, ChannelValue(map));
        QCOMPARE(host.calls[5].arguments, ChannelValue("https://example.org/"));

        // Replaces the success reply for the calls that follow, so the same closePanel now ends in
        // an error.
        host.reply = qk::MethodResult::error(QStringLiteral("denied"), QStringLiteral("no"));
        const qk::Future<void> refused = platform.closePanel();
        QTRY_VERIFY(refused.isReady());
        QVERIFY(refused.hasError());
        // With its handler removed the host gives no reply at all. That must fail even for health,
        // where a null reply would have read as the default value.
        host.channel.setMethodCallHandler(nullptr);
        const qk::Future<HotkeyHealth> unanswered = platform.health();
        QTRY_VERIFY(unanswered.isReady());
        QVERIFY(unanswered.hasError());
    }

    // The handlerAnswer column is what the application's handler returns, while reply is what the
    // host receives; they differ where the answer is dropped. The handlerSaw column holds the
    // arguments passed on, or "unseen" where the handler must not run.
    void hostCalls_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<ChannelValue>("arguments");
        QTest::addColumn<ChannelValue>("handlerAnswer");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<ChannelValue>("reply");
        QTest::addColumn<ChannelValue>("handlerSaw");
        const ChannelValue resource(ChannelMap{{QStringLiteral("data"), QByteArray("body{}")},
                                               {QStringLiteral("mimeType"), "text/css"}});
        // The handler's answer is discarded for lookup, so the host receives null.
        QTest::newRow("lookup") << QStringLiteral("lookup")
                                << ChannelValue(ChannelMap{{QStringLiteral("word"), "go"}})
                                << ChannelValue("ignored") << false << ChannelValue()
                                << ChannelValue(ChannelMap{{QStringLiteral("word"), "go"}});
        // Null arguments reach the handler as an empty map, so it does not have to tell the two
        // apart.
        QTest::newRow("no arguments: an empty map")
            << QStringLiteral("dismissed") << ChannelValue() << ChannelValue() << false << ChannelValue()
            << ChannelValue(ChannelMap{});
        // Text in place of a map is refused with an error before the handler is called.
        QTest::newRow("arguments not a map")
            << QStringLiteral("lookup") << ChannelValue("go") << ChannelValue() << true << ChannelValue()
            << ChannelValue("unseen");
        // The one row whose answer goes back to the host, with its bytes and mime type intact.
        QTest::newRow("resource answered")
            << QStringLiteral("mdictResource") << ChannelValue(ChannelMap{{QStringLiteral("url"), "a.css"}})
            << resource << false << resource << ChannelValue(ChannelMap{{QStringLiteral("url"), "a.css"}});
        // An unknown name is still handed to the handler, but its answer of 7 is dropped and the
        // host gets null, not an error.
        QTest::newRow("unknown name")
            << QStringLiteral("launchRockets") << ChannelValue() << ChannelValue(int32_t(7)) << false
            << ChannelValue() << ChannelValue(ChannelMap{});
    }
    void hostCalls()
    {
        QFETCH(QString, method);
        QFETCH(ChannelValue, arguments);
        QFETCH(ChannelValue, handlerAnswer);
        Host host;
        MethodChannelScreenLookupPlatform platform(host.pair.appSide());
        // Text can't equal a map, so this value surviving proves that the handler was not called.
        ChannelValue saw("unseen");
        platform.setCallHandler([&](const QString &m, const ChannelMap &args) {
            // Recording just the expected name also checks that the method name arrives unchanged.
            if (m == method)
                saw = args;
            return qk::Future<ChannelValue>::ready(handlerAnswer);
        });
        const qk::ChannelReply reply = host.callApp(method, arguments);
        // An error still counts as a reply; a missing handler has a status of its own.
        QCOMPARE(reply.status, qk::ChannelReply::Status::Replied);
        QFETCH(bool, fails);
        QCOMPARE(reply.result.isError(), fails);
        if (!fails)
            QTEST(reply.value(), "reply");
        QTEST(saw, "handlerSaw");
    }

    // A failing handler answers with the channel's error; without a handler the host is told so.
    void handlerLifetime()
    {
        Host host;
        MethodChannelScreenLookupPlatform platform(host.pair.appSide());
        // Creating the platform does not install a handler by itself.
        QCOMPARE(host.callApp(QStringLiteral("back")).status, qk::ChannelReply::Status::MissingHandler);
        platform.setCallHandler([](const QString &, const ChannelMap &) -> qk::Future<ChannelValue> {
            // The exception's text becomes the error message the host receives.
            return qk::Future<ChannelValue>::failed(std::make_exception_ptr(std::runtime_error("broken")));
        });
        const qk::ChannelReply failed = host.callApp(QStringLiteral("back"));
        QVERIFY(failed.result.isError());
        QCOMPARE(failed.result.errorMessage, QStringLiteral("broken"));
        // An empty function removes the handler, and the host sees the same status as before one
        // was set.
        platform.setCallHandler({});
        QCOMPARE(host.callApp(QStringLiteral("back")).status, qk::ChannelReply::Status::MissingHandler);
    }
};

QTEST_MAIN(TstScreenLookupChannel)
#include "tst_screen_lookup_channel.moc"
