// The vocabulary tab, word list, word page and review page over the stand-in server, signed in
// as a user seeded with 12 words of which 3 are due: what each view shows, the review from first
// card to the summary and the reload after it, controllers shared or owned by pages, and renders
// of every view in both themes and layouts (QUOKKA_VIEW_PNG_DIR keeps the PNGs for a look).
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/routes/app_pages.h"
#include "app/theme/app_theme.h"
#include "features/notes/note_views_install.h"
#include "features/vocabulary/review_page.h"
#include "features/vocabulary/vocab_dashboard.h"
#include "features/vocabulary/vocab_detail_page.h"
#include "features/vocabulary/vocab_row.h"
#include "features/vocabulary/vocabulary_page.h"
#include "platform/key_value_store.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_note_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/auth/auth_controller.h"
#include "services/auth/auth_gateway.h"
#include "services/auth/auth_service.h"
#include "services/image/network_image_cache.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"
#include "services/notes/note_controller.h"
#include "support/session_gateway.h"
#include "support/standin_server.h"
#include "support/standin_token_provider.h"
#include "support/view_renders.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/shared_controls.h"
#include "widgets/slidable_row.h"
#include "widgets/virtual_row_list.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

namespace {
// Decodes as UTF-8, so literals outside ASCII, such as the phonetic text or the dash in the
// empty-list hint, compare equal to the label texts.
QString S(const char *t)
{
    return QString::fromUtf8(t);
}
using Json = nlohmann::json;

// Converts to UTC before formatting, so the text carries the UTC mark and milliseconds whatever
// zone the value came in.
std::string iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs).toStdString();
}
} // namespace

// One server process, one API client and the registered services live for the whole class, while
// init() gives each test and each data row a fresh server state, session, seed and set of
// controllers. A test may therefore change words, faults and filters freely, but it has to put
// back what init() doesn't reset: the session, the settings store, the locale and any extra
// registry entries.
class TstVocabularyViews : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data, m_dir;
    // Built from m_data.path(), so m_data has to be declared before it. Members are destroyed in
    // reverse order, so the server object also goes before its directory is removed.
    StandinServerProcess m_server{m_data.path()};
    std::shared_ptr<StandinTokenProvider> m_tokens;
    std::shared_ptr<ApiClient> m_client;
    // The language service gets this as a raw pointer, so the registry is cleared in
    // cleanupTestCase() while the store still exists.
    std::unique_ptr<qk::KeyValueStore> m_kv;
    std::unique_ptr<NetworkImageCache> m_images;
    // Not an owner: initTestCase() hands the gateway to the registry and keeps this pointer so
    // that tests can swap the session. It must not be used after the registry is cleared.
    SessionGateway *m_gateway = nullptr;

    void applyTheme(bool dark) { ViewRenders::applyCoralTheme(dark); }

    // A failed QVERIFY in here returns from save() only. The test is marked as failed, but the
    // calling test function goes on with its next line.
    void save(QWidget &w, const QString &name)
    {
        // Lets posted layout and update events run first, so the picture shows the state the test
        // has just set.
        QCoreApplication::processEvents();
        const QImage shot = w.grab().toImage();
        QVERIFY(!shot.isNull());
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        // Without the variable no file is written, yet the grab above still paints the whole view,
        // so a view that can't be rendered fails either way.
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(dir + u'/' + name + QStringLiteral(".png"));
        }
    }

    // 12 words: 5 new, 4 learning, 3 mastered; 3 due now; added on the last four days.
    void seed()
    {
        // Taken once, so the offsets of all the words are measured from the same instant.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Json words = Json::array();
        const char *status[] = {"new", "new",      "learning", "new", "mastered", "learning",
                                "new", "learning", "mastered", "new", "learning", "mastered"};
        const char *names[] = {"lighthouse", "harbour", "drift", "meadow",  "run",    "tide",
                               "pebble",     "anchor",  "go",    "lantern", "breeze", "apple"};
        for (int i = 0; i < 12; ++i) {
            // Words 0 to 2 came due one, two and three hours ago, words 3 to 8 come due in 1 to 6
            // days, and words 9 to 11 in 40 days. Only the first three count as due, and the last
            // three lie well beyond the coming week.
            const QDateTime next = i < 3 ? now.addSecs(-3600 * (i + 1)) : now.addDays(i < 9 ? i - 2 : 40);
            // The i % 4 in created_at puts three words on each of four days: words 0, 4 and 8
            // today, words 1, 5 and 9 yesterday, and so on. The phonetic of word 0 ends in a
            // space, which the word page test expects the label to drop. The second sense has no
            // part of speech, so rows without one are covered too.
            Json w{{"word", names[i]},
                   {"word_status", status[i]},
                   {"next_review_at", iso(next)},
                   {"created_at", iso(now.addDays(-(i % 4)))},
                   {"phonetic", i == 0 ? "/ˈlaɪthaʊs/ " : ""},
                   {"senses", Json::array({Json{{"part_of_speech", "n."}, {"definition", "灯塔；指引"}},
                                           Json{{"part_of_speech", ""},
                                                {"definition", "a tall tower with a light"}}})}};
            // Only the first word has a sentence and an episode behind it. The word page test
            // opens this one to see the source block with its play button.
            if (i == 0) {
                w["context_sentence"] = "The old lighthouse stood tall above the harbour.";
                // 83,000 ms is 83 seconds, which the word page is expected to show as 1:23.
                w["timestamp_ms"] = 83'000;
                w["show_title"] = "Slow English Stories for Learners Around the World";
                w["episode_title"] = "Episode 12: The Keeper of the Light";
                w["rss_guid"] = "ses-012";
                // Built from the running server's address, so it can only be set once the server
                // has started.
                w["audio_url"] = m_server.baseUrl().toStdString() + "/files/audio/a.mp3";
                w["show_id"] = "show-slow-english";
            }
            if (i == 1)
                w["definition"] = "";
            words.push_back(w);
        }
        // The user id has to match the one in the signed-in session and in init()'s addSession()
        // call, since the words are seeded for that user.
        m_server.setState({{"vocab_seed", {{"user", "user-a"}, {"words", words}}}});
    }

    // Looks the controller up on each call. A kept reference would dangle, as init() removes the
    // controller between tests.
    VocabularyController &store() { return VocabularyController::to(); }
    bool storeSettled()
    {
        // Asks both for a finished load and for no load running, so it also serves to wait out a
        // reload. It gives up after 20 seconds and returns false, so callers wrap it in QVERIFY.
        return QTest::qWaitFor([this] { return store().loaded && !store().loading.value(); }, 20000);
    }
    // Drops the controllers that hold data of the previous test, so that the next page or
    // ensureRegistered() call starts from the new seed. The APIs, auth and language services stay,
    // as they are registered once in initTestCase().
    void resetRegistryStores()
    {
        auto &r = qk::Registry::instance();
        r.remove<ReviewController>();
        r.remove<VocabDetailController>();
        r.remove<VocabularyController>();
    }

    // Searches all descendants, hidden ones included, and gives null when no object has both the
    // name and the type. Finding a child therefore doesn't prove it is on screen, which is why
    // many checks add isVisible().
    template<typename T = QWidget>
    static T *child(QWidget *root, const char *name)
    {
        return root->findChild<T *>(QString::fromLatin1(name));
    }

private slots:
    // Qt Test skips all the test functions when this one fails, so a server that doesn't start is
    // reported once, with its own error text.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        // The tests compare label texts in English, so the language is fixed here and not taken
        // from the machine.
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        auto &r = qk::Registry::instance();
        r.put<AppLogger>(std::make_unique<AppLogger>(qEnvironmentVariableIsSet("QUOKKA_TEST_LOG")));
        m_images =
            std::make_unique<NetworkImageCache>(m_dir.filePath(S("images")), NetworkImageCache::Limits{});
        NetworkImageCache::install(m_images.get());
        m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(S("kv.json")));
        // The system locale comes in as a function, which pins it to en_US on any machine. The
        // native language set next is the one the added word in the last flow test uses as well.
        auto *language = r.put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(m_kv.get(), [] { return QLocale(S("en_US")); }));
        language->setNativeLang(S("zh-Hans"));
        m_tokens = std::make_shared<StandinTokenProvider>(m_server.baseUrl());
        m_tokens->signIn(S("tok-a"), S("tok-a-refresh"), std::numeric_limits<qint64>::max() / 2);
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        config.tokenProvider = m_tokens;
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        r.put<PodcastVocabApi>(std::make_unique<PodcastVocabApi>(m_client, [] { return false; }));
        r.put<PodcastDictApi>(std::make_unique<PodcastDictApi>(m_client));
        // put() returns the base type it was registered under. The static_cast is valid because
        // the object made in the same expression is a SessionGateway.
        m_gateway = static_cast<SessionGateway *>(r.put<AuthGateway>(std::make_unique<SessionGateway>()));
        // Token and user id have to agree in three places: the token provider above, this session,
        // and the session init() adds on the server.
        auto session = std::make_shared<AuthSession>();
        session->accessToken = S("tok-a");
        session->userId = S("user-a");
        m_gateway->session.set(session);
        // The service is built on a reference to the gateway and the controller on a reference to
        // the service, so they are registered in this order.
        auto *service = r.put<AuthService>(std::make_unique<AuthService>(*m_gateway));
        r.put<AuthController>(std::make_unique<AuthController>(*service));
    }
    // Qt Test runs this before each test function and again before each data row, so every row of
    // renders() starts from the full seed even though the row before it changed the store.
    void init()
    {
        m_server.reset();
        m_server.addSession(S("tok-a"), S("tok-a-refresh"), S("user-a"));
        // A request caught between the reset and the new session may have refreshed the token.
        m_tokens->signIn(S("tok-a"), S("tok-a-refresh"), std::numeric_limits<qint64>::max() / 2);
        seed();
        applyTheme(false);
        resetRegistryStores();
        // Requests of the stores just removed land before this test's faults are set.
        QTRY_COMPARE(m_server.stats()["in_flight"].get<int>(), 0);
    }
    // The controllers go before the services they were built on, and the image cache is
    // uninstalled last so that no global pointer to m_images is left when the members are
    // destroyed.
    void cleanupTestCase()
    {
        resetRegistryStores();
        qk::Registry::instance().clear();
        NetworkImageCache::install(nullptr);
    }

    // Nothing here registers the store by hand: creating the page brings it in and starts its
    // load, which storeSettled() then waits for.
    void tabShowsTheDashboard()
    {
        QWidget window;
        window.resize(420, 900);
        auto *page = new VocabularyPage(&window);
        page->setGeometry(window.rect());
        window.show();
        QVERIFY(storeSettled());
        QCOMPARE(store().dueCount.value(), 3);
        QTRY_VERIFY(child(page, "vocab-due-count"));
        QCOMPARE(child<QLabel>(page, "vocab-due-count")->text(), S("3 words"));
        QVERIFY(child(page, "vocab-streak-chip")->isVisible());
        const RingView *ring = page->findChild<RingView *>();
        // The order is new, learning, mastered, matching the 5, 4 and 3 words in the seed.
        QCOMPARE(ring->counts(), (QList<int>{5, 4, 3}));
        QVERIFY(child(page, "vocab-calendar-today"));
        // Index 0 is today. The three words there are one to three hours overdue, so overdue words
        // are counted under today and not left out.
        QCOMPARE(store().upcomingDueCounts(QDateTime::currentDateTime())[0], 3);
        // Mastered opens the list on that group.
        QTest::mouseClick(child(page, "vocab-overview-mastered"), Qt::LeftButton);
        QCOMPARE(store().listFilter.value(), std::optional(VocabGroup::mastered));
        // Tapping a calendar day shows its bubble; a second tap hides it.
        auto *grid = page->findChild<CalendarGrid *>();
        // Qt numbers the days from 1 for Monday to 7 for Sunday, and the grid has Monday in row 0.
        // A Wednesday is day 3 and lands in row 2.
        const int todayRow = QDate::currentDate().dayOfWeek() - 1;
        // Cells repeat every 15 pixels and the extra 4 lands inside one. With 20 columns on a
        // Wednesday the point is 19 * 15 + 4 = 289 across and 2 * 15 + 4 = 34 down, in the last
        // column, which is the current week.
        grid->tapCells(QPointF((grid->columns() - 1) * 15 + 4, todayRow * 15 + 4));
        QTRY_VERIFY(child(page, "vocab-calendar-bubble")->isVisible());
        // geometry() is relative to the bubble's parent, so the position of today's marker is
        // mapped into the calendar card before the two are compared. The bubble has to end above
        // the marker and not cover it.
        QVERIFY(child<QWidget>(page, "vocab-calendar-bubble")->geometry().bottom() <
                child<QWidget>(page, "vocab-calendar-today")
                    ->mapTo(page->findChild<VocabActivityCalendarCard *>(), QPoint())
                    .y());
        grid->tapCells(QPointF((grid->columns() - 1) * 15 + 4, todayRow * 15 + 4));
        QVERIFY(!child(page, "vocab-calendar-bubble")->isVisible());
    }

    void sectionSwitchAndSignOut()
    {
        QWidget window;
        window.resize(420, 800);
        auto *page = new VocabularyPage(&window);
        page->setGeometry(window.rect());
        window.show();
        QVERIFY(child(page, "vocab-data-view"));
        // The note views as the program installs them; without a note store the notes segment
        // keeps the words dashboard.
        installNoteViews();
        page->selectSection(VocabularySection::notes);
        QVERIFY(child(page, "vocab-data-view"));
        auto &r = qk::Registry::instance();
        // The controller takes a raw pointer to this API, so the API is registered first and
        // removed last.
        auto *noteApi = r.put<PodcastNoteApi>(std::make_unique<PodcastNoteApi>(m_client));
        r.put<NoteController>(std::make_unique<NoteController>(noteApi));
        // The notes section is already selected from before the store existed, and selecting the
        // shown section again changes nothing. Going through words makes the page build the
        // section anew, this time with the notes list.
        page->selectSection(VocabularySection::words);
        page->selectSection(VocabularySection::notes);
        QWidget *notes = child(page, "notes-list-view");
        QVERIFY(notes);
        QVERIFY(!child(page, "vocab-data-view"));
        // Selecting the shown section again keeps its list.
        page->selectSection(VocabularySection::notes);
        // Compares pointers: an equal-looking list built afresh would have lost its scroll
        // position and state, and would fail here.
        QCOMPARE(child(page, "notes-list-view"), notes);
        // Leaves the notes list before its controller and API are taken out of the registry.
        page->selectSection(VocabularySection::words);
        r.remove<NoteController>();
        r.remove<PodcastNoteApi>();
        // All tests share this session, so it is kept here and set again below. The checks between
        // don't wait, which means the page has to swap its content within the set() call itself.
        const AuthSessionPtr signedIn = m_gateway->session.value();
        m_gateway->session.set(nullptr);
        QVERIFY(child(page, "vocab-login-guide"));
        QVERIFY(!child(page, "vocab-data-view"));
        m_gateway->session.set(signedIn);
        QVERIFY(child(page, "vocab-data-view"));
    }

    // The fault is set before the view exists, because creating the view starts the load. The test
    // never lifts the fault, so it relies on the first load using it up and the retry getting
    // through.
    void firstLoadFailureShowsRetry()
    {
        m_server.addFault({{"path", "/api/v1/podcast/vocab"}, {"method", "GET"}, {"status", 500}});
        QWidget window;
        window.resize(420, 800);
        auto *view = new VocabDataView(&window);
        view->setGeometry(window.rect());
        window.show();
        QTRY_VERIFY(child(view, "vocab-error"));
        auto *retry = child(view, "vocab-error")->findChild<QAbstractButton *>();
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(storeSettled());
        // Accepts both ways for the error to go, being deleted or just hidden.
        QTRY_VERIFY(child(view, "vocab-error") == nullptr || !child(view, "vocab-error")->isVisible());
        QCOMPARE(store().totalCount(), 12);
    }

    void listFiltersAndDeletes()
    {
        (void)VocabularyController::ensureRegistered();
        QVERIFY(storeSettled());
        // Set before the page is made, so the page has to take over a filter that is already
        // there, both in its rows and in the selected tab.
        store().listFilter.set(VocabGroup::mastered);
        QWidget window;
        window.resize(420, 800);
        auto *page = new VocabListPage(&window);
        page->setGeometry(window.rect());
        window.show();
        QTRY_COMPARE(page->list()->rowCount(), 3);
        auto *tabs = child<SegmentedControlBase>(page, "vocab-filter-tabs");
        QCOMPARE(tabs->selectedIndex(), 3);
        // Delete the first mastered word with its swipe action.
        const VocabItemPtr first = store().masteredWords.value().first();
        // Rows are named after the word's id, so the right one is found whatever its position in
        // the list.
        auto *row = page->findChild<SlidableRow *>(S("vocab-") + first->id);
        QVERIFY(row);
        row->open();
        // The pane slides open over time. A click before it is fully out could land on the row's
        // content, so the test waits until the offset is within half a pixel of the pane's width.
        QTRY_VERIFY(row->offset() >= row->paneWidth() - 0.5);
        // Aims at the middle of the pane at the right edge. For a row 400 wide with a pane of 80
        // the point is at 400 - 40 = 360.
        const QPoint onAction(row->width() - int(row->paneWidth() / 2), row->height() / 2);
        QTest::mouseClick(row, Qt::LeftButton, {}, onAction);
        QTRY_COMPARE(store().masteredWords.value().size(), 2);
        QCOMPARE(store().totalCount(), 11);
        QTRY_COMPARE(page->list()->rowCount(), 2);
        QTRY_VERIFY(child<SegmentedControlBase>(page, "vocab-filter-tabs"));
        // An empty group shows its own hint.
        store().listFilter.set(std::nullopt);
        // No filter means all words: 12 seeded less the one deleted.
        QTRY_COMPARE(page->list()->rowCount(), 11);
    }

    void wordPageShowsDefinitionsAndSource()
    {
        (void)VocabularyController::ensureRegistered();
        QVERIFY(storeSettled());
        const VocabItemPtr word = store().allWords.value().first();
        QCOMPARE(word->word, S("lighthouse"));
        QWidget window;
        window.resize(420, 900);
        auto *page = new VocabDetailPage(word->id, {}, &window);
        page->setGeometry(window.rect());
        window.show();
        // No detail controller was registered when this page was made, so it registers one and
        // answers for its lifetime.
        QVERIFY(page->ownsController());
        QTRY_VERIFY(child(page, "vocab-detail-senses"));
        QVERIFY(child(page, "vocab-detail-play"));
        QCOMPARE(child<QLabel>(page, "vocab-detail-time")->text(), S("1:23"));
        // The label holds rich text, and an opening bold tag in it shows that part of the sentence
        // is picked out.
        QVERIFY(child<QLabel>(page, "vocab-detail-sentence")->text().contains(S("<b")));
        QCOMPARE(child<QLabel>(page, "vocab-detail-phonetic")->text(), S("/ˈlaɪthaʊs/"));
        // The word came due an hour ago. A review in the past is shown as Today and not as a past
        // date.
        QCOMPARE(child<QLabel>(page, "vocab-detail-next-review")->text(), S("Today"));

        // Another word's page finds this controller registered: it makes and owns its own.
        const VocabItemPtr other = store().allWords.value()[1];
        auto *second = new VocabDetailPage(other->id, {}, &window);
        QVERIFY(second->ownsController());
        QVERIFY(second->controller() != page->controller());
        // The second page's controller is kept out of the registry, so a lookup still gives the
        // first page's one, both while the second page is open and after it is deleted.
        QCOMPARE(&VocabDetailController::to(), page->controller());
        QTRY_VERIFY(!second->controller()->loading.value());
        QCOMPARE(second->controller()->item.value()->word, S("harbour"));
        delete second;
        QCOMPARE(&VocabDetailController::to(), page->controller());
        // A page for the same word shares the registered one.
        auto *same = new VocabDetailPage(word->id, {}, &window);
        QVERIFY(!same->ownsController());
        // The sharing page is deleted before the owner, since the owner takes the controller and
        // its registration with it.
        delete same;
        QVERIFY(qk::Registry::instance().isRegistered<VocabDetailController>());
        delete page;
        QVERIFY(!qk::Registry::instance().isRegistered<VocabDetailController>());
    }

    void reviewRunsToTheSummaryAndReloads()
    {
        (void)VocabularyController::ensureRegistered();
        QVERIFY(storeSettled());
        QCOMPARE(store().dueCount.value(), 3);
        QWidget window;
        window.resize(420, 860);
        auto *page = new ReviewPage(&window);
        page->setGeometry(window.rect());
        window.show();
        QVERIFY(page->ownsController());
        // A second page shares the controller and, closing, neither deletes it nor reloads.
        auto *second = new ReviewPage(&window);
        QVERIFY(!second->ownsController());
        QCOMPARE(second->controller(), page->controller());
        delete second;
        QVERIFY(qk::Registry::instance().isRegistered<ReviewController>());

        const ReviewRating ratings[] = {ReviewRating::known, ReviewRating::fuzzy, ReviewRating::forgot};
        const char *buttons[] = {"review-rate-known", "review-rate-fuzzy", "review-rate-forgot"};
        for (int i = 0; i < 3; ++i) {
            // The card is asked for anew at each step and not kept in a variable, because it can
            // be missing or replaced between two words.
            QTRY_VERIFY(page->card());
            QTRY_COMPARE(child<QLabel>(page, "review-progress-text")->text(), S("%1/3").arg(i + 1));
            QVERIFY(!page->card()->showsBack());
            QTest::mouseClick(page->card(), Qt::LeftButton, {}, QPoint(20, 20));
            // The value runs from 0.0 for the prompt side to 1.0 for the answer side while the
            // card turns. Waiting for exactly 1.0 waits for the turn to finish, after which the
            // rating buttons are used.
            QTRY_VERIFY(page->card() && page->card()->value() == 1.0);
            QVERIFY(child(page, "review-face-answer")->isVisible());
            if (i == 0) {
                // Tapping the answer side turns it back, and again forward.
                QTest::mouseClick(page->card(), Qt::LeftButton, {}, QPoint(20, 20));
                QTRY_COMPARE(page->card()->value(), 0.0);
                QTest::mouseClick(page->card(), Qt::LeftButton, {}, QPoint(20, 20));
                QTRY_COMPARE(page->card()->value(), 1.0);
            }
            Q_UNUSED(ratings[i]);
            QTest::mouseClick(child<QWidget>(page, buttons[i]), Qt::LeftButton);
            // The next round starts only when this rating has been counted, so a click can't fall
            // on the card that is on its way out.
            QTRY_COMPARE(page->controller()->reviewedCount.value(), i + 1);
        }
        QTRY_VERIFY(child(page, "review-done-count"));
        QCOMPARE(child<QLabel>(page, "review-done-count")->text(), S("Reviewed 3 words this round"));
        QCOMPARE(child<QLabel>(page, "review-tally-known")->text(), S("1"));
        // Read before the page is deleted, because closing the owning page is what triggers the
        // reload that the next check counts as exactly one more request.
        const int listLoads = m_server.hits(S("GET /api/v1/podcast/vocab"));
        delete page;
        QVERIFY(!qk::Registry::instance().isRegistered<ReviewController>());
        QTRY_COMPARE(m_server.hits(S("GET /api/v1/podcast/vocab")), listLoads + 1);
        QVERIFY(storeSettled());
        // Words rated fuzzy and forgot are no longer due either: every rating moves the next
        // review past the present moment.
        QTRY_COMPARE(store().dueCount.value(), 0);
        QWidget tab;
        tab.resize(420, 800);
        auto *view = new VocabDataView(&tab);
        view->setGeometry(tab.rect());
        tab.show();
        QTRY_VERIFY(view->findChild<DueCard *>());
        QVERIFY(!child(view, "vocab-due-cta"));
        // The hint is found by its text among all the labels of the view.
        bool emptyShown = false;
        for (QLabel *l : view->findChildren<QLabel *>())
            emptyShown = emptyShown || l->text() == S("Nothing due today");
        QVERIFY(emptyShown);
    }

    void reviewWithNothingDue()
    {
        // Replaces the seed from init() before the page is made, so that the first load already
        // finds no words.
        m_server.setState({{"vocab_seed", {{"user", "user-a"}, {"words", Json::array()}}}});
        QWidget window;
        window.resize(420, 800);
        auto *page = new ReviewPage(&window);
        page->setGeometry(window.rect());
        window.show();
        QTRY_VERIFY(child(page, "review-empty"));
        // The summary belongs to a round that had cards. With none the page shows its empty state
        // instead.
        QVERIFY(!child(page, "review-settlement"));
    }

    // With no words the list page shows its empty state, and it leaves it once a word comes.
    void emptyListShowsItsEmptyState()
    {
        m_server.setState({{"vocab_seed", {{"user", "user-a"}, {"words", Json::array()}}}});
        QWidget window;
        window.resize(420, 800);
        // Never shown: it is here to bring in the store and start its load, so that the list page
        // opens on a store that is loaded and empty.
        auto *dashboard = new VocabDataView(&window);
        dashboard->hide();
        QVERIFY(storeSettled());
        auto *page = new VocabListPage(&window);
        page->setGeometry(window.rect());
        window.show();
        QTRY_VERIFY(child(page, "vocab-list-empty") && child(page, "vocab-list-empty")->isVisible());
        QVERIFY(!page->list()->isVisible());
        bool text = false;
        for (QLabel *l : child(page, "vocab-list-empty")->findChildren<QLabel *>())
            text = text || (l->isVisible() && l->text() == S("No words yet — collect them as you listen"));
        QVERIFY(text);
        for (bool dark : {false, true})
            for (bool wide : {false, true}) {
                applyTheme(dark);
                window.resize(wide ? QSize(1180, 860) : QSize(420, 900));
                // The page isn't in a layout, so it doesn't follow the window and its geometry has
                // to be set again after each resize.
                page->setGeometry(window.rect());
                QTest::qWait(50);
                save(window, QStringLiteral("vocab-list-none-%1-%2")
                                 .arg(dark ? "dark" : "light", wide ? "wide" : "compact"));
            }
        applyTheme(false);
        PodcastVocabItem word;
        word.id = S("w-1");
        word.word = S("kite");
        // Goes into the store alone, without a request, and the list has to react to that change
        // by itself.
        store().insertAdded(word);
        QTRY_VERIFY(page->list()->isVisible());
        QVERIFY(!child(page, "vocab-list-empty")->isVisible());
    }

    // A wheel turned up at the top of the dashboard and of the word list loads the store again; a
    // pull while a load runs sends nothing more.
    void pullToRefreshLoadsTheStore()
    {
        QWidget window;
        window.resize(420, 800);
        auto *dashboard = new VocabDataView(&window);
        dashboard->setGeometry(window.rect());
        window.show();
        QVERIFY(storeSettled());
        QTRY_VERIFY(dashboard->findChild<DueCard *>() && dashboard->findChild<DueCard *>()->isVisible());
        // Four wheel steps with a positive delta, which scrolls up: 4 * 40 = 160 pixels in all.
        // sendEvent() delivers each one before it returns, so the pull has been handled when the
        // lambda ends.
        auto pull = [](QAbstractScrollArea *area) {
            for (int i = 0; i < 4; ++i) {
                QWheelEvent wheel(QPointF(100, 100), area->viewport()->mapToGlobal(QPointF(100, 100)),
                                  QPoint(0, 40), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(area->viewport(), &wheel);
            }
        };
        // Opening the dashboard has already loaded the list, so the counts that follow are
        // compared with this number and not with zero.
        const int loads = m_server.hits(S("GET /api/v1/podcast/vocab"));
        pull(dashboard->findChild<QAbstractScrollArea *>(S("vocab-dashboard-scroll")));
        QVERIFY(dashboard->pull()->isRefreshing());
        QTRY_COMPARE(m_server.hits(S("GET /api/v1/podcast/vocab")), loads + 1);
        QTRY_VERIFY(!dashboard->pull()->isRefreshing());
        QVERIFY(storeSettled());

        auto *list = new VocabListPage(&window);
        list->setGeometry(window.rect());
        list->show();
        // Both views fill the same window, so the list is raised above the dashboard that was made
        // before it.
        list->raise();
        QTRY_VERIFY(list->list()->isVisible());
        pull(list->list());
        QTRY_COMPARE(m_server.hits(S("GET /api/v1/podcast/vocab")), loads + 2);
        QTRY_VERIFY(!list->pull()->isRefreshing());
        QVERIFY(storeSettled());

        // The store is loading already: the pull ends before that load does and asks nothing.
        m_server.addFault({{"path", "/api/v1/podcast/vocab"}, {"method", "GET"}, {"delay_ms", 1500}});
        (void)store().load();
        // Waits until the server has received the slow request, so the load is certain to be
        // running when the pull comes.
        QTRY_COMPARE(m_server.hits(S("GET /api/v1/podcast/vocab")), loads + 3);
        // These 700 ms come out of the 1,500 ms delay and leave about 800 ms for the pull to start
        // and end while the load is still open.
        QTest::qWait(700); // the wheel's pause starts a new pull
        pull(list->list());
        QTRY_VERIFY(!list->pull()->isRefreshing());
        // Proves the order: the pull is over although the load is not. If the load had ended
        // first, the check on the request count would say nothing.
        QVERIFY(store().loading.value());
        QVERIFY(storeSettled());
        QCOMPARE(m_server.hits(S("GET /api/v1/podcast/vocab")), loads + 3);
    }

    // A word added while the tab shows nothing due makes the dashboard offer its review, and the
    // review opens on it (the store's reload after the addition brings the server's due list).
    void anAddedWordIsDueAndOpensTheReview()
    {
        m_server.setState({{"vocab_seed", {{"user", "user-a"}, {"words", Json::array()}}}});
        // A global pointer to a member of this class. It is set back to null at the end of the
        // test so that nothing reaches the store through it later.
        qk::KeyValueStore::setSettings(m_kv.get());
        qk::Navigator::setAnimationsEnabled(false);
        auto &language = qk::Registry::instance().find<LanguageSettingsService>();
        // Onboarding is completed before the start route is pushed, as the test expects that route
        // to end at /home.
        QVERIFY(waitReady(language.completeOnboarding(S("zh-Hans"))));
        qk::Navigator root(0, &AppPages::createRoute);
        root.resize(420, 820);
        root.show();
        root.pushNamed(S("/"));
        QTRY_VERIFY_WITH_TIMEOUT(root.top() && root.top()->name() == u"/home", 10000);
        QTRY_VERIFY(root.findChild<QWidget *>(S("tab-item-1")));
        QTest::mouseClick(root.findChild<QWidget *>(S("tab-item-1")), Qt::LeftButton);
        QVERIFY(storeSettled());
        QTRY_VERIFY(root.findChild<DueCard *>() && root.findChild<DueCard *>()->isVisible());
        QVERIFY(!child(&root, "vocab-due-cta"));

        VocabAddition addition;
        addition.word = S("kite");
        addition.lang = S("zh-Hans");
        const qk::Future<PodcastVocabItem> added =
            qk::Registry::instance().find<PodcastVocabApi>().addVocab(addition);
        QTRY_VERIFY(added.isReady());
        QVERIFY(!added.hasError());
        // Inserts the item the server returned, so the store holds the word under the same id the
        // server uses for it.
        store().insertAdded(added.result());
        QTRY_VERIFY(child(&root, "vocab-due-cta") && child(&root, "vocab-due-cta")->isVisible());
        QCOMPARE(child<QLabel>(&root, "vocab-due-count")->text(), S("1 words"));
        QTest::mouseClick(child(&root, "vocab-due-cta"), Qt::LeftButton);
        QTRY_VERIFY(root.findChild<ReviewPage *>() && root.findChild<ReviewPage *>()->isVisible());
        QTRY_VERIFY(!ReviewController::to().loading.value());
        // The queue is checked by content too, so a review opened on some other word would not
        // pass.
        QCOMPARE(ReviewController::to().queue.value().size(), 1);
        QCOMPARE(ReviewController::to().queue.value().first().word, S("kite"));
        qk::KeyValueStore::setSettings(nullptr);
    }

    void renders_data() { ViewRenders::addThemeAndLayoutRows(); }
    // Each block has its own window, which is destroyed with its page before the next one opens.
    // The store lives through the whole row, so a block that changes it has to restore it for
    // those after.
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        applyTheme(dark);
        const QSize size = wide ? QSize(1180, 860) : QSize(420, 900);
        const QString tag = QStringLiteral("%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact");
        {
            QWidget window;
            window.resize(size);
            auto *page = new VocabularyPage(&window);
            page->setGeometry(window.rect());
            window.show();
            QVERIFY(storeSettled());
            QTest::qWait(50);
            auto *grid = page->findChild<CalendarGrid *>();
            // Taps the third row of the column before the last. That week is over, so the day is
            // never in the future, which a day in the current week could be.
            grid->tapCells(QPointF((grid->columns() - 2) * 15 + 4, 2 * 15 + 4));
            save(window, S("vocab-tab-") + tag);
        }
        {
            QWidget window;
            window.resize(size);
            auto *page = new VocabListPage(&window);
            page->setGeometry(window.rect());
            window.show();
            QTRY_VERIFY(page->list()->rowCount() > 0);
            QTest::qWait(50);
            save(window, S("vocab-list-") + tag);
            store().listFilter.set(VocabGroup::mastered);
            // Empties the group in the store only, to get the picture of a filter without words.
            // Clearing the filter and loading again below brings the words back for the blocks
            // that follow.
            store().masteredWords.set({});
            QTest::qWait(50);
            save(window, S("vocab-list-empty-group-") + tag);
            store().listFilter.set(std::nullopt);
            (void)store().load();
            QVERIFY(storeSettled());
        }
        {
            QWidget window;
            window.resize(size);
            auto *page = new VocabDetailPage(store().allWords.value().first()->id, {}, &window);
            page->setGeometry(window.rect());
            window.show();
            QTRY_VERIFY(child(page, "vocab-detail-senses"));
            QTest::qWait(50);
            save(window, S("vocab-detail-") + tag);
        }
        {
            QWidget window;
            window.resize(size);
            // The fault names the word in its path, so it only takes effect for harbour, the
            // second word of the store, which the page below opens.
            m_server.addFault({{"path", "/api/v1/podcast/dict/harbour"}, {"status", 500}});
            auto *page = new VocabDetailPage(store().allWords.value()[1]->id, {}, &window);
            page->setGeometry(window.rect());
            window.show();
            QTRY_VERIFY(child(page, "vocab-detail-retry"));
            save(window, S("vocab-detail-failed-") + tag);
        }
        {
            QWidget window;
            window.resize(size);
            auto *page = new ReviewPage(&window);
            page->setGeometry(window.rect());
            window.show();
            QTRY_VERIFY(page->card());
            QTest::qWait(50);
            save(window, S("review-prompt-") + tag);
            page->controller()->flip();
            QTRY_COMPARE(page->card()->value(), 1.0);
            QTest::qWait(50);
            save(window, S("review-answer-") + tag);
            page->controller()->flip();
            // Catches the card halfway back from 1.0 to 0.0. The range is wide because the wait
            // only looks at the value at intervals and could miss a narrow one.
            QTRY_VERIFY(page->card()->value() < 0.9 && page->card()->value() > 0.1);
            save(window, S("review-turning-") + tag);
        }
        {
            QWidget window;
            window.resize(size);
            auto *page = new VocabularyPage(&window);
            page->setGeometry(window.rect());
            // Signed out before the window is shown, so the picture has the login guide. The
            // session is put back because the next rows and tests use the same one.
            const AuthSessionPtr s = m_gateway->session.value();
            m_gateway->session.set(nullptr);
            window.show();
            QTest::qWait(30);
            save(window, S("vocab-login-") + tag);
            m_gateway->session.set(s);
        }
    }

    // The language travels as an int and is cast back to QLocale::Language in the test.
    void calendarInOtherLanguages_data()
    {
        QTest::addColumn<int>("language");
        QTest::newRow("zh") << int(QLocale::Chinese);
        QTest::newRow("ja") << int(QLocale::Japanese);
    }
    void calendarInOtherLanguages()
    {
        QFETCH(int, language);
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::Language(language)));
        // Code that formats dates with a default-built QLocale follows this setting and not the
        // translator, so both are switched, and both are set back to English at the end.
        QLocale::setDefault(QLocale(QLocale::Language(language)));
        // Forty active days, one in three, reach back 39 * 3 = 117 days. The remainders vary the
        // two counts of a day from 0 to 6 and from 0 to 4, so the grid shows different strengths:
        // entry 9 is 27 days ago with the counts 2 and 4.
        VocabActivity a;
        for (int i = 0; i < 40; ++i)
            a.days.insert(QDate::currentDate().addDays(-i * 3), VocabActivityDay{i % 7, i % 5});
        a.longestStreak = 9;
        a.activeDays = 40;
        QWidget window;
        window.resize(420, 260);
        auto *card = new VocabActivityCalendarCard(a, QDateTime::currentDateTime(), &window);
        card->setGeometry(window.rect());
        // Built in the chosen language from seven daily counts but hidden, so it is constructed
        // under that locale without appearing in the picture. The window owns it once setParent()
        // has run.
        auto *schedule = new VocabReviewScheduleCard({3, 0, 2, 0, 0, 1, 5}, QDateTime::currentDateTime());
        schedule->setParent(&window);
        schedule->setGeometry(0, 0, 420, 0);
        schedule->hide();
        window.show();
        save(window, S("vocab-calendar-") + QLocale(QLocale::Language(language)).bcp47Name());
        QLocale::setDefault(QLocale(QLocale::English));
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc code has to be included here, after the class is complete.
QTEST_MAIN(TstVocabularyViews)
#include "tst_vocabulary_views.moc"
