// Show search against the stand-in server: typing and the input method, storefront merging and the
// server fallback, outdated searches, one resolution at a time, the recent-search history, and the
// public catalogue treated as an outside service.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/search/podcast_search_controller.h"
#include "features/search/search_page.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/language/language_settings_service.h"
#include "services/search/apple_catalog_search.h"
#include "services/search/search_history_service.h"
#include "support/standin_server.h"

#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes a result as the public catalogue would give it: a collection id but no showId, so opening
// it needs a resolution. The title repeats the id to tell items apart.
SearchShowItem catalogued(qint64 id, const QString &country)
{
    SearchShowItem s;
    s.collectionId = id;
    s.country = country;
    s.title = QString::number(id);
    return s;
}

// Records what a field reports.
class RecordingField : public SearchFieldController
{
public:
    QStringList calls;
    // Stores the text in the query as well as logging it, so the field and the controller agree on
    // the current text. The suffix puts text, composing flag and order of calls into one
    // comparable list.
    void onQueryChanged(const QString &text, bool composing) override
    {
        query.set(text);
        calls << text + (composing ? QStringLiteral(" (composing)") : QString());
    }
    void submit() override { calls << QStringLiteral("submit"); }
    void clearQuery() override { calls << QStringLiteral("clear"); }
};

} // namespace

// The server process, client, store and history service are shared by all tests, while each test
// makes its own controller. init() wipes the shared state in between, which is what lets tests
// compare absolute hit counts and history contents.
class TestPodcastSearch : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Declared before the store whose file lives in it: members are destroyed in reverse order, so
    // the directory is removed after the store has gone.
    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastApi> m_api;
    // The history service asks for the user through a lambda that reads this field, so a test
    // changes the user by assigning to it.
    std::optional<QString> m_user;

    std::unique_ptr<PodcastSearchController> controller()
    {
        return std::make_unique<PodcastSearchController>(
            m_api.get(),
            std::make_unique<AppleCatalogSearch>(m_server.baseUrl() + QStringLiteral("/catalog")));
    }
    // Waits for the search started last. Call it after submit(); a search that is still waiting
    // out the typing pause has not replaced lastSearch() yet.
    bool finished(PodcastSearchController &c) { return waitReady(c.lastSearch()); }

private Q_SLOTS:
    // The server has to be running before its base URL is read for the client and for the
    // controllers made later.
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        m_api = std::make_unique<PodcastApi>(m_client);
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("settings.json")));
        // Registered globally, because the controller records searches through
        // SearchHistoryService::to() rather than through an argument.
        qk::Registry::instance().put<SearchHistoryService>(
            std::make_unique<SearchHistoryService>(m_store.get(), [this] { return m_user; }));
    }
    // Qt Test calls this before each test and before each data row, so faults added for one row do
    // not reach the next.
    void init()
    {
        m_server.reset();
        m_store->clear();
        m_user = std::nullopt;
    }

    // A search is scheduled from two characters on, counted after trimming: "  a " has four
    // characters but counts as one. Text still being composed schedules nothing, even with two
    // letters.
    void typingSearchesAfterAPause_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<bool>("pending");
        QTest::newRow("one letter") << "a" << false << false;
        QTest::newRow("two letters") << "ab" << false << true;
        QTest::newRow("blanks around one letter") << "  a " << false << false;
        QTest::newRow("composing") << "ni" << true << false;
    }
    void typingSearchesAfterAPause()
    {
        QFETCH(QString, text);
        QFETCH(bool, composing);
        auto c = controller();
        c->onQueryChanged(text, composing);
        QTEST(c->debouncePending(), "pending");
        // The query keeps the text exactly as typed, blanks included; trimming applies to the
        // length check and the search term only.
        QCOMPARE(c->query(), text);
        // Typing merely starts the wait, so nothing is loading yet.
        QVERIFY(!c->loading());
    }

    void aKeystrokeRestartsTheWaitAndOneLetterClears()
    {
        auto c = controller();
        c->onQueryChanged(QStringLiteral("english"));
        QVERIFY(QTest::qWaitFor([&] { return c->searched(); }, 5000));
        QVERIFY(!c->results().isEmpty());
        c->onQueryChanged(QStringLiteral("e"));
        // Checked without waiting: dropping below two letters empties the page within the call,
        // not after the pause.
        QVERIFY(c->results().isEmpty());
        QVERIFY(!c->searched());
        // Baseline taken after the first search, so that the comparisons below count just the
        // requests caused by "en" and "eng".
        const int before = m_server.hits(QStringLiteral("GET /catalog/search"));
        c->onQueryChanged(QStringLiteral("en"));
        // 400 ms after "en" comes "eng", and 300 ms after that the check: 700 ms since the first
        // keystroke but 300 since the second, so a wait that had not been restarted would already
        // have fired.
        QTest::qWait(400);
        c->onQueryChanged(QStringLiteral("eng"));
        QElapsedTimer sinceLast;
        sinceLast.start();
        QTest::qWait(300);
        // The first keystroke's wait would have ended by now; the second restarted it (a machine
        // too busy to keep the 600 ms apart proves nothing either way).
        if (sinceLast.elapsed() < 550)
            QVERIFY(c->debouncePending());
        QCOMPARE(m_server.hits(QStringLiteral("GET /catalog/search")), before);
        QVERIFY(QTest::qWaitFor([&] { return c->searched(); }, 5000));
        // One search, in both storefronts.
        QCOMPARE(m_server.hits(QStringLiteral("GET /catalog/search")), before + 2);
    }

    void submitTrimsAndRecords()
    {
        auto c = controller();
        // Trimmed to one letter, this is too short even for an explicit submit, so nothing starts
        // and nothing is recorded.
        c->onQueryChanged(QStringLiteral(" a "));
        c->submit();
        QVERIFY(!c->loading());
        c->onQueryChanged(QStringLiteral(" english "));
        c->submit();
        // Submitting cancels the pending wait; otherwise the same term would be searched a second
        // time when the pause ended.
        QVERIFY(!c->debouncePending());
        QVERIFY(finished(*c));
        // One entry, trimmed: the rejected " a " left no trace.
        QCOMPARE(SearchHistoryService::to()->entries(), QStringList{QStringLiteral("english")});
        // The newest request is last. The ampersand right after the term proves that no encoded
        // trailing blank was sent.
        const auto req = m_server.requests(QStringLiteral("/catalog/search"));
        QVERIFY(QString::fromStdString(req.back()["query"].get<std::string>())
                    .contains(QStringLiteral("term=english&")));
    }

    void storefrontsAreMergedByCollection()
    {
        auto c = controller();
        c->onQueryChanged(QStringLiteral("english"));
        c->submit();
        QVERIFY(finished(*c));
        // Two storefronts are asked for each search, which is why the hit counts in this class
        // move in steps of two.
        QCOMPARE(PodcastSearchController::currentStorefronts(), (QStringList{"us", "cn"}));
        QSet<qint64> ids;
        int fromUs = 0;
        // Checks that the merged items all have a collection id and that no id occurs twice, while
        // counting those credited to the first storefront.
        for (const auto &item : c->results()) {
            QVERIFY(item.collectionId);
            QVERIFY(!ids.contains(*item.collectionId));
            ids.insert(*item.collectionId);
            fromUs += item.country == u"us";
        }
        // The catalogue answers 25 a storefront; the overlap is listed once, as the first one's.
        QVERIFY(c->results().size() > 25);
        QVERIFY(c->results().size() <= 50);
        // All 25 of the first storefront survive, so a show found in both is dropped from the
        // second one's share and not from the first's.
        QCOMPARE(fromUs, 25);
        QCOMPARE(m_server.hits(QStringLiteral("GET /api/v1/podcast/search")), 0);
    }

    // An empty answer is still an answer: the server is asked only if every storefront failed, not
    // when one of them found nothing.
    void theServerAnswersOnlyWhenNoStorefrontDoes_data()
    {
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<int>("serverSearches");
        QTest::newRow("one fails, the other answers empty") << QStringList{"cn"} << 0;
        QTest::newRow("both fail") << QStringList{"us", "cn"} << 1;
    }
    void theServerAnswersOnlyWhenNoStorefrontDoes()
    {
        QFETCH(QStringList, failing);
        QFETCH(int, serverSearches);
        // The fault matches on the country in the query, so a storefront that is not listed keeps
        // answering normally.
        for (const QString &country : failing)
            m_server.addFault({{"path", "/catalog/search"},
                               {"query", {{"country", country.toStdString()}}},
                               {"status", 503},
                               {"body", "down"}});
        // "zz" matches nothing in the catalogue; the server search of "Slow" does.
        auto c = controller();
        c->onQueryChanged(QStringLiteral("Slow English"));
        c->submit();
        QVERIFY(finished(*c));
        QCOMPARE(m_server.hits(QStringLiteral("GET /api/v1/podcast/search")), serverSearches);
        // Neither row ends in an error. With one storefront down the other's answer stands, and
        // with both down the server's answer takes over.
        QVERIFY(!c->error());
        QVERIFY(c->searched());
        if (serverSearches == 0)
            QVERIFY(c->results().isEmpty());
        else
            QCOMPARE(c->results().first().showId, QStringLiteral("show-slow-english"));
    }

    void onlyTheNewestSearchChangesTheState()
    {
        auto c = controller();
        // Two uses cover the two storefront requests of "science"; the requests of the next search
        // then pass freely.
        m_server.addFault({{"path", "/catalog/search"}, {"hold", true}, {"times", 2}});
        c->onQueryChanged(QStringLiteral("science"));
        c->submit();
        // Kept now, because the next submit replaces lastSearch() and the held search could no
        // longer be awaited.
        const qk::Future<void> slow = c->lastSearch();
        // Both requests must have reached the server before the next search starts, or one of the
        // "comedy" requests could use up a hold meant for "science".
        QVERIFY(QTest::qWaitFor([&] { return m_server.hits(QStringLiteral("GET /catalog/search")) == 2; }));
        c->onQueryChanged(QStringLiteral("comedy"));
        c->submit();
        QVERIFY(finished(*c));
        // The older search is let go only after the newer one has finished, so its late answer is
        // the one that could overwrite the results.
        m_server.release();
        QVERIFY(waitReady(slow));
        QVERIFY(!c->results().isEmpty());
        for (const auto &item : c->results())
            QVERIFY2(item.title.contains(QStringLiteral("Comedy")), qPrintable(item.title));
        // Clearing while a search runs leaves the page empty when it ends.
        m_server.addFault({{"path", "/catalog/search"}, {"delay_ms", 300}, {"times", 2}});
        c->onQueryChanged(QStringLiteral("history"));
        c->submit();
        // Taken before clearing, to wait for the search that was running at that moment and then
        // see that its end changed nothing.
        const qk::Future<void> cleared = c->lastSearch();
        c->clearQuery();
        QVERIFY(waitReady(cleared));
        QVERIFY(c->results().isEmpty());
        QVERIFY(!c->loading());
        QVERIFY(!c->searched());
    }

    void oneResolutionAtATime()
    {
        auto c = controller();
        // The delay keeps the first resolution running while the second is requested.
        m_server.addFault({{"path", "/api/v1/podcast/shows/resolve"}, {"delay_ms", 300}});
        const auto first = c->resolveShowId(catalogued(3000001, QStringLiteral("us")));
        QCOMPARE(c->resolvingCollectionId(), std::optional<qint64>(3000001));
        const auto second = c->resolveShowId(catalogued(3000002, QStringLiteral("us")));
        // The second request is turned down rather than queued: it is ready at once with an empty
        // value, which a caller can tell apart from an error.
        QVERIFY(second.isReady());
        QCOMPARE(second.result(), std::optional<QString>());
        QVERIFY(waitReady(first));
        QCOMPARE(first.result(), std::optional<QString>(QStringLiteral("gen-002")));
        // The marker is released when a resolution ends, and after the failing one below too; if
        // it stuck, every later request would be turned down.
        QVERIFY(!c->resolvingCollectionId());
        // A server result needs no resolution; an unknown collection fails towards the caller.
        SearchShowItem server;
        server.showId = QStringLiteral("show-x");
        // The result is read without waiting, so the future has to be ready on return.
        QCOMPARE(c->resolveShowId(server).result(), std::optional<QString>(QStringLiteral("show-x")));
        const auto unknown = c->resolveShowId(catalogued(42, QStringLiteral("us")));
        QVERIFY(waitReady(unknown));
        QVERIFY(unknown.hasError());
        QVERIFY(!c->resolvingCollectionId());
        // With neither a show id nor a collection id there is nothing to resolve, which is
        // reported as an error and not as an empty value.
        QVERIFY(c->resolveShowId(SearchShowItem{}).hasError());
    }

    // The ids are 1 to 25 and 101 to 125, without overlap, so the first two lists fill the limit
    // of fifty exactly and 999 from the third finds no room.
    void mergingCapsAtFifty()
    {
        QList<SearchShowItem> us, cn;
        for (int i = 0; i < 25; ++i) {
            us << catalogued(i + 1, QStringLiteral("us"));
            cn << catalogued(i + 101, QStringLiteral("cn"));
        }
        QList<SearchShowItem> third{catalogued(999, QStringLiteral("jp"))};
        SearchShowItem noId;
        // The item without an id leads the first list. It has to be skipped and not counted: had
        // it taken a place, the first id would not be 1 and the last would be 124 instead of 125.
        const auto merged = mergeAppleSearchResults({QList<SearchShowItem>{noId} + us, cn, third});
        QCOMPARE(merged.size(), 50);
        QCOMPARE(*merged.first().collectionId, 1);
        QCOMPARE(*merged.last().collectionId, 125);
        // The US storefront comes first and a language may add its own; English adds none.
        QCOMPARE(appleSearchStorefronts(QStringLiteral("ja")), (QStringList{"us", "jp"}));
        QCOMPARE(appleSearchStorefronts(QStringLiteral("en")), QStringList{"us"});
    }

    void historyKeepsTenPerUser()
    {
        auto *history = SearchHistoryService::to();
        (void)history->record(QStringLiteral("foo"));
        (void)history->record(QStringLiteral("Foo"));
        // Entries that differ only in case are one search, and the latest spelling wins.
        QCOMPARE(history->entries(), QStringList{QStringLiteral("Foo")});
        for (int i = 0; i < 11; ++i)
            (void)history->record(QStringLiteral("q%1").arg(i));
        // After "Foo" come q0 to q10, twelve searches in all. The newest ten stay, q10 down to q1,
        // so "Foo" and q0 fall off the end.
        QCOMPARE(history->entries().size(), 10);
        QCOMPARE(history->entries().first(), QStringLiteral("q10"));
        QVERIFY(!history->entries().contains(QStringLiteral("Foo")));
        (void)history->record(QStringLiteral("   "));
        QCOMPARE(history->entries().size(), 10);
        // The blanks around the user id are trimmed before it goes into the key, so " u-1 " and
        // "u-1" share one history.
        m_user = QStringLiteral(" u-1 ");
        QVERIFY(history->entries().isEmpty());
        (void)history->record(QStringLiteral("mine"));
        QCOMPARE(history->currentKey(), QStringLiteral("podcast_search_history.v1.u-1"));
        m_user = std::nullopt;
        // Back without a user, the earlier list is intact: neither the blank search nor the other
        // user's "mine" got into it.
        QCOMPARE(history->entries().first(), QStringLiteral("q10"));
    }

    // The first two rows and the last must fail as a whole; the script cover costs an item just
    // its picture. The last body is valid JSON with an empty result list, so its size is the one
    // reason for refusing it: ten x characters more than the limit, plus the wrapping.
    void theCatalogueIsAnOutsideService_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("cover");
        QTest::newRow("no results member") << QByteArray(R"({"resultCount": 0})") << true << QString();
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << true << QString();
        QTest::newRow("a script cover is dropped")
            << QByteArray("{\"results\": [{\"collectionId\": 7, \"feedUrl\": \"http://f\", "
                          "\"artworkUrl600\": \"javascript:alert(1)\"}]}")
            << false << QString();
        // Only the smaller artwork is given here, so this row also covers falling back from
        // artworkUrl600 to artworkUrl100.
        QTest::newRow("a web cover is kept")
            << QByteArray("{\"results\": [{\"collectionId\": 7, \"feedUrl\": \"http://f\", "
                          "\"artworkUrl100\": \"https://c/a.png\"}]}")
            << false << QStringLiteral("https://c/a.png");
        QTest::newRow("an oversized reply")
            << QByteArray(R"({"results": [], "pad": ")") +
                   QByteArray(int(AppleCatalogSearch::kMaxReplyBytes) + 10, 'x') + QByteArray(R"("})")
            << true << QString();
    }
    void theCatalogueIsAnOutsideService()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, fails);
        // Status and content type are the same for every row, so the body alone decides the
        // outcome. JSON labelled as text/javascript must still be read.
        m_server.addFault({{"path", "/catalog/search"},
                           {"status", 200},
                           {"body", body.toStdString()},
                           {"content_type", "text/javascript"}});
        AppleCatalogSearch catalogue(m_server.baseUrl() + QStringLiteral("/catalog"));
        const auto found = catalogue.search(QStringLiteral("x"), QStringLiteral("us"));
        QVERIFY(waitReady(found));
        QCOMPARE(found.hasError(), fails);
        if (!fails) {
            // The item itself survives in both passing rows, including the one whose cover is
            // dropped.
            QCOMPARE(found.result().size(), 1);
            QTEST(found.result().first().coverUrl, "cover");
        }
        // No application headers go to the outside service.
        if (!fails) {
            const auto req = m_server.requests(QStringLiteral("/catalog/search"));
            // The recorded request must carry no Authorization header, which would hand the
            // account's credentials to another service.
            QVERIFY(recordedHeader(req.back(), QStringLiteral("Authorization")).isEmpty());
        }
    }

    void plainHttpIsOnlyForLoopback()
    {
        AppleCatalogSearch catalogue(QStringLiteral("http://catalogue.example"));
        const auto found = catalogue.search(QStringLiteral("x"), QStringLiteral("us"));
        QVERIFY(waitReady(found));
        QVERIFY(found.hasError());
    }

    // An input method's pre-edit is composing and changes no text; its commit reports the text.
    void theFieldReportsComposition()
    {
        RecordingField controller;
        SearchLineEdit edit;
        // Wired straight to the recorder, without a SearchFieldBar, so the list shows the raw
        // reports of the field.
        edit.onChanged = [&](const QString &text, bool composing) {
            controller.onQueryChanged(text, composing);
        };
        edit.setText(QStringLiteral("ab"));
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        // sendEvent delivers synchronously, so the reports are complete when the list is compared.
        QCoreApplication::sendEvent(&edit, &preedit);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("你"));
        QCoreApplication::sendEvent(&edit, &commit);
        // Setting the text reports too. The pre-edit repeats the old text with the composing flag,
        // and the commit gives one report although it both changes the text and ends the
        // composition.
        QCOMPARE(controller.calls, (QStringList{"ab", "ab (composing)", "ab你"}));
        // A commit that leaves the text as it was reports it once more.
        controller.calls.clear();
        QInputMethodEvent again(QStringLiteral("hao"), {});
        QCoreApplication::sendEvent(&edit, &again);
        // An event with no pre-edit and no commit string cancels the composition. The text stays
        // the same, but without this report the controller would go on believing that composing
        // continues.
        QInputMethodEvent same;
        QCoreApplication::sendEvent(&edit, &same);
        QCOMPARE(controller.calls, (QStringList{"ab你 (composing)", "ab你"}));
    }

    void aCommittedCompositionStartsTheSearch()
    {
        auto c = controller();
        // The bar holds raw pointers to the controller. It is declared later and therefore
        // destroyed first.
        SearchFieldBar bar(c.get(), c.get(), std::nullopt, {}, false);
        bar.field()->setText(QStringLiteral("en"));
        QVERIFY(c->debouncePending());
        QInputMethodEvent preedit(QStringLiteral("g"), {});
        QCoreApplication::sendEvent(bar.field(), &preedit);
        // Starting a composition stops the wait already running for "en", so no search fires on
        // half-entered text.
        QVERIFY(!c->debouncePending());
        QInputMethodEvent commit;
        QCoreApplication::sendEvent(bar.field(), &commit);
        // The composition was dropped and the text is still "en", yet the wait starts anew;
        // otherwise the cancelled search would never run.
        QVERIFY(c->debouncePending());
        // A query set elsewhere (a recent search) rewrites the field, caret at the end.
        c->searchRecent(QStringLiteral("science"));
        QCOMPARE(bar.field()->text(), QStringLiteral("science"));
        // Seven is the length of "science", the position after its last letter.
        QCOMPARE(bar.field()->cursorPosition(), 7);
        // A recent search runs immediately. Waiting for it keeps its requests from spilling into
        // the next test.
        QVERIFY(finished(*c));
    }
};

QTEST_MAIN(TestPodcastSearch)
#include "tst_podcast_search.moc"
