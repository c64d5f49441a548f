// The screen lookup shortcut: its JSON form and readings, labels and display text, the recorder's
// key presses built from X11 keycodes (evdev code + 8) as the desktop delivers them, and the stored
// settings with their strict readings.
#include "app/localization/translator.h"
#include "features/screen_lookup/screen_lookup_hotkey.h"
#include "features/screen_lookup/screen_lookup_settings.h"
#include "platform/key_value_store.h"
#include "platform/usb_hid_usage.h"

#include <QKeyEvent>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

using namespace UsbHid::X11;
// Each value is the evdev code plus 8: K is evdev 37 and so 45 here, and F5 is 63 and so 71.
constexpr quint32 kK = 45, kD = 40, k2 = 11, k0 = 19, kF5 = 71, kSpace = 65, kSlash = 61;

// The keycode travels as the native scan code. The event's own modifiers stay empty, so any
// modifier in a result must have come from the set of held keycodes passed beside it.
QKeyEvent press(int key, quint32 keycode, const QString &text = {}, bool repeat = false)
{
    return QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, keycode, 0, 0, text, repeat);
}
} // namespace

class TstScreenLookupHotkey : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Incremented before each use, so every store gets a file of its own (s1.json first) and never
    // reads what another one wrote.
    int m_n = 0;

private slots:
    void initTestCase()
    {
        // Pins the language, so that texts are not picked by the locale of the machine running the
        // tests.
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void defaultAndJson()
    {
        const ScreenLookupHotkey d = ScreenLookupHotkey::defaultHotkey();
        // Comparing the dumped text fixes the order of the members as well as their values. 458759
        // is 0x70007, HID usage page 7 (keyboard) with usage 7, the D key.
        QCOMPARE(QString::fromStdString(d.toJson().dump()),
                 S(R"({"modifiers":["control","alt"],"usbHidUsage":458759,"keyLabel":"D"})"));
        QCOMPARE(d.display(), S("Ctrl+Alt+D"));
        // A tap shortcut still writes the three combination members, but empty or zero; tapKey is
        // what tells the two kinds apart.
        QCOMPARE(QString::fromStdString(ScreenLookupHotkey::tap(ModifierTapKey::altRight).toJson().dump()),
                 S(R"({"modifiers":[],"usbHidUsage":0,"keyLabel":"","tapKey":"altRight"})"));
        // The channel form holds the same values.
        const qk::ChannelMap m = d.toChannelMap();
        QCOMPARE(m.value(S("usbHidUsage")), qk::ChannelValue(int64_t(0x70007)));
        QCOMPARE(m.value(S("modifiers")), qk::ChannelValue(qk::ChannelList{"control", "alt"}));
        // For a combination the tapKey entry is left out altogether, not written as null or empty.
        QVERIFY(!m.contains(S("tapKey")));
    }

    void readings_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("display"); // empty: reads as none
        QTest::newRow("default")
            << S(R"({"modifiers":["control","alt"],"usbHidUsage":458759,"keyLabel":"D"})") << S("Ctrl+Alt+D");
        // Once tapKey holds a known name the other members are not judged, so wrong types in them
        // do no harm.
        QTest::newRow("tap key decides alone")
            << S(R"({"tapKey":"altRight","modifiers":"junk","usbHidUsage":"x"})") << S("Right Alt");
        // An unknown name makes the whole value read as none, although Ctrl with usage 4 would be
        // a valid combination by itself. There is no falling back to the other members.
        QTest::newRow("unknown tap key")
            << S(R"({"tapKey":"capsLock","modifiers":["control"],"usbHidUsage":4,"keyLabel":"A"})")
            << QString();
        // A combination needs Ctrl or Win. Alt and Shift may join them but are not enough, even
        // together.
        QTest::newRow("alt and shift only")
            << S(R"({"modifiers":["alt","shift"],"usbHidUsage":458766,"keyLabel":"K"})") << QString();
        QTest::newRow("unknown names skipped, repeats once")
            << S(R"({"modifiers":["hyper","meta","meta"],"usbHidUsage":458766,"keyLabel":"K"})")
            << S("Win+K");
        // Display uses a fixed order whatever order was stored: meta, shift, control comes out as
        // Ctrl+Shift+Win.
        QTest::newRow("display order")
            << S(R"({"modifiers":["meta","shift","control"],"usbHidUsage":458766,"keyLabel":"K"})")
            << S("Ctrl+Shift+Win+K");
        // The usage is a string of digits here; it is refused, not converted.
        QTest::newRow("usage not an integer")
            << S(R"({"modifiers":["control"],"usbHidUsage":"458766","keyLabel":"K"})") << QString();
        QTest::newRow("not a map") << S(R"(["control"])") << QString();
        // A tapKey that is not text is treated as if it were absent, unlike the unknown name
        // above, so the combination is read as usual.
        QTest::newRow("tap key not a text")
            << S(R"({"tapKey":1,"modifiers":["control"],"usbHidUsage":458766,"keyLabel":"K"})")
            << S("Ctrl+K");
    }
    void readings()
    {
        QFETCH(QString, json);
        QFETCH(QString, display);
        const auto h = ScreenLookupHotkey::fromJson(nlohmann::json::parse(json.toStdString()));
        // Checked before the display so that a row with an empty expectation passes only when
        // nothing was read.
        QCOMPARE(h.has_value(), !display.isEmpty());
        if (h)
            QCOMPARE(h->display(), display);
    }

    void equality()
    {
        const ScreenLookupHotkey a({HotkeyModifier::control, HotkeyModifier::shift}, 0x7000E, S("K"));
        // Neither the order of the modifiers nor the label counts for equality; the set of
        // modifiers and the usage do.
        const ScreenLookupHotkey b({HotkeyModifier::shift, HotkeyModifier::control}, 0x7000E,
                                   S("k (other label)"));
        QCOMPARE(a, b);
        // Equal shortcuts must hash alike, or a QSet or QHash would hold both as different keys.
        QCOMPARE(qHash(a), qHash(b));
        QVERIFY(!(a == ScreenLookupHotkey({HotkeyModifier::control}, 0x7000E, S("K"))));
        // Nothing but the tap key differs between these two, so equality has to include it.
        QVERIFY(!(ScreenLookupHotkey::tap(ModifierTapKey::altRight) ==
                  ScreenLookupHotkey::tap(ModifierTapKey::metaRight)));
    }

    void keyDown_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<quint32>("keycode");
        QTest::addColumn<QString>("text");
        // The keycodes down at the moment of the press, including the pressed key itself.
        QTest::addColumn<QList<quint32>>("held");
        QTest::addColumn<QString>("display"); // empty: none
        // The right Shift key gives plain Shift: the side a modifier is on does not reach the
        // result.
        QTest::newRow("Ctrl+Shift+K") << int(Qt::Key_K) << kK << S("K")
                                      << QList<quint32>{kControlLeft, kShiftRight, kK} << S("Ctrl+Shift+K");
        // The same rule as for stored values: without Ctrl or Win no shortcut comes of it.
        QTest::newRow("Alt+K not enough")
            << int(Qt::Key_K) << kK << S("k") << QList<quint32>{kAltLeft, kK} << QString();
        QTest::newRow("Shift+K not enough")
            << int(Qt::Key_K) << kK << S("K") << QList<quint32>{kShiftLeft, kK} << QString();
        QTest::newRow("Win+K") << int(Qt::Key_K) << kK << S("k") << QList<quint32>{kSuperLeft, kK}
                               << S("Win+K");
        QTest::newRow("right Ctrl counts")
            << int(Qt::Key_D) << kD << S("d") << QList<quint32>{kControlRight, kD} << S("Ctrl+D");
        QTest::newRow("top-row 2") << int(Qt::Key_2) << k2 << S("2") << QList<quint32>{kControlLeft, k2}
                                   << S("Ctrl+2");
        QTest::newRow("top-row 0") << int(Qt::Key_0) << k0 << S("0") << QList<quint32>{kControlLeft, k0}
                                   << S("Ctrl+0");
        // F5 types no text, so its label cannot come from the event's text.
        QTest::newRow("F5") << int(Qt::Key_F5) << kF5 << QString() << QList<quint32>{kControlLeft, kF5}
                            << S("Ctrl+F5");
        // The typed text is a single blank, which would be invisible as a label, so the key's name
        // is expected.
        QTest::newRow("space bar") << int(Qt::Key_Space) << kSpace << S(" ")
                                   << QList<quint32>{kControlLeft, kSpace} << S("Ctrl+Space");
        QTest::newRow("layout text") << int(Qt::Key_Slash) << kSlash << S("/")
                                     << QList<quint32>{kControlLeft, kSlash} << S("Ctrl+/");
        // A modifier going down by itself is no combination, even when it is Ctrl.
        QTest::newRow("a modifier alone")
            << int(Qt::Key_Control) << kControlLeft << QString() << QList<quint32>{kControlLeft} << QString();
        // Qt reports this key as AltGr, not Alt. Its keycode still marks it as a modifier, so Ctrl
        // held with it does not make a combination.
        QTest::newRow("AltGr by keycode") << int(Qt::Key_AltGr) << kAltRight << QString()
                                          << QList<quint32>{kControlLeft, kAltRight} << QString();
    }
    void keyDown()
    {
        QFETCH(int, key);
        QFETCH(quint32, keycode);
        QFETCH(QString, text);
        QFETCH(QList<quint32>, held);
        QFETCH(QString, display);
        const QKeyEvent event = press(key, keycode, text);
        const auto h = ScreenLookupHotkey::fromKeyDown(event, QSet<quint32>(held.begin(), held.end()));
        QCOMPARE(h.has_value(), !display.isEmpty());
        if (h)
            QCOMPARE(h->display(), display);
    }

    void repeatsAndReleases()
    {
        const QSet<quint32> held{kControlLeft, kK};
        // Differs from the accepted press further down only in the repeat flag, so that flag alone
        // is what refuses it.
        QVERIFY(!ScreenLookupHotkey::fromKeyDown(press(Qt::Key_K, kK, S("k"), true), held));
        const QKeyEvent release(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, kK, 0, 0, S("k"));
        QVERIFY(!ScreenLookupHotkey::fromKeyDown(release, held));
        const auto h = ScreenLookupHotkey::fromKeyDown(press(Qt::Key_K, kK, S("k")), held);
        QVERIFY(h);
        // Keycode 45 maps to usage 0x7000E (458766), and the next check goes the other way, from
        // the usage back to 45.
        QCOMPARE(h->usbHidUsage(), 0x7000Eu);
        QCOMPARE(UsbHid::x11KeycodeForUsage(0x7000E), std::optional<quint32>(kK));
        QCOMPARE(HotkeyNames::tapKeyFromX11Keycode(kAltRight), std::optional(ModifierTapKey::altRight));
        // The left Alt key is not among the tap keys, so the lookup gives no value for it.
        QCOMPARE(HotkeyNames::tapKeyFromX11Keycode(kAltLeft), std::nullopt);
    }

    void settings()
    {
        qk::KeyValueStore store(m_dir.filePath(QStringLiteral("s%1.json").arg(++m_n)));
        // Stored as text on purpose: the strict reading must not take the string "true" for a
        // boolean.
        store.setString(S(ScreenLookupSettings::kEnabledKey), S("true"));
        store.setJson(S(ScreenLookupSettings::kHotkeyKey), nlohmann::json::parse(R"({"tapKey":"nope"})"));
        {
            ScreenLookupSettings s(&store);
            // Only a stored boolean true counts; a shortcut that reads as none falls back.
            QCOMPARE(s.enabled.value(), false);
            // Nothing was stored under this setting, so this is its value when absent.
            QCOMPARE(s.enhanced.value(), false);
            QCOMPARE(s.hotkey.value().display(), S("Ctrl+Alt+D"));
            // The first store counts as a change even when the value is the same.
            int changes = 0;
            QObject owner;
            // The count goes up once per notification, which lets the steps below tell a silent
            // store from an announced one.
            s.enabled.listen(&owner, [&] { ++changes; });
            (void)s.setEnabled(false);
            QCOMPARE(changes, 1);
            (void)s.setEnabled(true);
            QCOMPARE(changes, 2);
            (void)s.setHotkey(
                ScreenLookupHotkey({HotkeyModifier::control, HotkeyModifier::shift}, 0x7000E, S("K")));
            // The second store reads the same path, so the values have to be in the file before it
            // opens.
            QVERIFY(store.flush());
        }
        // A separate store object can know the values only from the file, so this proves that they
        // were written and not just held in memory.
        qk::KeyValueStore reopened(store.path());
        ScreenLookupSettings again(&reopened);
        QCOMPARE(again.enabled.value(), true);
        QCOMPARE(again.hotkey.value().display(), S("Ctrl+Shift+K"));
    }
};

QTEST_MAIN(TstScreenLookupHotkey)
#include "tst_screen_lookup_hotkey.moc"
