// The screen lookup settings section over the real controller and channel, with a scripted host on
// the host messenger and a fake clock: the rows for each state, the shortcut recorder's keys (real
// X11 keycodes and time stamps), the order of what the host hears, and the refresh while shown.
#include "app/localization/translator.h"
#include "features/screen_lookup/screen_lookup_controller.h"
#include "features/screen_lookup/screen_lookup_settings_section.h"
#include "platform/key_value_store.h"
#include "platform/messenger.h"
#include "platform/method_channel.h"
#include "platform/usb_hid_usage.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/tts/word_pronouncer.h"
#include "support/dictionary_harness.h"
#include "support/view_renders.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using qk::ChannelMap;
using qk::ChannelValue;
namespace X11 = UsbHid::X11;

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// One scripted key event. A test row is a list of these, sent in order to the recorder's chip.
struct Key
{
    bool press;
    int key;
    quint32 keycode;
    // Event time in milliseconds, set by hand so that the length of a tap does not depend on how
    // fast the test runs.
    quint64 at;
    // The modifiers down before this event, as X11 reports them: pressing Ctrl carries none, and
    // the Shift pressed after it carries Ctrl.
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    const char *text = "";
};
} // namespace
// QFETCH and addColumn need the list as a metatype. The macro specialises a Qt template, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Key>)

class TstScreenLookupSettingsSection : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared from the bottom up: later objects hold plain pointers to earlier ones, and
    // destruction in reverse order takes the section first, then the controller, and the store
    // last.
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<DictionarySettingsService> m_settings;
    std::unique_ptr<qk::MessengerPair> m_pair;
    std::unique_ptr<qk::MethodChannel> m_host;
    std::unique_ptr<ScreenLookupController> m_controller;
    std::unique_ptr<ScreenLookupSettingsSection> m_section;
    qk::FakeClock m_clock;
    // The controller is given pointers to this value and the next, yet both are declared after it
    // and would be destroyed first. That is why cleanupTestCase() drops the controller itself.
    qk::Rx<bool> m_loggedIn{true};
    qk::Rx<qk::AppLifecycleState> m_lifecycle{qk::AppLifecycleState::Resumed};
    // Every call the host received, in order of arrival. Tests clear it to look only at what
    // follows.
    QList<qk::MethodCall> m_calls;
    // What the scripted host answers to "configure"; a test may change it after build() to have
    // only later shortcuts refused.
    QString m_configureReply = S("ok");
    // Sent as screenRecordingSupported in the "permissions" reply; when false the enhanced row is
    // not shown.
    bool m_ocr = true;
    int m_dialogs = 0;
    int m_n = 0;

    // Sets up everything anew on an empty store, so a test can call it again for a second starting
    // state. Values the controller reads at its start, such as m_loggedIn and m_ocr, have to be
    // set before the call.
    void build(bool enabled, const std::optional<ScreenLookupHotkey> &hotkey = std::nullopt)
    {
        // The section holds a pointer to the controller and so has to go before it.
        m_section.reset();
        m_controller.reset();
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.json").arg(++m_n)));
        // Written before the settings objects exist, so they find these values when they are made.
        m_store->setBool(QString::fromLatin1(ScreenLookupSettings::kEnabledKey), enabled);
        if (hotkey)
            m_store->setJson(QString::fromLatin1(ScreenLookupSettings::kHotkeyKey), hotkey->toJson());
        m_settings = std::make_unique<DictionarySettingsService>(m_store.get());
        m_pair = std::make_unique<qk::MessengerPair>();
        // The test plays the host: it listens on the host side of the pair, while the controller's
        // platform object gets the app side under the same channel name.
        m_host = std::make_unique<qk::MethodChannel>(QString::fromLatin1(ScreenLookupPlatform::kChannel),
                                                     m_pair->hostSide());
        m_calls.clear();
        // Installed before onInit(), so that the controller's first calls are already recorded and
        // answered.
        m_host->setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            m_calls << call;
            if (call.method == S("configure"))
                reply.success(m_configureReply);
            else if (call.method == S("permissions"))
                reply.success(ChannelMap{{S("screenRecordingSupported"), m_ocr}});
            else
                reply.success();
        });
        ScreenLookupControllerDeps deps;
        deps.settings = m_settings.get();
        deps.isPlaying = [] { return false; };
        deps.isLoggedIn = &m_loggedIn;
        deps.minorMode = [] { return false; };
        deps.platform = std::make_unique<MethodChannelScreenLookupPlatform>(m_pair->appSide());
        deps.lookupSettings = std::make_unique<ScreenLookupSettings>(m_store.get());
        // Counts the request and answers false at once, so no real dialog can open and block the
        // test.
        deps.issueDialog = [this](const ScreenLookupIssue &) {
            ++m_dialogs;
            return qk::Future<bool>::ready(false);
        };
        deps.makePronouncer = dict_test::scriptedPronouncer(std::make_shared<SpeechScript>());
        deps.lifecycle = &m_lifecycle;
        // The dependencies own the platform and lookup settings through unique pointers, so they
        // can only be moved in, and deps is spent afterwards.
        m_controller = std::make_unique<ScreenLookupController>(std::move(deps));
        m_controller->onInit();
        // Runs the event loop for real time, so replies to the start-up calls can arrive before
        // the section is built.
        QTest::qWait(20);
        m_section = std::make_unique<ScreenLookupSettingsSection>(m_controller.get());
        m_section->resize(560, 320);
        m_section->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_section.get()));
        // A widget gets keyboard focus only in an active window, and the recorder tests check the
        // chip's focus.
        m_section->activateWindow();
        QTest::qWait(20);
        settle();
    }

    // Lets queued rebuilds and channel replies run.
    void settle() { QTest::qWait(30); }

    // Gives null when the row is not shown. A rebuild may replace rows, so look them up again
    // after settle() instead of keeping the pointer.
    SettingsTile *row(const char *key) const { return m_section->findChild<SettingsTile *>(S(key)); }
    HotkeyTile *recorder() const { return m_section->hotkeyTile(); }
    QStringList methods() const
    {
        QStringList out;
        for (const qk::MethodCall &c : m_calls)
            out << c.method;
        return out;
    }

    // Goes straight to the chip, past the window system, and is handled before the call returns.
    // The recorder must be on screen, since its pointer is not checked here.
    void send(const Key &k)
    {
        QKeyEvent e(k.press ? QEvent::KeyPress : QEvent::KeyRelease, k.key, k.modifiers, k.keycode, 0, 0,
                    S(k.text));
        e.setTimestamp(k.at);
        QApplication::sendEvent(recorder()->chip(), &e);
    }

private slots:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        // With the fake clock installed before anything is built, refreshes come due only when a
        // test advances it. The waits in build() and settle() still use real time.
        qk::Clock::setInstance(&m_clock);
    }
    void cleanupTestCase()
    {
        // Both go while the clock and the values they were given still exist; only then is the
        // fake clock taken out.
        m_section.reset();
        m_controller.reset();
        qk::Clock::setInstance(nullptr);
    }
    // Runs before every test function and every data row, undoing what the last one changed in the
    // script. It does not call build(), because each test picks its own starting state first.
    void init()
    {
        m_loggedIn.set(true);
        m_configureReply = S("ok");
        m_ocr = true;
        m_dialogs = 0;
        ViewRenders::applyCoralTheme(false);
    }

    void rowsFollowTheState()
    {
        // Signed out with the switch stored on: the switch shows on but cannot be changed; the
        // recorder still shows.
        m_loggedIn.set(false);
        build(true);
        SettingsTile *main = row("screen-lookup-switch");
        QVERIFY(main);
        QCOMPARE(main->subtitle(), std::optional(trKey(S("screenLookup.loginRequired"))));
        QVERIFY(!main->isEnabled());
        // The trailing widget is the switch itself: it must show the stored value even though the
        // row is disabled.
        QVERIFY(qobject_cast<QAbstractButton *>(main->trailing())->isChecked());
        QVERIFY(recorder());
        // Signing in enables the row; a tap turns lookup off and the other rows go.
        m_loggedIn.set(true);
        settle();
        // Fetched again because signing in may have rebuilt the rows.
        main = row("screen-lookup-switch");
        QVERIFY(main->isEnabled() && !main->subtitle());
        QVERIFY(row("screen-lookup-enhanced"));
        // The click lands on the row, not on the switch, so this also shows that the whole row
        // toggles.
        QTest::mouseClick(main, Qt::LeftButton);
        settle();
        QVERIFY(!m_controller->lookupSettings().enabled.value());
        QVERIFY(!recorder() && !row("screen-lookup-enhanced"));
        // Without text recognition there is no enhanced row.
        m_ocr = false;
        build(true);
        // Waiting for the recorder first shows that the rows for the switched-on state are there,
        // so the missing enhanced row is not just one that has yet to appear.
        QTRY_VERIFY(recorder());
        QVERIFY(!row("screen-lookup-enhanced"));
    }

    void recorderKeys_data()
    {
        QTest::addColumn<QList<Key>>("keys");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("stillRecording");
        // Expected by the rows whose keys must not store anything.
        const QString unchanged = ScreenLookupHotkey::defaultHotkey().display();
        QTest::newRow("ctrl+shift+k")
            << QList<Key>{{true, Qt::Key_Control, X11::kControlLeft, 1000},
                          {true, Qt::Key_Shift, X11::kShiftLeft, 1010, Qt::ControlModifier},
                          {true, Qt::Key_K, 45, 1020, Qt::ControlModifier | Qt::ShiftModifier, "K"}}
            << S("Ctrl+Shift+K") << false;
        // Down at 1000 and up at 1300: 300 ms still counts as a tap. The next row holds the key
        // for 500 ms, which does not.
        QTest::newRow("right alt tapped") << QList<Key>{{true, Qt::Key_Alt, X11::kAltRight, 1000},
                                                        {false, Qt::Key_Alt, X11::kAltRight, 1300}}
                                          << S("Right Alt") << false;
        QTest::newRow("right alt held") << QList<Key>{{true, Qt::Key_Alt, X11::kAltRight, 1000},
                                                      {false, Qt::Key_Alt, X11::kAltRight, 1500}}
                                        << unchanged << true;
        // The 50 ms press is short enough for a tap, but Ctrl is down as well, so it is not the
        // key tapped alone.
        QTest::newRow("ctrl held, right alt tapped")
            << QList<Key>{{true, Qt::Key_Control, X11::kControlLeft, 1000},
                          {true, Qt::Key_Alt, X11::kAltRight, 1050, Qt::ControlModifier},
                          {false, Qt::Key_Alt, X11::kAltRight, 1100, Qt::ControlModifier}}
            << unchanged << true;
        // A refused combination leaves the recorder running, so the user can try other keys
        // straight away.
        QTest::newRow("alt+k is no shortcut") << QList<Key>{{true, Qt::Key_Alt, X11::kAltLeft, 1000},
                                                            {true, Qt::Key_K, 45, 1020, Qt::AltModifier, "k"}}
                                              << unchanged << true;
        // Escape ends recording and keeps the old shortcut; it is never taken as the shortcut
        // itself.
        QTest::newRow("escape") << QList<Key>{{true, Qt::Key_Escape, 9, 1000}} << unchanged << false;
    }

    void recorderKeys()
    {
        QFETCH(QList<Key>, keys);
        QFETCH(QString, stored);
        QFETCH(bool, stillRecording);
        build(true);
        // The stored shortcut is the default here, so there is nothing to reset.
        QVERIFY(recorder() && !recorder()->resetButton());
        QTest::mouseClick(recorder()->chip(), Qt::LeftButton);
        QVERIFY(recorder()->isRecording());
        QVERIFY(recorder()->chip()->hasFocus());
        QCOMPARE(recorder()->chip()->text(), trKey(S("screenLookup.hotkey.recording")));
        QCOMPARE(recorder()->subtitle(), std::optional(trKey(S("screenLookup.hotkey.hint.windows"))));
        settle();
        // The start of recording has reached the host by now. Clearing it leaves only calls caused
        // by the keys, so a "setRecording" found later is the one that ends it.
        m_calls.clear();
        for (const Key &k : keys)
            send(k);
        settle();
        QCOMPARE(m_controller->lookupSettings().hotkey.value().display(), stored);
        QCOMPARE(recorder()->isRecording(), stillRecording);
        const QStringList heard = methods();
        // indexOf gives -1 for a missing call, which would pass as "earlier", so the presence of
        // "configure" is checked first. With configure, setRecording the test is 0 < 1.
        if (stored != ScreenLookupHotkey::defaultHotkey().display()) {
            // The new shortcut reaches the host before the end of recording does.
            QVERIFY2(heard.indexOf(S("configure")) >= 0 &&
                         heard.indexOf(S("configure")) < heard.indexOf(S("setRecording")),
                     qPrintable(heard.join(u',')));
            // The shortcut is in the store too, not only in the controller's live value.
            QCOMPARE(m_store->getJson(QString::fromLatin1(ScreenLookupSettings::kHotkeyKey)).has_value(),
                     true);
            // Reset shows for a shortcut other than the default and brings the default back.
            QTRY_VERIFY(recorder() && recorder()->resetButton());
            QTest::mouseClick(recorder()->resetButton(), Qt::LeftButton);
            QCOMPARE(m_controller->lookupSettings().hotkey.value(), ScreenLookupHotkey::defaultHotkey());
        } else {
            // Without a new shortcut the host has nothing to set up again, whether recording ended
            // or goes on.
            QCOMPARE(heard.contains(S("configure")), false);
        }
    }

    void recordingEndsWithTheFocusAndTheRow()
    {
        build(true);
        QTest::mouseClick(recorder()->chip(), Qt::LeftButton);
        QVERIFY(recorder()->isRecording());
        // Tab would move the focus: while recording it is the recorder's.
        QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Tab, Qt::NoModifier, 23, 0, 0);
        // Qt asks with ShortcutOverride before it treats a key as a shortcut. Accepting it makes
        // the key arrive as an ordinary press.
        QApplication::sendEvent(recorder()->chip(), &shortcut);
        QVERIFY(shortcut.isAccepted());
        // No settle() follows: recording has to end during the focus change itself, not in a later
        // rebuild.
        recorder()->chip()->clearFocus();
        QVERIFY(!recorder()->isRecording());
        // A second tap on the row ends recording; a recorder that goes away tells the host.
        QTest::mouseClick(recorder(), Qt::LeftButton);
        QVERIFY(recorder()->isRecording());
        QTest::mouseClick(recorder(), Qt::LeftButton);
        QVERIFY(!recorder()->isRecording());
        // Starts recording once more, so that the section below is destroyed in the middle of it.
        QTest::mouseClick(recorder(), Qt::LeftButton);
        settle();
        m_calls.clear();
        // Only the section goes. The controller and the channel stay, so the recorder's last
        // message can still get through.
        m_section.reset();
        settle();
        // Exactly one call, with false for "no longer recording"; a repeated or missing message
        // would fail here.
        QCOMPARE(methods(), QStringList{S("setRecording")});
        QCOMPARE(m_calls.last().arguments, ChannelValue(false));
    }

    void conflictShowsInTheSectionWithoutADialog()
    {
        build(true);
        QVERIFY(!row("screen-lookup-issue"));
        // The host refuses the next shortcut while the section is on screen.
        m_configureReply = S("conflict");
        m_controller->setHotkey(
            ScreenLookupHotkey({HotkeyModifier::control, HotkeyModifier::shift}, 0x7000E, S("K")));
        QTRY_VERIFY(row("screen-lookup-issue"));
        QCOMPARE(row("screen-lookup-issue")->subtitle(),
                 std::optional(trKey(S("screenLookup.hotkey.conflict"))));
        QVERIFY(row("screen-lookup-issue")->isDestructive());
        // Taking the section away and waiting shows that the conflict does not turn into a dialog
        // once the section is gone either.
        m_section.reset();
        settle();
        QCOMPARE(m_dialogs, 0);
    }

    void refreshesWhileShown()
    {
        build(true);
        // Counts over all recorded calls. Starting up already asks for both, so the checks compare
        // with a count taken beforehand and not with zero.
        const auto count = [this](const char *method) { return int(methods().count(S(method))); };
        const int permissions = count("permissions");
        const int health = count("health");
        // One interval must bring exactly one more "permissions" call, while for "health" any
        // increase is enough.
        m_clock.advance(ScreenLookupSettingsSection::kRefreshIntervalMs);
        settle();
        QCOMPARE(count("permissions"), permissions + 1);
        QVERIFY(count("health") > health);
        m_section->hide();
        const int hidden = count("permissions");
        // Three intervals would add three calls if the refresh went on while hidden, so an
        // unchanged count shows that it stopped.
        m_clock.advance(3 * ScreenLookupSettingsSection::kRefreshIntervalMs);
        settle();
        QCOMPARE(count("permissions"), hidden);
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        QTest::newRow("light-compact") << false << 420;
        QTest::newRow("dark-compact") << true << 420;
        QTest::newRow("light-wide") << false << 700;
        QTest::newRow("dark-wide") << true << 700;
    }

    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(int, width);
        ViewRenders::applyCoralTheme(dark);
        build(true);
        // The enhanced row depends on the "permissions" reply. Waiting for it puts all rows in the
        // picture and in the size hint used next.
        QTRY_VERIFY(row("screen-lookup-enhanced"));
        m_section->resize(width, m_section->sizeHint().height() + 32);
        // The page's background behind the group, as the dictionary settings draw it.
        QPalette pal = m_section->palette();
        pal.setColor(QPalette::Window, settingsBackgroundColor());
        m_section->setPalette(pal);
        m_section->setAutoFillBackground(true);
        settle();
        // The width picks the name's last part, split at 600: 700 in the dark theme gives
        // screen-lookup-section-dark-wide, so the four rows keep separate pictures.
        QVERIFY(ViewRenders::keep(*m_section,
                                  QStringLiteral("screen-lookup-section-%1-%2")
                                      .arg(dark ? "dark" : "light", width > 600 ? "wide" : "compact")));
    }
};

QTEST_MAIN(TstScreenLookupSettingsSection)
#include "tst_screen_lookup_settings_section.moc"
