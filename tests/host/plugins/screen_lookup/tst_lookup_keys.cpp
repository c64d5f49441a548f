// Which keys a lookup shortcut may be made of, and when a right-hand modifier's press and release
// count as a tap, fed with event times as the X server sends them.
#include "host/plugins/screen_lookup/lookup_keys.h"

#include <QtTest>

using LookupKeys::TapDetector;

namespace {

// One raw key event for the detector: a press or a release, the X keycode, and the server's time
// in milliseconds.
struct KeyEvent
{
    bool press = true;
    quint32 keycode = 0;
    quint32 time = 0;
};

// X keycodes, not key symbols. The two right-hand ones are also what tapKeycode must return for
// their names.
constexpr quint32 kAltRight = 108;
constexpr quint32 kControlRight = 105;
constexpr quint32 kShiftLeft = 50;
constexpr quint32 kLetterA = 38;

} // namespace

// Lets a list of events travel through a test data column, which stores its values as QVariant.
// The macro has to stand at global scope, after the type, and so outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<KeyEvent>)

class TestLookupKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shortcutUsage_data()
    {
        QTest::addColumn<qint64>("usage");
        QTest::addColumn<bool>("allowed");
        // Packs a usage with its page in the upper bits and the key's id in the lower 16: key(4)
        // is 0x70004. Many rows sit at the edge of an allowed range, such as 40 and 41, or 69 and
        // 70, to catch a limit that is off by one.
        const auto key = [](quint32 id) { return qint64((7 << 16) | id); };
        QTest::newRow("a") << key(4) << true;
        QTest::newRow("z") << key(29) << true;
        QTest::newRow("1") << key(30) << true;
        QTest::newRow("0") << key(39) << true;
        QTest::newRow("Enter") << key(40) << true;
        QTest::newRow("Escape") << key(41) << false;
        QTest::newRow("Backspace") << key(42) << false;
        QTest::newRow("Space") << key(44) << true;
        QTest::newRow("non-US hash") << key(50) << false;
        QTest::newRow("slash") << key(56) << true;
        QTest::newRow("Caps Lock") << key(57) << false;
        QTest::newRow("F1") << key(58) << true;
        QTest::newRow("F12") << key(69) << true;
        QTest::newRow("Print Screen") << key(70) << false;
        QTest::newRow("Insert") << key(73) << true;
        QTest::newRow("Up") << key(82) << true;
        QTest::newRow("keypad 1") << key(89) << false;
        QTest::newRow("F13") << key(104) << false;
        QTest::newRow("left Control") << key(224) << false;
        // The same id as the letter a but on page 12: the page must be checked too, not just the
        // lower 16 bits.
        QTest::newRow("a on the consumer page") << qint64((12 << 16) | 4) << false;
        QTest::newRow("negative") << qint64(-1) << false;
    }
    void shortcutUsage()
    {
        QFETCH(qint64, usage);
        QFETCH(bool, allowed);
        QCOMPARE(LookupKeys::isShortcutUsage(usage), allowed);
    }

    // A keycode of 0 means that the name is no tap key. Unknown names, wrong case and an empty
    // name all give it.
    void tapKeycode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("keycode");
        QTest::newRow("controlRight") << "controlRight" << kControlRight;
        QTest::newRow("altRight") << "altRight" << kAltRight;
        QTest::newRow("metaRight") << "metaRight" << quint32(134);
        QTest::newRow("names are exact") << "AltRight" << quint32(0);
        QTest::newRow("shiftRight") << "shiftRight" << quint32(0);
        QTest::newRow("empty") << "" << quint32(0);
    }
    void tapKeycode()
    {
        QFETCH(QString, name);
        QFETCH(quint32, keycode);
        QCOMPARE(LookupKeys::tapKeycode(name), keycode);
    }

    void modifierMask_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<quint16>("mask");
        QTest::newRow("none") << QStringList() << quint16(0);
        // Control is 0x4 and shift 0x1 in the X protocol, so these two do not depend on the map
        // passed in.
        QTest::newRow("control shift") << QStringList{"control", "shift"} << quint16(0x5);
        QTest::newRow("alt meta from the map") << QStringList{"alt", "meta"} << quint16(0x80 | 0x20);
        QTest::newRow("unknown and wrong case add nothing")
            << QStringList{"Control", "hyper", "shift"} << quint16(0x1);
    }
    void modifierMask()
    {
        QFETCH(QStringList, names);
        QFETCH(quint16, mask);
        // Bits for alt, meta and NumLock, in this order. Alt is not at its common place of 0x8
        // here, so a mask that ignored the map would fail.
        const LookupKeys::ModifierBits bits{0x80, 0x20, 0x10};
        QCOMPARE(LookupKeys::modifierMask(names, bits), mask);
        // Every lock combination is grabbed, the bare mask first.
        const QList<quint16> variants = LookupKeys::lockVariants(mask, bits);
        // The variants add NumLock, then CapsLock (0x2), then both. For control and shift, 0x5,
        // that makes 0x5, 0x15, 0x7 and 0x17.
        QCOMPARE(variants,
                 (QList<quint16>{mask, quint16(mask | 0x10), quint16(mask | 0x2), quint16(mask | 0x12)}));
    }

    void tap_data()
    {
        QTest::addColumn<quint32>("tapKey");
        QTest::addColumn<QList<KeyEvent>>("events");
        QTest::addColumn<int>("taps");
        const auto down = [](quint32 key, quint32 time) { return KeyEvent{true, key, time}; };
        const auto up = [](quint32 key, quint32 time) { return KeyEvent{false, key, time}; };
        QTest::newRow("quick") << kAltRight << QList{down(kAltRight, 1000), up(kAltRight, 1100)} << 1;
        // The limit of 400 ms is inclusive, which this row and the next pin down from both sides.
        QTest::newRow("released at 400 ms")
            << kAltRight << QList{down(kAltRight, 1000), up(kAltRight, 1400)} << 1;
        QTest::newRow("released at 401 ms")
            << kAltRight << QList{down(kAltRight, 1000), up(kAltRight, 1401)} << 0;
        // The server's time is 32 bits wide and starts again at zero. Unsigned subtraction still
        // gives the true span: 0x50 - 0xFFFFFF00 is 0x150, or 336 ms, which is within the limit.
        QTest::newRow("across the time's wrap")
            << kAltRight << QList{down(kAltRight, 0xFFFFFF00u), up(kAltRight, 0x50)} << 1;
        // Counted from the first press, the key was down for 500 ms, too long for a tap. Counted
        // from the last repeat it would be 150 ms and wrongly pass.
        QTest::newRow("auto-repeat keeps the first press's time")
            << kAltRight
            << QList{down(kAltRight, 1000), down(kAltRight, 1300), down(kAltRight, 1350), up(kAltRight, 1500)}
            << 0;
        QTest::newRow("a letter between")
            << kAltRight
            << QList{down(kAltRight, 1000), down(kLetterA, 1050), up(kLetterA, 1080), up(kAltRight, 1100)}
            << 0;
        // Shift goes down before the tap key does, so the detector has to know what is already
        // held, not only what happens between press and release.
        QTest::newRow("another modifier held")
            << kAltRight
            << QList{down(kShiftLeft, 900), down(kAltRight, 1000), up(kAltRight, 1100), up(kShiftLeft, 1200)}
            << 0;
        QTest::newRow("after the other modifier let go")
            << kAltRight
            << QList{down(kShiftLeft, 900), up(kShiftLeft, 950), down(kAltRight, 1000), up(kAltRight, 1100)}
            << 1;
        // The tap key is still down at the end, so the letter's release must not be taken for its
        // own.
        QTest::newRow("another key's release alone")
            << kControlRight << QList{down(kLetterA, 900), down(kControlRight, 1000), up(kLetterA, 1050)}
            << 0;
        QTest::newRow("two taps") << kControlRight
                                  << QList{down(kControlRight, 1000), up(kControlRight, 1100),
                                           down(kControlRight, 2000), up(kControlRight, 2100)}
                                  << 2;
        QTest::newRow("no tap key") << quint32(0) << QList{down(kAltRight, 1000), up(kAltRight, 1100)} << 0;
    }
    void tap()
    {
        QFETCH(quint32, tapKey);
        QFETCH(QList<KeyEvent>, events);
        QFETCH(int, taps);
        // A new detector for every row, so no held key or half-made tap carries over.
        TapDetector detector;
        detector.setTapKey(tapKey);
        int seen = 0;
        for (const KeyEvent &event : events) {
            // The verdict comes with the release, so only keyReleased's answer is counted.
            if (event.press)
                detector.keyPressed(event.keycode, event.time);
            else if (detector.keyReleased(event.keycode, event.time))
                ++seen;
        }
        QCOMPARE(seen, taps);
    }

    // The release comes 100 ms after the press and would count as a tap, had the change of key and
    // back not dropped the stored press.
    void changingTheTapKeyForgetsAHalfMadeTap()
    {
        TapDetector detector;
        detector.setTapKey(kAltRight);
        detector.keyPressed(kAltRight, 1000);
        detector.setTapKey(kControlRight);
        detector.setTapKey(kAltRight);
        QVERIFY(!detector.keyReleased(kAltRight, 1100));
    }
};

// The detector gets its times as arguments and needs no event loop, so the tests run without an
// application object.
QTEST_APPLESS_MAIN(TestLookupKeys)
#include "tst_lookup_keys.moc"
