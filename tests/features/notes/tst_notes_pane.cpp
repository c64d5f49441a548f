// The notes list in the real main shell on the wide layout: a card opens "/note" in the vocabulary
// tab's right pane from the master side, the open note is marked, opening it again does nothing,
// the mark goes when its page closes, deleting the open note clears the pane; on the compact layout
// a card opens the detail sheet instead. The subtitle rows' bookmark saves through the same store.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/routes/app_pages.h"
#include "features/auth/require_login.h"
#include "features/main/main_shell_page.h"
#include "features/main/shell_hooks.h"
#include "features/notes/note_detail.h"
#include "features/notes/note_views.h"
#include "features/notes/note_views_install.h"
#include "features/notes/notes_list_view.h"
#include "features/subtitle/row_actions.h"
#include "features/vocabulary/vocabulary_page.h"
#include "platform/key_value_store.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_note_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/auth/auth_controller.h"
#include "services/auth/auth_service.h"
#include "services/logger/app_logger.h"
#include "services/notes/note_controller.h"
#include "support/session_gateway.h"
#include "support/standin_server.h"
#include "support/standin_token_provider.h"
#include "widgets/app_snackbar.h"
#include "widgets/app_style.h"
#include "widgets/slidable_row.h"
#include "widgets/virtual_row_list.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Reads the literal as UTF-8, so the same helper serves for ids, paths and texts typed into
// fields.
QString S(const char *t)
{
    return QString::fromUtf8(t);
}
using Json = nlohmann::json;

// Looks the navigator up at each use, because the shell is rebuilt for every test and a kept
// pointer would outlive it.
qk::Navigator *nav(int id)
{
    return qk::Navigator::byId(id);
}
} // namespace

// The server process, the tokens and the registered services last for the whole run, while the
// navigator with its shell is built by the test that needs it and dropped in cleanup(). What one
// test leaves behind in the lasting part has to be undone in init().
class TstNotesPane : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data, m_dir;
    // Takes its path from m_data, so it must stay declared after it: members are initialised in
    // declaration order.
    StandinServerProcess m_server{m_data.path()};
    // Shared with the ApiClient's config, so signing in here in init() reaches the client that
    // already exists.
    std::shared_ptr<StandinTokenProvider> m_tokens;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    std::unique_ptr<qk::Navigator> m_root;

    // Brings the shell up at the given size, which decides between the wide and the compact
    // layout, and walks to the notes list. Gives null when a step does not arrive in time, so
    // callers check the result before use.
    NotesListView *openNotes(QSize size)
    {
        m_root = std::make_unique<qk::Navigator>(0, &AppPages::createRoute);
        m_root->resize(size);
        m_root->show();
        m_root->pushNamed(S("/"));
        if (!QTest::qWaitFor([this] { return m_root->top() && m_root->top()->name() == u"/home"; }, 5000)) {
            return nullptr;
        }
        ShellHooks::switchTab(AppNav::kVocabularyNav);
        // Searched without waiting: the page has to exist by the time switchTab() returns.
        auto *vocab = m_root->findChild<VocabularyPage *>();
        if (!vocab) {
            return nullptr;
        }
        vocab->selectSection(VocabularySection::notes);
        auto *list = vocab->findChild<NotesListView *>();
        // The 3 is the number of notes seeded in init(); change both together. Waiting for the
        // rows means a later tap finds its card.
        if (!list || !QTest::qWaitFor([list] { return list->list()->rowCount() == 3; }, 10000))
            return nullptr;
        return list;
    }
    // A failed QVERIFY here returns from this helper alone, so the test's own checks after the tap
    // still run.
    void tap(NotesListView *list, const char *id)
    {
        auto *card = list->findChild<QWidget *>(S("note-") + S(id));
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(40, 20));
    }
    // Finds the card afresh on each call, so no test holds a card pointer while the list updates.
    NoteCard *card(NotesListView *list, const char *id)
    {
        return list->findChild<NoteCard *>(S("note-") + S(id));
    }

private slots:
    void initTestCase()
    {
        qk::Navigator::setAnimationsEnabled(false);
        AppStyle::install();
        // The server has to run before baseUrl() is read for the tokens and the client below.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(S("kv.json")));
        // Hands over a plain pointer; m_kv keeps the ownership, and cleanupTestCase() takes the
        // pointer back.
        qk::KeyValueStore::setSettings(m_kv.get());
        auto &r = qk::Registry::instance();
        r.put<AppLogger>(std::make_unique<AppLogger>(qEnvironmentVariableIsSet("QUOKKA_TEST_LOG")));
        m_tokens = std::make_shared<StandinTokenProvider>(m_server.baseUrl());
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        config.tokenProvider = m_tokens;
        auto client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        auto *gateway = static_cast<SessionGateway *>(r.put<AuthGateway>(std::make_unique<SessionGateway>()));
        auto session = std::make_shared<AuthSession>();
        session->accessToken = S("tok-a");
        session->userId = S("user-a");
        // The session is in place before AuthService is built on the gateway. Its user and token
        // match those that init() gives the server.
        gateway->session.set(session);
        auto *service = r.put<AuthService>(std::make_unique<AuthService>(*gateway));
        r.put<AuthController>(std::make_unique<AuthController>(*service));
        r.put<PodcastVocabApi>(std::make_unique<PodcastVocabApi>(client, [] { return false; }));
        auto *api = r.put<PodcastNoteApi>(std::make_unique<PodcastNoteApi>(client));
        r.put<NoteController>(std::make_unique<NoteController>(api));
        installNoteViews();
        installSignInGate();
    }
    // Runs before each test. The reset comes first, as the session and the seeded notes are then
    // set up again on the same server process.
    void init()
    {
        m_server.reset();
        m_server.addSession(S("tok-a"), S("tok-a-refresh"), S("user-a"));
        // Half of the largest value is an expiry far ahead that still leaves room to add to it
        // without overflow.
        m_tokens->signIn(S("tok-a"), S("tok-a-refresh"), std::numeric_limits<qint64>::max() / 2);
        // The controller stays registered between tests, so notes held from the previous one are
        // dropped here.
        NoteController::to().clear();
        Json notes = Json::array();
        // All three share episode and start time and differ by id alone: cards are told apart by
        // id, while ep-1 at 1000 counts as a saved sentence.
        for (const char *id : {"n-1", "n-2", "n-3"})
            notes.push_back(
                {{"id", id}, {"episode_id", "ep-1"}, {"start_ms", 1000}, {"sentence", "A line."}});
        m_server.setState({{"notes_seed", {{"user", "user-a"}, {"notes", notes}}}});
    }
    // Qt Test calls this after a failed test too, so the old shell is gone before init() resets
    // the server.
    void cleanup() { m_root.reset(); }
    // Runs while the fixture's members still exist: the registered services go first, then the
    // settings pointer, before m_kv is destroyed.
    void cleanupTestCase()
    {
        qk::Registry::instance().clear();
        qk::KeyValueStore::setSettings(nullptr);
    }

    void wideOpensTheNoteInThePane()
    {
        NotesListView *list = openNotes({1280, 800});
        QVERIFY(list);
        tap(list, "n-1");
        // The pane keeps its own "/" at the bottom, so an open note makes two routes.
        QTRY_COMPARE(nav(2)->routeNames(), (QStringList{"/", "/note"}));
        QCOMPARE(list->openId(), std::optional<QString>(S("n-1")));
        QVERIFY(nav(2)->top()->page()->findChild<QWidget *>(S("note-detail-n-1")));
        QTRY_VERIFY(card(list, "n-1")->isSelected());
        // The open note again: nothing changes.
        qk::Route *shown = nav(2)->top();
        tap(list, "n-1");
        QCoreApplication::processEvents();
        // Compares the route object, since a replaced "/note" would show the same names.
        QCOMPARE(nav(2)->top(), shown);
        // Another note replaces it in the pane.
        tap(list, "n-2");
        // Waits for the page's content, because the route names are the same for n-1 and n-2. The
        // names checked next show that the note was replaced and not stacked.
        QTRY_VERIFY(nav(2)->top()->page()->findChild<QWidget *>(S("note-detail-n-2")));
        QCOMPARE(nav(2)->routeNames(), (QStringList{"/", "/note"}));
        QTRY_VERIFY(!card(list, "n-1")->isSelected());
        QVERIFY(card(list, "n-2")->isSelected());
        QCOMPARE(list->openId(), std::optional<QString>(S("n-2")));
        // Its page closes: the mark goes.
        (void)nav(2)->maybePop();
        QTRY_COMPARE(list->openId(), std::optional<QString>());
        QTRY_VERIFY(!card(list, "n-2")->isSelected());

        // Deleting the open note by its swipe clears the pane.
        tap(list, "n-3");
        QTRY_COMPARE(nav(2)->routeNames(), (QStringList{"/", "/note"}));
        auto *swipe = list->findChild<SlidableRow *>(S("note-swipe-n-3"));
        swipe->open();
        // The click below aims at what the swipe uncovers, so the row must first have moved by the
        // full pane width.
        QTRY_COMPARE(swipe->offset(), swipe->paneWidth());
        // Ten pixels in from the right edge at half height, inside the uncovered strip.
        QTest::mouseClick(swipe, Qt::LeftButton, {}, QPoint(swipe->width() - 10, swipe->height() / 2));
        QTRY_COMPARE(nav(2)->routeNames(), QStringList{"/"});
        QCOMPARE(list->openId(), std::optional<QString>());
        // Three seeded notes less the deleted one. There is no wait, so the list must have shrunk
        // by the time the pane is clear.
        QCOMPARE(NoteController::to().notes.value().size(), 2);
    }

    // A subtitle row's bookmark through the registered dialog and store: the annotation typed is
    // sent, the sentence counts as saved, a saved line says so without a dialog, a cancel sends
    // nothing.
    void subtitleRowsSaveThroughTheStore()
    {
        QWidget window;
        window.resize(420, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Answers the open dialog: waits for the button, fills the field, clicks, then waits until
        // the dialog is gone so that the next step cannot find the old one.
        auto answer = [&window](const QString &text, const char *button) {
            QTRY_VERIFY(window.findChild<QAbstractButton *>(S(button)));
            window.findChild<QPlainTextEdit *>(S("note-annotation-field"))->setPlainText(text);
            QTest::mouseClick(window.findChild<QAbstractButton *>(S(button)), Qt::LeftButton);
            QTRY_VERIFY(!window.findChild<QWidget *>(S("note-save-dialog")));
        };
        ExplainSubject line;
        line.episodeId = S("ep-1");
        line.startMs = 4000;
        line.sentence = S("Another line.");
        line.target = ExplainTarget::sentence;
        // Returns while the dialog is still open; otherwise the answer below could not be given.
        saveSentenceAsNote(&window, line);
        answer(S("  mine "), "note-save-confirm");
        QTRY_VERIFY(NoteController::to().isSentenceSaved(S("ep-1"), 4000));
        const Json sent = m_server.requests(S("/api/v1/podcast/notes")).back();
        // The spaces around the typed text are gone in the sent body: "  mine " arrives as "mine".
        QCOMPARE(Json::parse(sent["body"].get<std::string>())["annotation"], Json("mine"));
        // The count to hold against after the cancel: neither the saved line nor the cancelled one
        // may add a request.
        const size_t posts = m_server.requests(S("/api/v1/podcast/notes")).size();

        // The seeded line at 1000 is saved already.
        ExplainSubject saved = line;
        saved.startMs = 1000;
        saveSentenceAsNote(&window, saved);
        // Queue and toast may both still be missing while this polls; the empty string then stands
        // in and the wait goes on.
        QTRY_COMPARE(ToastQueue::of(&window, false) && ToastQueue::of(&window, false)->current()
                         ? ToastQueue::of(&window, false)->current()->message()
                         : QString(),
                     S("This line is already in your notes"));
        QVERIFY(!window.findChild<QWidget *>(S("note-save-dialog")));

        ExplainSubject other = line;
        other.startMs = 8000;
        saveSentenceAsNote(&window, other);
        answer(S("not sent"), "note-save-cancel");
        // A request that must not come cannot be waited for, so a wrongly sent one gets 200 ms to
        // arrive before the count.
        QTest::qWait(200);
        QCOMPARE(m_server.requests(S("/api/v1/podcast/notes")).size(), posts);
        QVERIFY(!NoteController::to().isSentenceSaved(S("ep-1"), 8000));
    }

    void compactOpensTheSheet()
    {
        NotesListView *list = openNotes({420, 800});
        QVERIFY(list);
        tap(list, "n-2");
        // The sheet has the same object name as the pane's page, so the type tells them apart, and
        // the search starts at the root.
        QTRY_VERIFY(m_root->findChild<NoteDetailSheet *>(S("note-detail-n-2")));
        QCOMPARE(nav(2)->routeNames(), QStringList{"/"});
        // The open mark belongs to the pane; a sheet leaves it unset.
        QVERIFY(!list->openId());
        // Without a jump action or an audio address the sheet's chip is disabled.
        QVERIFY(!m_root->findChild<NoteJumpChip *>(S("note-detail-jump"))->isActive());
    }
};

QTEST_MAIN(TstNotesPane)
#include "tst_notes_pane.moc"
