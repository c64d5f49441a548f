// The minor-mode page through its real PIN sheet: choosing the PIN twice (a mismatch starts over),
// a wrong PIN when turning it off, the lock toast with its minutes, both themes and layouts.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/minor_mode/minor_mode_page.h"
#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/minor_mode/minor_mode_service.h"
#include "support/standin_server.h"
#include "support/view_test_helpers.h"
#include "widgets/overlay_host.h"
#include "widgets/settings_rows.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

// Each test starts from its own store file, fake clock and service, built in init() and taken down
// in cleanup(). The tests act on the page as a user would, clicking its switch row and going
// through the PIN sheet with typePin(). They then read the outcome in three places: the sheet's
// error, the toast and the registered MinorModeService. Time moves only when a test advances the
// fake clock, so lock periods pass without waiting.
class TstMinorModePage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The service holds a raw pointer to this store, so the store must outlive it: cleanup()
    // clears the registry and the next init() replaces the store only after that.
    std::unique_ptr<qk::KeyValueStore> m_store;
    // Installed in qk::Clock as a raw pointer; cleanup() takes the pointer back out before the
    // next init() replaces the object.
    std::unique_ptr<qk::FakeClock> m_clock;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its child, so it dangles between cleanup() and the next init().
    MinorModePage *m_page = nullptr;

    // Saves a picture only when QUOKKA_VIEW_PNG_DIR is set; otherwise it does nothing, so no test
    // result depends on it.
    void grab(const QString &name)
    {
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!dir.isEmpty())
            m_window->grab().save(dir + u'/' + name + QStringLiteral(".png"));
    }

    // Types into the open sheet and presses OK; the sheet's error afterwards (empty when closed).
    QString typePin(const QString &pin)
    {
        // With no sheet open a marker text comes back, so the caller's QCOMPARE fails with a
        // readable value instead of a null pointer being used.
        auto *field = visibleWidget<QLineEdit>(QStringLiteral("minor-mode-pin-field"));
        if (!field)
            return QStringLiteral("<no sheet>");
        field->clear();
        QTest::keyClicks(field, pin);
        QTest::mouseClick(visibleWidget<QPushButton>(QStringLiteral("minor-mode-pin-submit")),
                          Qt::LeftButton);
        QTest::qWait(20);
        auto *error = visibleWidget<QLabel>(QStringLiteral("minor-mode-pin-error"), 0);
        // An empty answer means that no error shows, either because the sheet moved on or because
        // it closed. It does not prove that the PIN was right, so callers also check the toast or
        // the service.
        return error ? error->text() : QString();
    }

    QString toast()
    {
        auto *label = visibleWidget<QLabel>(QStringLiteral("app-toast-message"));
        return label ? label->text() : QString();
    }

private slots:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        useCoralTheme(false);
    }

    void init()
    {
        // The temporary directory is shared by all tests of the run, so a random file name keeps
        // one test's PIN and lock state out of the next.
        m_store = std::make_unique<qk::KeyValueStore>(
            m_dir.filePath(QStringLiteral("s%1.json").arg(QRandomGenerator::global()->generate())));
        m_clock = std::make_unique<qk::FakeClock>();
        // The clock is in place before the service is created, so a time read during its start is
        // already the fake one.
        qk::Clock::setInstance(m_clock.get());
        qk::Registry::instance()
            .put<MinorModeService>(std::make_unique<MinorModeService>(m_store.get()))
            ->onInit();
        m_window = std::make_unique<QWidget>();
        m_window->resize(420, 760);
        OverlayHost::setMainWindow(m_window.get());
        m_page = new MinorModePage(m_window.get());
        m_page->setGeometry(m_window->rect());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // The window goes first, because the page and any sheet still open in it work with the
        // service that the registry destroys next. The clock is uninstalled last.
        m_window.reset();
        qk::Registry::instance().clear();
        qk::Clock::setInstance(nullptr);
        useCoralTheme(false);
    }

    void enableChoosesThePinTwice()
    {
        QCOMPARE(m_page->switchRow()->title(), trKey(QStringLiteral("minorMode.enable")));
        grab(QStringLiteral("minor_mode_off_compact_light"));
        QTest::mouseClick(m_page->switchRow(), Qt::LeftButton);
        // Two digits are refused and the sheet stays open on the first entry, so the next call
        // types into the same sheet.
        QCOMPARE(typePin(QStringLiteral("12")), trKey(QStringLiteral("minorMode.pin.invalid")));
        // The first valid entry only leads to the confirmation; nothing is turned on yet.
        QCOMPARE(typePin(QStringLiteral("1234")), QString());
        grab(QStringLiteral("minor_mode_pin_confirm_compact_light"));
        // A different second entry starts over.
        QCOMPARE(typePin(QStringLiteral("4321")), trKey(QStringLiteral("minorMode.pin.mismatch")));
        QVERIFY(!MinorModeService::to()->isEnabled.value());
        // The mismatch dropped both entries, so 1234 is needed twice again: this one is the new
        // first entry and the next one confirms it.
        QCOMPARE(typePin(QStringLiteral("1234")), QString());
        QCOMPARE(typePin(QStringLiteral("1234")), QString());
        QTRY_VERIFY(MinorModeService::to()->isEnabled.value());
        QCOMPARE(toast(), trKey(QStringLiteral("minorMode.enabled.toast")));
        QCOMPARE(m_page->switchRow()->title(), trKey(QStringLiteral("minorMode.disable")));
        QVERIFY(m_page->switchRow()->isDestructive());
    }

    // Typing goes straight into the sheet's field, and a shown error goes once the field holds a
    // complete PIN, before the next press of OK.
    void pinFieldTakesFocusAndErrorClears()
    {
        QTest::mouseClick(m_page->switchRow(), Qt::LeftButton);
        auto *field = visibleWidget<QLineEdit>(QStringLiteral("minor-mode-pin-field"));
        QVERIFY(field);
        // Focus may arrive only once the event loop has run, so it is waited for. The keys then go
        // to whatever has focus, not to the field by name.
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12"));
        QCOMPARE(field->text(), QStringLiteral("12"));
        // Submits the incomplete "12" to raise the error that the next steps watch.
        QTest::keyClick(field, Qt::Key_Return);
        auto *error = field->parentWidget()->findChild<QLabel *>(QStringLiteral("minor-mode-pin-error"));
        QVERIFY(error && error->isVisible());
        // The field now holds "123", still one digit short, so the error stays; the fourth digit
        // completes "1234" and hides it without a submit.
        QTest::keyClicks(field, QStringLiteral("3"));
        QVERIFY(error->isVisible());
        QTest::keyClicks(field, QStringLiteral("4"));
        QVERIFY(!error->isVisible());
        // After a mismatch the field is empty and focused again; the next complete PIN clears it too.
        QTest::keyClick(field, Qt::Key_Return);
        // The Return above took 1234 as the first entry. These keys are appended to whatever the
        // field holds, so the sheet must have emptied it for 4321 to count as the differing second
        // entry.
        QTest::keyClicks(field, QStringLiteral("4321"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), trKey(QStringLiteral("minorMode.pin.mismatch")));
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QTest::keyClicks(field, QStringLiteral("123"));
        QVERIFY(error->isVisible());
        QTest::keyClicks(field, QStringLiteral("4"));
        QVERIFY(!error->isVisible());
    }

    void wrongPinsLockWithMinutes()
    {
        QVERIFY(MinorModeService::to()->enableWithPin(QStringLiteral("1234")).result());
        // Three wrong PINs bring only the "incorrect" toast. Each one closes the sheet, so each
        // round clicks the row again; the fourth, after the loop, locks.
        for (int n = 1; n <= 3; ++n) {
            QTest::mouseClick(m_page->switchRow(), Qt::LeftButton);
            QCOMPARE(typePin(QStringLiteral("0000")), QString());
            QCOMPARE(toast(), trKey(QStringLiteral("minorMode.pin.incorrect")));
        }
        QTest::mouseClick(m_page->switchRow(), Qt::LeftButton);
        QCOMPARE(typePin(QStringLiteral("0000")), QString());
        const QString oneMinute =
            trParams(QStringLiteral("minorMode.locked"), {{QStringLiteral("minutes"), QStringLiteral("1")}});
        QTRY_COMPARE(toast(), oneMinute);
        // Locked: no sheet, the toast again.
        m_clock->advance(30'000);
        // Half of the one-minute lock has passed. The 30 seconds left round up, so the toast still
        // says 1 minute.
        QTest::mouseClick(m_page->switchRow(), Qt::LeftButton);
        QVERIFY(!visibleWidget<QLineEdit>(QStringLiteral("minor-mode-pin-field"), 200));
        QTRY_COMPARE(toast(), oneMinute);
        m_clock->advance(30'000);
        // The fifth wrong PIN: five minutes.
        QTest::mouseClick(m_page->switchRow(), Qt::LeftButton);
        // The two advances of 30 seconds add up to the whole minute, so the sheet opens again and
        // takes this PIN.
        QCOMPARE(typePin(QStringLiteral("0000")), QString());
        QTRY_COMPARE(toast(), trParams(QStringLiteral("minorMode.locked"),
                                       {{QStringLiteral("minutes"), QStringLiteral("5")}}));
        QVERIFY(MinorModeService::to()->isEnabled.value());
    }

    void lockMinutes_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<int>("minutes");
        // Here -1 is the marker for a lock without an end time, which lockMinutes() turns into
        // std::nullopt.
        QTest::newRow("no end") << -1 << 1;
        QTest::newRow("one second") << 1 << 1;
        // Minutes round up: 61 seconds are one full minute and a second, so 2.
        QTest::newRow("61 seconds") << 61 << 2;
        QTest::newRow("an hour") << 3600 << 60;
        // 7200 seconds would be 120 minutes; the result stops at 60.
        QTest::newRow("beyond an hour") << 7200 << 60;
        // A past end still gives 1, the lowest value shown. It uses -30 because -1 already stands
        // for "no end".
        QTest::newRow("already over") << -30 << 1;
    }

    void lockMinutes()
    {
        QFETCH(int, secondsLeft);
        QFETCH(int, minutes);
        // The end is counted from the fake clock's now, so the result does not depend on how long
        // the test takes.
        const std::optional<QDateTime> end =
            secondsLeft == -1
                ? std::nullopt
                : std::optional(QDateTime::fromMSecsSinceEpoch(m_clock->nowMs() + secondsLeft * 1000LL));
        QCOMPARE(MinorModePage::lockMinutes(end), minutes);
    }

    void renders()
    {
        QVERIFY(MinorModeService::to()->enableWithPin(QStringLiteral("1234")).result());
        useCoralTheme(true);
        grab(QStringLiteral("minor_mode_on_compact_dark"));
        m_window->resize(1280, 800);
        // The page sits in no layout, so it must be given the window's new size by hand.
        m_page->setGeometry(m_window->rect());
        grab(QStringLiteral("minor_mode_on_wide_dark"));
        QTest::mouseClick(m_page->switchRow(), Qt::LeftButton);
        QVERIFY(visibleWidget<QLineEdit>(QStringLiteral("minor-mode-pin-field")));
        QTest::qWait(300);
        grab(QStringLiteral("minor_mode_pin_wide_dark"));
    }
};

// Widgets need a QApplication, which this macro creates. The .moc include below is needed because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TstMinorModePage)
#include "tst_minor_mode_page.moc"
