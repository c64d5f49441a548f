// The play-queue sheet over the real playback service, queue, temporary playlist and history on a
// real database file: which tab opens, the head and up-next rows, reordering by the handle (the
// midpoint rule and the stored sort key), sliding a row open to delete it by mouse and keyboard,
// the playlist's retry and its scroll to the current episode, and the look of each tab.
#include "../../services/queue/queue_test_support.h"
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/player/play_queue_sheet.h"
#include "features/player/queue_rows.h"
#include "platform/registry.h"
#include "support/view_shots.h"
#include "widgets/app_style.h"

#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace queue_test;

// The player, queue, playlist and history are built once in initTestCase() and shared by the tests
// through the registry, while each test makes a panel of its own. init() brings the shared
// services back to a common start, so a test begins with its own queue or playlist and may then
// watch the open panel follow the services.
class TestPlayQueueSheet : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Members are destroyed in reverse order, so the key-value store, the playback store and the
    // database go before m_dir, which deletes the directory their files are in.
    std::shared_ptr<PlaybackDatabase> m_db;
    std::unique_ptr<SqlitePlaybackStore> m_store;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    // The four service pointers do not own anything: the registry does, from put() in
    // initTestCase() until cleanupTestCase() clears it.
    AudioPlayerService *m_player = nullptr;
    PlayQueueService *m_queue = nullptr;
    TempPlaylistService *m_playlist = nullptr;
    ListeningHistoryController *m_history = nullptr;
    // Both the list startPlaylist() enters with and what the playlist's loader returns, so a
    // reload gives the same episodes unless a test replaces it.
    QList<RssEpisode> m_feed;
    bool m_feedFails = false;
    // Counts loads over the whole run, as init() does not zero it; a test has to compare it with a
    // value it took earlier.
    int m_feedLoads = 0;
    // Raised by the close callback of the panels made in open() and zeroed in init().
    int m_closes = 0;

    // Adds the episodes one at a time, waiting for each to be stored before the next. The service
    // decides where each one lands, so tests that need the order read it back with queueGuids().
    void queue(const QStringList &guids)
    {
        for (const auto &guid : guids) {
            auto f = m_queue->playNext(record(QStringLiteral("s"), guid, 200000));
            QTRY_VERIFY(f.isReady());
        }
        // The total is compared with guids alone, so the queue has to start empty, as init()
        // leaves it.
        QTRY_COMPARE(m_queue->queue.value().size(), guids.size());
    }
    QStringList queueGuids() const
    {
        QStringList out;
        for (const auto &r : m_queue->queue.value())
            out << r.rssGuid;
        return out;
    }
    // The close callback just counts and leaves the panel up, so a test can go on looking at it
    // after a close. The size is set before show(), and settle() runs before returning so that row
    // rectangles can be used at once.
    std::unique_ptr<PlayQueuePanel> open(int width = PlayQueuePanel::kWidth, int height = 520)
    {
        auto panel = std::make_unique<PlayQueuePanel>([this] { ++m_closes; }, height);
        panel->resize(width, height);
        panel->show();
        settle();
        return panel;
    }
    // Builds episodes t0, t1 and so on, of 300000 ms each, and enters them as the playlist. With
    // currentIndex 0 the episode that enterAndPlay() picks is left as it is; a higher index plays
    // that episode next.
    void startPlaylist(int count, int currentIndex, bool parked)
    {
        m_feed.clear();
        for (int i = 0; i < count; ++i)
            m_feed << episode(QStringLiteral("t%1").arg(i), 300000);
        auto f = m_playlist->enterAndPlay(m_feed, QStringLiteral("https://feeds.example/t.xml"), true,
                                          std::nullopt, QStringLiteral("t"), QStringLiteral("Temp Show"));
        QTRY_VERIFY(f.isReady());
        if (currentIndex > 0) {
            auto g = m_playlist->playEpisode(m_feed[currentIndex]);
            QTRY_VERIFY(g.isReady());
        }
        // Parking comes last, so it is the episode chosen above that gets parked.
        if (parked) {
            auto g = m_playlist->park();
            QTRY_VERIFY(g.isReady());
        }
    }
    // Lets queued rebuilds and layouts run.
    static void settle() { QTest::qWait(40); }
    // Drags with the mouse from a to b in steps.
    static void drag(QWidget *w, QPoint a, QPoint b)
    {
        QTest::mousePress(w, Qt::LeftButton, {}, a);
        // Multiplying before dividing keeps rounding from adding up, and step 8 lands exactly on
        // b. For a distance of 5, dividing first would give steps of 1 and end at 8.
        for (int i = 1; i <= 8; ++i)
            QTest::mouseMove(w, a + (b - a) * i / 8);
        QTest::mouseRelease(w, Qt::LeftButton, {}, b);
    }

private Q_SLOTS:
    // The order follows the dependencies: the stores come before the services that refer to them,
    // the player before the playlist, and both before the queue, which takes the two of them.
    void initTestCase()
    {
        // The language is fixed because the tests compare visible text, which would otherwise
        // follow the system's locale.
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        AppStyle::install();
        m_db = PlaybackDatabase::openFile(m_dir.filePath(QStringLiteral("p.db")));
        m_store = std::make_unique<SqlitePlaybackStore>(m_db);
        m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("kv.json")));
        auto &registry = qk::Registry::instance();
        AudioPlayerService::Options o;
        o.isEngineAvailable = [] { return true; };
        // The player drives a DrivenEngine in place of real audio output, so playing and seeking
        // need no sound device.
        o.createEngine = [] { return std::make_unique<DrivenEngine>(); };
        o.showToast = [](const QString &, const QString &, int) {};
        m_player = registry.put<AudioPlayerService>(std::make_unique<AudioPlayerService>(
            [] { return UserId(); }, [] { return qk::Future<void>::ready(); },
            [](const NowPlayingPtr &np) {
                // The queue is looked up when an episode starts, not captured, because it is built
                // after the player it refers to. Until it is registered the lookup gives null and
                // the start is passed to nobody.
                if (auto *q = PlayQueueService::to())
                    (void)q->handleEpisodeStarted(np);
            },
            *m_store, PlaybackPreferences(m_kv.get()),
            [](const QString &url) { return qk::Future<QString>::ready(url); }, o));
        m_playlist = registry.put<TempPlaylistService>(std::make_unique<TempPlaylistService>(
            *m_player, [] { return UserId(); },
            [this](const QString &) {
                // Counted before the failure check, so failed loads count as well.
                ++m_feedLoads;
                if (m_feedFails)
                    return qk::Future<QList<RssEpisode>>::failed(
                        std::make_exception_ptr(std::runtime_error("feed unreachable")));
                return qk::Future<QList<RssEpisode>>::ready(m_feed);
            },
            *m_store));
        m_queue = registry.put<PlayQueueService>(std::make_unique<PlayQueueService>(
            *m_player, [] { return false; }, [] { return UserId(); }, [] { return false; }, *m_store,
            *m_playlist));
        m_history = registry.put<ListeningHistoryController>(
            std::make_unique<ListeningHistoryController>([] { return UserId(); }, *m_store));
        // Called once all the services exist and are registered.
        m_playlist->onInit();
        m_queue->onInit();
        m_history->onInit();
    }
    // The registry lets go of the services here, while the stores they refer to are still alive as
    // members of this object.
    void cleanupTestCase() { qk::Registry::instance().clear(); }
    // Runs before each test and each data row. It waits for every step, so that no pause, stop or
    // removal from here is still under way when the test begins.
    void init()
    {
        // renders() may have left the dark theme on.
        applyCoralTheme(false);
        m_closes = 0;
        m_feedFails = false;
        // Paused first: the driven engine keeps its playing flag through a stop.
        auto paused = m_player->pause();
        QTRY_VERIFY(paused.isReady());
        auto stopped = m_player->stop();
        QTRY_VERIFY(stopped.isReady());
        auto e = m_playlist->exit();
        QTRY_VERIFY(e.isReady());
        // Taking the front entry each time keeps the index valid whatever the length, and waiting
        // for each removal keeps the loop from asking twice for the same entry.
        while (!m_queue->queue.value().isEmpty()) {
            auto f = m_queue->removeAt(0);
            QTRY_VERIFY(f.isReady());
        }
    }

    void opensOnTheActivePlaylist_data()
    {
        QTest::addColumn<int>("playlist"); // 0 none, 1 active, 2 parked
        // The tabs are numbered 0 for the queue, 1 for the playlist and 2 for the history. A
        // parked playlist opens the queue, just as no playlist does.
        QTest::addColumn<int>("tab");
        QTest::newRow("no playlist") << 0 << 0;
        QTest::newRow("active playlist") << 1 << 1;
        QTest::newRow("parked playlist") << 2 << 0;
    }
    void opensOnTheActivePlaylist()
    {
        QFETCH(int, playlist);
        QFETCH(int, tab);
        if (playlist > 0)
            startPlaylist(3, 0, playlist == 2);
        auto panel = open();
        QCOMPARE(panel->tab(), tab);
    }

    // One panel stays open throughout, first over an empty queue and then over one with an entry,
    // so this also checks that it rebuilds itself when the queue changes.
    void queueOfOneShowsHeadAndEmptyUpNext()
    {
        auto empty = open();
        // With nothing queued there is no list at all; the tab's content is the hint itself, which
        // is why it can be cast directly.
        QVERIFY(!empty->list());
        QCOMPARE(static_cast<EmptyHint *>(empty->tabContent())->text(),
                 QStringLiteral("Nothing queued — right-click an episode and choose Play Next"));
        queue({QStringLiteral("a")});
        QTRY_VERIFY(empty->list());
        settle();
        auto *rows = empty->list()->rows();
        // The head, the Up Next title and the hint that stands in for the missing up-next rows.
        QCOMPARE(rows->rowCount(), 3);
        QCOMPARE(rows->row(0).key, QStringLiteral("queue-current"));
        QCOMPARE(rows->row(0).badge, std::optional<QString>(QStringLiteral("Paused")));
        // record() was given 200000 ms, which is 3 min 20 s and shows as 3 min.
        QCOMPARE(rows->row(0).subtitle, QStringLiteral("Show s · 3 min"));
        QVERIFY(!rows->row(0).upNextIndex);
        QCOMPARE(rows->row(1).title, QStringLiteral("Up Next"));
        QCOMPARE(rows->row(2).title,
                 QStringLiteral("Nothing up next — right-click an episode and choose Play Next"));
        // Playing the head turns its badge to Now Playing; a tap on the row closes the sheet.
        auto *list = empty->list();
        // Item views take mouse events on their viewport, and rowRect() is in the viewport's
        // coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center());
        QTRY_VERIFY(m_player->isPlaying.value());
        QCOMPARE(m_closes, 1);
        // The list is fetched afresh on each try, so the check holds even if the panel replaces it
        // when playback starts.
        QTRY_COMPARE(empty->list()->rows()->row(0).badge,
                     std::optional<QString>(QStringLiteral("Now Playing")));
        QVERIFY(empty->list()->rows()->row(0).live);
    }

    // A dragged row passes a neighbour once its centre crosses the neighbour's midpoint.
    void reorderTarget_data()
    {
        QTest::addColumn<int>("from");
        // Distances are in pixels and negative is up. They suit rows 72 high: the first neighbour
        // is passed beyond 36 and the second beyond 72 + 36 = 108. Exactly on the midpoint the row
        // stays put.
        QTest::addColumn<double>("dy");
        QTest::addColumn<int>("to");
        QTest::newRow("still") << 2 << 0.0 << 2;
        QTest::newRow("half over the row above") << 2 << -36.0 << 2;
        QTest::newRow("past half of the row above") << 2 << -37.0 << 1;
        QTest::newRow("half over the second row up") << 2 << -108.0 << 1;
        QTest::newRow("past half of the second row up") << 2 << -109.0 << 0;
        // However far the drag goes, the result stays within the three rows, 0 to 2.
        QTest::newRow("past the top") << 2 << -900.0 << 0;
        QTest::newRow("half over the row below") << 0 << 36.0 << 0;
        QTest::newRow("past half of the row below") << 0 << 37.0 << 1;
        QTest::newRow("past the end") << 0 << 900.0 << 2;
    }
    void reorderTarget()
    {
        QFETCH(int, from);
        QFETCH(double, dy);
        QFETCH(int, to);
        QCOMPARE(QueueListView::reorderTarget(from, dy, 3, QueueRowDelegate::kRowHeight), to);
    }

    // Drags the last of three up-next rows to the top of them, then checks the queue's order, the
    // stored key and the list on screen.
    void dragByHandleReorders()
    {
        queue({QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        // Taken before the drag, because the new key is worked out from the old ones.
        const auto before = m_queue->queue.value();
        const QStringList order = queueGuids();
        auto panel = open();
        auto *list = panel->list();
        QVERIFY(list);
        const int first = list->rowOfKey(QStringLiteral("queue-s-") + order[1]);
        const int last = list->rowOfKey(QStringLiteral("queue-s-") + order[3]);
        // The three up-next rows are adjacent, so the drag below covers two row heights, past the
        // second midpoint at one and a half.
        QCOMPARE(last, first + 2);
        const QPoint handle = QueueRowDelegate::trailingRect(QRectF(list->rowRect(last))).center().toPoint();
        // Dragging from the body of the row slides it instead; only the handle reorders.
        drag(list->viewport(), handle,
             handle - QPoint(0, list->rowRect(last).top() - list->rowRect(first).top()));
        QTRY_COMPARE(queueGuids(), (QStringList{order[0], order[3], order[1], order[2]}));
        const auto after = m_queue->queue.value();
        // The moved row's key is halfway between the head's and the old first up-next row's.
        QCOMPARE(*after[1].sortKey, (*before[0].sortKey + *before[1].sortKey) / 2);
        // Row 0 is the head and row 1 the Up Next title, so row 2 is the first entry after them.
        QTRY_COMPARE(panel->list()->rows()->row(2).key, QStringLiteral("queue-s-") + order[3]);
    }

    void slideOpensDeleteAndTheHeadHasNone()
    {
        queue({QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("b")});
        auto panel = open();
        auto *list = panel->list();
        const QRect head = list->rowRect(0);
        // The head does not slide.
        drag(list->viewport(), head.center(), head.center() - QPoint(200, 0));
        // -1 means that no row is open.
        QCOMPARE(list->openRow(), -1);
        const int a = list->rowOfKey(QStringLiteral("queue-s-a"));
        const QRect row = list->rowRect(a);
        // A short slide springs back; a longer one opens the pane of 26 % of the row.
        drag(list->viewport(), row.center(), row.center() - QPoint(int(row.width() * 0.26 * 0.3), 0));
        // On a row 400 wide the pane is 104. This slide covers 30 % of it, 31 pixels, and springs
        // back; the next covers 60 %, 62 pixels, and opens. The offset is polled because it takes
        // time to settle.
        QTRY_COMPARE(list->slideOffset(a), 0.0);
        drag(list->viewport(), row.center(), row.center() - QPoint(int(row.width() * 0.26 * 0.6), 0));
        // The row counts as open as soon as the mouse is released, while its offset is still
        // moving to the full pane width.
        QCOMPARE(list->openRow(), a);
        QTRY_COMPARE(list->slideOffset(a), row.width() * QueueListView::kPaneFraction);
        QVERIFY(queueGuids().contains(QStringLiteral("a")));
        // Ten pixels in from the right edge is inside the uncovered pane. Opening the row deleted
        // nothing; this click does.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.right() - 10, row.center().y()));
        QTRY_VERIFY(!queueGuids().contains(QStringLiteral("a")));
        QCOMPARE(queueGuids().size(), 2);
        QCOMPARE(m_closes, 0);
    }

    // Left opens the current row, Escape closes it and Return deletes the open one. The head does
    // not respond to Left, as it does not slide by mouse either.
    void keyboardOpensAndDeletes()
    {
        queue({QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("b")});
        auto panel = open();
        auto *list = panel->list();
        panel->activateWindow();
        list->setFocus(Qt::TabFocusReason);
        const int b = list->rowOfKey(QStringLiteral("queue-s-b"));
        list->setCurrentIndex(list->rows()->index(0));
        QTest::keyClick(list, Qt::Key_Left);
        QCOMPARE(list->openRow(), -1);
        list->setCurrentIndex(list->rows()->index(b));
        QTest::keyClick(list, Qt::Key_Left);
        QCOMPARE(list->openRow(), b);
        QTest::keyClick(list, Qt::Key_Escape);
        QTRY_COMPARE(list->openRow(), -1);
        // Escape closed the row, so it is opened again before Return.
        QTest::keyClick(list, Qt::Key_Left);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!queueGuids().contains(QStringLiteral("b")));
        QCOMPARE(queueGuids().size(), 2);
    }

    void failedFeedRetriesOnTap()
    {
        startPlaylist(2, 0, false);
        // Set after the playlist has been entered, so that just the reload below fails.
        m_feedFails = true;
        m_playlist->reload();
        auto panel = open();
        QCOMPARE(panel->tab(), 1);
        QTRY_VERIFY(!m_playlist->loading.value());
        auto *hint = panel->tabContent()->findChild<EmptyHint *>();
        // The search is part of the polled expression, so each try looks again and finds a hint
        // that was created late.
        QTRY_VERIFY((hint = panel->tabContent()->findChild<EmptyHint *>()));
        QCOMPARE(hint->text(), QStringLiteral("Failed to load episodes, tap to retry"));
        const int loads = m_feedLoads;
        m_feedFails = false;
        m_feed = {episode(QStringLiteral("t0")), episode(QStringLiteral("t1"))};
        QTest::mouseClick(hint, Qt::LeftButton);
        // Checked without waiting: the tap has to start the load itself, before control returns to
        // the test.
        QCOMPARE(m_feedLoads, loads + 1);
        QTRY_VERIFY(panel->list());
        // The playlist tab's list has a row per episode and no heading rows, unlike the queue's.
        QCOMPARE(panel->list()->rows()->rowCount(), 2);
    }

    void playlistRows()
    {
        startPlaylist(4, 2, false);
        // t0 finished earlier; t2 is current and played too.
        auto f = m_playlist->playEpisode(m_feed[0]);
        QTRY_VERIFY(f.isReady());
        // One second short of the episode's 300000 ms.
        auto s = m_player->seekTo(299000);
        QTRY_VERIFY(s.isReady());
        auto g = m_playlist->playEpisode(m_feed[2]);
        QTRY_VERIFY(g.isReady());
        auto panel = open();
        QTRY_VERIFY(panel->list());
        auto *rows = panel->list()->rows();
        // Rows are found by key, so the checks do not depend on the direction the list is sorted
        // in.
        const QueueRow &current = rows->row(rows->indexOfKey(QStringLiteral("temp-t2")));
        QVERIFY(current.badge.has_value());
        QVERIFY(current.live);
        QVERIFY(!current.dimmed);
        const QueueRow &other = rows->row(rows->indexOfKey(QStringLiteral("temp-t1")));
        QVERIFY(!other.badge);
        QCOMPARE(panel->tabContent()
                     ->findChild<QWidget *>(QStringLiteral("temp-direction-toggle"))
                     ->accessibleName(),
                 QStringLiteral("Newest first"));
    }

    // The current episode far down a long list comes into view within three passes.
    void scrollsToTheCurrentEpisode()
    {
        // Many rows lie on both sides of t4000, so it can be scrolled to the top edge in either
        // direction. Near the end of the list it could not get there.
        startPlaylist(5000, 4000, false);
        auto panel = open();
        QTRY_VERIFY(panel->list());
        auto *list = panel->list();
        const int row = list->rowOfKey(QStringLiteral("temp-t4000"));
        // The row has to sit at the top of the view, with one pixel allowed for rounding.
        QTRY_VERIFY(list->rowRect(row).top() >= 0 && list->rowRect(row).top() <= 1);
        QVERIFY(panel->alignAttempts() <= PlayQueuePanel::kAlignAttempts);
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("width");
        // The row names end up in the names of the saved pictures.
        QTest::newRow("light-queue-wide") << false << 0 << PlayQueuePanel::kWidth;
        QTest::newRow("dark-queue-wide") << true << 0 << PlayQueuePanel::kWidth;
        QTest::newRow("light-temp-compact") << false << 1 << 390;
        QTest::newRow("dark-temp-compact") << true << 1 << 390;
        QTest::newRow("light-history-wide") << false << 2 << PlayQueuePanel::kWidth;
        QTest::newRow("dark-history-compact") << true << 2 << 390;
    }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(int, tab);
        QFETCH(int, width);
        applyCoralTheme(dark);
        startPlaylist(6, 1, false);
        queue({QStringLiteral("h"), QStringLiteral("a-long-title-that-wraps"), QStringLiteral("b")});
        // Starts the head of the queue after the playlist has been playing, so the pictures are
        // taken with the queue's episode started last.
        auto f = m_queue->playAt(0);
        QTRY_VERIFY(f.isReady());
        QWidget frame;
        frame.setStyleSheet(QStringLiteral("background: palette(base);"));
        // The frame owns the panel and lends it a background for the picture.
        auto *panel = new PlayQueuePanel([] {}, 520, &frame);
        frame.resize(width, 520);
        panel->resize(frame.size());
        frame.show();
        // Chosen explicitly, as the tab a panel opens on depends on the playlist.
        panel->selectTab(tab);
        QTest::qWait(320);
        if (panel->list() && tab == 0) {
            // One row slid open, the pointer over another.
            panel->list()->openRowAt(panel->list()->rowOfKey(QStringLiteral("queue-s-b")));
            // Lets the slide finish, so the picture shows the pane fully open.
            QTest::qWait(250);
        }
        const QImage shot = frame.grab().toImage();
        QVERIFY(!shot.isNull());
        saveViewShot(shot, QStringLiteral("play-queue-") + QString::fromLatin1(QTest::currentDataTag()));
    }
};

// Supplies main() with a QApplication, so this file builds into a program of its own. The moc
// include after it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestPlayQueueSheet)
#include "tst_play_queue_sheet.moc"
