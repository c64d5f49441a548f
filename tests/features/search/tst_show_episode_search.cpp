// Searching a show's loaded episodes: the query's terms and highlight, snippets in UTF-16 units,
// show-note texts, and hits over a real feed from the stand-in with its notes prepared in the
// background.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/search/search_page.h"
#include "features/search/show_episode_search.h"
#include "features/show_detail/show_detail_controller.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "support/minor_mode_switch.h"
#include "support/standin_server.h"
#include "support/view_renders.h"
#include "widgets/layout/adaptive_layout.h"

#include <QTest>

class TestShowEpisodeSearch : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastApi> m_api;
    std::unique_ptr<MemoryRssFeedCacheStore> m_cache;
    std::unique_ptr<CachedRssFeedService> m_feeds;

    // Gives a show whose episodes are already in memory, or null when either wait fails, so
    // callers check the result before using it. The controller keeps raw pointers into this
    // fixture's services and must not outlive the suite.
    std::unique_ptr<ShowDetailController> loadedShow(const QString &id)
    {
        auto c = std::make_unique<ShowDetailController>(id, m_api.get(), m_feeds.get(), nullptr);
        // The order matters: the feed future is asked for only after the show itself has loaded,
        // and the null check in the middle guards the dereference that follows.
        if (!waitReady(c->loadShow()) || !c->feedFuture() || !waitReady(*c->feedFuture()))
            return nullptr;
        return c;
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        // The server has to be running before its base URL is read into the client's configuration
        // below.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_api = std::make_unique<PodcastApi>(m_client);
        m_cache = std::make_unique<MemoryRssFeedCacheStore>(50);
        m_feeds = std::make_unique<CachedRssFeedService>(m_cache.get());
        // The minor-mode service has to exist before minorModeSkipsExplicitEpisodes switches the
        // mode.
        QVERIFY(ensureMinorModeService());
    }

    // Each row gives the typed text, the number of distinct terms and the exact expression used to
    // highlight them. Three spaces make no term and no expression at all, which the test reads as
    // an empty string.
    void queriesAreLiteralAndDistinct_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("patterns");
        QTest::addColumn<QString>("highlight");
        QTest::newRow("blank") << "   " << 0 << QString();
        // An alternation takes the first branch that fits at a position, so a short term placed
        // first could win over a longer one starting with the same letter. Sorted by length, 7, 2
        // and 1 units give harbour, of, a.
        QTest::newRow("longest first") << "a harbour of" << 3 << "harbour|of|a";
        // The third word equals the first and is dropped, while the lower-case one counts as a
        // term of its own. Both have three letters, so they stay in typed order.
        QTest::newRow("repeats once, case apart") << "Sea sea Sea" << 2 << "Sea|sea";
        QTest::newRow("pattern characters are literal") << "c++ (x)" << 2 << "c\\+\\+|\\(x\\)";
    }
    void queriesAreLiteralAndDistinct()
    {
        QFETCH(QString, text);
        const auto q = EpisodeSearchQuery::parse(text);
        QTEST(int(q.patterns.size()), "patterns");
        // A blank query has no highlight expression, so the optional is tested before its pattern
        // is read.
        QTEST(q.highlight ? q.highlight->pattern() : QString(), "highlight");
    }

    // Terms may be spread over the two texts: here one is found in the title and the other in the
    // notes, each without regard to case. Unescaped, C++ would be a valid expression for one or
    // more c's and would match the lone c of the second check, so that check also proves the term
    // is taken literally.
    void everyTermInTitleOrNotes()
    {
        const auto q = EpisodeSearchQuery::parse(QStringLiteral("quiet C++"));
        QVERIFY(q.matches(QStringLiteral("The Quiet one"), QStringLiteral("learn c++ today")));
        QVERIFY(!q.matches(QStringLiteral("The Quiet one"), QStringLiteral("learn c today")));
    }

    // A snippet starts at most 16 units before the match and is moved forward to a clean place
    // when that cut is not the start of the text. In the first row the match is at unit 4, so the
    // text is kept from its beginning and gets no ellipsis.
    void snippetsCutInUtf16Units_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("snippet");
        const QString filler = QStringLiteral("one two three four five six ");
        QTest::newRow("near the start") << "the harbour at dawn"
                                        << "harbour"
                                        << "the harbour at dawn";
        // The filler is 28 units long, so the cut first falls on unit 12, the last letter of
        // "three". It moves on to the next word start, unit 14, and the snippet begins with "four"
        // behind an ellipsis.
        QTest::newRow("from a word start") << filler + "harbour"
                                           << "harbour" << QStringLiteral("…four five six harbour");
        QTest::newRow("no match") << "nothing"
                                  << "harbour"
                                  << "<none>";
        // 16 units before the match falls between the halves of an emoji.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // The match is at unit 18 (1 + 2 + 15), so the cut lands on unit 2, the second half of the
        // emoji in units 1 and 2. Starting there would leave a lone surrogate, so the snippet
        // starts at unit 3.
        QTest::newRow("not inside a surrogate pair")
            << QStringLiteral("x") + emoji + QStringLiteral("abcdefghijklmnohit") << "hit"
            << QStringLiteral("…abcdefghijklmnohit");
        // The emoji takes units 199 and 200 (3 + 196 before it). A cut after 200 units would split
        // it, so the expected snippet runs to 201 units and leaves out only the tail.
        QString longText = QStringLiteral("hit") + QString(196, u'a') + emoji + QStringLiteral("tail");
        QTest::newRow("the end keeps a pair whole")
            << longText << "hit" << QStringLiteral("hit") + QString(196, u'a') + emoji;
    }
    void snippetsCutInUtf16Units()
    {
        QFETCH(QString, text);
        QFETCH(QString, term);
        const auto snippet = episodeSnippet(text, *EpisodeSearchQuery::parse(term).highlight);
        QTEST(snippet.value_or(QStringLiteral("<none>")), "snippet");
    }

    void notesBecomeOneLineWithoutBareLinks()
    {
        QCOMPARE(shownoteSearchText(QString()), QString());
        // Paragraphs are joined by one space and tags vanish. The first link's text is its own
        // address and is dropped, while the second has words of its own and keeps them.
        QCOMPARE(shownoteSearchText(QStringLiteral(
                     "<p>Hello <b>there</b></p><p><a href=\"https://x.org\">https://x.org</a></p>"
                     "<p>see <a href=\"https://y.org\">the page</a></p>")),
                 QStringLiteral("Hello there see the page"));
    }

    // Follows one controller through its life: found by its show, prepared, queried, cleared and
    // released. Show-note terms can be matched only once prepared() is done, so the test waits for
    // it before the first query.
    void hitsOverALoadedFeed()
    {
        auto show = loadedShow(QStringLiteral("gen-001"));
        QVERIFY(show);
        auto *search = ShowEpisodeSearchController::of(show.get());
        // Asking again for the same show gives the same controller, so its users share one query
        // and one set of hits.
        QCOMPARE(ShowEpisodeSearchController::of(show.get()), search);
        QVERIFY(waitReady(search->prepared()));
        QVERIFY(!search->preparing());
        // A title term and a show-note term together.
        search->onQueryChanged(QStringLiteral("part 12 talk"));
        // All three terms must be found in one episode, and only one of the feed's 12 has them
        // all.
        QCOMPARE(search->hits().size(), 1);
        search->onQueryChanged(QStringLiteral("notes"));
        QCOMPARE(search->hits().size(), 12);
        QVERIFY(search->hits().first().snippet->startsWith(QStringLiteral("Notes for")));
        // Composing changes nothing the hits are made from.
        search->onQueryChanged(QStringLiteral("zzz"), true);
        QCOMPARE(search->hits().size(), 12);
        // Submitting applies the text that was held back while composing; no episode contains it,
        // so the hits go from 12 to none.
        search->submit();
        QVERIFY(search->hits().isEmpty());
        // A cleared query finds nothing, rather than listing the whole feed.
        search->clearQuery();
        QVERIFY(search->hits().isEmpty());
        ShowEpisodeSearchController::release(show.get());
        // After a release a new controller is made on demand. The check is only for non-null,
        // since a new object may get the old one's address; it needs a release of its own.
        QVERIFY(ShowEpisodeSearchController::of(show.get()) != nullptr);
        ShowEpisodeSearchController::release(show.get());
    }

    void minorModeSkipsExplicitEpisodes()
    {
        // Every ninth generated show from the fifth on is explicit.
        auto show = loadedShow(QStringLiteral("gen-005"));
        QVERIFY(show);
        auto *search = ShowEpisodeSearchController::of(show.get());
        QVERIFY(waitReady(search->prepared()));
        search->onQueryChanged(QStringLiteral("part"));
        QCOMPARE(search->hits().size(), 12);
        // The mode changes while the query stays as it was, so the hits must be worked out again
        // without new typing. All 12 episodes of this show drop out.
        QVERIFY(switchMinorMode(true));
        QVERIFY(search->hits().isEmpty());
        // The mode is shared by the whole suite, so it is put back before the tests that follow.
        QVERIFY(switchMinorMode(false));
        ShowEpisodeSearchController::release(show.get());
    }

    // Changes that arrive while a batch is being prepared must be folded into one further batch,
    // not queued one by one.
    void manyChangesPrepareOnceMore()
    {
        auto show = loadedShow(QStringLiteral("show-long-feed"));
        QVERIFY(show);
        QCOMPARE(show->episodes().size(), 5000);
        auto *search = ShowEpisodeSearchController::of(show.get());
        // The revision count below relies on the first batch still running here; with 5000
        // episodes it has enough to do.
        QVERIFY(search->preparing());
        QList<RssEpisode> changed = show->episodes();
        for (int i = 0; i < 5; ++i) {
            // Each pass edits one more episode and sets the whole list again, so the fifth list
            // holds all five changes.
            changed[i].description = QStringLiteral("<p>changed %1 lighthouse</p>").arg(i);
            show->episodes.set(changed);
        }
        QVERIFY(waitReady(search->prepared()));
        // The first batch and one rerun for all five changes.
        QCOMPARE(search->revision(), 2);
        search->onQueryChanged(QStringLiteral("lighthouse"));
        // Finding all five shows that the rerun worked from the last list and not from one in
        // between.
        QCOMPARE(search->hits().size(), 5);
        // A release while the worker runs stores nothing and leaves no trouble behind.
        changed[10].description = QStringLiteral("<p>late</p>");
        show->episodes.set(changed);
        ShowEpisodeSearchController::release(show.get());
        // Runs the event loop for a while with the show still alive, so that a late result from
        // the worker would arrive inside this test.
        QTest::qWait(200);
    }

    // The page's own field shows in the wide layout only and follows the window across the
    // breakpoint; the hits stay on show.
    void theFieldRowFollowsTheLayout()
    {
        auto show = loadedShow(QStringLiteral("gen-001"));
        QVERIFY(show);
        // Declared after the show, so the window and the page inside it are destroyed first, while
        // the show they use still exists.
        QWidget window;
        window.resize(1180, 800);
        auto *page = new ShowEpisodeSearchPage(show.get(), &window);
        // No layout manages the page, so its geometry has to be set by hand here and after each
        // resize.
        page->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(waitReady(page->controller()->prepared()));
        page->controller()->onQueryChanged(QStringLiteral("talk notes"));
        QTRY_VERIFY(window.findChild<QWidget *>(QStringLiteral("episode-search-count")));
        auto *bar = page->findChild<SearchFieldBar *>();
        QVERIFY(bar);
        QVERIFY(bar->isVisible());
        // Goes to compact and back to wide. The bar was visible at 1180 before the loop, so both
        // the hiding and the return are seen; the count label stands for the hits at each size.
        for (const QSize size : {QSize(420, 860), QSize(1180, 800)}) {
            window.resize(size);
            page->setGeometry(window.rect());
            QTRY_COMPARE(bar->isVisible(), size.width() >= AdaptiveLayoutContext::kWideMinWidth);
            QTRY_VERIFY(window.findChild<QWidget *>(QStringLiteral("episode-search-count")));
        }
    }

    // The page with highlighted hits, in both themes and layouts (QUOKKA_VIEW_PNG_DIR keeps them).
    void renders()
    {
        auto show = loadedShow(QStringLiteral("gen-001"));
        QVERIFY(show);
        for (bool dark : {false, true})
            for (bool wide : {false, true}) {
                // The theme is applied before the window is built, so the page is created with it.
                ViewRenders::applyCoralTheme(dark);
                QWidget window;
                window.resize(wide ? QSize(1180, 800) : QSize(420, 860));
                auto *page = new ShowEpisodeSearchPage(show.get(), &window);
                page->setGeometry(window.rect());
                window.show();
                QVERIFY(waitReady(page->controller()->prepared()));
                page->controller()->onQueryChanged(QStringLiteral("talk notes"));
                QTRY_VERIFY(window.findChild<QWidget *>(QStringLiteral("episode-search-count")));
                QTest::qWait(200);
                QVERIFY(
                    ViewRenders::keep(window, QStringLiteral("episode-search-%1-%2")
                                                  .arg(dark ? "dark" : "light", wide ? "wide" : "compact")));
            }
    }
};

QTEST_MAIN(TestShowEpisodeSearch)
#include "tst_show_episode_search.moc"
