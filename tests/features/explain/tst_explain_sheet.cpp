// The explanation sheet over the stand-in and the real playback service (an engine the test
// drives, a real database file): playback paused while it is open and resumed only when it was
// playing, the save flow with its toasts and bookmark states, the composer's send rules and
// hints, the error card's retry, keeping the newest text in view, and its look in both themes
// and layouts with Chinese and Japanese answers.
#include "../../services/queue/queue_test_support.h"
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/explain/explain_controller.h"
#include "features/explain/explain_sheet.h"
#include "features/explain/simple_markdown.h"
#include "features/notes/note_save_dialog.h"
#include "features/notes/note_views_install.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_explain_api.h"
#include "services/api/podcast_note_api.h"
#include "services/language/language_settings_service.h"
#include "services/notes/note_controller.h"
#include "support/standin_server.h"
#include "support/view_renders.h"
#include "widgets/app_snackbar.h"
#include "widgets/app_style.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;

// Gives an empty string for a JSON value that is not text, so a field of the wrong type shows up
// as a failed comparison with the expected text and not as an exception thrown by get().
static QString str(const json &j)
{
    return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString();
}
using namespace queue_test;

// The server, the player and the registered services are built once for the whole run, while
// init() resets the server and makes a new window before each test. A test opens the sheet with
// open(), finds its widgets by object name with part() or waitFor(), and ends through closeSheet()
// or cleanup(). Cleanup leaves the player paused, so no test inherits playback from the one
// before.
class TstExplainSheet : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Members are destroyed in reverse order, so the stores below go before the temporary
    // directory that holds their files.
    StandinServerProcess m_server;
    std::shared_ptr<PlaybackDatabase> m_db;
    std::unique_ptr<SqlitePlaybackStore> m_store;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    // Borrowed: the registry owns the player, so this pointer is valid only until
    // cleanupTestCase() clears the registry.
    AudioPlayerService *m_player = nullptr;
    std::unique_ptr<QWidget> m_window;
    // Ready once the sheet has closed. It starts out ready so that cleanup() does not try to close
    // anything in a test that never opened a sheet.
    qk::Future<void> m_closed = qk::Future<void>::ready();

    // The sentence carries a capital and a line break while the default target is lower case, so
    // the subject is not a plain substring of its sentence. A whole-sentence target drops
    // targetText, whatever was passed.
    static ExplainSubject subject(ExplainTarget target = ExplainTarget::word,
                                  const QString &targetText = QStringLiteral("kangaroo"))
    {
        ExplainSubject s;
        s.episodeId = QStringLiteral("ep-ses-001");
        s.startMs = 4200;
        s.sentence = QStringLiteral("The Kangaroo\njumped over the fence.");
        s.target = target;
        s.targetText = target == ExplainTarget::sentence ? QString() : targetText;
        return s;
    }

    // Assigning the new window destroys the old one with its children, so a sheet pointer taken
    // before the call is dead after it. Tests that need another size therefore call this before
    // open(). A failed check here leaves only this helper; the test itself goes on.
    void window(int width, int height)
    {
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(QStringLiteral("test-window"));
        m_window->resize(width, height);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Keeps the close future in m_closed for closeSheet() and cleanup(), then polls until the
    // sheet is on screen, running the event loop meanwhile. Null means that no sheet was found
    // within 10 s.
    ExplainSheet *open(const ExplainSubject &s = subject())
    {
        m_closed = showExplainSheet(m_window.get(), s);
        ExplainSheet *sheet = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                sheet = m_window->findChild<ExplainSheet *>();
                return sheet && sheet->isVisible();
            },
            10000);
        return sheet;
    }

    // Looks through the whole widget tree and skips hidden matches, so null means either that the
    // widget does not exist or that it is not on screen now. Tests use that null to check that the
    // error card or its retry button is absent.
    template<typename W = QWidget>
    static W *part(ExplainSheet *sheet, const QString &key)
    {
        for (W *w : sheet->findChildren<W *>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    // Searches afresh on each poll, because the conversation's widgets are created while the test
    // waits and an earlier lookup could not see them.
    static bool waitFor(ExplainSheet *sheet, const QString &key, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return part(sheet, key) != nullptr; }, timeoutMs);
    }

    // Works on the sheet opened last, since m_closed holds the future of the latest open() call.
    // It returns once that future is ready, so the caller can then check what closing did to
    // playback.
    void closeSheet(ExplainSheet *sheet)
    {
        auto *close = part(sheet, QStringLiteral("explain-close"));
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(m_closed.isReady(), 10000);
    }

    // Empty when the window has no toast queue or nothing is showing, which lets QTRY_COMPARE poll
    // it until the message turns up.
    QString toast() const
    {
        ToastQueue *queue = ToastQueue::of(m_window.get(), false);
        return queue && queue->current() ? queue->current()->message() : QString();
    }

    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

    // Answers the notes' annotation dialog: saves the text given, cancels without one. Gives the
    // text the dialog opened with.
    static QString answerDialog(const std::optional<QString> &text)
    {
        NoteSaveDialog *dialog = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                // The search covers the application's widgets and not just the window's children,
                // so it finds the dialog whatever its parent is.
                for (QWidget *w : QApplication::allWidgets())
                    if (auto *d = qobject_cast<NoteSaveDialog *>(w); d && d->isVisible())
                        dialog = d;
                return dialog != nullptr;
            },
            10000);
        // The marker differs from the opening texts the tests expect, so a dialog that never
        // appears fails the caller's comparison and the null pointer below is not used.
        if (!shown)
            return QStringLiteral("<no dialog>");
        // Read before the new text goes in, because callers check what the dialog offered and not
        // what was typed over it.
        const QString initial = dialog->field()->toPlainText();
        if (text)
            dialog->field()->setPlainText(*text);
        // The optional itself decides the button: a held text, even an empty one, confirms, and
        // only std::nullopt cancels.
        click(dialog->findChild<QPushButton *>(text ? QStringLiteral("note-save-confirm")
                                                    : QStringLiteral("note-save-cancel")));
        QPointer<NoteSaveDialog> gone(dialog);
        (void)QTest::qWaitFor([&] { return !gone || !gone->isVisible(); }, 10000);
        return initial;
    }

    // Reads the "active" property the button carries, not its enabled state. The send button has
    // to be on screen at the call, as the result of part() is used directly.
    static bool sendActive(ExplainSheet *sheet)
    {
        return part(sheet, QStringLiteral("explain-send"))->property("active").toBool();
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        // English is fixed here because the tests compare toasts, hints and error messages with
        // literal English text.
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        AppStyle::install();
        // The server has to be running before its base URL is read into the client's configuration
        // below.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        auto &registry = qk::Registry::instance();
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        registry.put<PodcastExplainApi>(std::make_unique<PodcastExplainApi>(client));
        auto *notes = registry.put<PodcastNoteApi>(std::make_unique<PodcastNoteApi>(client));
        // The note store and the notes' own dialog, as the program registers them.
        registry.put<NoteController>(std::make_unique<NoteController>(notes));
        // Without the notes' dialog installed, answerDialog() would have nothing to find after a
        // click on the save button.
        installNoteViews();
        m_db = PlaybackDatabase::openFile(m_dir.filePath(QStringLiteral("p.db")));
        m_store = std::make_unique<SqlitePlaybackStore>(m_db);
        m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("kv.json")));
        AudioPlayerService::Options o;
        o.isEngineAvailable = [] { return true; };
        o.createEngine = [] { return std::make_unique<DrivenEngine>(); };
        // The player's own toasts go nowhere, so they cannot get between the sheet's messages that
        // toast() reads.
        o.showToast = [](const QString &, const QString &, int) {};
        m_player = registry.put<AudioPlayerService>(std::make_unique<AudioPlayerService>(
            [] { return UserId(); }, [] { return qk::Future<void>::ready(); }, [](const NowPlayingPtr &) {},
            *m_store, PlaybackPreferences(m_kv.get()),
            [](const QString &url) { return qk::Future<QString>::ready(url); }, o));
    }
    void cleanupTestCase()
    {
        // The window goes first, so no widget is left that could still reach for a service while
        // the registry is being emptied.
        m_window.reset();
        qk::Registry::instance().clear();
    }
    void init()
    {
        // Back to the light theme for each test, since renders() switches to the dark one for half
        // of its rows.
        ViewRenders::applyCoralTheme(false);
        m_server.reset();
        window(800, 900);
    }
    void cleanup()
    {
        // Catches a sheet still open at the end of a test, including one that stopped at a failed
        // check. A sheet already closed has a ready future and is left alone.
        if (auto *sheet = m_window->findChild<ExplainSheet *>(); sheet && !m_closed.isReady())
            closeSheet(sheet);
        m_window.reset();
        // Comes after the sheet is closed, because closing resumes an episode that was playing
        // when the sheet opened. Pausing earlier would let that resume leak into the next test.
        auto paused = m_player->pause();
        QTRY_VERIFY(paused.isReady());
    }

    void pausesOnlyWhatPlays_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::newRow("playing: paused, then resumed") << true;
        QTest::newRow("paused: stays paused") << false;
    }
    void pausesOnlyWhatPlays()
    {
        QFETCH(bool, playing);
        // Both rows start the episode first, so the paused row has a loaded episode too and
        // differs from the other only in its play state.
        const auto started = m_player->playEpisode(episode(QStringLiteral("g1")), std::nullopt,
                                                   QStringLiteral("s1"), QStringLiteral("Show"));
        QTRY_VERIFY(started.isReady());
        QTRY_VERIFY(m_player->isPlaying());
        if (!playing) {
            auto paused = m_player->pause();
            QTRY_VERIFY(paused.isReady());
            QVERIFY(!m_player->isPlaying());
        }
        ExplainSheet *sheet = open();
        QVERIFY(sheet);
        // One first request, started with the sheet.
        QTRY_COMPARE(m_server.requests(QStringLiteral("/api/v1/podcast/explanations")).size(), size_t(1));
        QTRY_VERIFY(!m_player->isPlaying());
        QVERIFY(waitFor(sheet, QStringLiteral("explain-answer-0")));
        closeSheet(sheet);
        // For the paused row this holds at once, because the player is still paused by then. The
        // second look 50 ms later is what would catch a late, unwanted resume.
        QTRY_COMPARE(m_player->isPlaying(), playing);
        QTest::qWait(50);
        QCOMPARE(m_player->isPlaying(), playing);
    }

    void closingMidStreamCancelsAndResumes()
    {
        // A slow answer leaves time to close the sheet while the streaming widget is still on
        // screen.
        m_server.setState({{"explain_next", {"slow"}}});
        const auto started = m_player->playEpisode(episode(QStringLiteral("g2")), std::nullopt,
                                                   QStringLiteral("s1"), QStringLiteral("Show"));
        QTRY_VERIFY(started.isReady());
        QTRY_VERIFY(m_player->isPlaying());
        ExplainSheet *sheet = open();
        QVERIFY(sheet);
        QVERIFY(waitFor(sheet, QStringLiteral("explain-streaming")));
        closeSheet(sheet);
        QTRY_VERIFY(m_player->isPlaying());
    }

    // The button's two properties trace the save state. Active and filled are both false before an
    // answer, active alone is true once there is something new to save, filled alone is true after
    // a save, and a further answer brings back active alone.
    void saveFlowFollowsTheConversation()
    {
        ExplainSheet *sheet = open();
        QVERIFY(sheet);
        auto *save = part(sheet, QStringLiteral("explain-save-note"));
        QVERIFY(save);
        QVERIFY(!save->property("active").toBool());
        QVERIFY(waitFor(sheet, QStringLiteral("explain-answer-0")));
        QTRY_VERIFY(save->property("active").toBool());
        QVERIFY(!save->property("filled").toBool());
        click(save);
        // Nothing was saved before in this conversation, so the dialog has to open empty.
        QCOMPARE(answerDialog(QStringLiteral("kept")), QString());
        QTRY_COMPARE(toast(), QStringLiteral("Saved to notes"));
        QVERIFY(save->property("filled").toBool());
        QVERIFY(!save->property("active").toBool());
        // The server's log keeps the request body as text, so it needs a parse of its own before
        // its fields can be read.
        const json saved = json::parse(
            m_server.requests(QStringLiteral("/api/v1/podcast/notes")).back()["body"].get<std::string>());
        QCOMPARE(str(saved["annotation"]), QStringLiteral("kept"));

        // A follow-up and its answer turn it back to an enabled outline; saving again offers the
        // earlier annotation.
        auto *input = part<QPlainTextEdit>(sheet, QStringLiteral("explain-input"));
        QVERIFY(input->isEnabled());
        input->setFocus();
        QTest::keyClicks(input, QStringLiteral("Why a pouch?"));
        QTest::keyClick(input, Qt::Key_Return);
        // Sending clears the field and gives up the focus at once, before the answer arrives.
        QVERIFY(input->toPlainText().isEmpty());
        QVERIFY(!input->hasFocus());
        QVERIFY(waitFor(sheet, QStringLiteral("explain-question")));
        // The number is the place in the conversation: the first answer is 0, the question 1 and
        // its answer 2.
        QVERIFY(waitFor(sheet, QStringLiteral("explain-answer-2")));
        QTRY_VERIFY(save->property("active").toBool());
        QVERIFY(!save->property("filled").toBool());
        // A cancelled dialog saves nothing; saving again offers the earlier annotation.
        click(save);
        QCOMPARE(answerDialog(std::nullopt), QStringLiteral("kept"));
        // Absence cannot be waited for, so a wrongly sent request gets 100 ms to reach the server
        // before the count is checked to be still one.
        QTest::qWait(100);
        QCOMPARE(m_server.requests(QStringLiteral("/api/v1/podcast/notes")).size(), size_t(1));
        QVERIFY(save->property("active").toBool());
        click(save);
        QCOMPARE(answerDialog(QStringLiteral("kept, and more")), QStringLiteral("kept"));
        QTRY_COMPARE(m_server.requests(QStringLiteral("/api/v1/podcast/notes")).size(), size_t(2));
        QTRY_VERIFY(save->property("filled").toBool());
        const json again = json::parse(
            m_server.requests(QStringLiteral("/api/v1/podcast/notes")).back()["body"].get<std::string>());
        // The second save carries the whole conversation so far: first answer, question, second
        // answer.
        QCOMPARE(again["snapshot"].size(), size_t(3));
    }

    void failedSaveShowsItsToastAndStaysEnabled()
    {
        ExplainSheet *sheet = open();
        QVERIFY(waitFor(sheet, QStringLiteral("explain-answer-0")));
        // Added only after the explanation has arrived, and tied to the notes path, so the save is
        // the request that fails.
        m_server.addFault(
            {{"path", "/api/v1/podcast/notes"}, {"status", 500}, {"code", 500}, {"message", "down"}});
        auto *save = part(sheet, QStringLiteral("explain-save-note"));
        QTRY_VERIFY(save->property("active").toBool());
        click(save);
        QCOMPARE(answerDialog(QStringLiteral("kept")), QString());
        QTRY_COMPARE(toast(), QStringLiteral("Save failed. Please try again."));
        // After the failure the button is back to active and not filled, the same state as before
        // the click, so the user can try again.
        QTRY_VERIFY(save->property("active").toBool());
        QVERIFY(!save->property("filled").toBool());
    }

    // A session here allows two follow-ups: the first sends the suggestion, the second a typed
    // text, and after the second answer the composer closes for good. The field is disabled while
    // an answer is on its way.
    void composerSendsTheSuggestionAndRunsOutOfRounds()
    {
        ExplainSheet *sheet = open();
        auto *input = part<QPlainTextEdit>(sheet, QStringLiteral("explain-input"));
        QVERIFY(!input->isEnabled());
        QCOMPARE(input->placeholderText(), QStringLiteral("Ask a follow-up…"));
        QVERIFY(waitFor(sheet, QStringLiteral("explain-answer-0")));
        QTRY_VERIFY(input->isEnabled());
        // With the answer comes a suggested question, which replaces the general hint. It is also
        // why the send button is active although the field is empty.
        QCOMPARE(input->placeholderText(), QStringLiteral("Ask about its pouch"));
        QVERIFY(sendActive(sheet));
        // Shift+Enter is a line break, not a send.
        input->setFocus();
        QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
        // The lone line break stays in the field. The text is then not empty but still blank, so
        // the click on send below has to fall back to the suggestion.
        QCOMPARE(input->toPlainText(), QStringLiteral("\n"));
        QCOMPARE(m_server.requests(QStringLiteral("/api/v1/podcast/explanations")).size(), size_t(1));
        // A blank field sends the suggestion shown as the hint.
        click(part(sheet, QStringLiteral("explain-send")));
        QVERIFY(waitFor(sheet, QStringLiteral("explain-question")));
        auto *bubble = part(sheet, QStringLiteral("explain-question"))->findChild<QLabel *>();
        QCOMPARE(bubble->text(), QStringLiteral("Ask about its pouch"));
        // Checked right after the question shows and before its answer, the stretch in which a
        // second send must not be possible.
        QVERIFY(!input->isEnabled());
        QVERIFY(!sendActive(sheet));
        QVERIFY(waitFor(sheet, QStringLiteral("explain-answer-2")));
        QTRY_VERIFY(input->isEnabled());
        // The field is limited to 200 characters.
        input->setFocus();
        input->setPlainText(QString(230, u'x'));
        // 230 characters go in and 200 are left as soon as setPlainText() returns, so the cut also
        // covers text that was not typed key by key.
        QCOMPARE(input->toPlainText().size(), 200);
        // The keypad's Enter key sends as well; the other tests use Return.
        QTest::keyClick(input, Qt::Key_Enter);
        QVERIFY(waitFor(sheet, QStringLiteral("explain-answer-4")));
        QTRY_COMPARE(input->placeholderText(), QStringLiteral("No follow-ups left in this session"));
        QVERIFY(!input->isEnabled());
        QVERIFY(!sendActive(sheet));
        const json last = json::parse(m_server.requests(QStringLiteral("/api/v1/podcast/explanations"))
                                          .back()["body"]
                                          .get<std::string>());
        // The server received the shortened text in full, so nothing more was cut or added on the
        // way.
        QCOMPARE(str(last["question"]).size(), 200);
    }

    void errorCardAndRetry_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retry");
        QTest::newRow("stream ended early") << "cut_after_session"
                                            << "AI explanation failed. Please try again." << true;
        QTest::newRow("quota") << "error:9182"
                               << "You've used up today's AI explanations. Come back tomorrow." << false;
        QTest::newRow("rate limited") << "http:429"
                                      << "Too many requests. Please try again shortly." << true;
    }
    void errorCardAndRetry()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QFETCH(bool, retry);
        // The list holds a single mode, and the retry further down gets a normal answer without
        // the state being set again.
        m_server.setState({{"explain_next", {mode.toStdString()}}});
        ExplainSheet *sheet = open();
        QVERIFY(waitFor(sheet, QStringLiteral("explain-error")));
        QCOMPARE(part<QLabel>(sheet, QStringLiteral("explain-error-message"))->text(), message);
        auto *button = part<QPushButton>(sheet, QStringLiteral("explain-retry"));
        // part() gives null when no retry button is visible, so one comparison covers the rows
        // with a button and the row without.
        QCOMPARE(button != nullptr, retry);
        // Spaces in the row's name become hyphens, so "rate limited" gives
        // explain-sheet-error-rate-limited.
        QVERIFY(ViewRenders::keep(*m_window,
                                  QStringLiteral("explain-sheet-error-") +
                                      QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        if (!retry)
            return;
        click(button);
        QVERIFY(waitFor(sheet, QStringLiteral("explain-answer-0")));
        QTRY_VERIFY(!part(sheet, QStringLiteral("explain-error")));
    }

    // The target travels as an int, so the enum needs no metatype declaration to be used as a
    // column. Only a selection is shown in quotation marks; a whole line shows a fixed label, as
    // it has no text of its own.
    void headerNamesTheSubject_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("word") << int(ExplainTarget::word) << "kangaroo"
                              << "kangaroo";
        QTest::newRow("selection") << int(ExplainTarget::selection) << "over the fence"
                                   << "“over the fence”";
        QTest::newRow("whole line") << int(ExplainTarget::sentence) << ""
                                    << "Whole sentence";
    }
    void headerNamesTheSubject()
    {
        QFETCH(int, target);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        ExplainSheet *sheet = open(subject(ExplainTarget(target), text));
        QVERIFY(sheet);
        QTRY_COMPARE(part<QLabel>(sheet, QStringLiteral("explain-subject"))->text(), shown);
    }

    void heightRule_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("keyboard");
        QTest::addColumn<int>("height");
        // The tall and short rows are 82 % of the screen: 900 gives 738 and 300 gives 246. For 250
        // that would be 205, so the minimum of 240 takes over.
        QTest::newRow("tall") << 900 << 0 << 738;
        QTest::newRow("short") << 300 << 0 << 246;
        QTest::newRow("never under 240") << 250 << 0 << 240;
        // 700 − 300 − 16 = 384. The next row leaves 700 − 500 − 16 = 184, which the minimum lifts
        // to 240.
        QTest::newRow("keyboard: the screen less it and 16") << 700 << 300 << 384;
        QTest::newRow("keyboard open on a short screen") << 700 << 500 << 240;
    }
    void heightRule()
    {
        QFETCH(int, screen);
        QFETCH(int, keyboard);
        QFETCH(int, height);
        QCOMPARE(ExplainSheet::heightFor(screen, keyboard), height);
    }

    // Scrolled up by 80 px or more while streaming, the reader stays; the end of the answer
    // brings the list to its end.
    void keepsTheNewestTextInView()
    {
        // A low window replaces the one from init(), so that the streamed answer soon outgrows the
        // visible part and there is something to scroll.
        window(800, 420);
        m_server.setState({{"explain_next", {"slow"}}});
        ExplainSheet *sheet = open();
        QVERIFY(sheet);
        QScrollBar *bar = sheet->conversation()->verticalScrollBar();
        // With more than 150 px to scroll, going to the top puts the reader well beyond the 80 px
        // within which the list follows.
        QVERIFY(QTest::qWaitFor([&] { return bar->maximum() > 150; }, 20000));
        // Near the end it follows.
        QTRY_VERIFY(bar->maximum() - bar->value() < ExplainSheet::kFollowDistance);
        bar->setValue(0);
        // Growth of more than 40 px after this point proves that text arrived while the reader was
        // at the top. Without it, an unchanged scroll position would prove nothing.
        const int grownFrom = bar->maximum();
        QVERIFY(QTest::qWaitFor([&] { return bar->maximum() > grownFrom + 40; }, 20000));
        QCOMPARE(bar->value(), 0);
        QVERIFY(waitFor(sheet, QStringLiteral("explain-answer-0"), 30000));
        // The finished answer moves the list to its end even though the reader had scrolled away,
        // unlike the text that streamed in before.
        QTRY_COMPARE(bar->value(), bar->maximum());
    }

    // Two themes, two widths and two languages make eight rows, with names such as "dark-wide-ja"
    // that also name the saved pictures.
    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QString>("lang");
        for (bool dark : {false, true})
            for (bool wide : {false, true})
                for (const char *lang : {"zh-Hans", "ja"})
                    QTest::newRow(
                        qPrintable(QStringLiteral("%1-%2-%3")
                                       .arg(dark ? "dark" : "light", wide ? "wide" : "compact", lang)))
                        << dark << wide << QString::fromLatin1(lang);
    }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        QFETCH(QString, lang);
        ViewRenders::applyCoralTheme(dark);
        // Registered for this test and removed at its end. It has to be in place before open(),
        // because the first request goes out with the sheet and must already carry the language.
        auto *language = qk::Registry::instance().put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(m_kv.get()));
        language->nativeLang = lang;
        // The new window is made after the theme is applied.
        window(wide ? 1280 : 480, wide ? 800 : 900);
        ExplainSheet *sheet = open();
        QVERIFY(waitFor(sheet, QStringLiteral("explain-answer-0")));
        const json sent = json::parse(m_server.requests(QStringLiteral("/api/v1/podcast/explanations"))
                                          .back()["body"]
                                          .get<std::string>());
        QCOMPARE(QString::fromStdString(sent["lang"].get<std::string>()), lang);
        QTRY_VERIFY(part(sheet, QStringLiteral("explain-input"))->isEnabled());
        // The answer's blocks and the line all fit the sheet's width.
        auto *answer = part<SimpleMarkdown>(sheet, QStringLiteral("explain-answer-0"));
        // The same count holds for the Chinese and the Japanese answer, so a block lost or split
        // in parsing shows up in either language.
        QCOMPARE(answer->blockCount(), 10);
        QVERIFY(answer->width() <= sheet->conversation()->viewport()->width());
        QTest::qWait(250);
        QVERIFY(ViewRenders::keep(*m_window, QStringLiteral("explain-sheet-") +
                                                 QString::fromLatin1(QTest::currentDataTag())));
        qk::Registry::instance().remove<LanguageSettingsService>();
    }
};

QTEST_MAIN(TstExplainSheet)
#include "tst_explain_sheet.moc"
