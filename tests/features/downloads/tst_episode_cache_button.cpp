// The download button over a real download service in a real window: its looks and accessible
// texts, the checks before a download starts (sign-in, free space, cellular data with its real
// dialog), cancelling, and deleting after the real confirmation. Renders in both themes.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "app/theme/podcast_tokens.h"
#include "features/downloads/episode_cache_button.h"
#include "platform/engine.h"
#include "platform/key_value_store.h"
#include "platform/method_channel.h"
#include "platform/registry.h"
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "support/view_renders.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets/snackbar_pane_scope.h"

#include "support/member_session.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Downloads are keyed by show and guid. All tests share this show and one service, so the guid
// alone keeps their records apart.
const QString kShow = QStringLiteral("show-1");

// The title is built from the guid, which lets the deletion test predict the exact sentence in the
// dialog.
RssEpisode episodeOf(const QString &guid)
{
    RssEpisode e;
    e.guid = guid;
    e.title = QStringLiteral("Episode ") + guid;
    // Nothing listens there: a started download fails and keeps its record.
    e.audioUrl = QStringLiteral("http://127.0.0.1:9/") + guid + QStringLiteral(".mp3");
    return e;
}

// The last route is taken as the topmost one. A null result means no dialog is open, and the tests
// use it for exactly that check.
OverlayRoute *topRoute(QWidget *window)
{
    const auto routes = OverlayRoute::routesOn(window);
    return routes.isEmpty() ? nullptr : routes.last();
}

} // namespace

// One service, database and member session serve the whole run, while each test gets a new window.
// Most tests steer the button by publishing states through setState(); the start and cancel tests
// go through the real queue. State that outlives a test is put back in init() or kept apart by a
// guid of its own.
class TestEpisodeCacheButton : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<PlaybackDatabase> m_db;
    // The service holds a reference to this store and a pointer to the settings below, so both
    // have to outlive it.
    std::unique_ptr<SqliteEpisodeDownloadStore> m_store;
    std::unique_ptr<qk::KeyValueStore> m_kv;
    // Owned by the registry; the pointer is dangling once cleanupTestCase() has cleared it.
    EpisodeDownloadService *m_downloads = nullptr;
    // The service's callback reads this on each call, so a test can switch the connection without
    // rebuilding the service.
    bool m_cellular = false;
    std::unique_ptr<QWidget> m_window;
    // The engine's channels with a stand-in for the host program's storage handler, which answers
    // with m_freeBytes (below 0: the volume is unreadable) and keeps the folder it was asked about.
    std::unique_ptr<qk::Engine> m_engine;
    std::unique_ptr<qk::MethodChannel> m_storage;
    qint64 m_freeBytes = -1;
    QString m_askedPath;
    std::optional<MemberSession> m_member;
    // Guids are added and not removed during the run, so a test that asks started() needs a guid
    // no earlier test has used. States published by setState() land here as well.
    QSet<QString> m_queued;

    // Replacing the window destroys the previous one with its button and open dialogs, so a
    // returned pointer is good until the next call. The new button belongs to the window.
    EpisodeCacheButton *button(const QString &guid, int size = 40, int icon = 15)
    {
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(QStringLiteral("window"));
        m_window->resize(480, 640);
        SnackbarPaneScope::mark(m_window.get());
        auto *b = new EpisodeCacheButton(episodeOf(guid), kShow, QStringLiteral("Show"), std::nullopt, size,
                                         icon, m_window.get());
        b->move(200, 300);
        m_window->show();
        // The former main window has just been destroyed, so the overlay host has to be pointed at
        // its successor each time.
        OverlayHost::setMainWindow(m_window.get());
        return b;
    }
    // Whether a download of the episode was queued at any time (one that fails goes again).
    bool started(const QString &guid) const { return m_queued.contains(guid); }
    // Publishes a state as if the service had reached it, with no transfer and no file. Progress
    // is set before the status, so whoever reacts to the status change already reads the matching
    // progress. Without a status the entry is removed, though the progress value stays.
    void setState(const QString &guid, std::optional<EpisodeDownloadStatus> status, double progress)
    {
        auto s = m_downloads->statuses();
        auto p = m_downloads->progress();
        if (status)
            s.insert({kShow, guid}, *status);
        else
            s.remove({kShow, guid});
        p.insert({kShow, guid}, progress);
        m_downloads->progress.set(p);
        m_downloads->statuses.set(s);
    }
    // Looks just at visible labels of this very window whose direct parent is a toast. Several
    // toasts are joined with a bar, and an empty result means that none is showing.
    static QString toastText(QWidget *window)
    {
        QStringList texts;
        for (auto *label : window->findChildren<QLabel *>())
            if (label->isVisible() && label->window() == window && label->parentWidget() &&
                label->parentWidget()->objectName() == QLatin1String("app-toast"))
                texts << label->text();
        return texts.join(QLatin1Char('|'));
    }
    void applyTheme(bool dark) { ViewRenders::applyCoralTheme(dark); }

private Q_SLOTS:
    void initTestCase()
    {
        // The tests compare full English sentences, so the language is fixed here instead of taken
        // from the machine.
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        m_db = PlaybackDatabase::openFile(m_dir.filePath(QStringLiteral("p.db")));
        m_store = std::make_unique<SqliteEpisodeDownloadStore>(m_db);
        m_kv = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("kv.json")));
        EpisodeDownloadService::Options o;
        o.root = m_dir.filePath(QStringLiteral("downloads"));
        o.settings = m_kv.get();
        o.isCellular = [this] { return m_cellular; };
        // The service's own messages are dropped, so a text found by toastText() did not come
        // through this callback.
        o.showToast = [](const QString &, const QString &) {};
        m_downloads =
            qk::Registry::instance().put<EpisodeDownloadService>(std::make_unique<EpisodeDownloadService>(
                *m_store, [](const QString &u) { return qk::Future<QString>::ready(u); },
                [](const QString &, const QString &) { return std::optional<QString>(); }, o));
        QVERIFY(!m_downloads->start().hasError());
        // A download to the dead port can fail and change state between two looks by the test.
        // Collecting the guids from each published map keeps the evidence that it was queued.
        m_downloads->statuses.listen(m_downloads, [this] {
            for (auto it = m_downloads->statuses().cbegin(); it != m_downloads->statuses().cend(); ++it)
                m_queued.insert(it.key().second);
        });
        // The channel is built on the engine's messenger, so the engine has to exist first and is
        // released last.
        m_engine = std::make_unique<qk::Engine>(qk::EngineProject{});
        m_storage =
            std::make_unique<qk::MethodChannel>(QStringLiteral("quokka/storage"), m_engine->hostMessenger());
        m_storage->setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            // The path is noted before the answer is chosen, so it can be checked for an
            // unreadable volume too.
            m_askedPath = call.arguments.value(QStringLiteral("path")).toString();
            if (m_freeBytes < 0) {
                reply.error(QStringLiteral("unavailable"), QStringLiteral("no volume"));
                return;
            }
            // Both numbers are cast because qint64 and int64_t are different types on some
            // platforms, such as 64-bit Linux. The total is simply four times the free space, a
            // plausible size for any value a row sets.
            reply.success(
                qk::ChannelMap{{QStringLiteral("free"), qk::ChannelValue(int64_t(m_freeBytes))},
                               {QStringLiteral("total"), qk::ChannelValue(int64_t(m_freeBytes * 4))}});
        });
        // The program's sign-in gate, for a member or a guest who stays one (no sign-in page here).
        m_member.emplace();
    }
    // The order matters. The window goes first because its buttons work on the service, then the
    // registry releases the service while its store and settings still exist, and the channel goes
    // before the engine whose messenger it uses.
    void cleanupTestCase()
    {
        m_window.reset();
        qk::Registry::instance().clear();
        m_storage.reset();
        m_engine.reset();
    }
    // The permission for cellular data is stored by the service, so the row that ticks the box
    // would silence the dialog in later rows if it were not withdrawn here. Each test starts
    // signed in, off cellular and with an unreadable volume.
    void init()
    {
        applyTheme(false);
        m_cellular = false;
        (void)m_downloads->setCellularAllowed(false);
        m_member->signIn();
        m_freeBytes = -1;
        m_askedPath.clear();
    }

    // Status -1 stands for no download record. The percentage is rounded to the nearest whole
    // number: 0.004 is 0.4 % and reads 0%, while 0.996 is 99.6 % and reads 100% before the
    // download is done.
    void looks_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("percent");
        QTest::newRow("not downloaded") << -1 << 0.0 << "Download episode"
                                        << "" << 0;
        QTest::newRow("queued") << int(EpisodeDownloadStatus::queued) << 0.0 << "Cancel download"
                                << "0%" << 0;
        QTest::newRow("just started") << int(EpisodeDownloadStatus::downloading) << 0.004 << "Cancel download"
                                      << "0%" << 0;
        QTest::newRow("nearly done") << int(EpisodeDownloadStatus::downloading) << 0.996 << "Cancel download"
                                     << "100%" << 100;
        QTest::newRow("done") << int(EpisodeDownloadStatus::done) << 0.0 << "Delete download"
                              << "" << 0;
    }
    void looks()
    {
        QFETCH(int, status);
        QFETCH(double, progress);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(int, percent);
        const QString guid = QStringLiteral("look");
        auto *b = button(guid);
        // The button already exists when the state is published, so this also proves that it
        // follows changes in the service.
        setState(guid, status < 0 ? std::nullopt : std::optional(EpisodeDownloadStatus(status)), progress);
        QCOMPARE(b->accessibleName(), name);
        QCOMPARE(b->accessibleValue(), value);
        QCOMPARE(b->percent(), percent);
        // This asks Qt's accessibility layer, as a screen reader does, because correct getters on
        // the button alone would not prove that the name and value get through.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(b);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Value), value);
        // All rows share one guid, so the record is removed for the next row.
        setState(guid, std::nullopt, 0);
    }

    // The ring never vanishes: at 0.4 % it is drawn as 2 %, a short arc right of twelve o'clock.
    void ringAtTwoPercent()
    {
        const QString guid = QStringLiteral("ring");
        auto *b = button(guid, 56, 22);
        // Drawn to scale, 0.4 % would be an arc of 1.44 degrees, and the probe at 3 degrees would
        // lie beyond its end.
        setState(guid, EpisodeDownloadStatus::downloading, 0.004);
        const QImage shot = b->grab().toImage();
        // The ring is inset by 14 % of the button: 7.84 pixels of 56, which leaves a radius of
        // 20.16 around the centre at 28.
        const double inset = 56 * 0.14;
        const QColor accent = PodcastTokens::of(b).accent;
        // The three channel differences may add up to just under 60, which tolerates the blending
        // at the edge of an arc.
        auto near = [&](QColor c) {
            return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                       std::abs(c.blue() - accent.blue()) <
                   60;
        };
        // 2 % of the circle is 7.2 degrees: a point 3 degrees past twelve is on the arc, 20 degrees is not.
        auto at = [&](double degrees) {
            // Degrees run clockwise from twelve and are turned into the usual mathematical angle;
            // y is subtracted because image rows grow downwards. For 3 degrees the point is about
            // (29.1, 7.9), so pixel (29, 8) is read.
            const double r = 28 - inset, a = qDegreesToRadians(90 - degrees);
            return shot.pixelColor(QPointF(28 + r * std::cos(a), 28 - r * std::sin(a)).toPoint());
        };
        QVERIFY(near(at(3)));
        QVERIFY(!near(at(20)));
        setState(guid, std::nullopt, 0);
    }

    // The press column holds the object name of the dialog button to click, or "barrier" for a
    // click beside the dialog; it is empty where no dialog is expected. The dontAsk column is also
    // the expected stored permission.
    void start_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<bool>("cellular");
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("dontAsk");
        QTest::addColumn<bool>("expectStarted");
        QTest::addColumn<bool>("lowSpaceToast");

        QTest::newRow("guest stays a guest") << false << qint64(-1) << false << "" << false << false << false;
        // 900,000,000 bytes are too few and 1,073,741,824 are enough, so these two rows enclose
        // the limit without fixing its exact value. An unreadable volume does not block the
        // download.
        QTest::newRow("900 MB free") << true << qint64(900) * 1000 * 1000 << false << "" << false << false
                                     << true;
        QTest::newRow("1 GiB free") << true << qint64(1073741824) << false << "" << false << true << false;
        QTest::newRow("space unreadable") << true << qint64(-1) << false << "" << false << true << false;
        QTest::newRow("cellular, cancelled")
            << true << qint64(-1) << true << "confirm-dialog-cancel" << false << false << false;
        QTest::newRow("cellular, closed outside")
            << true << qint64(-1) << true << "barrier" << false << false << false;
        QTest::newRow("cellular, continue")
            << true << qint64(-1) << true << "confirm-dialog-confirm" << false << true << false;
        QTest::newRow("cellular, continue and don't ask")
            << true << qint64(-1) << true << "confirm-dialog-confirm" << true << true << false;
    }
    void start()
    {
        QFETCH(bool, signedIn);
        QFETCH(qint64, freeBytes);
        QFETCH(bool, cellular);
        QFETCH(QString, press);
        QFETCH(bool, dontAsk);
        QFETCH(bool, expectStarted);
        QFETCH(bool, lowSpaceToast);
        m_member->setSignedIn(signedIn);
        m_freeBytes = freeBytes;
        m_cellular = cellular;
        // The row's name makes the guid unique, for example start-1GiBfree, because the set of
        // queued guids carries over from row to row.
        const QString guid =
            QStringLiteral("start-") + QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' '));
        auto *b = button(guid);
        QTest::mouseClick(b, Qt::LeftButton);
        if (cellular) {
            OverlayRoute *route = nullptr;
            // The dialog may open some time after the click, so it is awaited. The inner
            // parentheses hold an assignment, which keeps the route for the steps below.
            QTRY_VERIFY((route = topRoute(m_window.get())));
            QCOMPARE(route->findChild<QLabel *>(QStringLiteral("confirm-dialog-message"))->text(),
                     QStringLiteral("You are on a metered connection. Downloading will use data. Continue?"));
            auto *check = route->findChild<QCheckBox *>(QStringLiteral("confirm-dialog-check"));
            QVERIFY(check);
            QCOMPARE(check->text(), QStringLiteral("Don't ask again"));
            QVERIFY(!check->isChecked());
            if (dontAsk)
                QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(4, check->height() / 2));
            // The route covers the area around the dialog, so its corner is outside the panel.
            // Closing the dialog this way must count as a refusal, like Cancel.
            if (press == u"barrier")
                QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
            else
                QTest::mouseClick(route->findChild<QPushButton *>(press), Qt::LeftButton);
        }
        // A start can be awaited, but the absence of one cannot, so the other rows allow 100 ms in
        // which a wrong start would show.
        if (expectStarted)
            QTRY_VERIFY(started(guid));
        else
            QTest::qWait(100);
        QCOMPARE(started(guid), expectStarted);
        // A member's download asks the host about the downloads' own folder.
        if (signedIn)
            QTRY_COMPARE(m_askedPath, *m_downloads->root());
        // Continue by itself permits this one download; the permission is stored just when the box
        // was ticked.
        QCOMPARE(m_downloads->cellularAllowed(), dontAsk);
        QCOMPARE(toastText(m_window.get()).contains(QStringLiteral("Less than 1 GB free")), lowSpaceToast);
        if (lowSpaceToast)
            QVERIFY(toastText(m_window.get()).contains(QStringLiteral("Not enough storage")));
        if (!cellular || !expectStarted)
            return;
        // With the permission stored the next download asks nothing; without it, it asks again.
        const QString next = guid + QStringLiteral("-next");
        // A second button in the same window sits at the top left, clear of the first one at (200,
        // 300).
        auto *again = new EpisodeCacheButton(episodeOf(next), kShow, std::nullopt, std::nullopt, 40, 15,
                                             m_window.get());
        // A child added to a window that is already visible stays hidden until it is shown
        // explicitly.
        again->show();
        // The first dialog has to be gone before the click, or the search for a new dialog below
        // could find the old one.
        QTRY_VERIFY(!topRoute(m_window.get()));
        QTest::mouseClick(again, Qt::LeftButton);
        if (dontAsk) {
            QTRY_VERIFY(started(next));
            QVERIFY(!topRoute(m_window.get()));
        } else {
            QTRY_VERIFY(topRoute(m_window.get()));
            QVERIFY(!started(next));
        }
    }

    // A tap on a running download cancels it at once: no dialog, its row and folder are gone.
    void tapCancels()
    {
        const QString guid = QStringLiteral("cancel");
        auto *b = button(guid);
        // A server that takes the request and never answers keeps the download running.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        RssEpisode slow = episodeOf(guid);
        slow.audioUrl = QStringLiteral("http://127.0.0.1:%1/slow.mp3").arg(silent.serverPort());
        // Queued directly at the service, which passes by the button's own checks, so this test is
        // about cancelling alone.
        QVERIFY(!m_downloads->enqueue(slow, std::nullopt, kShow, std::nullopt).hasError());
        QTest::qWait(50);
        QVERIFY(m_downloads->statusOf(kShow, guid));
        QCOMPARE(b->look(), EpisodeCacheButton::Look::progress);
        QTest::mouseClick(b, Qt::LeftButton);
        // There is no waiting after the click: the record must be gone and no dialog open by the
        // time the event has been handled.
        QVERIFY(!topRoute(m_window.get()));
        QVERIFY(!m_downloads->statusOf(kShow, guid));
        // The status map could be cleared while the stored row survived and brought the download
        // back, so the listing is checked separately.
        for (const auto &r : m_downloads->listEntries())
            QVERIFY(r.rssGuid != guid);
        QVERIFY(!QFileInfo::exists(
            QDir(*m_downloads->root()).filePath(EpisodeDownloadService::episodeFolderName(kShow, guid))));
        QCOMPARE(b->look(), EpisodeCacheButton::Look::idle);
    }

    // Deleting asks first, naming the episode, with a destructive button.
    void tapDeletesAfterConfirmation_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("confirmed") << "confirm-dialog-confirm" << true;
        QTest::newRow("cancelled") << "confirm-dialog-cancel" << false;
    }
    void tapDeletesAfterConfirmation()
    {
        QFETCH(QString, press);
        QFETCH(bool, deleted);
        // The pressed button is part of the guid, so the record that survives in the cancelled row
        // cannot affect the other row.
        const QString guid = QStringLiteral("done-") + press;
        auto *b = button(guid);
        // Publishing the state is enough to give the button its delete look; no file is downloaded
        // for this test.
        setState(guid, EpisodeDownloadStatus::done, 0);
        QTest::mouseClick(b, Qt::LeftButton);
        OverlayRoute *route = nullptr;
        QTRY_VERIFY((route = topRoute(m_window.get())));
        QCOMPARE(
            route->findChild<QLabel *>(QStringLiteral("confirm-dialog-message"))->text(),
            QStringLiteral("Delete the download of \"Episode %1\"? You will need to download it again for "
                           "offline playback.")
                .arg(guid));
        QCOMPARE(route->findChild<QPushButton *>(QStringLiteral("confirm-dialog-confirm"))->text(),
                 QStringLiteral("Delete"));
        QTest::mouseClick(route->findChild<QPushButton *>(press), Qt::LeftButton);
        // A confirmed deletion must remove the record, and a cancelled one must leave it in place.
        // The line after it clears what the cancelled row keeps.
        QTRY_COMPARE(m_downloads->statusOf(kShow, guid).has_value(), !deleted);
        setState(guid, std::nullopt, 0);
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void renders()
    {
        QFETCH(bool, dark);
        // The theme has to be set before the window is built, because the background colour is
        // copied from the tokens into the palette just below.
        applyTheme(dark);
        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(QStringLiteral("window"));
        QPalette pal;
        pal.setColor(QPalette::Window, PodcastTokens::of().pageBackground);
        m_window->setPalette(pal);
        m_window->setAutoFillBackground(true);
        // Five columns and two rows of 72 pixels plus a margin of 16 make 376 by 160. The last
        // large button starts at (304, 88) and ends at (360, 144), inside the window.
        m_window->resize(5 * 72 + 16, 72 * 2 + 16);
        struct Case
        {
            std::optional<EpisodeDownloadStatus> status;
            double progress;
        };
        // The third case is the short arc that stands in for almost no progress; the fourth shows
        // an ordinary partly filled ring.
        const QList<Case> cases{{std::nullopt, 0},
                                {EpisodeDownloadStatus::queued, 0},
                                {EpisodeDownloadStatus::downloading, 0.004},
                                {EpisodeDownloadStatus::downloading, 0.42},
                                {EpisodeDownloadStatus::done, 0}};
        QList<EpisodeCacheButton *> hovered;
        for (int row = 0; row < 2; ++row) {
            // The first row uses 40-pixel buttons with 15-pixel icons, the second 56-pixel buttons
            // with 22-pixel icons.
            const int size = row == 0 ? 40 : 56;
            for (int i = 0; i < cases.size(); ++i) {
                const QString guid = QStringLiteral("render-%1-%2").arg(row).arg(i);
                // Here the state is published before the button is created, so the button has to
                // pick up its look from the service at construction, not from a change.
                setState(guid, cases[i].status, cases[i].progress);
                auto *b = new EpisodeCacheButton(episodeOf(guid), kShow, std::nullopt, std::nullopt, size,
                                                 row == 0 ? 15 : 22, m_window.get());
                b->move(16 + i * 72, 16 + row * 72);
            }
        }
        m_window->show();
        // Grabbing waits until the window system has exposed the window, so that layout and
        // styling have settled.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        const QImage shot = m_window->grab().toImage();
        QVERIFY(!shot.isNull());
        // Pictures are written when this variable names a folder, as
        // episode-cache-button-light.png and episode-cache-button-dark.png. Without it the test
        // just proves that both themes can be painted.
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(dir + QStringLiteral("/episode-cache-button-") +
                      QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
        }
    }
};

// Widgets, dialogs and grabbing need a QApplication, which this macro creates in a program linked
// with Qt Widgets.
QTEST_MAIN(TestEpisodeCacheButton)
#include "tst_episode_cache_button.moc"
