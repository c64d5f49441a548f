// The clipboard offer over the real (offscreen) clipboard and real application-state changes: the
// toast and its tap, texts considered once, the switch, an open lookup and a failing read.
#include "app/localization/translator.h"
#include "features/clipboard_lookup/clipboard_lookup_service.h"
#include "platform/key_value_store.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/logger/app_logger.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

// A test gets a fresh window from init, builds the store, settings and service with start, and
// plays a focus change with leaveAndReturn. What came of it is read from the toast queue and from
// the records that the replaced operations keep in the members below.
class TstClipboardLookup : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<DictionarySettingsService> m_settings;
    std::unique_ptr<ClipboardLookupService> m_service;
    std::unique_ptr<QWidget> m_window;
    QStringList m_opened;
    // The service sees this through a lambda that reads it at call time, so a test can flip it
    // after start.
    bool m_lookupOpen = false;
    int m_reads = 0;
    // Not reset in init: a new number gives each start its own file in the shared directory
    // (s1.json, then s2.json), so a switch saved by one test is not loaded by the next.
    int m_n = 0;

    // Keeps the default operations and replaces just what a test must watch or steer. Reading
    // still goes to the real clipboard, with a count added around it.
    ClipboardLookupService::Operations operations()
    {
        ClipboardLookupService::Operations ops = ClipboardLookupService::defaultOperations();
        // The default read is copied out first, because the member is overwritten next and the new
        // lambda has to call the old one.
        auto read = ops.readClipboard;
        ops.readClipboard = [this, read] {
            ++m_reads;
            return read();
        };
        ops.contextProvider = [this] { return m_window.get(); };
        ops.lookupOpen = [this] { return m_lookupOpen; };
        ops.openLookup = [this](QWidget *, const QString &word) { m_opened << word; };
        return ops;
    }

    // Builds the chain from the bottom up, since the settings take a raw pointer to the store and
    // the service one to the settings. Without ops the counting operations are used.
    void start(bool on, std::optional<ClipboardLookupService::Operations> ops = std::nullopt)
    {
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.json").arg(++m_n)));
        m_settings = std::make_unique<DictionarySettingsService>(m_store.get());
        // Set before the service exists, so the service starts with the switch on. With on false
        // nothing is written, and the test relies on the setting's default.
        if (on)
            (void)m_settings->setClipboardLookup(true);
        m_service = std::make_unique<ClipboardLookupService>(m_settings.get(), ops ? *ops : operations());
        m_service->onInit();
    }

    // The application goes to the background and comes back, as when another program had the focus.
    static void leaveAndReturn()
    {
        // Both events are sent, not posted, so the application has handled them when sendEvent
        // returns; a single active event would not be a return from the background.
        QApplicationStateChangeEvent away(Qt::ApplicationInactive);
        QCoreApplication::sendEvent(qApp, &away);
        QApplicationStateChangeEvent back(Qt::ApplicationActive);
        QCoreApplication::sendEvent(qApp, &back);
        // Gives work that was queued during the return a chance to run before the caller checks
        // the toast.
        QCoreApplication::processEvents();
    }

    std::shared_ptr<AppToastController> toast() const
    {
        // The queue can be null here, which counts as having no toast.
        ToastQueue *queue = ToastQueue::of(m_window.get(), false);
        return queue ? queue->current() : nullptr;
    }
    QString toastText() const
    {
        auto t = toast();
        // The queue may still hold a toast that has been closed, so the status decides whether
        // there is text to report.
        return t && t->status() != AppToastController::Status::closed ? t->message() : QString();
    }

private slots:
    void initTestCase()
    {
        // Fixes the language to US English, as the expected toast texts are written out in
        // English.
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        OverlayHost::setMainWindow(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_opened.clear();
        m_lookupOpen = false;
        m_reads = 0;
    }
    void cleanup()
    {
        // The users go before what they point to: service, then settings. The store stays until
        // the next start replaces it, when no settings object refers to it any more.
        m_service.reset();
        m_settings.reset();
        m_window.reset();
        OverlayHost::setMainWindow(nullptr);
        // The clipboard belongs to the whole process, so a text left here would still be there for
        // the next row or test.
        QGuiApplication::clipboard()->clear();
    }

    // An empty toast column means the text is refused. The phrase row shows the clean-up: "  look
    // up " loses its outer spaces and its inner run becomes one, giving "look up".
    void offers_data()
    {
        QTest::addColumn<QString>("copied");
        QTest::addColumn<QString>("toast");
        QTest::newRow("word") << S("serendipity") << S("Look up clipboard: serendipity");
        QTest::newRow("full stop stripped") << S("Hello.") << S("Look up clipboard: Hello");
        QTest::newRow("phrase") << S("  look   up ") << S("Look up clipboard: look up");
        QTest::newRow("comma") << S("Hello, world") << QString();
        QTest::newRow("number") << S("Route 66") << QString();
        QTest::newRow("too long") << QString(65, QLatin1Char('a')) << QString();
    }
    // Each text is considered once: returning again without a new copy offers nothing, and a
    // rejected text stays rejected.
    void offers()
    {
        QFETCH(QString, copied);
        QFETCH(QString, toast);
        start(true);
        QGuiApplication::clipboard()->setText(copied);
        leaveAndReturn();
        QCOMPARE(toastText(), toast);
        // What is remembered is the text as copied, not the cleaned word: "Hello." keeps its full
        // stop here although the toast says Hello. Refused texts are remembered too.
        QCOMPARE(m_service->lastText(), std::optional<QString>(copied));
        // The fetched column named toast hides the method of that name, hence the explicit this.
        if (auto t = this->toast())
            t->close();
        // The first toast has to be gone, or the last check could not tell it from a second offer.
        QTRY_VERIFY(toastText().isEmpty());
        leaveAndReturn();
        // The second return did read the clipboard, so the silence comes from recognising the text
        // and not from a skipped read.
        QCOMPARE(m_reads, 2);
        QVERIFY(toastText().isEmpty());
    }

    // The toast stays five seconds, replaces the one before it, and its tap opens the lookup.
    void tapOpensLookup()
    {
        start(true);
        // Puts a toast in the queue first, so the offer has to take its place and not wait behind
        // it.
        showAppSnackbar(m_window.get(), S("An earlier toast"), {});
        QGuiApplication::clipboard()->setText(S("serendipity"));
        leaveAndReturn();
        QTRY_COMPARE(toastText(), S("Look up clipboard: serendipity"));
        QTest::qWait(3500);
        QCOMPARE(toastText(), S("Look up clipboard: serendipity"));
        // The tap is handed straight to the queue with the current controller; no mouse event is
        // involved.
        ToastQueue::of(m_window.get())->tapped(toast().get());
        QCOMPARE(m_opened, QStringList{S("serendipity")});
        QTRY_VERIFY(toastText().isEmpty());
    }

    void switchedOff()
    {
        start(false);
        QGuiApplication::clipboard()->setText(S("serendipity"));
        leaveAndReturn();
        QCOMPARE(m_reads, 0);
        QCOMPARE(m_service->lastText(), std::nullopt);
        QVERIFY(toastText().isEmpty());
        // Only a return to the foreground checks: staying active or going away reads nothing.
        (void)m_settings->setClipboardLookup(true);
        QApplicationStateChangeEvent active(Qt::ApplicationActive);
        QCoreApplication::sendEvent(qApp, &active);
        QCOMPARE(m_reads, 0);
        // The text copied at the start is still new to the service, because nothing was recorded
        // while the switch was off.
        leaveAndReturn();
        QCOMPARE(m_reads, 1);
        QCOMPARE(toastText(), S("Look up clipboard: serendipity"));
    }

    // With a lookup open nothing is offered, and that text is not offered later either.
    void lookupOpen()
    {
        start(true);
        m_lookupOpen = true;
        QGuiApplication::clipboard()->setText(S("ephemeral"));
        leaveAndReturn();
        QVERIFY(toastText().isEmpty());
        m_lookupOpen = false;
        leaveAndReturn();
        QVERIFY(toastText().isEmpty());
        QCOMPARE(m_service->lastText(), std::optional<QString>(S("ephemeral")));
    }

    // A failing read is a warning without the clipboard's text; lastText stays as it was. An empty
    // clipboard is no text at all.
    void failingRead()
    {
        ClipboardLookupService::Operations ops = operations();
        // Captured by reference, so changing it later also reaches the copy of the operations that
        // the service holds.
        bool fail = true;
        auto read = ops.readClipboard;
        ops.readClipboard = [&fail, read]() -> qk::Future<std::optional<QString>> {
            // The error comes inside the returned future and is not thrown from the call itself.
            if (fail)
                return qk::Future<std::optional<QString>>::failed(
                    std::make_exception_ptr(std::runtime_error("clipboard owner vanished")));
            return read();
        };
        start(true, ops);
        QGuiApplication::clipboard()->setText(S("secretword"));
        // Remembers where the log stands, so that the loop below looks at records from this return
        // onwards and not at those of earlier tests.
        const int before = AppLogger::instance().recordCount();
        leaveAndReturn();
        QCOMPARE(m_service->lastText(), std::nullopt);
        QVERIFY(toastText().isEmpty());
        bool warned = false;
        for (const AppLogRecord &r : AppLogger::instance().records().mid(before)) {
            const QString line = r.lines.join(QLatin1Char('\n'));
            QVERIFY2(!line.contains(S("secretword")), qPrintable(line));
            warned = warned || line.contains(S("Read clipboard failed"));
        }
        QVERIFY(warned);
        fail = false;
        QGuiApplication::clipboard()->clear();
        // The read works again but finds no text. An empty string stored as a text would make
        // lastText differ from nullopt here.
        leaveAndReturn();
        QCOMPARE(m_service->lastText(), std::nullopt);
    }
};

// Supplies the application object that leaveAndReturn sends its events to. The moc file is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TstClipboardLookup)
#include "tst_clipboard_lookup.moc"
