// The close-to-tray choice against a scripted host over a real messenger and a real settings file:
// what the host hears at start, at a first close and at a change of the choice.
#include "platform/key_value_store.h"
#include "services/window_close/window_close_service.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Equality covers the arguments as well as the method, so QCOMPARE can check a whole list of
// calls, in order, against a brace-built expectation.
struct HostCall
{
    QString method;
    qk::ChannelValue arguments;
    bool operator==(const HostCall &o) const { return method == o.method && arguments == o.arguments; }
};

// The host's side of "quokka/window_close": records calls, can fail one method, and asks.
class ScriptedHost
{
public:
    // The handler captures this, so a host has to stay where it was built for as long as calls can
    // arrive.
    explicit ScriptedHost(qk::BinaryMessenger *messenger)
        : channel(QString::fromLatin1(WindowCloseService::kChannel), messenger)
    {
        channel.setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            // The call is recorded before the failure check, so a method named in failing still
            // shows up in calls.
            calls.append({call.method, call.arguments});
            if (call.method == failing)
                reply.error(QStringLiteral("host_failed"), QStringLiteral("no window"));
            else
                reply.success();
        });
    }
    // Runs the event loop for up to five seconds until the reply is in, and gives a default-built
    // reply on a timeout. It suits only closes that are answered without the user; one that waits
    // for the dialog has to be sent through channel directly.
    qk::ChannelReply closeRequested()
    {
        const auto reply = channel.invokeMethod(QStringLiteral("closeRequested"));
        if (!QTest::qWaitFor([&] { return reply.isReady(); }, 5000))
            return {};
        return reply.result();
    }
    QStringList methods() const
    {
        QStringList names;
        for (const HostCall &c : calls)
            names << c.method;
        return names;
    }

    qk::MethodChannel channel;
    QList<HostCall> calls;
    QString failing;
};

// The dialog as the user answers it, one answer per question.
struct ScriptedUser
{
    // Goes up together with questions, so question n of a test is questions[n - 1].
    int asked = 0;
    QList<qk::Promise<std::optional<WindowCloseBehavior>>> questions;
    // The returned callable captures this, so the user has to outlive the service; the tests
    // declare it first for that reason. Each call leaves a new unanswered promise in the list, and
    // the service keeps waiting until the test calls setValue on it, with nullopt standing for a
    // dismissed dialog.
    WindowCloseService::Ask ask()
    {
        return [this] {
            ++asked;
            questions.append(qk::Promise<std::optional<WindowCloseBehavior>>());
            return questions.last().future();
        };
    }
};

} // namespace

// The data tables below use this optional as a column type, which passes through Qt's meta-type
// system.
Q_DECLARE_METATYPE(std::optional<WindowCloseBehavior>)

class TestWindowCloseService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;
    // The counter gives settings-1.json, settings-2.json and so on, so no row or test reads a
    // choice that an earlier one stored. The files go away with the temporary folder.
    QString freshStorePath() { return m_dir.filePath(QStringLiteral("settings-%1.json").arg(++m_files)); }

private Q_SLOTS:
    void startTellsTheHost_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<std::optional<WindowCloseBehavior>>("behavior");
        QTest::newRow("nothing stored") << QString() << "ask" << std::optional<WindowCloseBehavior>();
        QTest::newRow("tray") << "tray"
                              << "tray" << std::optional(WindowCloseBehavior::tray);
        QTest::newRow("quit") << "quit"
                              << "quit" << std::optional(WindowCloseBehavior::quit);
        // The stored text is matched with its case: "Tray" is not "tray" and counts as no choice,
        // so the host is told "ask".
        QTest::newRow("another text") << "Tray"
                                      << "ask" << std::optional<WindowCloseBehavior>();
    }
    void startTellsTheHost()
    {
        QFETCH(QString, stored);
        QFETCH(QString, configured);
        QFETCH(std::optional<WindowCloseBehavior>, behavior);
        qk::KeyValueStore store(freshStorePath());
        // A null string stands for a key that was never written, which is a different case from an
        // unknown text.
        if (!stored.isNull())
            store.setString(WindowCloseService::kBehaviorKey, stored);
        qk::MessengerPair pair;
        // The host is built before the service, so its handler is already in place when the
        // service sends its first "configure".
        ScriptedHost host(pair.hostSide());
        ScriptedUser user;
        WindowCloseService service(pair.appSide(), &store, user.ask());
        // The message travels through the event loop, hence the polling. Comparing the full list
        // also shows that "configure" is the only call seen by then.
        QTRY_COMPARE(host.calls, (QList<HostCall>{{"configure", configured}}));
        QCOMPARE(service.behavior.value(), behavior);
        // Nothing chosen shows as the tray, the default.
        QCOMPARE(service.effective(), behavior.value_or(WindowCloseBehavior::tray));
    }

    // The sent column lists only what the close itself causes, as the test clears the start's
    // "configure" first.
    void firstClose_data()
    {
        QTest::addColumn<std::optional<WindowCloseBehavior>>("choice");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("stored");
        QTest::newRow("tray") << std::optional(WindowCloseBehavior::tray) << QStringList{"configure", "hide"}
                              << "tray";
        QTest::newRow("quit") << std::optional(WindowCloseBehavior::quit) << QStringList{"configure", "quit"}
                              << "quit";
        // Dismissing sends nothing at all, not even a "configure", and the null text means that
        // the key must be absent afterwards.
        QTest::newRow("dismissed") << std::optional<WindowCloseBehavior>() << QStringList{} << QString();
    }
    void firstClose()
    {
        QFETCH(std::optional<WindowCloseBehavior>, choice);
        QFETCH(QStringList, sent);
        QFETCH(QString, stored);
        const QString path = freshStorePath();
        qk::KeyValueStore store(path);
        qk::MessengerPair pair;
        ScriptedHost host(pair.hostSide());
        ScriptedUser user;
        WindowCloseService service(pair.appSide(), &store, user.ask());
        // Waits for the start's "configure" before clearing; cleared too early, it would arrive
        // later and be counted with the calls of the close.
        QTRY_COMPARE(host.calls.size(), 1);
        host.calls.clear();

        // Sent without waiting, because this reply comes only after the user has answered;
        // closeRequested() would sit out its timeout here.
        const auto pending = host.channel.invokeMethod(QStringLiteral("closeRequested"));
        QTRY_COMPARE(user.asked, 1);
        // A second close while the dialog is open is answered at once and asks nothing.
        const auto second = host.closeRequested();
        QVERIFY(second.isSuccess());
        QVERIFY(second.value().isNull());
        QCOMPARE(user.asked, 1);

        user.questions[0].setValue(choice);
        QTRY_VERIFY(pending.isReady());
        QVERIFY(pending.result().isSuccess());
        QVERIFY(pending.result().value().isNull());
        // Checked without polling: once the close is answered, the host must already have had both
        // calls, "configure" with the new choice first and then "hide" or "quit".
        QCOMPARE(host.methods(), sent);
        // In the dismissed row calls is empty, so there is no first element to look at.
        if (choice)
            QCOMPARE(host.calls[0].arguments, qk::ChannelValue(stored));
        QCOMPARE(service.behavior.value(), choice);
        // Puts the choice on disk, so that the second store opened on the same path reads the file
        // and not the first store's memory.
        QVERIFY(store.flush());
        qk::KeyValueStore reread(path);
        QCOMPARE(reread.getString(WindowCloseService::kBehaviorKey),
                 stored.isNull() ? std::nullopt : std::optional(stored));

        // The next close asks again; the question is open once more.
        const auto again = host.channel.invokeMethod(QStringLiteral("closeRequested"));
        // This holds for the tray and quit rows too: a choice that is already stored does not keep
        // the service from asking when a close request reaches it.
        QTRY_COMPARE(user.asked, 2);
        user.questions[1].setValue(std::nullopt);
        QTRY_VERIFY(again.isReady());
    }

    void changingTheChoiceOnlyConfigures()
    {
        qk::KeyValueStore store(freshStorePath());
        qk::MessengerPair pair;
        ScriptedHost host(pair.hostSide());
        ScriptedUser user;
        WindowCloseService service(pair.appSide(), &store, user.ask());
        // Lets the start's "configure" arrive first, so that the count of two below means one call
        // for the start and one for the change.
        QTRY_COMPARE(host.calls.size(), 1);
        const auto done = service.setBehavior(WindowCloseBehavior::quit);
        QTRY_VERIFY(done.isReady());
        QVERIFY(!done.hasError());
        // Here "quit" is the argument of "configure", not the "quit" method: changing the choice
        // must not close the window.
        QCOMPARE(host.calls.last(), (HostCall{"configure", "quit"}));
        QCOMPARE(host.calls.size(), 2);
        QCOMPARE(store.getString(WindowCloseService::kBehaviorKey), std::optional<QString>("quit"));
        QCOMPARE(service.effective(), WindowCloseBehavior::quit);

        // Other calls from the host are answered and ignored.
        const auto other = host.channel.invokeMethod(QStringLiteral("somethingElse"));
        QTRY_VERIFY(other.isReady());
        QVERIFY(other.result().isSuccess());
        QCOMPARE(user.asked, 0);
    }

    void hostFailures()
    {
        // A host without the channel: the choice is kept and counts as told.
        {
            // No ScriptedHost is built on this pair, so nothing handles the service's calls. The
            // future must still finish without an error and the choice must be in the store.
            qk::KeyValueStore store(freshStorePath());
            qk::MessengerPair pair;
            ScriptedUser user;
            WindowCloseService service(pair.appSide(), &store, user.ask());
            const auto done = service.setBehavior(WindowCloseBehavior::tray);
            QTRY_VERIFY(done.isReady());
            QVERIFY(!done.hasError());
            QCOMPARE(store.getString(WindowCloseService::kBehaviorKey), std::optional<QString>("tray"));
        }
        // A host that fails "hide": its close request gets the error, and the next one asks again.
        qk::KeyValueStore store(freshStorePath());
        qk::MessengerPair pair;
        ScriptedHost host(pair.hostSide());
        // Only "hide" fails; the "configure" calls at the start and after the answer still
        // succeed, so the error below comes from the last step of the close.
        host.failing = QStringLiteral("hide");
        ScriptedUser user;
        WindowCloseService service(pair.appSide(), &store, user.ask());
        const auto pending = host.channel.invokeMethod(QStringLiteral("closeRequested"));
        QTRY_COMPARE(user.asked, 1);
        user.questions[0].setValue(WindowCloseBehavior::tray);
        QTRY_VERIFY(pending.isReady());
        QVERIFY(pending.result().result.isError());
        // The host's own error says "host_failed" and "no window", so the method name in the
        // message must have been added on the way back.
        QVERIFY2(pending.result().result.errorMessage.contains(u"hide"),
                 qPrintable(pending.result().result.errorMessage));
        const auto again = host.channel.invokeMethod(QStringLiteral("closeRequested"));
        // A failed close must end the open question. If the service still took the dialog as
        // showing, this request would be answered at once and asked would stay at 1.
        QTRY_COMPARE(user.asked, 2);
        user.questions[1].setValue(std::nullopt);
        QTRY_VERIFY(again.isReady());
    }
};

// Supplies main with an application object, which the polling above needs for its event loop. The
// moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestWindowCloseService)
#include "tst_window_close_service.moc"
