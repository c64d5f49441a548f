// The library page, the followed-shows grid and the wide pane's discover root against the
// stand-in: the sign-in gate, paging by scrolling, the show filter driven by mouse taps, minor mode,
// the error blocks, saved episodes that resolve or do nothing, the grid's orders and loads, and
// renders in both themes and layouts (QUOKKA_VIEW_PNG_DIR keeps them for a look by eye).
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/discover/discover_controller.h"
#include "features/discover/discover_shared_views.h"
#include "features/discover/followed_shows_page.h"
#include "features/discover/library_harness.h"
#include "features/discover/mine_view.h"
#include "features/downloads/download_surfaces.h"
#include "features/downloads/episode_cache_button.h"
#include "features/downloads/episode_download_buttons.h"
#include "features/main/shell_panes.h"
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "services/image/network_image_cache.h"
#include "support/minor_mode_switch.h"
#include "support/view_renders.h"
#include "utils/format_helpers.h"
#include "widgets/app_style.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {
using Json = nlohmann::json;

// Both ends are included and the number is padded to three digits: genShows(1, 3) gives gen-001,
// gen-002 and gen-003. A range with from above to gives an empty list.
QStringList genShows(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QStringLiteral("gen-%1").arg(i, 3, 10, QChar(u'0'));
    return out;
}

int listings(StandinServerProcess &server, const char *type)
{
    int n = 0;
    for (const Json &r : server.requests(QStringLiteral("/api/v1/podcast/faves")))
        if (r["method"] == "GET" &&
            r["query"].get<std::string>().find(std::string("type=") + type) != std::string::npos)
            ++n;
    return n;
}

// A null point means the centre. QPoint(0, 0) is null as well, so the exact top-left corner can't
// be tapped through this helper. The widget has to survive its own press, since the release is
// sent to the same pointer.
void tap(QWidget *w, QPoint at = {})
{
    if (at.isNull())
        at = w->rect().center();
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
}

// Null while the view shows the sign-in guide. The view swaps its content when the session
// changes, so ask again after a sign-in or sign-out instead of keeping the pointer.
MineTabs *tabsOf(MineView &view)
{
    return qobject_cast<MineTabs *>(view.content());
}
} // namespace

class TestLibraryViews : public QObject
{
    Q_OBJECT
    QTemporaryDir m_data, m_cacheDir;
    // Must stay below m_data: members are initialised in declaration order and this one reads the
    // directory's path.
    LibraryHarness h{m_data.path()};
    UnavailableEpisodeDownloadStore m_downloadStore;
    std::unique_ptr<NetworkImageCache> m_images;

    // A signed-in library in a shown window, its follows and feeds loaded.
    MineTabs *openLibrary(QWidget &window, MineView *&view, QSize size = {420, 860})
    {
        window.resize(size);
        view = new MineView(&window);
        view->setGeometry(window.rect());
        window.show();
        auto *tabs = tabsOf(*view);
        if (!tabs)
            return nullptr;
        // The list of follows and the feeds behind it load separately, so both have to be finished
        // before row counts are stable. A failed load also ends the wait, so callers that care
        // must check error() themselves.
        if (!QTest::qWaitFor(
                [&] { return !tabs->timeline()->loading() && tabs->timeline()->pendingFeeds() == 0; },
                20000)) {
            // Returns null instead of using QVERIFY, which can't leave a function that returns a
            // value. Each caller therefore has to verify the pointer.
            qWarning("the library timeline was still loading after 20 s");
            return nullptr;
        }
        // Callers read rows and covers right after this returns, so the tab is flushed here and
        // not left to a later turn of the event loop.
        tabs->showsTab()->flush();
        return tabs;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The language is fixed to English so that labels don't depend on the locale of the
        // machine.
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        AppStyle::install();
        QVERIFY(ViewRenders::writeSampleCovers(m_data.path()));
        QVERIFY2(h.start(), qPrintable(h.server.error()));
        m_images = std::make_unique<NetworkImageCache>(m_cacheDir.path(), NetworkImageCache::Limits{});
        NetworkImageCache::install(m_images.get());
        QVERIFY(ensureMinorModeService());
    }
    void init()
    {
        ViewRenders::applyCoralTheme(false);
        h.reset();
        QVERIFY(switchMinorMode(false));
    }
    void cleanupTestCase()
    {
        // The harness and the controller go first, while the image cache they may still reach is
        // installed. m_images itself is freed later, with the fixture.
        h.teardown();
        qk::Registry::instance().remove<DiscoverController>();
        NetworkImageCache::install(nullptr);
    }

    void aGuestSeesTheGuideAndSigningInLoadsTheLibrary()
    {
        QVERIFY(h.follow({QStringLiteral("gen-001")}));
        // The follow is stored before signing out, so the account has something to list and the
        // zero count below shows that the guest page doesn't ask for it.
        h.signOut();
        QWidget window;
        window.resize(420, 860);
        auto *view = new MineView(&window);
        window.show();
        QVERIFY(qobject_cast<MineLoginGuide *>(view->content()));
        QCOMPARE(listings(h.server, "show"), 0);
        h.signIn(QStringLiteral("a"));
        // The same MineView now holds the tabs: signing in replaced the guide without a new view
        // being made.
        QVERIFY(tabsOf(*view));
        QTRY_COMPARE(tabsOf(*view)->timeline()->follows().size(), 1);
        QCOMPARE(listings(h.server, "show"), 1);
        QCOMPARE(listings(h.server, "episode"), 1);
        // Each new library forces a reload, after its first frame when the controller outlived the
        // last one.
        auto *again = new MineView(&window);
        QTRY_COMPARE(listings(h.server, "show"), 2);
        QCOMPARE(listings(h.server, "episode"), 2);
        delete again;
    }

    void thirtyRowsShowUntilTheListNearsItsEnd()
    {
        QVERIFY(h.follow(genShows(1, 4)));
        QWidget window;
        MineView *view;
        auto *tabs = openLibrary(window, view);
        QVERIFY(tabs);
        MineShowsTab *shows = tabs->showsTab();
        QCOMPARE(tabs->timeline()->timeline().size(), 48);
        QCOMPARE(shows->rowCount(), 30);
        QVERIFY(shows->rows().first()->fields().divider);
        QVERIFY(shows->rows().first()->objectName().startsWith(QStringLiteral("tl-gen-")));
        // Only the rows near the viewport are built.
        QVERIFY(shows->liveRowCount() < 30);
        // Scrolling to the last of the 30 rows: within 400 px of the end, all 48 show.
        shows->setScrollOffset(shows->rowTop(29));
        // The longer list is applied by the flush; reading rowCount() before it could still give
        // 30.
        shows->flush();
        QCOMPARE(shows->rowCount(), 48);
        // The row that was last got its divider; the new last one has none.
        QVERIFY(qobject_cast<MineEpisodeRow *>(shows->liveRow(29))->fields().divider);
        // Row 47 must be built before its fields can be read, hence the scroll to the end and the
        // event pass. The cast below is dereferenced unchecked.
        shows->setScrollOffset(shows->contentHeight());
        QCoreApplication::processEvents();
        QVERIFY(!qobject_cast<MineEpisodeRow *>(shows->liveRow(47))->fields().divider);
    }

    void tappingAFollowedShowFiltersTheTimeline()
    {
        QVERIFY(h.follow(genShows(1, 3)));
        QWidget window;
        MineView *view;
        auto *tabs = openLibrary(window, view);
        QVERIFY(tabs);
        auto *chip = window.findChild<QWidget *>(QStringLiteral("mine-follow-gen-002"));
        QVERIFY(chip);
        tap(chip);
        QCOMPARE(tabs->timeline()->filterShowId(), QStringLiteral("gen-002"));
        tabs->showsTab()->flush();
        // All 12 episodes of the one show fit under the first page of 30. Without the filter the
        // three shows have 36, of which 30 are shown again at the end of the test.
        QCOMPARE(tabs->showsTab()->rowCount(), 12);
        for (MineEpisodeRow *row : tabs->showsTab()->rows())
            QCOMPARE(row->fields().showId, QStringLiteral("gen-002"));
        // The other covers dim over 150 ms.
        auto *other = window.findChild<QWidget *>(QStringLiteral("mine-follow-gen-001"));
        QVERIFY(other);
        // The effect sits on the cover inside the chip, not on the chip. Nothing is checked for
        // null here, so the chip has to exist and its cover must carry an opacity effect.
        auto opacityOf = [](QWidget *c) {
            return qobject_cast<QGraphicsOpacityEffect *>(c->findChild<ShowCover *>()->graphicsEffect())
                ->opacity();
        };
        QTRY_COMPARE(opacityOf(other), 0.45);
        QCOMPARE(opacityOf(window.findChild<QWidget *>(QStringLiteral("mine-follow-gen-002"))), 1.0);
        // Looked up again because a filter change builds a new strip, and the pointer from before
        // the first tap may be gone.
        chip = window.findChild<QWidget *>(QStringLiteral("mine-follow-gen-002"));
        tap(chip);
        // The filter is an optional: a second tap on the filtered show empties it and does not
        // select another show.
        QVERIFY(!tabs->timeline()->filterShowId());
        tabs->showsTab()->flush();
        QCOMPARE(tabs->showsTab()->rowCount(), 30);
    }

    // Only the covers near the strip's visible part exist: scrolling it to its end builds the last
    // and drops the first, and a cover built while a filter is set is dimmed as the others are.
    void aLongStripBuildsOnlyTheCoversNearItsView()
    {
        QVERIFY(h.follow(genShows(1, 60)));
        QWidget window;
        MineView *view;
        auto *tabs = openLibrary(window, view);
        QVERIFY(tabs);
        // A copy, so the indexes used below keep naming the same shows whatever the controller
        // does with its own list.
        const QList<FaveItem> follows = tabs->timeline()->follows();
        QCOMPARE(follows.size(), 60);
        // The strip shows the follows in their order.
        auto chip = [&](int index) {
            // Gives null for a cover that isn't built, which is how the checks below tell built
            // from unbuilt.
            return window.findChild<QWidget *>(QStringLiteral("mine-follow-") + follows[index].showId);
        };
        auto opacityOf = [](QWidget *c) {
            return qobject_cast<QGraphicsOpacityEffect *>(c->findChild<ShowCover *>()->graphicsEffect())
                ->opacity();
        };
        QVERIFY(chip(0) && chip(1));
        QVERIFY(!chip(59));
        tap(chip(1));
        QCOMPARE(tabs->timeline()->filterShowId(), follows[1].showId);
        tabs->showsTab()->flush();
        // Widgets handed to deleteLater() can still be found by name until this event is
        // delivered. Without it the search below could return the strip that was just replaced.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto *strip = window.findChild<MineFollowsStrip *>();
        QVERIFY(strip);
        QCOMPARE(strip->showCount(), 60);
        QVERIFY2(strip->chips().size() < 20, qPrintable(QString::number(strip->chips().size())));
        QScrollBar *bar = strip->horizontalScrollBar();
        // Until the layout has run the maximum is 0, and the jump to the end would leave the strip
        // at its start.
        QTRY_VERIFY(bar->maximum() > 0); // the new strip laid out
        bar->setValue(bar->maximum());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QWidget *last = chip(59);
        QVERIFY(last);
        QVERIFY(last->isVisible());
        // isVisible() is also true for a widget scrolled out of sight, so the centre is mapped
        // into the viewport to prove that the cover is really in view.
        QVERIFY(strip->viewport()->rect().contains(last->mapTo(strip->viewport(), last->rect().center())));
        QVERIFY(!chip(0));
        // Compared at once and not with QTRY: a cover built under a filter has to start at 0.45,
        // without running the fade.
        QCOMPARE(opacityOf(last), 0.45);
        QVERIFY(strip->chips().size() < 20);
        // Back at the start the first covers are there again, the filtered one undimmed.
        bar->setValue(0);
        QVERIFY(chip(0) && chip(1));
        QCOMPARE(opacityOf(chip(1)), 1.0);
        QCOMPARE(opacityOf(chip(0)), 0.45);
    }

    void aRefreshedFeedRebuildsTheRowsItChanged_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("value");
        QTest::newRow("the episode's title")
            << QStringLiteral("title") << QStringLiteral("A New Name, Same Episode");
        QTest::newRow("its duration") << QStringLiteral("itunes:duration") << QStringLiteral("3600");
    }
    void aRefreshedFeedRebuildsTheRowsItChanged()
    {
        QFETCH(QString, element);
        QFETCH(QString, value);
        QVERIFY(h.follow(genShows(1, 2)));
        QWidget window;
        MineView *view;
        auto *tabs = openLibrary(window, view);
        QVERIFY(tabs);
        MineShowsTab *shows = tabs->showsTab();
        auto *first = qobject_cast<MineEpisodeRow *>(shows->liveRow(0));
        QVERIFY(first);
        const QString key = first->objectName();
        const QString guid = first->fields().guid;
        // A QPointer turns null when its widget is deleted. A bare pointer could match by chance
        // if a rebuilt row were allocated at the same address.
        const QPointer<QWidget> untouched = shows->liveRow(1);
        QVERIFY(untouched);
        const QString feedUrl = *tabs->timeline()->timeline().first().show.feedUrl;
        // The feed as the stand-in serves it, with one element of the newest episode changed.
        QNetworkAccessManager net;
        std::unique_ptr<QNetworkReply> reply(net.get(QNetworkRequest(QUrl(feedUrl))));
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
        QString xml = QString::fromUtf8(reply->readAll());
        // The leading bracket makes the whole guid match, so one that merely ends in the same
        // characters is passed over. It also works when the guid tag has attributes.
        const qsizetype item = xml.indexOf(QStringLiteral(">%1</guid>").arg(guid));
        QVERIFY(item > 0);
        // Cuts out the one item around the guid, so the channel's own title and the other episodes
        // stay as they were served.
        const qsizetype start = xml.lastIndexOf(QStringLiteral("<item>"), item);
        const qsizetype end = xml.indexOf(QStringLiteral("</item>"), item);
        QString episode = xml.mid(start, end - start);
        const QRegularExpression field(QStringLiteral("<%1>[^<]*</%1>").arg(element));
        // Guards the replacement, which would do nothing without a word if the element were
        // absent, had attributes or held nested markup; the pattern covers plain text only.
        QVERIFY(episode.contains(field));
        episode.replace(field, QStringLiteral("<%1>%2</%1>").arg(element, value));
        xml.replace(start, end - start, episode);
        // A fault with status 200 simply replaces the body served at this path. It is good for 10
        // requests, so a repeated fetch of the feed gets the changed version too.
        h.server.addFault({{"path", QUrl(feedUrl).path().toStdString()},
                           {"status", 200},
                           {"body", xml.toStdString()},
                           {"content_type", "application/rss+xml; charset=utf-8"},
                           {"times", 10}});
        // Refreshed: the same episodes under the same keys, one of them changed.
        QVERIFY(LibraryHarness::loadAll(*tabs->timeline()));
        shows->flush();
        // The key is the same before and after, so a list that compared keys alone would keep the
        // old row. The change has to be noticed in the row's content.
        QCOMPARE(shows->rowKeys().first(), key);
        auto *row = qobject_cast<MineEpisodeRow *>(shows->liveRow(0));
        QVERIFY(row);
        if (element == u"title") {
            QCOMPARE(row->fields().title, value);
            QCOMPARE(row->accessibleName(), value);
        } else {
            // The feed gives seconds and the label takes milliseconds: 3600 becomes 3,600,000.
            QCOMPARE(row->fields().detailText, *episodeDurationLabel(value.toLongLong() * 1000));
        }
        // The rows the refresh left alone are the same widgets.
        QCOMPARE(shows->liveRow(1), untouched.data());
    }

    void minorModeHidesExplicitShowsButNotDownloads()
    {
        // gen-005 is explicit in the stand-in's catalogue.
        QVERIFY(h.follow(genShows(4, 6)));
        // Switched on before the library opens, so the first rows and covers are already built
        // under minor mode.
        QVERIFY(switchMinorMode(true));
        QWidget window;
        MineView *view;
        auto *tabs = openLibrary(window, view);
        QVERIFY(tabs);
        // The controller still holds all three follows. Hiding is done where they are displayed,
        // so this count must not be used as the number of visible covers.
        QCOMPARE(tabs->timeline()->follows().size(), 3);
        QVERIFY(!window.findChild<QWidget *>(QStringLiteral("mine-follow-gen-005")));
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("mine-follow-gen-004")));
        for (const QString &key : tabs->showsTab()->rowKeys())
            QVERIFY(!key.startsWith(QStringLiteral("tl-gen-005-")));
        // Two visible shows with 12 episodes each; the 12 of gen-005 are left out.
        QCOMPARE(tabs->showsTab()->rowCount(), 24);
    }

    void aFailedLoadWithNothingToShowOffersARetry()
    {
        // Only the listing of shows fails. The fault is used up by the first load, which lets the
        // tap further down succeed against the same address.
        h.server.addFault(
            {{"path", "/api/v1/podcast/faves"}, {"status", 500}, {"query", {{"type", "show"}}}});
        QVERIFY(h.follow({QStringLiteral("gen-001")}));
        QWidget window;
        MineView *view;
        auto *tabs = openLibrary(window, view);
        QVERIFY(tabs);
        // openLibrary() returns normally after a failed load, since it waits only for loading to
        // end, so the failure is confirmed here.
        QVERIFY(tabs->timeline()->error());
        auto *block = tabs->showsTab()->stripArea()->findChild<MineTapBlock *>();
        QVERIFY(block);
        // The timeline area shows nothing while the strip shows the error.
        QVERIFY(tabs->showsTab()->timelineArea()->findChildren<QWidget *>().isEmpty());
        QCOMPARE(tabs->showsTab()->rowCount(), 0);
        tap(block);
        QTRY_COMPARE(tabs->timeline()->follows().size(), 1);
        QVERIFY(!tabs->timeline()->error());
    }

    void emptyStates_data()
    {
        QTest::addColumn<int>("subTab");
        QTest::addColumn<QString>("state");
        QTest::newRow("no follows") << 0 << QStringLiteral("mine-follows-empty");
        QTest::newRow("no saved episodes") << 1 << QStringLiteral("mine-faved-empty");
    }
    void emptyStates()
    {
        QFETCH(int, subTab);
        QFETCH(QString, state);
        QWidget window;
        MineView *view;
        auto *tabs = openLibrary(window, view);
        QVERIFY(tabs);
        // openLibrary() waits for the timeline alone; the saved episodes load separately and could
        // still be on their way.
        QTRY_VERIFY(!tabs->faved()->loading());
        tabs->episodesTab()->flush();
        tap(tabs->segments(), tabs->segments()->segmentRect(subTab).center().toPoint());
        QCOMPARE(tabs->timeline()->subTab(), subTab);
        QCOMPARE(tabs->currentTab()->objectName(),
                 subTab == 0 ? QStringLiteral("mine-shows-tab") : QStringLiteral("mine-episodes-tab"));
        QVERIFY(tabs->currentTab()->findChild<QWidget *>(state));
        // The chosen sub-tab lives in the controller, which outlives this window, so it is put
        // back for the tests that expect the shows tab.
        tabs->timeline()->selectSubTab(0);
    }

    void savedEpisodesResolveFromTheCacheThenTheirSnapshot()
    {
        // The feed of gen-001 is cached by the library's own load.
        QVERIFY(h.follow({QStringLiteral("gen-001")}));
        EpisodeSnapshot withAudio;
        withAudio.title = QStringLiteral("Saved with audio");
        withAudio.audioUrl = QStringLiteral("https://cdn.example/saved.mp3");
        EpisodeSnapshot withoutAudio;
        withoutAudio.title = QStringLiteral("Saved without audio");
        // Saved without a snapshot, so the cached feed is the one place its details can come from.
        // The two below are the opposite: their shows aren't followed, which leaves just the
        // snapshot.
        QVERIFY(h.save(QStringLiteral("gen-001"), QStringLiteral("gen-001-e02")));
        QVERIFY(h.save(QStringLiteral("gen-200"), QStringLiteral("gone-1"), withAudio));
        QVERIFY(h.save(QStringLiteral("gen-201"), QStringLiteral("gone-2"), withoutAudio));
        // The program's download buttons over a download service.
        auto &registry = qk::Registry::instance();
        EpisodeDownloadService::Options downloads;
        downloads.root = m_cacheDir.filePath(QStringLiteral("downloads"));
        // A fixed answer keeps the service from depending on the connection of the machine that
        // runs the test.
        downloads.isCellular = [] { return false; };
        QVERIFY(!registry
                     .put<EpisodeDownloadService>(std::make_unique<EpisodeDownloadService>(
                         m_downloadStore, nullptr, nullptr, downloads))
                     ->start()
                     .hasError());
        // Comes after the service is registered, because the buttons it installs work over that
        // service.
        installDownloadSurfaces();
        // The later tests' rows have no download buttons; the rows here go first.
        struct Unregister
        {
            // A destructor, so the cleanup also happens when a failing QVERIFY returns early. It
            // is declared before the window, and locals are destroyed in reverse order.
            ~Unregister()
            {
                // The buttons are removed before the service they work over.
                qk::Registry::instance().remove<EpisodeDownloadButtons>();
                qk::Registry::instance().remove<EpisodeDownloadService>();
            }
        } unregister;
        QWidget window;
        MineView *view;
        auto *tabs = openLibrary(window, view);
        QVERIFY(tabs);
        QTRY_COMPARE(tabs->faved()->items().size(), 3);
        tabs->episodesTab()->flush();

        QHash<QString, FaveItem> byGuid;
        for (const FaveItem &f : tabs->faved()->items())
            byGuid.insert(f.rssGuid, f);
        const auto cached = MineEpisodesTab::resolveEpisode(byGuid[QStringLiteral("gen-001-e02")]);
        // The publish date tells the two sources apart: an episode from the feed has one, while
        // the one rebuilt from its snapshot below has none.
        QVERIFY(cached && cached->publishedAt);
        QVERIFY(cached->description.contains(QStringLiteral("Notes for")));
        const auto snapshot = MineEpisodesTab::resolveEpisode(byGuid[QStringLiteral("gone-1")]);
        QVERIFY(snapshot && !snapshot->publishedAt);
        QCOMPARE(snapshot->audioUrl, QStringLiteral("https://cdn.example/saved.mp3"));
        // With neither a cached feed nor an audio address there is nothing to play, so the result
        // is empty and not an episode without audio.
        QVERIFY(!MineEpisodesTab::resolveEpisode(byGuid[QStringLiteral("gone-2")]));
        // Only a saved episode with an audio address in its snapshot gets a download button.
        auto *playable = window.findChild<MineEpisodeRow *>(QStringLiteral("fav-gen-200-gone-1"));
        QVERIFY(playable);
        QVERIFY(qobject_cast<EpisodeCacheButton *>(playable->fields().download));
        auto *unplayable = window.findChild<MineEpisodeRow *>(QStringLiteral("fav-gen-201-gone-2"));
        QVERIFY(unplayable);
        QVERIFY(!unplayable->fields().download);
    }

    void theFollowedShowsGrid()
    {
        QVERIFY(
            h.follow({QStringLiteral("gen-001"), QStringLiteral("gen-003"), QStringLiteral("show-no-feed")}));
        auto *c = MineTimelineController::ensure();
        // Loaded before the page exists, so that the page meets a finished list and the count
        // taken next is a firm baseline.
        QVERIFY(LibraryHarness::loadAll(*c));
        const int before = listings(h.server, "show");
        QWidget window;
        window.resize(700, 800);
        auto *pushed = new FollowedShowsPage(false, &window);
        pushed->setGeometry(window.rect());
        window.show();
        // Gives the page time to send a request, so the unchanged count below means something.
        QTest::qWait(50);
        // Loaded without error: opening the page sends nothing.
        QCOMPARE(listings(h.server, "show"), before);
        QVERIFY(pushed->findChild<QWidget *>(QStringLiteral("followed-shows-back-bar")));
        auto shownIds = [&] {
            QStringList ids;
            for (const FaveItem &f : pushed->shownShows())
                ids << f.showId;
            return ids;
        };
        // Follow date: the latest follow first.
        QCOMPARE(shownIds(), (QStringList{QStringLiteral("show-no-feed"), QStringLiteral("gen-003"),
                                          QStringLiteral("gen-001")}));
        tap(pushed->sortToggle());
        QVERIFY(pushed->sortByUpdate());
        // Latest update: the show whose feed was never read comes last.
        QCOMPARE(shownIds(), (QStringList{QStringLiteral("gen-001"), QStringLiteral("gen-003"),
                                          QStringLiteral("show-no-feed")}));
        QCOMPARE(pushed->sortToggle()->text(), trKey(QStringLiteral("discover.followedShows.sortUpdated")));
        // The order changes at once but the tiles are built later, hence the retry here and not in
        // the checks above.
        QTRY_VERIFY(pushed->findChild<QWidget *>(QStringLiteral("followed-show-gen-003")));

        // After a failed load the page fetches again, without force.
        h.server.addFault({{"path", "/api/v1/podcast/faves"}, {"status", 500}});
        // The wait succeeds even though the load fails: it reports that the load has ended, and
        // the failure is read from error().
        QVERIFY(waitReady(c->load(true)));
        QVERIFY(c->error());
        auto *root = new FollowedShowsPage(true, &window);
        root->show();
        QVERIFY(!root->findChild<QWidget *>(QStringLiteral("followed-shows-back-bar")));
        // Two more than the baseline: the forced load that failed and the page's own fetch.
        QTRY_COMPARE(listings(h.server, "show"), before + 2);
        QTRY_VERIFY(!c->error());
    }

    void theWideDiscoverRootFollowsSessionAndSection()
    {
        auto *discover =
            qk::Registry::instance().put<DiscoverController>(std::make_unique<DiscoverController>(nullptr));
        discover->selectedTab.set(0);
        WideDiscoverDetailRoot root;
        QVERIFY(qobject_cast<FollowedShowsPage *>(root.content()));
        // The cast is valid because the line above has just verified the type.
        QVERIFY(static_cast<FollowedShowsPage *>(root.content())->isPaneRoot());
        discover->selectedTab.set(2);
        QVERIFY(qobject_cast<WideDetailPlaceholder *>(root.content()));
        discover->selectedTab.set(0);
        QVERIFY(qobject_cast<FollowedShowsPage *>(root.content()));
        h.signOut();
        // Section 0 is still selected here, so the placeholder comes from the session alone. Both
        // conditions must hold for the grid to show.
        QVERIFY(qobject_cast<WideDetailPlaceholder *>(root.content()));
        qk::Registry::instance().remove<DiscoverController>();
        WideDiscoverDetailRoot withoutDiscover;
        // With no controller registered the root stays on the placeholder even when signed in.
        // This also restores the session ended above.
        h.signIn(QStringLiteral("a"));
        QVERIFY(qobject_cast<WideDetailPlaceholder *>(withoutDiscover.content()));
    }

    void renders_data() { ViewRenders::addThemeAndLayoutRows(); }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        ViewRenders::applyCoralTheme(dark);
        const QSize size = wide ? QSize(1180, 800) : QSize(420, 860);
        // Theme and layout both go into the name, so the four combinations don't overwrite each
        // other's pictures.
        const QString tag = QStringLiteral("%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact");
        QVERIFY(h.follow(genShows(1, 6)));
        EpisodeSnapshot snapshot;
        snapshot.title = QStringLiteral("English Talk 1: part 10");
        snapshot.audioUrl = QStringLiteral("https://cdn.example/part-10.mp3");
        // 754,000 ms is 12 minutes 34 seconds.
        snapshot.durationMs = 754000;
        QVERIFY(h.save(QStringLiteral("gen-001"), QStringLiteral("gen-001-e03"), snapshot));
        {
            QWidget window;
            MineView *view;
            auto *tabs = openLibrary(window, view, size);
            QVERIFY(tabs);
            QTest::qWait(400);
            QVERIFY(ViewRenders::keep(window, QStringLiteral("library-") + tag));
            tabs->timeline()->toggleShowFilter(QStringLiteral("gen-002"));
            // Outlasts the 150 ms fade of the covers, so the picture shows them fully dimmed.
            QTest::qWait(300);
            QVERIFY(ViewRenders::keep(window, QStringLiteral("library-filtered-") + tag));
            // Toggling the same show again clears the filter; left set, it would stay in the
            // controller and carry over to the next row.
            tabs->timeline()->toggleShowFilter(QStringLiteral("gen-002"));
            tabs->timeline()->selectSubTab(1);
            QTest::qWait(300);
            QVERIFY(ViewRenders::keep(window, QStringLiteral("library-saved-") + tag));
            tabs->timeline()->selectSubTab(0);
        }
        {
            QWidget window;
            window.resize(size);
            // The layout also decides the page's role: as the root of the wide pane it has no back
            // bar, and in the compact layout it has one.
            auto *page = new FollowedShowsPage(wide, &window);
            page->setGeometry(window.rect());
            window.show();
            QTest::qWait(400);
            QVERIFY(ViewRenders::keep(window, QStringLiteral("followed-shows-") + tag));
        }
        {
            // Signing out comes last, after both windows above are destroyed, because their
            // pictures need the account's follows and saved episode.
            h.signOut();
            QWidget window;
            window.resize(size);
            auto *view = new MineView(&window);
            view->setGeometry(window.rect());
            window.show();
            QTest::qWait(100);
            QVERIFY(ViewRenders::keep(window, QStringLiteral("library-guest-") + tag));
        }
    }
};

QTEST_MAIN(TestLibraryViews)
#include "tst_library_views.moc"
