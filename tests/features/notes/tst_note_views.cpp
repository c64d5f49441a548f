// The note views over the stand-in server, signed in as a user with seeded notes: the marked line,
// the cards and chips, the annotation dialog, the notes list (first page, further pages near the
// end, errors, swipe to delete), the note detail (its full copy, editing, deleting, jumping), and
// renders of each in both themes and layouts (QUOKKA_VIEW_PNG_DIR keeps the PNGs for a look).
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/notes/note_detail.h"
#include "features/notes/note_save_dialog.h"
#include "features/notes/note_views.h"
#include "features/notes/notes_list_view.h"
#include "platform/key_value_store.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_note_api.h"
#include "services/auth/auth_controller.h"
#include "services/auth/auth_service.h"
#include "services/image/network_image_cache.h"
#include "services/logger/app_logger.h"
#include "services/notes/note_controller.h"
#include "support/session_gateway.h"
#include "support/standin_server.h"
#include "support/standin_token_provider.h"
#include "support/view_renders.h"
#include "widgets/overlay_route.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/slidable_row.h"
#include "widgets/virtual_row_list.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Literals are read as UTF-8.
QString S(const char *t)
{
    return QString::fromUtf8(t);
}
using Json = nlohmann::json;

// Joins the runs without adding anything between them, so comparing with the source text shows
// every lost or changed character.
QString plain(const QList<TextRun> &runs)
{
    QString out;
    for (const TextRun &r : runs)
        out += r.text;
    return out;
}

// Builds a note without titles, target or annotation; tests fill in just the fields they are
// about.
PodcastNote noteOf(const char *id, qint64 startMs = 0)
{
    PodcastNote n;
    n.id = S(id);
    n.episodeId = S("ep-1");
    n.startMs = startMs;
    n.sentence = S("The quick brown fox jumps over the lazy dog.");
    return n;
}

// The open overlay route of the window (a dialog or a sheet), or null.
OverlayRoute *openRoute(QWidget *window)
{
    // A detail sheet can have a dialog open above it; the last route in child order is then taken
    // as the top one.
    const auto routes = window->findChildren<OverlayRoute *>();
    return routes.isEmpty() ? nullptr : routes.last();
}
// The notes list filling a shown 420 × 800 window.
NotesListView *showNotesList(QWidget &window)
{
    window.resize(420, 800);
    // The window owns the view, and as there is no layout the view gets its size by hand. 420 is
    // the width that the tests use for the compact layout.
    auto *view = new NotesListView(24, &window);
    view->setGeometry(window.rect());
    window.show();
    return view;
}

} // namespace

// Unlike a test that makes its own store, the views here look theirs up through
// NoteController::to(), so one registered store lives through the whole run. init() therefore
// clears it, resets the server and seeds the same five notes before each test. A test then opens a
// list, sheet, page or dialog in a local window, finds its parts by object name and clicks or
// types on them. The effect is checked on three sides: in the widgets, in the store, and in the
// requests the server counted.
class TstNoteViews : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data, m_dir;
    // Members are initialised in the order of their declaration, so m_data must stay above the
    // server that takes its path.
    StandinServerProcess m_server{m_data.path()};
    std::shared_ptr<StandinTokenProvider> m_tokens;
    std::unique_ptr<NetworkImageCache> m_images;

    NoteController &store() { return NoteController::to(); }

    // Five notes of user-a, newest first: a word explanation with its conversation, an annotated
    // line, a plain line, a line without titles and one with an audio address to play from.
    void seedFew()
    {
        // The order matters: tests reach into the list by index, with 0 for the word note, 1 for
        // the annotated one, 2 for the plain one and 4 for the one with audio.
        Json notes = Json::array();
        // The target is "take off" while the sentence has "Take Off", so marking it only works
        // when case is ignored.
        notes.push_back(
            {{"id", "n-word"},
             {"episode_id", "ep-1"},
             {"start_ms", 65000},
             {"sentence", "She finally made up her mind to   Take Off early."},
             {"target_type", "word"},
             {"target_text", "take off"},
             {"session_id", "s-1"},
             {"episode_title", "Travel plans"},
             {"show_title", "Everyday English"},
             {"snapshot", Json::array({{{"role", "user"}, {"content", "What does take off mean here?"}},
                                       {{"role", "assistant"},
                                        {"content", "## Take off\n- to leave\n- **informal**"}}})}});
        // The start is 1:02:05, which brings hours into the time label, and the sentence is too
        // long for one row.
        notes.push_back(
            {{"id", "n-annotated"},
             {"episode_id", "ep-1"},
             {"start_ms", 3725000},
             {"sentence", "A long subtitle line that keeps going well past the end of one row of text."},
             {"annotation", "Remember this phrase for the interview next week."},
             {"show_title", "Everyday English"}});
        notes.push_back(
            {{"id", "n-plain"}, {"episode_id", "ep-2"}, {"start_ms", 5000}, {"sentence", "Short."}});
        notes.push_back(
            {{"id", "n-untitled"}, {"episode_id", "ep-3"}, {"start_ms", 0}, {"sentence", "No titles."}});
        // The only note with both an audio address and a guid, which is what lets the detail play
        // it without a jump action.
        notes.push_back({{"id", "n-audio"},
                         {"episode_id", "ep-4"},
                         {"start_ms", 12000},
                         {"sentence", "Playable line."},
                         {"rss_guid", "g-4"},
                         {"show_id", "show-4"},
                         {"audio_url", "http://127.0.0.1:9/a.mp3"}});
        m_server.setState({{"notes_seed", {{"user", "user-a"}, {"notes", notes}}}});
    }

    bool loaded()
    {
        // Both conditions are needed: loaded alone stays true during a later reload, and loading
        // alone is false before the first load begins. A timeout gives false, so callers wrap it
        // in QVERIFY.
        return QTest::qWaitFor([this] { return store().loaded && !store().loading.value(); }, 20000);
    }
    int hits(const char *what) { return m_server.hits(S(what)); }

    template<typename T = QWidget>
    static T *child(QWidget *root, const QString &name)
    {
        // Searches the whole tree below root and also finds hidden widgets, so tests ask
        // isVisible() where that matters. Null when nothing has the name.
        return root->findChild<T *>(name);
    }

private slots:
    void initTestCase()
    {
        qk::Navigator::setAnimationsEnabled(false);
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        auto &r = qk::Registry::instance();
        r.put<AppLogger>(std::make_unique<AppLogger>(qEnvironmentVariableIsSet("QUOKKA_TEST_LOG")));
        // The cache is installed as a raw pointer, so m_images has to keep it alive until
        // cleanupTestCase() uninstalls it.
        m_images =
            std::make_unique<NetworkImageCache>(m_dir.filePath(S("images")), NetworkImageCache::Limits{});
        NetworkImageCache::install(m_images.get());
        m_tokens = std::make_shared<StandinTokenProvider>(m_server.baseUrl());
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        config.tokenProvider = m_tokens;
        auto client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        auto *gateway = static_cast<SessionGateway *>(r.put<AuthGateway>(std::make_unique<SessionGateway>()));
        // The session is set straight on the gateway before the auth controller and the note store
        // are built, so both start out signed in as user-a.
        auto session = std::make_shared<AuthSession>();
        session->accessToken = S("tok-a");
        session->userId = S("user-a");
        gateway->session.set(session);
        // Each object takes the one made before it: the service the gateway, the controller the
        // service, and the store the API.
        auto *service = r.put<AuthService>(std::make_unique<AuthService>(*gateway));
        r.put<AuthController>(std::make_unique<AuthController>(*service));
        auto *api = r.put<PodcastNoteApi>(std::make_unique<PodcastNoteApi>(client));
        r.put<NoteController>(std::make_unique<NoteController>(api));
    }
    void init()
    {
        // The reset comes first and the session and notes follow, since a reset server knows
        // neither.
        m_server.reset();
        m_server.addSession(S("tok-a"), S("tok-a-refresh"), S("user-a"));
        m_tokens->signIn(S("tok-a"), S("tok-a-refresh"), std::numeric_limits<qint64>::max() / 2);
        // The store still holds what the last test loaded. Clearing it also lowers the loaded
        // flag, so the next list view asks the server again.
        store().clear();
        seedFew();
        // Puts the light theme back after a test that switched to dark.
        ViewRenders::applyCoralTheme(false);
    }
    void cleanupTestCase()
    {
        // The registered objects go while the image cache is still installed; only then is its
        // pointer taken out.
        qk::Registry::instance().clear();
        NetworkImageCache::install(nullptr);
    }

    void marksTheFirstMatch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("marked");
        QTest::newRow("same spacing") << S("We take off now.") << S("take off") << S("take off");
        QTest::newRow("line break") << S("We take\noff now.") << S("take off") << S("take\noff");
        // The target is trimmed, a single space in it matches any run of white space, and case is
        // ignored. The marked text keeps the sentence's own spelling and spacing.
        QTest::newRow("spaces and case") << S("We TAKE   Off now.") << S(" take off ") << S("TAKE   Off");
        QTest::newRow("first only") << S("off and off") << S("off") << S("off");
        QTest::newRow("absent") << S("We land now.") << S("take off") << QString();
        // Nothing is left of this target after trimming, so nothing is marked; an empty text must
        // not match at position 0.
        QTest::newRow("empty target") << S("We land now.") << S("  ") << QString();
        // Read as a regular expression, "a+b" would miss the literal "a+b" and match "aab"
        // instead.
        QTest::newRow("pattern characters are text") << S("a+b and aab") << S("a+b") << S("a+b");
        // Read as a regular expression, "a.b" would match "axb".
        QTest::newRow("dot is no wildcard") << S("axb") << S("a.b") << QString();
    }
    void marksTheFirstMatch()
    {
        QFETCH(QString, text);
        QFETCH(QString, target);
        QFETCH(QString, marked);
        const QColor accent(Qt::red);
        const QList<TextRun> runs = highlightedSentence(text, target, QFont(), Qt::black, accent);
        // However the sentence is split, its runs must add up to the same text, line breaks and
        // repeated spaces included.
        QCOMPARE(plain(runs), text);
        QStringList accented;
        for (const TextRun &r : runs)
            if (r.color == accent) {
                accented << r.text;
                QCOMPARE(r.font.weight(), QFont::Bold);
            }
        // At most one run is accented, and it is the whole match in one piece.
        QCOMPARE(accented, marked.isEmpty() ? QStringList() : QStringList{marked});
        // highlightRange() has no value without a match, so it is read only in the marked rows.
        // For "We take\noff now." the match starts at 3.
        if (!marked.isEmpty())
            QCOMPARE(highlightRange(text, target)->first, int(text.indexOf(marked)));
    }

    void cardsAndChips()
    {
        // The card's title: the episode, else the show, else nothing.
        PodcastNote n = noteOf("t");
        QCOMPARE(NoteCard::titleOf(n), QString());
        n.showTitle = S("Show");
        QCOMPARE(NoteCard::titleOf(n), S("Show"));
        n.episodeTitle = S("Episode");
        QCOMPARE(NoteCard::titleOf(n), S("Episode"));
        // Only words and selections are marked.
        n.targetText = S("fox");
        for (auto [type, marked] : {std::pair{ExplainTarget::word, true},
                                    {ExplainTarget::selection, true},
                                    {ExplainTarget::sentence, false},
                                    {ExplainTarget::none, false}}) {
            n.targetType = type;
            QCOMPARE(highlightedTarget(n).isEmpty(), !marked);
        }
        // 3725000 ms are 3725 seconds: 1 hour, 2 minutes and 5 seconds. The hour is left out when
        // it is zero, so 65000 ms read 1:05.
        QCOMPARE(NoteJumpChip(3725000, {}).label(), S("1:02:05"));
        QCOMPARE(NoteJumpChip(65000, {}).label(), S("1:05"));
        // A chip without an action is inert and takes the tap from the row under it.
        int rowTaps = 0, jumps = 0;
        EpisodeTimelineRowFields fields;
        fields.sentence = S("A line.");
        fields.startMs = 5000;
        fields.jumpKey = S("chip");
        fields.onTap = [&rowTaps] { ++rowTaps; };
        // Adds up the times, so 5000 below means one jump to the right place; two jumps would give
        // 10000.
        fields.onJump = [&jumps](qint64 ms) { jumps += int(ms); };
        EpisodeTimelineRow row(fields);
        row.resize(400, 80);
        row.show();
        QTest::mouseClick(row.jumpChip(), Qt::LeftButton);
        QCOMPARE(jumps, 5000);
        // The chip lies on the row, so its click must not reach the row's own tap action as well.
        QCOMPARE(rowTaps, 0);
        // A point on the row that is not on the chip.
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(60, 20));
        QCOMPARE(rowTaps, 1);
    }

    void annotationDialogAnswers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("action");
        // An optional, because leaving the dialog and saving an empty text are different answers:
        // no value for cancel, Escape and a tap outside, an empty string for a save without text.
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::newRow("empty save") << QString() << S("save") << std::optional<QString>(QString());
        // White space is cut at both ends only; the next row shows that a line break inside the
        // text stays.
        QTest::newRow("trimmed") << S("  a note \n\n") << S("save") << std::optional<QString>(S("a note"));
        QTest::newRow("line breaks kept")
            << S("one\ntwo") << S("save") << std::optional<QString>(S("one\ntwo"));
        QTest::newRow("cancel") << S("text") << S("cancel") << std::optional<QString>();
        QTest::newRow("escape") << S("text") << S("escape") << std::optional<QString>();
        QTest::newRow("barrier") << S("text") << S("barrier") << std::optional<QString>();
    }
    void annotationDialogAnswers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(std::optional<QString>, answer);
        QWidget window;
        window.resize(420, 800);
        window.show();
        // The answer comes through a future, so the test can go on working the dialog while it is
        // open.
        const auto asked = showNoteSaveDialog(&window, S("initial"));
        QTRY_VERIFY(child(&window, S("note-annotation-field")));
        auto *field = child<QPlainTextEdit>(&window, S("note-annotation-field"));
        QCOMPARE(field->toPlainText(), S("initial"));
        // Escape is sent to the field, so the dialog must have settled with the focus there before
        // anything is typed.
        QTRY_VERIFY(field->hasFocus());
        field->setPlainText(typed);
        // The last branch clicks the route itself near its top left corner, which is outside the
        // dialog and so hits the barrier.
        if (action == u"save")
            QTest::mouseClick(child<QAbstractButton>(&window, S("note-save-confirm")), Qt::LeftButton);
        else if (action == u"cancel")
            QTest::mouseClick(child<QAbstractButton>(&window, S("note-save-cancel")), Qt::LeftButton);
        else if (action == u"escape")
            QTest::keyClick(field, Qt::Key_Escape);
        else
            QTest::mouseClick(openRoute(&window), Qt::LeftButton, {}, QPoint(2, 2));
        QTRY_VERIFY(asked.isReady());
        QCOMPARE(asked.result(), answer);
    }

    void annotationFieldLimitsAndGrows()
    {
        QWidget window;
        window.resize(420, 800);
        window.show();
        const auto asked = showNoteSaveDialog(&window);
        QTRY_VERIFY(child(&window, S("note-save-dialog")));
        auto *dialog = child<NoteSaveDialog>(&window, S("note-save-dialog"));
        QPlainTextEdit *field = dialog->field();
        const int threeLines = field->height();
        // An empty field is already as high as it is for one line; that is its smallest height.
        QCOMPARE(threeLines, dialog->fieldHeightFor(1));
        field->setPlainText(S("1\n2\n3\n4\n5"));
        QCOMPARE(field->height(), dialog->fieldHeightFor(5));
        // The field grows with its lines only up to six. Nine lines get the height of six.
        field->setPlainText(S("1\n2\n3\n4\n5\n6\n7\n8\n9"));
        QCOMPARE(field->height(), dialog->fieldHeightFor(6));
        QVERIFY(field->height() > threeLines);
        // Set in one go and not typed, so the limit has to hold for text of any origin: 620
        // characters are cut to 500.
        field->setPlainText(QString(620, u'x'));
        QCOMPARE(field->toPlainText().size(), NoteSaveDialog::kMaxLength);
        QCOMPARE(child<QLabel>(&window, S("note-annotation-counter"))->text(), S("500/500"));
        QTest::mouseClick(child<QAbstractButton>(&window, S("note-save-confirm")), Qt::LeftButton);
        QTRY_VERIFY(asked.isReady());
        QCOMPARE(asked.result()->size(), 500);
    }

    void listLoadsOncePullsAndDeletes()
    {
        QWidget window;
        auto *view = showNotesList(window);
        QVERIFY(loaded());
        // The five notes fit on one page, so there is no activity row and the count is just the
        // cards.
        QTRY_COMPARE(view->list()->rowCount(), 5);
        QTRY_VERIFY(child(view, S("note-n-word")));
        const int first = hits("GET /api/v1/podcast/notes");
        QCOMPARE(first, 1);
        // Shown again with the notes loaded: no request.
        {
            // A second view over the same store: as the notes are loaded already, showing it must
            // not send a request. The block destroys it before the test goes on.
            NotesListView again(24);
            again.resize(420, 800);
            again.show();
            QCoreApplication::processEvents();
            QCOMPARE(hits("GET /api/v1/podcast/notes"), first);
        }
        // A pull reloads the first page; a failed one keeps the list.
        m_server.addFault(
            {{"path", "/api/v1/podcast/notes"}, {"method", "GET"}, {"status", 500}, {"code", 500}});
        view->pull()->refresh();
        // First wait until the request has arrived and then until loading ends. The other way
        // round, loading could be read as false before the pull has begun.
        QTRY_COMPARE(hits("GET /api/v1/podcast/notes"), first + 1);
        QTRY_VERIFY(!store().loading.value());
        QVERIFY(store().loadError.value());
        QCOMPARE(view->list()->rowCount(), 5);
        // The error view is for an empty list only. It may not exist yet or may be hidden, and
        // both are fine here.
        QVERIFY(!child(view, S("notes-error")) || !child(view, S("notes-error"))->isVisible());

        // Swiping a card and tapping Delete removes it; a failed delete keeps it with a toast.
        m_server.addFault(
            {{"path", "/api/v1/podcast/notes/*"}, {"method", "DELETE"}, {"status", 500}, {"code", 500}});
        auto *swipe = child<SlidableRow>(view, S("note-swipe-n-plain"));
        QVERIFY(swipe);
        swipe->open();
        // The pane slides open, so the test waits until the card has moved by the pane's full
        // width; before that the click could miss the button.
        QTRY_COMPARE(swipe->offset(), swipe->paneWidth());
        // Ten pixels from the right edge lies in the opened pane, on Delete.
        QTest::mouseClick(swipe, Qt::LeftButton, {}, QPoint(swipe->width() - 10, swipe->height() / 2));
        QTRY_COMPARE(hits("DELETE /api/v1/podcast/notes/n-plain"), 1);
        QTRY_VERIFY(window.findChild<QWidget *>(S("app-toast")));
        QCOMPARE(store().notes.value().size(), 5);
        // Looked up again rather than reused, since the list may have given the note another row
        // in the meantime.
        swipe = child<SlidableRow>(view, S("note-swipe-n-plain"));
        swipe->open();
        QTRY_COMPARE(swipe->offset(), swipe->paneWidth());
        QTest::mouseClick(swipe, Qt::LeftButton, {}, QPoint(swipe->width() - 10, swipe->height() / 2));
        // The fault was used up by the first try, so this delete goes through and the card leaves
        // both the store and the list.
        QTRY_COMPARE(store().notes.value().size(), 4);
        QTRY_COMPARE(view->list()->rowCount(), 4);
        QVERIFY(!child(view, S("note-n-plain")));
    }

    void firstLoadFailureShowsRetry()
    {
        // Set before the view exists, because showing the view is what starts the first load.
        m_server.addFault(
            {{"path", "/api/v1/podcast/notes"}, {"method", "GET"}, {"status", 500}, {"code", 500}});
        QWidget window;
        auto *view = showNotesList(window);
        QTRY_VERIFY(child(view, S("notes-error")) && child(view, S("notes-error"))->isVisible());
        // The fault has been used up, so the retry gets the notes.
        QTest::mouseClick(child(view, S("notes-error"))->findChild<QAbstractButton *>(), Qt::LeftButton);
        QVERIFY(loaded());
        QTRY_COMPARE(view->list()->rowCount(), 5);
        QVERIFY(view->list()->isVisible());
    }

    void scrollingNearTheEndLoadsTheNextPageOnce()
    {
        m_server.setState({{"notes_seed", {{"user", "user-a"}, {"count", 120}}}});
        QWidget window;
        auto *view = showNotesList(window);
        QVERIFY(loaded());
        // 50 cards and the activity row.
        QTRY_COMPARE(view->list()->rowCount(), 51);
        // Rows far below the viewport are not built, so a null row is expected here; if row 50 is
        // live, it has to be the activity row and not a card.
        QVERIFY(view->list()->liveRow(50) == nullptr ||
                view->list()->liveRow(50)->objectName() == S("notes-more"));
        const int first = hits("GET /api/v1/podcast/notes");
        VirtualRowList *list = view->list();
        // Far from the end nothing more is asked.
        list->setScrollOffset(list->contentHeight() - list->viewport()->height() - 900);
        // With 900 pixels left below the viewport nothing is loaded, while 300 pixels, further
        // down, are near enough.
        QCoreApplication::processEvents();
        QCOMPARE(hits("GET /api/v1/podcast/notes"), first);
        // The delay keeps the page loading while the next two scroll steps come even closer to the
        // end; they must not ask for it again.
        m_server.addFault({{"path", "/api/v1/podcast/notes"}, {"method", "GET"}, {"delay_ms", 300}});
        list->setScrollOffset(list->contentHeight() - list->viewport()->height() - 300);
        list->setScrollOffset(list->scrollOffset() + 100);
        list->setScrollOffset(list->scrollOffset() + 100);
        QVERIFY(store().loadingMore.value());
        // 100 cards and the activity row, which stays because 20 of the 120 notes are still to
        // come.
        QTRY_COMPARE(list->rowCount(), 101);
        QCOMPARE(hits("GET /api/v1/podcast/notes"), first + 1);
        QVERIFY(child(view, S("note-n-1")) || list->liveRowCount() > 0);
    }

    // Scrolling far shows cards that left the view again with other notes: each live card is the
    // note of its place, under that note's keys, marked only when that note is open, and its tap
    // and its delete act on that note; a card waiting for reuse answers to no key.
    void reusedCardsActOnTheirOwnNote()
    {
        // 40 notes fit on one page, so neither an activity row nor a further load disturbs the
        // count of cards.
        m_server.setState({{"notes_seed", {{"user", "user-a"}, {"count", 40}}}});
        QWidget window;
        auto *view = showNotesList(window);
        QVERIFY(loaded());
        VirtualRowList *list = view->list();
        QTRY_VERIFY(list->liveRowCount() > 0);
        // Remembered by name: once row 0 has left, no card may answer to it any more.
        const QString firstCard = list->liveRow(0)->findChild<NoteCard *>()->objectName();
        // Past the first screen the overscan above is full: from there on every row that comes
        // is one that left.
        list->setScrollOffset(600);
        QCoreApplication::processEvents();
        // The cards that exist now, kept by address. A card found later that is missing here was
        // built anew instead of being reused.
        const QList<NoteCard *> built = view->findChildren<NoteCard *>();
        // Scrolls in small steps and lets the list lay out its rows after each, so rows leave and
        // return a few at a time. The limit of 40 steps ends the loop even when row 20 is never
        // reached, which the check after it reports.
        for (int step = 0; step < 40 && list->liveIndexes().constFirst() < 20; ++step) {
            list->setScrollOffset(list->scrollOffset() + 120);
            QCoreApplication::processEvents();
        }
        QVERIFY(list->liveIndexes().constFirst() >= 20);
        // No card was built for the rows that came: the ones that left show them.
        for (NoteCard *card : view->findChildren<NoteCard *>())
            QVERIFY(built.contains(card));
        QVERIFY(!child(view, firstCard));
        // A reference to the store's list and not a copy, so the notes used below are copied out
        // before anything changes it.
        const QList<PodcastNote> &notes = store().notes.value();
        for (int index : list->liveIndexes()) {
            auto *card = list->liveRow(index)->findChild<NoteCard *>();
            QVERIFY(card);
            // The note, the card's name and the swipe row's name all have to move on together; a
            // name left behind would lead a lookup to the wrong note.
            QCOMPARE(card->note().id, notes[index].id);
            QCOMPARE(card->objectName(), S("note-") + notes[index].id);
            QCOMPARE(list->liveRow(index)->findChild<SlidableRow *>()->objectName(),
                     S("note-swipe-") + notes[index].id);
            QVERIFY(!card->isSelected());
        }
        // Cards waiting for reuse stay children of the view but are hidden. Their names must be
        // empty, or a search by key could find one of them.
        for (NoteCard *card : view->findChildren<NoteCard *>()) {
            if (!card->isVisibleTo(list->viewport()))
                QVERIFY(card->objectName().isEmpty());
        }

        // Tapping a reused card opens its own note (the compact layout's sheet).
        const int index = list->liveIndexes()[list->liveIndexes().size() / 2];
        // Taken from the middle of the live rows, away from the rows kept ready above and below
        // the viewport, so that it can be clicked.
        const PodcastNote tapped = notes[index];
        auto *card = child<NoteCard>(view, S("note-") + tapped.id);
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(40, 20));
        QTRY_VERIFY(child(&window, S("note-detail-") + tapped.id));
        openRoute(&window)->dismiss();
        // The sheet has to be gone before the swipe, as it would take the clicks meant for the
        // card.
        QTRY_VERIFY(!child(&window, S("note-detail-") + tapped.id));

        // Deleting through a reused card deletes its own note.
        const PodcastNote removed = notes[index + 1];
        const qsizetype before = notes.size();
        auto *swipe = child<SlidableRow>(view, S("note-swipe-") + removed.id);
        QVERIFY(swipe);
        swipe->open();
        QTRY_COMPARE(swipe->offset(), swipe->paneWidth());
        QTest::mouseClick(swipe, Qt::LeftButton, {}, QPoint(swipe->width() - 10, swipe->height() / 2));
        QTRY_COMPARE(store().notes.value().size(), before - 1);
        // The request must name this note's id; the shorter list alone would not tell which note
        // went.
        QCOMPARE(m_server.hits(S("DELETE /api/v1/podcast/notes/") + removed.id), 1);
        QVERIFY(std::none_of(store().notes.value().cbegin(), store().notes.value().cend(),
                             [&](const PodcastNote &n) { return n.id == removed.id; }));
    }

    void detailLoadsEditsAndDeletes()
    {
        (void)store().load();
        QVERIFY(loaded());
        const PodcastNote word = store().notes.value()[0];
        QCOMPARE(word.id, S("n-word"));
        // List pages come without the conversation, so the sheet has to fetch the full note to
        // show it.
        QVERIFY(word.snapshot.isEmpty());
        QWidget window;
        window.resize(420, 860);
        window.show();
        // Becomes ready when the sheet closes, so the test can tell whether an action left the
        // sheet open.
        const auto closed = showNoteDetailSheet(&window, word);
        QTRY_VERIFY(child(&window, S("note-detail-n-word")));
        auto *sheet = child<NoteDetailSheet>(&window, S("note-detail-n-word"));
        // The full copy brings the conversation; the answer shows as text.
        QTRY_VERIFY(!sheet->loadingDetail());
        QCOMPARE(hits("GET /api/v1/podcast/notes/n-word"), 1);
        QCOMPARE(sheet->shownNote().snapshot.size(), 2);
        // The numbers in these names are places in the snapshot: message 0 is the question and
        // message 1 the answer.
        QVERIFY(child(sheet, S("note-detail-user-0")));
        QVERIFY(child(sheet, S("note-detail-answer-1")));
        QVERIFY(child(sheet, S("note-detail-meta")));
        // No audio address and no jump action: the chip is disabled.
        auto *chip = child<NoteJumpChip>(sheet, S("note-detail-jump"));
        QVERIFY(!chip->isActive());
        QTest::mouseClick(chip, Qt::LeftButton);
        QCoreApplication::processEvents();
        // A tap on the disabled chip must not close the sheet.
        QVERIFY(!closed.isReady());

        // An unchanged annotation sends nothing.
        QTest::mouseClick(child<QAbstractButton>(sheet, S("note-edit-annotation")), Qt::LeftButton);
        QTRY_VERIFY(child(&window, S("note-save-confirm")));
        QTest::mouseClick(child<QAbstractButton>(&window, S("note-save-confirm")), Qt::LeftButton);
        QTRY_VERIFY(!child(&window, S("note-save-dialog")));
        // A request that should not happen cannot be waited for, so one sent by mistake gets a
        // short while to arrive before the count is read.
        QTest::qWait(50);
        QCOMPARE(hits("PATCH /api/v1/podcast/notes/n-word"), 0);
        // A new one is sent, shown and merged into the store.
        QTest::mouseClick(child<QAbstractButton>(sheet, S("note-edit-annotation")), Qt::LeftButton);
        QTRY_VERIFY(child(&window, S("note-annotation-field")));
        // The spaces are trimmed by the dialog, so "leave" is what is sent and shown.
        child<QPlainTextEdit>(&window, S("note-annotation-field"))->setPlainText(S(" leave  "));
        QTest::mouseClick(child<QAbstractButton>(&window, S("note-save-confirm")), Qt::LeftButton);
        QTRY_COMPARE(sheet->shownNote().annotation, S("leave"));
        QCOMPARE(hits("PATCH /api/v1/podcast/notes/n-word"), 1);
        // The store's own copy has changed too, so the list shows the new annotation without a
        // reload.
        QCOMPARE(store().notes.value()[0].annotation, S("leave"));

        // Delete asks first; cancelling keeps the note.
        QTest::mouseClick(child<QAbstractButton>(sheet, S("note-delete")), Qt::LeftButton);
        QTRY_VERIFY(child(&window, S("confirm-dialog-cancel")));
        QTest::mouseClick(child<QAbstractButton>(&window, S("confirm-dialog-cancel")), Qt::LeftButton);
        // The question must be gone before Delete is clicked again, or the click would land on the
        // dialog.
        QTRY_VERIFY(!child(&window, S("confirm-dialog")));
        QCOMPARE(hits("DELETE /api/v1/podcast/notes/n-word"), 0);
        QTest::mouseClick(child<QAbstractButton>(sheet, S("note-delete")), Qt::LeftButton);
        QTRY_VERIFY(child(&window, S("confirm-dialog-confirm")));
        QTest::mouseClick(child<QAbstractButton>(&window, S("confirm-dialog-confirm")), Qt::LeftButton);
        // The sheet closes by itself after the delete, and the next note moves up to the first
        // place of the store's list.
        QTRY_VERIFY(closed.isReady());
        QCOMPARE(hits("DELETE /api/v1/podcast/notes/n-word"), 1);
        QCOMPARE(store().notes.value()[0].id, S("n-annotated"));
    }

    void detailRetriesAndJumps()
    {
        (void)store().load();
        QVERIFY(loaded());
        QWidget window;
        window.resize(420, 860);
        window.show();
        // Set after the list has loaded, and only for this note's path, so it is the sheet's
        // request for the full note that fails.
        m_server.addFault({{"path", "/api/v1/podcast/notes/n-word"}, {"status", 500}, {"code", 500}});
        (void)showNoteDetailSheet(&window, store().notes.value()[0]);
        QTRY_VERIFY(child(&window, S("note-detail-retry")));
        QTest::mouseClick(child<QAbstractButton>(&window, S("note-detail-retry")), Qt::LeftButton);
        // The answer text comes only with the full note, so seeing it proves that the retry got
        // it.
        QTRY_VERIFY(child(&window, S("note-detail-answer-1")));
        openRoute(&window)->dismiss();
        QTRY_VERIFY(!child(&window, S("note-detail-sheet")));

        // With a jump action the chip plays from the line and closes the sheet.
        qint64 jumped = -1;
        const auto closed =
            showNoteDetailSheet(&window, store().notes.value()[1], [&jumped](qint64 ms) { jumped = ms; });
        QTRY_VERIFY(child(&window, S("note-detail-n-annotated")));
        // Searched from within this note's sheet, so that a chip elsewhere in the window cannot be
        // picked.
        auto *chip = child<NoteJumpChip>(child(&window, S("note-detail-n-annotated")), S("note-detail-jump"));
        QVERIFY(chip->isActive());
        QTest::mouseClick(chip, Qt::LeftButton);
        // The jump runs during the click itself and can be compared at once; the closing takes
        // longer and is waited for.
        QCOMPARE(jumped, 3725000);
        QTRY_VERIFY(closed.isReady());
        // A note with an audio address and a guid can play by itself.
        NoteDetailSheet playable(store().notes.value()[4], {}, false, {});
        // Built without a jump action, so the audio address and guid of the note at index 4 are
        // what make the jump possible. The note at index 2 has neither.
        QVERIFY(playable.canJump());
        NoteDetailSheet silent(store().notes.value()[2], {}, false, {});
        QVERIFY(!silent.canJump());
        QVERIFY(!child(&silent, S("note-detail-meta")));
    }

    void renders_data() { ViewRenders::addThemeAndLayoutRows(); }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        // Applied before any widget is built, so each window starts out with the right colours.
        ViewRenders::applyCoralTheme(dark);
        const QSize size = wide ? QSize(1180, 860) : QSize(420, 860);
        const QString tag = QStringLiteral("%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact");
        (void)store().load();
        QVERIFY(loaded());
        {
            // Every picture has its own block, so a window and whatever is open in it are
            // destroyed before the next one is made.
            QWidget window;
            window.resize(size);
            auto *view = new NotesListView(24, &window);
            view->setGeometry(window.rect());
            window.show();
            QTRY_COMPARE(view->list()->rowCount(), 5);
            QTest::qWait(50);
            QVERIFY(ViewRenders::keep(window, S("notes-list-") + tag));
            (void)showNoteSaveDialog(&window, S("A first thought\nand a second line"));
            QTRY_VERIFY(child(&window, S("note-save-dialog")));
            // Lets the dialog finish appearing over the list before the picture is taken.
            QTest::qWait(300);
            QVERIFY(ViewRenders::keep(window, S("note-save-dialog-") + tag));
        }
        {
            QWidget window;
            window.resize(size);
            window.show();
            (void)showNoteDetailSheet(&window, store().notes.value()[0]);
            // Waits for the full note, since a picture taken earlier would lack the conversation.
            QTRY_VERIFY(child(&window, S("note-detail-answer-1")));
            QTest::qWait(250);
            QVERIFY(ViewRenders::keep(window, S("note-detail-sheet-") + tag));
        }
        {
            QWidget window;
            window.resize(size);
            auto *page = new NoteDetailPage(store().notes.value()[1], &window);
            page->setGeometry(window.rect());
            window.show();
            QTest::qWait(50);
            QVERIFY(ViewRenders::keep(window, S("note-detail-page-") + tag));
        }
        {
            // Comes last because it takes away the notes that the blocks above read. The session
            // is added again so that the load succeeds, but no notes are seeded, so the list shows
            // its empty state. init() brings the notes back for the next row.
            store().clear();
            m_server.reset();
            m_server.addSession(S("tok-a"), S("tok-a-refresh"), S("user-a"));
            QWidget window;
            window.resize(size);
            auto *view = new NotesListView(24, &window);
            view->setGeometry(window.rect());
            window.show();
            // Nothing in this block calls load(); showing the view on a cleared store is what
            // starts it.
            QVERIFY(loaded());
            QTest::qWait(50);
            QVERIFY(ViewRenders::keep(window, S("notes-empty-") + tag));
        }
    }
};

// The views are widgets and need the QApplication that this macro creates.
QTEST_MAIN(TstNoteViews)
#include "tst_note_views.moc"
