// The lookup trigger on a display of its own, driven by XTEST through xdotool as a user's keys and
// buttons would be: the grabbed shortcut, a lone tap of a right-hand modifier, and Escape and
// clicks while the panel is up.
#include "host/plugins/screen_lookup/lookup_trigger.h"
#include "support/isolated_desktop.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <xcb/xcb.h>

namespace {

// The page is in the upper 16 bits and the key's id in the lower; both happen to be 7 for the D
// key.
constexpr qint64 kUsageD = (7 << 16) | 7;
// Long enough for the X server to have delivered every event xdotool sent.
constexpr int kSettleMs = 300;

// Gives false when the program does not start, takes longer than 10 seconds or ends with an error.
// It blocks without running the event loop, so the tests run the loop afterwards, with qWait or
// QTRY_COMPARE, before they count signals.
bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// A shortcut holds modifier names, a key usage and a tap key's name. A combination leaves the tap
// key empty.
LookupTrigger::Shortcut controlAltD()
{
    return {{QStringLiteral("control"), QStringLiteral("alt")}, kUsageD, {}};
}

// The other kind of shortcut: no modifiers and a usage of 0, with just the name of the key to be
// tapped.
LookupTrigger::Shortcut tap(const QString &key)
{
    return {{}, 0, key};
}

// A second X client, as another program holding a combination.
struct OtherClient
{
    // With no name given, xcb takes the display from the DISPLAY variable. The connection must be
    // declared before root, since members are initialised in that order and root is read from it.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Closing the connection makes the server drop this client's grabs, which the conflict test
    // uses to free the combination.
    ~OtherClient() { xcb_disconnect(connection); }
    // Tries to take a key with exactly these modifiers. The checked request waits for the server's
    // answer, so on return the grab is either in force or refused, as it is when another client
    // holds the same key and modifiers on that window.
    bool grab(quint8 keycode, quint16 modifiers)
    {
        auto *error =
            xcb_request_check(connection, xcb_grab_key_checked(connection, 1, root, modifiers, keycode,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        // The caller owns the error that xcb returns. It is null on success, and freeing null does
        // nothing; the pointer is only compared afterwards, not read.
        std::free(error);
        return !error;
    }
};

// The same D key as kUsageD, as an X keycode. The conflict tests rely on the display's map having
// D at 40, Alt on Mod1 and NumLock on Mod2.
constexpr quint8 kKeycodeD = 40;
constexpr quint16 kControl = XCB_MOD_MASK_CONTROL;
constexpr quint16 kAlt = XCB_MOD_MASK_1;
constexpr quint16 kNumLock = XCB_MOD_MASK_2;

} // namespace

class TestLookupTrigger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A skip in initTestCase skips all the tests of the class, so a machine without the tool
    // reports that instead of failures.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
    }

    // A grab matches the modifier state exactly, locks included, so a shortcut grabbed without its
    // lock variants would go dead as soon as NumLock or CapsLock is on.
    void shortcutFiresWhateverLockIsOn_data()
    {
        QTest::addColumn<QStringList>("locks");
        QTest::newRow("no lock") << QStringList();
        QTest::newRow("NumLock") << QStringList{QStringLiteral("Num_Lock")};
        QTest::newRow("CapsLock") << QStringList{QStringLiteral("Caps_Lock")};
        QTest::newRow("both") << QStringList{QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")};
    }
    void shortcutFiresWhateverLockIsOn()
    {
        QFETCH(QStringList, locks);
        LookupTrigger trigger;
        QSignalSpy triggered(&trigger, &LookupTrigger::triggered);
        QCOMPARE(trigger.registerShortcut(controlAltD(), true, false), QStringLiteral("ok"));
        for (const QString &lock : locks)
            QVERIFY(xdotool({QStringLiteral("key"), lock}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+d")}));
        // A signal that should come is polled for, so the test goes on as soon as it arrives. One
        // that should not come, as below, needs a fixed wait first, or the count would be read too
        // early.
        QTRY_COMPARE(triggered.count(), 1);
        // Another combination of the same key is not the shortcut.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+d")}));
        QTest::qWait(kSettleMs);
        QCOMPARE(triggered.count(), 1);
        // The locks belong to the server and outlast the trigger. A second press switches each off
        // again, so that the next row starts with none.
        for (const QString &lock : locks)
            QVERIFY(xdotool({QStringLiteral("key"), lock}));
    }

    void heldShortcutStartsOneLookup()
    {
        LookupTrigger trigger;
        QSignalSpy triggered(&trigger, &LookupTrigger::triggered);
        QCOMPARE(trigger.registerShortcut(controlAltD(), true, false), QStringLiteral("ok"));
        // Held past the auto-repeat delay, the server repeats the key while it is down.
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+d")}));
        // qWait keeps the event loop running, so repeated presses reach the trigger while the key
        // is held and would be counted if it did not filter them.
        QTest::qWait(1500);
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+d")}));
        QTest::qWait(kSettleMs);
        QCOMPARE(triggered.count(), 1);
        // Pressed again after the release: a second lookup.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+d")}));
        QTRY_COMPARE(triggered.count(), 2);
    }

    // Three kinds of answer are told apart in these tests: ok, restricted for a key that may not
    // be used, and conflict, which has a test of its own. Being inactive or recording is no error,
    // so both rows expect ok although nothing is to fire.
    void registrationStatus_data()
    {
        QTest::addColumn<LookupTrigger::Shortcut>("shortcut");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("status");
        const QStringList ctrl{QStringLiteral("control")};
        QTest::newRow("inactive") << controlAltD() << false << false << "ok";
        QTest::newRow("recording") << controlAltD() << true << true << "ok";
        QTest::newRow("Escape") << LookupTrigger::Shortcut{ctrl, (7 << 16) | 41, {}} << true << false
                                << "restricted";
        QTest::newRow("keypad 1") << LookupTrigger::Shortcut{ctrl, (7 << 16) | 89, {}} << true << false
                                  << "restricted";
        // The id is that of the D key, but on page 12, so the refusal must come from the page.
        QTest::newRow("off the keyboard page")
            << LookupTrigger::Shortcut{ctrl, (12 << 16) | 7, {}} << true << false << "restricted";
        QTest::newRow("left-hand tap key")
            << tap(QStringLiteral("controlLeft")) << true << false << "restricted";
    }
    // Nothing is left that fires: inactive and recording hold no trigger, a refused one neither.
    void registrationStatus()
    {
        QFETCH(LookupTrigger::Shortcut, shortcut);
        QFETCH(bool, active);
        QFETCH(bool, recording);
        QFETCH(QString, status);
        LookupTrigger trigger;
        QSignalSpy triggered(&trigger, &LookupTrigger::triggered);
        QCOMPARE(trigger.registerShortcut(shortcut, active, recording), status);
        // Sends, in one go, the combination of the first two rows, the refused one with Escape,
        // and a lone tap of right Control by its keycode.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+d"), QStringLiteral("ctrl+Escape"),
                         QStringLiteral("105")}));
        QTest::qWait(kSettleMs);
        QCOMPARE(triggered.count(), 0);
    }

    void heldByAnotherProgramIsAConflict_data()
    {
        QTest::addColumn<quint16>("heldModifiers");
        // Here the first grab already fails, as the other client holds just what is asked for.
        QTest::newRow("the combination") << quint16(kControl | kAlt);
        // Only our later NumLock variant fails: the plain grab made before it must go again.
        QTest::newRow("its NumLock variant") << quint16(kControl | kAlt | kNumLock);
    }
    void heldByAnotherProgramIsAConflict()
    {
        QFETCH(quint16, heldModifiers);
        LookupTrigger trigger;
        QSignalSpy triggered(&trigger, &LookupTrigger::triggered);
        {
            // Lives only to the end of this block. Its destructor then closes the connection, and
            // the server releases the grab.
            OtherClient other;
            QVERIFY(other.grab(kKeycodeD, heldModifiers));
            QCOMPARE(trigger.registerShortcut(controlAltD(), true, false), QStringLiteral("conflict"));
        }
        // The other program is gone: a trigger left half-grabbed would fire now.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+d")}));
        QTest::qWait(kSettleMs);
        QCOMPARE(triggered.count(), 0);
        // With the combination free, registering again takes it.
        QCOMPARE(trigger.registerShortcut(controlAltD(), true, false), QStringLiteral("ok"));
        // The same trigger is used again, so a refused registration must leave it able to take a
        // later one.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+d")}));
        QTRY_COMPARE(triggered.count(), 1);
    }

    void reRegisteringReleasesTheOldShortcut()
    {
        LookupTrigger trigger;
        QSignalSpy triggered(&trigger, &LookupTrigger::triggered);
        QCOMPARE(trigger.registerShortcut(controlAltD(), true, false), QStringLiteral("ok"));
        // The new shortcut is of the other kind, a tap, so its registration does not replace the
        // old grab by taking the same key again; the old one has to be given up explicitly.
        QCOMPARE(trigger.registerShortcut(tap(QStringLiteral("controlRight")), true, false),
                 QStringLiteral("ok"));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+d")}));
        QTest::qWait(kSettleMs);
        QCOMPARE(triggered.count(), 0);
        // Another client can take the combination we no longer hold.
        OtherClient other;
        // No signal above shows only that the trigger stays quiet. The server granting the same
        // key and modifiers to another client shows that the grab itself is gone.
        QVERIFY(other.grab(kKeycodeD, kControl | kAlt));
    }

    // Keycodes, not key names: xdotool sends Control_R as a left Control.
    void modifierTap_data()
    {
        QTest::addColumn<QString>("tapKey");
        QTest::addColumn<QList<QStringList>>("steps");
        QTest::addColumn<int>("lookups");
        const auto key = [](const char *code) {
            return QStringList{QStringLiteral("key"), QString::fromLatin1(code)};
        };
        const auto down = [](const char *code) {
            return QStringList{QStringLiteral("keydown"), QString::fromLatin1(code)};
        };
        const auto up = [](const char *code) {
            return QStringList{QStringLiteral("keyup"), QString::fromLatin1(code)};
        };
        // At 0.6 seconds this is above the 400 ms that the tap detector's tests allow. The pause
        // is an xdotool command like the other steps, so the key stays down while it runs.
        const QStringList wait{QStringLiteral("sleep"), QStringLiteral("0.6")};
        QTest::newRow("right Control tapped") << "controlRight" << QList<QStringList>{key("105")} << 1;
        // Press and release are sent by two separate runs of xdotool. The server keeps the key
        // down in between, and the time between the two must stay under the tap limit.
        QTest::newRow("right Alt tapped") << "altRight" << QList<QStringList>{down("108"), up("108")} << 1;
        QTest::newRow("right Super tapped") << "metaRight" << QList<QStringList>{key("134")} << 1;
        QTest::newRow("held too long") << "altRight" << QList<QStringList>{down("108"), wait, up("108")} << 0;
        QTest::newRow("with a letter")
            << "altRight" << QList<QStringList>{down("108"), key("38"), up("108")} << 0;
        // Only the right Alt is tapped, and quickly, but Shift was already down, so this is part
        // of a combination and not a lone tap.
        QTest::newRow("while left Shift is held")
            << "altRight" << QList<QStringList>{down("50"), key("108"), up("50")} << 0;
        QTest::newRow("the other right-hand modifier") << "altRight" << QList<QStringList>{key("105")} << 0;
        // Two taps close together make two lookups: there is no double tap that would merge them.
        QTest::newRow("twice") << "controlRight" << QList<QStringList>{key("105"), key("105")} << 2;
    }
    void modifierTap()
    {
        QFETCH(QString, tapKey);
        QFETCH(QList<QStringList>, steps);
        QFETCH(int, lookups);
        LookupTrigger trigger;
        QSignalSpy triggered(&trigger, &LookupTrigger::triggered);
        QCOMPARE(trigger.registerShortcut(tap(tapKey), true, false), QStringLiteral("ok"));
        // Each step runs to its end before the next starts, which keeps the events in the order
        // listed.
        for (const QStringList &step : steps)
            QVERIFY(xdotool(step));
        // Several rows expect no lookup at all, and polling for a count of 0 would succeed at
        // once, so a fixed wait is used for every row.
        QTest::qWait(kSettleMs);
        QCOMPARE(triggered.count(), lookups);
    }

    void escapeAndClicksOnlyWhilePanelVisible_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("click");
        // Moves the pointer first, so that the click lands on a known point, which the test
        // compares with the one in the signal.
        const auto click = [](const char *button) {
            return QStringList{QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("200"),
                               QStringLiteral("click"), QString::fromLatin1(button)};
        };
        // "9" would be the digit's key: Escape by its name.
        QTest::newRow("Escape") << QStringList{QStringLiteral("key"), QStringLiteral("Escape")} << true
                                << false;
        QTest::newRow("left button") << click("1") << false << true;
        QTest::newRow("middle button") << click("2") << false << true;
        QTest::newRow("right button") << click("3") << false << true;
        QTest::newRow("back button") << click("8") << false << true;
        QTest::newRow("forward button") << click("9") << false << true;
        // X reports the wheel as buttons 4 and 5. Scrolling must not count as a click, while the
        // back and forward buttons, 8 and 9, do.
        QTest::newRow("wheel up") << click("4") << false << false;
        QTest::newRow("wheel down") << click("5") << false << false;
        // A key other than Escape must raise neither signal, even while the panel is up.
        QTest::newRow("a letter") << QStringList{QStringLiteral("key"), QStringLiteral("38")} << false
                                  << false;
    }
    // Sends the same input three times: before the panel is shown, while it is up and after it is
    // hidden. Only the second may be reported.
    void escapeAndClicksOnlyWhilePanelVisible()
    {
        QFETCH(QStringList, input);
        QFETCH(bool, escape);
        QFETCH(bool, click);
        LookupTrigger trigger;
        QSignalSpy escapes(&trigger, &LookupTrigger::escapePressed);
        QSignalSpy clicks(&trigger, &LookupTrigger::buttonPressed);
        QVERIFY(xdotool(input));
        QTest::qWait(kSettleMs);
        QCOMPARE(escapes.count() + clicks.count(), 0);

        trigger.setPanelVisible(true);
        QVERIFY(xdotool(input));
        QTest::qWait(kSettleMs);
        QCOMPARE(escapes.count(), escape ? 1 : 0);
        QCOMPARE(clicks.count(), click ? 1 : 0);
        // Checked only for rows that click, since otherwise no signal was recorded and first()
        // would have nothing to give. The count above has already been confirmed as 1.
        if (click)
            QCOMPARE(clicks.first().first().toPoint(), QPoint(300, 200));

        trigger.setPanelVisible(false);
        QVERIFY(xdotool(input));
        QTest::qWait(kSettleMs);
        // The spies are not cleared, so the counts still include the signal from the time the
        // panel was up. Equal numbers mean that nothing was added after hiding.
        QCOMPARE(escapes.count(), escape ? 1 : 0);
        QCOMPARE(clicks.count(), click ? 1 : 0);
    }

    // The panel's Escape and the tap share the key watch: hiding the panel keeps the tap.
    void tapSurvivesThePanel()
    {
        LookupTrigger trigger;
        QSignalSpy triggered(&trigger, &LookupTrigger::triggered);
        QCOMPARE(trigger.registerShortcut(tap(QStringLiteral("controlRight")), true, false),
                 QStringLiteral("ok"));
        // No input is sent while the panel is up: showing and hiding it must by itself leave the
        // registered tap working.
        trigger.setPanelVisible(true);
        trigger.setPanelVisible(false);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("105")}));
        QTRY_COMPARE(triggered.count(), 1);
    }
};

// Written by hand because the isolated desktop has to be running before QApplication connects to a
// display. Declared first, it is also destroyed last, after the application has closed its
// connection.
int main(int argc, char **argv)
{
    IsolatedDesktop desktop;
    // Ends with an error instead of going on, so no test sends keys or clicks without that
    // desktop.
    if (!desktop.start(false)) {
        std::fprintf(stderr, "%s\n", qPrintable(desktop.error()));
        return 1;
    }
    QApplication app(argc, argv);
    TestLookupTrigger test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lookup_trigger_x11.moc"
