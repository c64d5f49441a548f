// The host window and the application library in a fresh test-environment profile against the
// stand-in's generated catalogue (History Talk 1, "gen-005", is explicit): Play All on a show page
// fills the queue sheet's temporary list, Play Next from a row and from its menu queues the episode
// right after the one playing, a start that fails says so with the episode's title, the feedback
// form opened from the show and the episode menus sends what it was opened for, and minor mode,
// switched through its service, takes explicit shows and episodes out of every list page at once
// and the feedback entry out of the menus. With QUOKKA_VIEW_PNG_DIR set it writes the show and
// episode pages and their menus in both themes and layouts.
// quokka-test-timeout: 420
#include "app/main.h"
#include "app/nav/app_nav.h"
#include "app/nav/episode_detail_arguments.h"
#include "app/theme/app_theme.h"
#include "features/discover/author_shows_page.h"
#include "features/discover/discover_controller.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/followed_shows_page.h"
#include "features/discover/mine_timeline_controller.h"
#include "features/discover/mine_view.h"
#include "features/episode_detail/episode_detail_page.h"
#include "features/feedback/feedback_page.h"
#include "features/player/play_queue_sheet.h"
#include "features/player/queue_rows.h"
#include "features/search/podcast_search_controller.h"
#include "features/search/search_page.h"
#include "features/search/show_episode_search.h"
#include "features/share/share_menus.h"
#include "features/show_detail/show_detail_controller.h"
#include "features/show_detail/show_detail_page.h"
#include "features/show_detail/show_episode_row.h"
#include "host/app_window.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/auth/auth_controller.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/queue/play_queue_service.h"
#include "services/queue/temp_playlist_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_route.h"
#include "widgets/virtual_row_list.h"

#include "support/paint_warnings.h"
#include "support/program_home.h"
#include "support/standin_server.h"
#include "support/standin_sign_in.h"
#include "support/visible_widgets.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

namespace {

const QString kClean = QStringLiteral("gen-004");
const QString kExplicit = QStringLiteral("gen-005");
const QString kPin = QStringLiteral("2580");

// The widget is used without a null check, so a caller must know it is on screen. The point
// clicked is the centre in the widget's own coordinates.
void tap(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The labels of the open menu's rows (page or row menu).
QStringList menuLabels(const QString &key)
{
    // The list is empty both when no such menu is visible and when the menu has no rows. A test
    // that expects an entry to be absent therefore waits for a non-empty list first; otherwise it
    // would pass before the menu had opened.
    QStringList labels;
    if (QWidget *menu = visible(key))
        for (auto *row : menu->findChildren<ActionRow *>())
            labels << row->label();
    return labels;
}

// Pops the overlay routes of every top-level window, not only the main one. It does not wait for
// them to leave, so callers that go on to another page or menu pause after it.
void closeOverlays()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        for (OverlayRoute *route : OverlayRoute::routesOn(w))
            route->pop();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and the tests here lean on that.
// Members are destroyed in reverse order, so a window still alive at the end goes before the
// server it talks to, and the server before the temporary directory that holds its data.
class TestShowPagesProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_home;
    std::optional<StandinServerProcess> m_api;
    // Stays null when initTestCase skips or fails early, which is why the cleanup slots test it
    // before use.
    std::unique_ptr<AppWindow> m_window;

    // The toast on screen now: its title and message.
    std::pair<QString, QString> toast() const
    {
        // The main window's queue is asked first. The loop moves on to another window's queue only
        // while the one in hand is absent or shows nothing, so a toast already found is kept.
        ToastQueue *queue = ToastQueue::of(m_window.get(), false);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (!queue || !queue->current())
                queue = ToastQueue::of(w, false);
        // The loop can end on an idle queue, so the check is repeated. The empty pair equals no
        // expected toast, which lets a QTRY_COMPARE on this method keep polling until one appears.
        if (!queue || !queue->current())
            return {};
        return {queue->current()->title(), queue->current()->message()};
    }

    // Returns null when the page is not ready in 20 seconds, so callers verify the pointer. Ready
    // includes at least one listed episode: an explicit show can be opened this way only while
    // minor mode is off, because its list is empty otherwise.
    ShowDetailPage *openShow(const QString &id)
    {
        (void)AppNav::pushInTab(QStringLiteral("/show"), AppNav::kDiscoverNav, id);
        ShowDetailPage *page = nullptr;
        const bool loaded = QTest::qWaitFor(
            [&] {
                // The id is compared because another show's page may be the visible one while the
                // new page is still being pushed.
                page = visibleOf<ShowDetailPage>();
                return page && page->controller()->showId == id && page->controller()->show.value() &&
                       !page->shownEpisodes().isEmpty();
            },
            20000);
        // The last poll may have left a page that was visible but not loaded, so the pointer
        // counts only when the wait succeeded.
        return loaded ? page : nullptr;
    }
    // Back to the discover tab's root.
    void popToRoot()
    {
        // Overlays go first and get a moment to leave, then the tab is popped and the discover
        // page awaited. A failed check in here marks the test as failed but returns only from this
        // helper, so the caller's next line still runs.
        closeOverlays();
        QTest::qWait(100);
        QVERIFY(waitReady(AppNav::maybePopTabToRoot(AppNav::kDiscoverNav)));
        QTRY_VERIFY(visibleOf<DiscoverPage>());
    }
    ShowEpisodeRow *row(const QString &guid)
    {
        // Rows are found by object name, "ep-" followed by the guid. The lambda stores each lookup
        // here, so the result is the row as soon as it is visible, or null after ten seconds.
        ShowEpisodeRow *r = nullptr;
        (void)QTest::qWaitFor([&] { return (r = visible<ShowEpisodeRow>(QStringLiteral("ep-") + guid)); },
                              10000);
        return r;
    }
    void shot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        // Without the variable the method returns at once, so the tests can call it freely in
        // ordinary runs at no cost in time.
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        // The pause lets running transitions and repaints finish before the grab. The name
        // "show-wide-light" ends up as show-pages-show-wide-light.png in the chosen directory.
        QTest::qWait(400);
        m_window->grab().save(dir + QStringLiteral("/show-pages-%1.png").arg(name));
    }
    // True only when the switch was carried out: no service, a future that is not ready in time
    // and a refused PIN all give false. The same PIN is used both ways, as switching off has to
    // match what switching on set.
    bool minorMode(bool on)
    {
        auto *minor = MinorModeService::to();
        if (!minor)
            return false;
        if (on) {
            const auto enabled = minor->enableWithPin(kPin);
            // The result is read only after waitReady has succeeded; the order of the two operands
            // matters.
            return waitReady(enabled) && enabled.result();
        }
        const auto disabled = minor->disableWithPin(kPin);
        return waitReady(disabled) && disabled.result().status == MinorModeDisableAttemptStatus::success;
    }

private Q_SLOTS:
    // Every view here is painted whole: no widget loses its painter to another.
    void init() { failOnDoublePainting(); }

    void initTestCase()
    {
        // A skip in initTestCase keeps all the tests from running. It comes before anything is
        // created, so cleanupTestCase finds no window to close.
        if (QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            QSKIP("sox is not installed");
        m_home = m_tmp.path();
        ProgramHome::enterInProcess(m_home);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        const QString data = m_home + QStringLiteral("/standin-data");
        QDir().mkpath(data + QStringLiteral("/audio"));
        // Every generated episode's enclosure: a short tone.
        QProcess sox;
        // No input file (-n), 22050 samples a second, one channel, a 440 Hz sine for 60 seconds.
        // The length leaves time for the Play Next steps to run while the episode is still the
        // current one.
        sox.start(QStringLiteral("sox"),
                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"), QStringLiteral("-c"),
                   QStringLiteral("1"), data + QStringLiteral("/audio/ses-001.mp3"), QStringLiteral("synth"),
                   QStringLiteral("60"), QStringLiteral("sine"), QStringLiteral("440")});
        QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);
        m_api.emplace(data);
        QVERIFY2(m_api->startWithAuth(), qPrintable(m_api->error()));
        TestEnvPorts{m_api->port(), m_api->authPort()}.enterInProcess();
        m_api->setState({{"version_policy", {{"status", "none"}}}});
        const QString settings = m_home + "/data/Wombeck/Quokka/quokka_settings.json";
        // An ofstream does not create directories, so the path is made first.
        QDir().mkpath(QFileInfo(settings).absolutePath());
        // The two raw strings join into one JSON object. The stream is a temporary, so the file is
        // flushed and closed at the end of this statement, before the application can read it.
        std::ofstream(settings.toStdString())
            << R"({"app_env.selected.v1": "test1", "onboarding.completed.v1": true,)"
            << R"( "minor_mode.prompt_suppressed.v1": true})";

        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        m_window = std::make_unique<AppWindow>(project);
        QVERIFY(m_window->create(QStringLiteral("Quokka")));
        // The waits go from the inside out: first the services exist, then the window has shown a
        // frame, then the discover page is visible. Signing in comes last because it needs all of
        // them.
        QVERIFY(QTest::qWaitFor([] { return AuthController::to() && PlayQueueService::to(); }, 30000));
        m_window->resize(1280, 800);
        QVERIFY(QTest::qWaitFor([this] { return m_window->shownAfterFirstFrame(); }, 30000));
        QVERIFY(QTest::qWaitFor([] { return visibleOf<DiscoverPage>() != nullptr; }, 30000));
        QVERIFY(signInWithStandinCode(*m_api, QStringLiteral("+8613912345678")));
    }

    void cleanupTestCase()
    {
        // Playback is stopped while the application is still up, before its window is closed and
        // destroyed.
        if (auto *player = AudioPlayerService::to())
            (void)player->stop();
        if (m_window)
            m_window->close();
        m_window.reset();
    }

    void cleanup()
    {
        // Qt Test calls this after every test and every data row, failed ones included, so a test
        // that returned early does not leave its pages or menus to the next one.
        if (m_window)
            popToRoot();
    }

    void playAllFillsTheTemporaryList()
    {
        ShowDetailPage *page = openShow(kClean);
        QVERIFY(page);
        QWidget *playAll = nullptr;
        QTRY_VERIFY((playAll = visible(QStringLiteral("show-play-all"))));
        shot(QStringLiteral("show-wide-light"));
        tap(playAll);
        auto *playlist = TempPlaylistService::to();
        // Two waits, because the playlist naming the show does not by itself prove that its
        // episodes are all there. The second compares the count with what the page lists.
        QTRY_VERIFY_WITH_TIMEOUT(playlist->playlist.value() && playlist->playlist.value()->showId == kClean,
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(playlist->episodes.value().size(), page->shownEpisodes().size(), 10000);
        // The first episode in the page's order plays.
        auto *player = AudioPlayerService::to();
        QTRY_VERIFY_WITH_TIMEOUT(player->isCurrent(kClean, page->shownEpisodes().first().guid), 15000);

        // The queue sheet's temporary list holds the show's episodes in that order.
        (void)showPlayQueueSheet(m_window.get());
        QueueListView *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((list = visible<QueueListView>(QStringLiteral("temp-list"))), 10000);
        // The sheet's rows are compared by count and by the key of the first one, which is "temp-"
        // followed by the episode's guid.
        QCOMPARE(int(list->rows()->rows().size()), int(page->shownEpisodes().size()));
        QCOMPARE(list->rows()->row(0).key, QStringLiteral("temp-") + page->shownEpisodes().first().guid);
        shot(QStringLiteral("queue-temp-wide-light"));
        closeOverlays();
    }

    void playNextQueuesAfterThePlayingEpisode()
    {
        // Out of the temporary playlist the episodes started go to the queue.
        QVERIFY(waitReady(TempPlaylistService::to()->exit()));
        ShowDetailPage *page = openShow(kClean);
        QVERIFY(page);
        auto *player = AudioPlayerService::to();
        auto *queue = PlayQueueService::to();
        // The episodes are copied because the page is left and opened again below. By position on
        // the page, episode 4 is played, 2 is queued, then 1 is queued, so the queue should read
        // 4, 2 and finally 4, 1, 2.
        const RssEpisode first = page->shownEpisodes().at(4);
        const RssEpisode second = page->shownEpisodes().at(1);
        const RssEpisode third = page->shownEpisodes().at(2);
        // The row's own play button starts an episode, which heads the queue.
        ShowEpisodeRow *firstRow = row(first.guid);
        QVERIFY(firstRow);
        firstRow->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->isCurrent(kClean, first.guid) && player->isPlaying.value(), 15000);
        // Playback and the queue are separate services, so the player reporting the episode does
        // not yet mean that it heads the queue.
        QTRY_VERIFY_WITH_TIMEOUT(
            !queue->queue.value().isEmpty() && queue->queue.value().first().rssGuid == first.guid, 10000);
        popToRoot();
        // The earlier pointer belonged to the page just popped, so it is replaced before any
        // further use.
        page = openShow(kClean);
        QVERIFY(page);

        // From the row's menu.
        ShowEpisodeRow *thirdRow = row(third.guid);
        QVERIFY(thirdRow);
        thirdRow->showMenu();
        QTRY_VERIFY(!menuLabels(QStringLiteral("row-action-menu")).isEmpty());
        // Compared in order, not just by content, because the tap below takes the first row as
        // Play Next.
        QCOMPARE(menuLabels(QStringLiteral("row-action-menu")), (QStringList{"Play Next", "Save"}));
        shot(QStringLiteral("row-menu-wide-light"));
        tap(visible(QStringLiteral("row-action-menu"))->findChildren<ActionRow *>().first());
        // The size is tested before at(1), since reading past the end of the list would abort the
        // run instead of polling again.
        QTRY_VERIFY_WITH_TIMEOUT(
            queue->queue.value().size() >= 2 && queue->queue.value().at(1).rssGuid == third.guid, 10000);
        QCOMPARE(queue->queue.value().at(1).showTitle.value_or(QString()),
                 page->controller()->show.value()->title);
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QTRY_COMPARE(toast(), (std::pair{third.title, QStringLiteral("Added to Up Next")}));

        // From the slide action: the newer one goes second.
        ShowEpisodeRow *secondRow = row(second.guid);
        QVERIFY(secondRow);
        secondRow->playNext();
        // Play Next inserts at position 1, straight after the playing episode, so the one queued
        // before moves from 1 to 2.
        QTRY_VERIFY_WITH_TIMEOUT(queue->queue.value().size() >= 3 &&
                                     queue->queue.value().at(1).rssGuid == second.guid &&
                                     queue->queue.value().at(2).rssGuid == third.guid,
                                 10000);
        QTRY_COMPARE(toast(), (std::pair{second.title, QStringLiteral("Added to Up Next")}));

        // The episode playing is refused.
        row(first.guid)->playNext();
        QTRY_COMPARE(toast(), (std::pair{first.title, QStringLiteral("Already playing")}));
        // The refusal must also leave the queue alone: the episode queued last is still in second
        // place.
        QCOMPARE(queue->queue.value().at(1).rssGuid, second.guid);
    }

    void aFailedStartSaysSo()
    {
        RssEpisode episode;
        episode.guid = QStringLiteral("missing-audio");
        episode.title = QStringLiteral("The Missing Tape");
        episode.audioUrl = m_api->baseUrl() + QStringLiteral("/files/audio/missing.mp3");
        (void)AudioPlayerService::to()->playEpisode(episode, std::nullopt, kClean, QStringLiteral("A Show"));
        QTRY_COMPARE_WITH_TIMEOUT(
            toast(),
            (std::pair{episode.title,
                       QStringLiteral("Playback failed. Check your connection and try again.")}),
            20000);
        // Checked without waiting: by the time the toast is up, the player must already have let
        // go of the failed episode.
        QVERIFY(!AudioPlayerService::to()->nowPlaying.value());
    }

    void feedbackKnowsTheShowAndTheEpisode()
    {
        ShowDetailPage *page = openShow(kClean);
        QVERIFY(page);
        const QString showTitle = page->controller()->show.value()->title;
        page->openMenu();
        QTRY_VERIFY(menuLabels(QStringLiteral("page-action-menu")).contains(QStringLiteral("Feedback")));
        shot(QStringLiteral("show-menu-wide-light"));
        for (auto *r : visible(QStringLiteral("page-action-menu"))->findChildren<ActionRow *>())
            if (r->label() == QLatin1String("Feedback"))
                tap(r);
        FeedbackPage *form = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((form = visibleOf<FeedbackPage>()), 10000);
        // The form shows what it was opened for only when it was given a context, so this checks
        // the hand-over before anything is sent.
        QTRY_VERIFY(visible(QStringLiteral("feedback-context")));
        form->descriptionField()->setPlainText(QStringLiteral("The show's audio stops at ten minutes."));
        form->contactField()->setText(QStringLiteral("wechat-id"));
        tap(visible(QStringLiteral("feedback-submit")));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleOf<FeedbackPage>(), 10000);
        QString sent = QString::fromStdString(
            m_api->control("GET", QStringLiteral("/__feedback/last"))["description"].get<std::string>());
        QVERIFY2(sent.contains(QStringLiteral("《%1》").arg(showTitle)), qPrintable(sent));
        QVERIFY2(sent.contains(QStringLiteral("(show_id=%1)").arg(kClean)), qPrintable(sent));

        // From the episode page: the show, the episode and both ids.
        const RssEpisode episode = page->shownEpisodes().at(3);
        // The show page stayed in the stack beneath the form, so its pointer is still good and its
        // rows can be found again.
        row(episode.guid)->open();
        EpisodeDetailPage *episodePage = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((episodePage = visibleOf<EpisodeDetailPage>()) &&
                                     episodePage->args()->episode.guid == episode.guid,
                                 10000);
        shot(QStringLiteral("episode-wide-light"));
        episodePage->openMenu();
        QTRY_VERIFY(menuLabels(QStringLiteral("page-action-menu")).contains(QStringLiteral("Feedback")));
        shot(QStringLiteral("episode-menu-wide-light"));
        for (auto *r : visible(QStringLiteral("page-action-menu"))->findChildren<ActionRow *>())
            if (r->label() == QLatin1String("Feedback"))
                tap(r);
        QTRY_VERIFY_WITH_TIMEOUT((form = visibleOf<FeedbackPage>()), 10000);
        QTRY_VERIFY(visible(QStringLiteral("feedback-context")));
        form->descriptionField()->setPlainText(QStringLiteral("A line of the subtitles is wrong."));
        form->contactField()->setText(QStringLiteral("wechat-id"));
        tap(visible(QStringLiteral("feedback-submit")));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleOf<FeedbackPage>(), 10000);
        sent = QString::fromStdString(
            m_api->control("GET", QStringLiteral("/__feedback/last"))["description"].get<std::string>());
        // The two-argument arg() fills both markers in one pass, so a show title that happened to
        // contain "%2" would not be altered.
        QVERIFY2(sent.contains(QStringLiteral("《%1》 · 《%2》").arg(showTitle, episode.title)),
                 qPrintable(sent));
        QVERIFY2(sent.contains(QStringLiteral("(show_id=%1, episode_guid=%2)").arg(kClean, episode.guid)),
                 qPrintable(sent));
    }

    void minorModeLeavesExplicitItemsOutOfEveryPage()
    {
        auto *minor = MinorModeService::to();
        QVERIFY(minor);
        // The test starts with minor mode off because following the explicit show goes through
        // openShow, which waits for listed episodes.
        QVERIFY(!minor->isEnabled.value());
        // Followed shows: one clean, one explicit.
        for (const QString &id : {kClean, kExplicit}) {
            ShowDetailPage *page = openShow(id);
            QVERIFY(page);
            // The button is tapped only when the show is not followed yet, so the loop ends with
            // both shows followed whatever an earlier step left behind.
            if (!page->controller()->faved.value()) {
                tap(visible(QStringLiteral("show-follow")));
                QTRY_VERIFY_WITH_TIMEOUT(page->controller()->faved.value(), 10000);
            }
            popToRoot();
        }

        // The explicit show's page lists its episodes and its menu offers feedback until minor mode
        // is switched on while it is open.
        ShowDetailPage *show = openShow(kExplicit);
        QVERIFY(show);
        QCOMPARE(show->shownEpisodes().size(), 12);
        // The page stays open across the switch. What follows checks that it reacts by itself,
        // without being opened again.
        QVERIFY(minorMode(true));
        QTRY_VERIFY(show->shownEpisodes().isEmpty());
        QTRY_VERIFY(visible(QStringLiteral("show-episodes-state")));
        show->openMenu();
        QTRY_VERIFY(!menuLabels(QStringLiteral("page-action-menu")).isEmpty());
        QVERIFY(!menuLabels(QStringLiteral("page-action-menu")).contains(QStringLiteral("Feedback")));
        closeOverlays();
        // The in-show search finds nothing of it.
        (void)AppNav::pushInTab(QStringLiteral("/show/episode-search"), AppNav::kDiscoverNav,
                                QVariant::fromValue(static_cast<QObject *>(show->controller())));
        // The search page was given the controller of the show page beneath it, so both work on
        // the same loaded show and that page has to stay in the stack.
        ShowEpisodeSearchPage *search = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((search = visibleOf<ShowEpisodeSearchPage>()), 10000);
        search->controller()->onQueryChanged(QStringLiteral("part"));
        // Waiting for the preparation makes the empty result meaningful; before it, no hits could
        // simply mean that the search was not ready.
        QVERIFY(waitReady(search->controller()->prepared()));
        QVERIFY(search->controller()->hits().isEmpty());
        QVERIFY(minorMode(false));
        // The query is not typed again. Switching minor mode off alone has to bring back all 12
        // episodes, the number the show page listed earlier.
        QTRY_COMPARE(search->controller()->hits().size(), 12);
        QTRY_VERIFY(!visibleOf<ShowEpisodeSearchPage>()->findChildren<ShowEpisodeRow *>().isEmpty());
        QVERIFY(minorMode(true));
        QTRY_VERIFY(visibleOf<ShowEpisodeSearchPage>()->findChildren<ShowEpisodeRow *>().isEmpty());
        popToRoot();

        // An explicit episode's page has no feedback entry.
        RssEpisode explicitEpisode;
        // Gives "gen-005-e01". The episode is passed in the arguments instead of being opened from
        // a row, because with minor mode on its show lists no rows.
        explicitEpisode.guid = kExplicit + QStringLiteral("-e01");
        explicitEpisode.title = QStringLiteral("History Talk 1: part 12");
        explicitEpisode.isExplicit = true;
        EpisodeDetailArguments arguments;
        arguments.episode = explicitEpisode;
        arguments.showId = kExplicit;
        (void)AppNav::pushInTab(QStringLiteral("/episode"), AppNav::kDiscoverNav,
                                QVariant::fromValue(arguments));
        EpisodeDetailPage *episodePage = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((episodePage = visibleOf<EpisodeDetailPage>()), 10000);
        episodePage->openMenu();
        QTRY_VERIFY(!menuLabels(QStringLiteral("page-action-menu")).isEmpty());
        QVERIFY(!menuLabels(QStringLiteral("page-action-menu")).contains(QStringLiteral("Feedback")));
        popToRoot();

        // The author's shows.
        (void)AppNav::pushInTab(QStringLiteral("/author"), AppNav::kDiscoverNav,
                                QStringLiteral("Open Window Radio 5"));
        AuthorShowsPage *author = nullptr;
        // gen-045 is the author's, and clean.
        QTRY_VERIFY_WITH_TIMEOUT(
            (author = visibleOf<AuthorShowsPage>()) && visible(QStringLiteral("author-show-gen-045")), 15000);
        // Safe to check at once: the clean show of the same author is already visible, so the list
        // has loaded and the explicit one was left out.
        QVERIFY(!visible(QStringLiteral("author-show-") + kExplicit));
        QVERIFY(minorMode(false));
        QTRY_VERIFY(visible(QStringLiteral("author-show-") + kExplicit));
        QVERIFY(minorMode(true));
        QTRY_VERIFY(!visible(QStringLiteral("author-show-") + kExplicit));
        QVERIFY(visible(QStringLiteral("author-show-gen-045")));
        popToRoot();

        // The catalogue search.
        (void)AppNav::pushInTab(QStringLiteral("/search"), AppNav::kDiscoverNav);
        SearchPage *searchPage = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((searchPage = visibleOf<SearchPage>()), 10000);
        searchPage->controller()->onQueryChanged(QStringLiteral("History Talk"));
        searchPage->controller()->submit();
        auto shownRows = [&] { return int(searchPage->findChildren<DiscoverShowRow *>().size()); };
        // Loading is also false before the search has begun, so at least one row is required too.
        QTRY_VERIFY_WITH_TIMEOUT(!searchPage->controller()->loading.value() && shownRows() > 0, 15000);
        const int minorRows = shownRows();
        QVERIFY(minorMode(false));
        // Strictly more rows, or the catalogue search would have had no explicit show to hide and
        // the comparison below would prove nothing.
        QTRY_VERIFY(shownRows() > minorRows);
        QVERIFY(minorMode(true));
        QTRY_COMPARE(shownRows(), minorRows);
        popToRoot();

        // The category page's shows and picked episodes.
        auto *discover = visibleOf<DiscoverPage>();
        QVERIFY(discover);
        DiscoverController *controller = discover->controller();
        const QString genre = QStringLiteral("2001");
        QTRY_VERIFY_WITH_TIMEOUT(!controller->sectionFor(genre).items().isEmpty(), 15000);
        // The section's items still include explicit shows while minor mode is on; only the rows
        // are filtered. With 20 items of which 3 are explicit, the page should show 17 rows, then
        // 20, then 17 again.
        int explicitShows = 0;
        for (const auto &item : controller->sectionFor(genre).items())
            explicitShows += item.isExplicit();
        QVERIFY(explicitShows > 0);
        auto *category = discover->findChild<QWidget *>(QStringLiteral("discover-category-") + genre);
        QVERIFY(category);
        const int all = int(controller->sectionFor(genre).items().size());
        QTRY_COMPARE(int(category->findChildren<DiscoverShowRow *>().size()), all - explicitShows);
        QVERIFY(minorMode(false));
        QTRY_COMPARE(int(category->findChildren<DiscoverShowRow *>().size()), all);
        QVERIFY(minorMode(true));
        QTRY_COMPARE(int(category->findChildren<DiscoverShowRow *>().size()), all - explicitShows);

        // The library: the follows strip, the timeline and, on the wide layout, the followed shows.
        controller->selectTab(0);
        MineView *mine = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((mine = visibleOf<MineView>()), 10000);
        // The library loaded its follows before the two above: pulled to refresh.
        QVERIFY(waitReady(MineTimelineController::ensure()->load(true)));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("mine-follow-") + kClean), 15000);
        QVERIFY(!visible(QStringLiteral("mine-follow-") + kExplicit));
        auto *tabs = qobject_cast<MineTabs *>(mine->content());
        QVERIFY(tabs);
        // Without rows the loop below would have nothing to check and would pass.
        QTRY_VERIFY(!tabs->showsTab()->rowKeys().isEmpty());
        for (const QString &key : tabs->showsTab()->rowKeys())
            QVERIFY2(!key.contains(kExplicit), qPrintable(key));
        FollowedShowsPage *followed = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((followed = visibleOf<FollowedShowsPage>()), 10000);
        // Two shows were followed above and one is explicit, so the page lists 1 with minor mode
        // on and 2 with it off.
        QTRY_COMPARE(followed->shownShows().size(), 1);
        QVERIFY(minorMode(false));
        QTRY_VERIFY(visible(QStringLiteral("mine-follow-") + kExplicit));
        QTRY_COMPARE(followed->shownShows().size(), 2);
        QTRY_VERIFY(std::any_of(tabs->showsTab()->rowKeys().cbegin(), tabs->showsTab()->rowKeys().cend(),
                                [](const QString &key) { return key.contains(kExplicit); }));
        QVERIFY(minorMode(true));
        QTRY_VERIFY(!visible(QStringLiteral("mine-follow-") + kExplicit));
        QTRY_COMPARE(followed->shownShows().size(), 1);
        // The library tab is left and minor mode switched off, because the tests after this one
        // run in the same window and profile.
        controller->selectTab(1);
        QVERIFY(minorMode(false));
    }

    void rendersInBothThemesAndLayouts_data()
    {
        // The columns are filled in this order, dark before wide: the row "light wide" is false,
        // then true.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wide");
        QTest::newRow("light wide") << false << true;
        QTest::newRow("dark wide") << true << true;
        QTest::newRow("light compact") << false << false;
        QTest::newRow("dark compact") << true << false;
    }
    void rendersInBothThemesAndLayouts()
    {
        // This test is here for its pictures, and shot writes none without a directory, so the
        // four rows are skipped.
        if (qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR").isEmpty())
            QSKIP("QUOKKA_VIEW_PNG_DIR is not set");
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        // Gives for example "wide-dark", which is added to each picture's name so that the four
        // rows do not overwrite each other's files.
        const QString tag = QStringLiteral("%1-%2").arg(wide ? "wide" : "compact", dark ? "dark" : "light");
        auto *theme = qk::Registry::instance().tryFind<AppThemeController>();
        QVERIFY(theme);
        (void)theme->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
        // The size is set before the page is opened, so the page is built in the layout under
        // test.
        m_window->resize(wide ? QSize(1280, 800) : QSize(420, 860));
        ShowDetailPage *page = openShow(kClean);
        QVERIFY(page);
        shot(QStringLiteral("show-") + tag);
        // The open page follows a switch to the other theme and back.
        (void)theme->setThemeMode(dark ? ThemeMode::light : ThemeMode::dark);
        shot(QStringLiteral("show-switched-from-") + tag);
        (void)theme->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
        shot(QStringLiteral("show-switched-back-") + tag);
        page->openMenu();
        QTRY_VERIFY(!menuLabels(QStringLiteral("page-action-menu")).isEmpty());
        shot(QStringLiteral("show-menu-") + tag);
        closeOverlays();
        // The closed menu gets half a second to leave, so that it is not in the way of the row's
        // menu or in its picture.
        QTest::qWait(500);
        row(page->shownEpisodes().at(2).guid)->showMenu();
        QTRY_VERIFY(!menuLabels(QStringLiteral("row-action-menu")).isEmpty());
        shot(QStringLiteral("row-menu-") + tag);
        closeOverlays();
        QTest::qWait(500);
        row(page->shownEpisodes().at(2).guid)->open();
        EpisodeDetailPage *episodePage = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((episodePage = visibleOf<EpisodeDetailPage>()), 10000);
        shot(QStringLiteral("episode-") + tag);
        episodePage->openMenu();
        QTRY_VERIFY(!menuLabels(QStringLiteral("page-action-menu")).isEmpty());
        shot(QStringLiteral("episode-menu-") + tag);
        closeOverlays();
        (void)theme->setThemeMode(ThemeMode::light);
        // Restores the size that initTestCase set. A row that fails earlier does not get here, but
        // each row sets its own theme and size at the start.
        m_window->resize(1280, 800);
    }

    // Every part the pages above looked up was registered by the program itself.
    void nothingThePagesLookedUpWasMissing()
    {
        // Has to stay the last test: the registry's list then covers the lookups made by all the
        // pages opened before.
        QCOMPARE(qk::Registry::instance().missingRegistrations(), QStringList());
    }
};

// Supplies main() with an application object and runs the slots. The moc include after it is
// needed because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestShowPagesProgram)
#include "tst_show_pages_program_x11.moc"
