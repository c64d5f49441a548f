/*
 * Drives PodcastApi over HTTP against a server process and checks both directions: the requests it
 * sends and the values it builds from the replies. One server, one client and one api object serve
 * the whole run, and the server is reset before each test. A test either relies on the server's
 * own sample data or first queues a reply, then makes the call, waits for the future with
 * waitReady and reads the result. Checks on what was sent read the server's request record, so
 * they come after the wait.
 */
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "support/standin_server.h"

#include <QTest>

using nlohmann::json;

namespace {
// Calling result() rethrows the failure held by the future, and the caught ApiException is
// returned as a copy. A successful future gives nullopt, while an exception of another type passes
// through and fails the test. Callers wait for the future first.
template<typename T>
std::optional<ApiException> apiFailure(const qk::Future<T> &f)
{
    try {
        f.result();
    } catch (const ApiException &e) {
        return e;
    }
    return std::nullopt;
}
} // namespace

class TstPodcastApi : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastApi> m_api;

    // Replaces the next reply of a path with an envelope around data.
    void answer(const QString &path, const json &data, int times = 1)
    {
        // Status 200 with code 0 makes the reply a success, so these tests exercise the reading of
        // data and not the error path. Tests that need an HTTP failure call addFault themselves.
        m_server.addFault(
            {{"path", path.toStdString()}, {"status", 200}, {"code", 0}, {"data", data}, {"times", times}});
    }

private slots:
    void initTestCase()
    {
        // The server must be up before its base URL is read below. If this check fails,
        // initTestCase returns with m_api still null, and Qt Test then runs none of the test
        // functions.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("restricted"); });
        m_api = std::make_unique<PodcastApi>(m_client);
    }

    // Qt Test calls this before each test function and also before each data row, which is why the
    // tests can index the recorded requests from 0.
    void init() { m_server.reset(); }

    void transcriptStatusesGoInChunksOfTwoHundred()
    {
        QList<TranscriptRef> refs;
        for (int i = 0; i < 450; ++i)
            refs.append({QStringLiteral("show-slow-english"), QStringLiteral("g%1").arg(i)});
        // Two refs the server knows are put far apart: index 7 lies in the first chunk and index
        // 449 is the last entry of the third. Their statuses come from different replies and still
        // have to land at the right index.
        refs[7] = {QStringLiteral("show-slow-english"), QStringLiteral("ses-001")};
        refs[449] = {QStringLiteral("show-daily-news"), QStringLiteral("dns-001")};
        const auto f = m_api->getTranscriptStatuses(refs);
        QVERIFY(waitReady(f));
        const auto statuses = f.result();
        QCOMPARE(statuses.size(), 450);
        // The result holds one entry per ref, in the order of the refs, across the chunk borders
        // at 200 and 400.
        for (int i = 0; i < 450; ++i) {
            QCOMPARE(statuses[i].showId, refs[i].showId);
            QCOMPARE(statuses[i].rssGuid, refs[i].rssGuid);
        }
        QCOMPARE(statuses[7].status, TranscriptStatus::ready);
        QCOMPARE(statuses[7].episodeId, QStringLiteral("ep-ses-001"));
        QCOMPARE(statuses[7].translationLangs(), QStringList({"ja", "zh-Hans"}));
        QCOMPARE(statuses[449].status, TranscriptStatus::ready);
        // The server has no episode g0, yet the ref gets an entry: status none, carrying the ids
        // that were asked for.
        QCOMPARE(statuses[0], EpisodeTranscriptStatus::none(refs[0].showId, refs[0].rssGuid));
        QCOMPARE(statuses[0].daiState, ShowDaiState::unknown);

        // The sizes are compared as an ordered list, so the chunks must also arrive in order: 200
        // + 200 + 50 = 450.
        const json posted = m_server.requests(QStringLiteral("/api/v1/podcast/transcripts/batch"));
        QCOMPARE(posted.size(), size_t(3));
        QList<size_t> sizes;
        for (const auto &r : posted)
            sizes.append(json::parse(r["body"].get<std::string>())["items"].size());
        QCOMPARE(sizes, QList<size_t>({200, 200, 50}));
        // The third chunk starts at index 2 * 200 = 400, so its first item is g400.
        const json first = json::parse(posted[2]["body"].get<std::string>())["items"][0];
        QVERIFY(first == json({{"show_id", "show-slow-english"}, {"rss_guid", "g400"}}));
    }

    void transcriptStatusesMatchOnlyWhatWasAsked()
    {
        // Each item probes one matching rule. The empty guid is ignored although refs[3] asks for
        // it, guid "a" belongs to another show and must not answer {"s", "a"}, the two items for
        // "b" compete and the later one wins, and the string is skipped without failing the call.
        answer(QStringLiteral("/api/v1/podcast/transcripts/batch"),
               {{"items",
                 {{{"show_id", "s"}, {"rss_guid", ""}, {"status", "ready"}},
                  {{"show_id", "other"}, {"rss_guid", "a"}, {"status", "ready"}},
                  {{"show_id", "s"}, {"rss_guid", "b"}, {"status", "queued"}},
                  {{"show_id", "s"}, {"rss_guid", "b"}, {"status", "processing"}},
                  "not an object"}}});
        // The pair {"s", "b"} is asked for twice, and both positions must receive the answer.
        // Results are therefore per ref, not per distinct key.
        const QList<TranscriptRef> refs{{"s", "a"}, {"s", "b"}, {"s", "b"}, {"s", ""}};
        const auto f = m_api->getTranscriptStatuses(refs);
        QVERIFY(waitReady(f));
        const auto s = f.result();
        QCOMPARE(s[0].status, TranscriptStatus::none);
        QCOMPARE(s[1].status, TranscriptStatus::processing);
        QCOMPARE(s[2].status, TranscriptStatus::processing);
        QCOMPARE(s[3].status, TranscriptStatus::none);
    }

    void failedChunkFailsTheWholeCall()
    {
        // Replies queued for one path are used in the order they were added: this success goes to
        // the first chunk, the 500 below to the second.
        m_server.addFault({{"path", "/api/v1/podcast/transcripts/batch"},
                           {"status", 200},
                           {"code", 0},
                           {"data", json::object()}});
        m_server.addFault(
            {{"path", "/api/v1/podcast/transcripts/batch"}, {"status", 500}, {"code", 3}, {"message", "db"}});
        QList<TranscriptRef> refs;
        // 201 is the smallest count that needs a second chunk: 200 refs, then 1. The failure of
        // that single ref discards the 200 good ones.
        for (int i = 0; i < 201; ++i)
            refs.append({"s", QString::number(i)});
        const auto f = m_api->getTranscriptStatuses(refs);
        QVERIFY(waitReady(f));
        QCOMPARE(apiFailure(f)->toString(), QStringLiteral("ApiException(500, 3, db)"));
        // An empty list gives a future that is ready at once, so there is no waitReady here.
        QVERIFY(m_api->getTranscriptStatuses({}).isReady());
    }

    void takedowns()
    {
        // Without a known version the query string stays empty and the full list comes back.
        auto f = m_api->getTakedowns();
        QVERIFY(waitReady(f));
        QVERIFY(f.result().has_value());
        QCOMPARE(f.result()->version, QStringLiteral("v1"));
        QVERIFY(f.result()->episodeKeys.contains(TakedownList::episodeKey("show-daily-news", "dns-000")));
        QCOMPARE(QString::fromStdString(
                     m_server.requests("/api/v1/podcast/takedowns").at(0)["query"].get<std::string>()),
                 QString());

        // Passing the version the server already has yields a successful future holding nullopt,
        // which means unchanged. It is not a failure.
        f = m_api->getTakedowns(QStringLiteral("v1"));
        QVERIFY(waitReady(f));
        QVERIFY(!f.result().has_value());

        // Here "unchanged" is the string "true", not a boolean, so it does not count as unchanged
        // and the list is still read. Of the ids, the number 42 becomes "42", while null and the
        // empty string are dropped.
        answer("/api/v1/podcast/takedowns",
               {{"unchanged", "true"}, {"version", "v2"}, {"show_ids", {42, nullptr, ""}}});
        f = m_api->getTakedowns(QStringLiteral("v1"));
        QVERIFY(waitReady(f));
        QCOMPARE(f.result()->showIds, QSet<QString>({"42"}));

        // A show_ids value that is not an array fails the call. This is stricter than searchShows,
        // which turns a wrongly typed list into an empty one.
        answer("/api/v1/podcast/takedowns", {{"show_ids", "oops"}});
        f = m_api->getTakedowns();
        QVERIFY(waitReady(f));
        QVERIFY(apiFailure(f));
    }

    void catalogueQueries_data()
    {
        QTest::addColumn<std::optional<QString>>("nativeLang");
        QTest::addColumn<QString>("storefront");
        QTest::addColumn<QString>("query");
        QTest::newRow("category only") << std::optional<QString>() << QString() << "category=1301";
        // An empty language must be left out just like an absent one, so this row expects the same
        // query as the first.
        QTest::newRow("empty language") << std::optional<QString>(QString()) << QString() << "category=1301";
        QTest::newRow("all") << std::optional<QString>("zh") << "us"
                             << "category=1301&storefront=us&native_lang=zh";
    }

    void catalogueQueries()
    {
        QFETCH(std::optional<QString>, nativeLang);
        QFETCH(QString, storefront);
        QFETCH(QString, query);
        // Both calls take the same arguments and must produce the same query, parameter order
        // included, since the comparison is on the raw text.
        const auto episodes = m_api->listCategoryEpisodes("1301", nativeLang, storefront);
        const auto chart = m_api->listChart("1301", nativeLang, storefront);
        QVERIFY(waitReady(episodes));
        QVERIFY(waitReady(chart));
        QCOMPARE(episodes.result().size(), 2);
        QCOMPARE(episodes.result()[0].durationMs, 6000);
        // The cast comes before the multiplication because 1709280000 * 1000000 = 1709280000000000
        // does not fit in 32 bits.
        QCOMPARE(episodes.result()[0].publishedAt, qint64(1709280000) * 1000000);
        QCOMPARE(chart.result().size(), 1);
        for (const char *path : {"/api/v1/podcast/episodes", "/api/v1/podcast/charts"})
            QCOMPARE(QString::fromStdString(m_server.requests(path).at(0)["query"].get<std::string>()),
                     query);
    }

    void listsSkipNonObjects()
    {
        // The bare 1 is skipped, leaving two entries. A numeric show_id is turned into text, and
        // explicitness is trimmed but compared with case: " explicit " counts, "Explicit" does
        // not.
        answer("/api/v1/podcast/charts",
               {{"items",
                 {1, {{"show_id", 5}, {"explicitness", " explicit "}}, {{"explicitness", "Explicit"}}}}});
        const auto f = m_api->listChart("x");
        QVERIFY(waitReady(f));
        QCOMPARE(f.result().size(), 2);
        QCOMPARE(f.result()[0].showId, QStringLiteral("5"));
        QVERIFY(f.result()[0].isExplicit());
        QVERIFY(!f.result()[1].isExplicit());

        answer("/api/v1/podcast/search", {{"shows", "none"}});
        const auto s = m_api->searchShows("x");
        QVERIFY(waitReady(s));
        QVERIFY(s.result().isEmpty());
    }

    void showsAndAuthors()
    {
        // The three calls are started before any is waited for, so they may be in flight together.
        const auto show = m_api->getShow("show-daily-news");
        const auto byAuthor = m_api->listShowsByAuthor("Quokka Sample Studio");
        const auto found = m_api->searchShows("late night");
        QVERIFY(waitReady(show) && waitReady(byAuthor) && waitReady(found));
        QCOMPARE(show.result().title, QStringLiteral("Daily News in Simple English"));
        QVERIFY(show.result().mayBeUnreachable());
        QCOMPARE(byAuthor.result().size(), 2);
        QCOMPARE(found.result().size(), 1);
        QCOMPARE(found.result()[0].showId, QStringLiteral("show-late-night"));

        // An array in place of the show object does not fail the call: the fields fall back to
        // their defaults, with transcribable true and reachability 0.
        answer("/api/v1/podcast/shows/x", json::array());
        const auto empty = m_api->getShow("x");
        QVERIFY(waitReady(empty));
        QVERIFY(empty.result().transcribable);
        QCOMPARE(empty.result().reachability, 0);
    }

    // The path column is the raw encoded form. An id that already looks encoded is encoded again,
    // so "..%2F" turns into "..%252F" and decodes back to the same text. Letters outside ASCII are
    // encoded as their UTF-8 bytes, here C3 A9 for the accented e.
    void showIdIsOnePathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("slash") << "a/b"
                               << "/api/v1/podcast/shows/a%2Fb";
        QTest::newRow("percent") << "50%"
                                 << "/api/v1/podcast/shows/50%25";
        QTest::newRow("encoded slash stays text") << "..%2F"
                                                  << "/api/v1/podcast/shows/..%252F";
        QTest::newRow("query char") << "a?b#c"
                                    << "/api/v1/podcast/shows/a%3Fb%23c";
        QTest::newRow("unicode") << QString::fromUtf8("caf\u00e9 1") << "/api/v1/podcast/shows/caf%C3%A9%201";
    }

    void showIdIsOnePathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        const auto f = m_api->getShow(id);
        QVERIFY(waitReady(f));
        // The stand-in answers 404 with the id it decoded.
        QCOMPARE(apiFailure(f)->message, QStringLiteral("Show not found: ") + id);
        // The record is queried by the common prefix because the rest of the path is what is being
        // checked.
        QCOMPARE(QString::fromStdString(
                     m_server.requests("/api/v1/podcast/shows/").at(0)["path"].get<std::string>()),
                 path);
    }

    // Percent-encoding cannot rescue these ids: dots are unreserved in URLs, so "." and ".." would
    // be resolved as path steps, and an empty id would leave no segment at all.
    void unusableShowIdsAreRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
    }

    void unusableShowIdsAreRefusedBeforeSending()
    {
        QFETCH(QString, id);
        const auto f = m_api->getShow(id);
        QVERIFY(waitReady(f));
        const auto e = apiFailure(f);
        // A missing statusCode shows that the failure did not come from an HTTP reply, and the
        // empty request record below confirms that nothing was sent.
        QVERIFY(e && !e->statusCode);
        QVERIFY(m_server.requests("/api/v1/podcast/shows").empty());
    }

    void resolveShow()
    {
        auto f = m_api->resolveShow(1001002, "us");
        QVERIFY(waitReady(f));
        QCOMPARE(f.result(), QStringLiteral("show-daily-news"));
        // Both sides are compared as parsed JSON, so the key order of this body is not checked,
        // unlike that of the drift report.
        QVERIFY(json::parse(
                    m_server.requests("/api/v1/podcast/shows/resolve").at(0)["body"].get<std::string>()) ==
                json({{"apple_collection_id", 1001002}, {"storefront", "us"}}));

        answer("/api/v1/podcast/shows/resolve", {{"show_id", 123}});
        f = m_api->resolveShow(1, "us");
        QVERIFY(waitReady(f));
        QCOMPARE(f.result(), QStringLiteral("123"));

        // A successful reply without a show_id becomes a failure with null status and null code,
        // so callers do not receive an empty id.
        answer("/api/v1/podcast/shows/resolve", json::object());
        f = m_api->resolveShow(1, "us");
        QVERIFY(waitReady(f));
        QCOMPARE(apiFailure(f)->toString(),
                 QStringLiteral("ApiException(null, null, Bad state: resolve returned empty show_id)"));
    }

    void driftReportBodyKeepsItsKeyOrder()
    {
        SubtitleDriftReport report{"ep-1", 60000, 59000, 1000, true, "end_align", 0.5, true};
        const auto f = m_api->reportSubtitleDrift(report);
        QVERIFY(waitReady(f));
        QVERIFY(!f.hasError());
        // The body is compared as text because nlohmann::json sorts object keys, so comparing
        // parsed values would hide a change of order.
        QCOMPARE(QString::fromStdString(
                     m_server.requests("/api/v1/podcast/subtitle-drift").at(0)["body"].get<std::string>()),
                 QStringLiteral(
                     R"({"episode_id":"ep-1","player_duration_ms":60000,"transcript_duration_ms":59000,)"
                     R"("delta_ms":1000,"applied":true,"method":"end_align","coverage":0.5,"dai":true})"));
    }

    void probeTargetsAreUnguarded()
    {
        // Null and empty targets are dropped and the number 5 becomes "5", but " b " keeps its
        // spaces: targets are not trimmed.
        answer("/api/v1/podcast/net-probe", {{"targets", {"http://a", nullptr, "", 5, " b "}}});
        auto f = m_api->listNetProbeTargets();
        QVERIFY(waitReady(f));
        QCOMPARE(f.result(), QStringList({"http://a", "5", " b "}));

        m_server.addFault({{"path", "/api/v1/podcast/net-probe"}, {"status", 500}, {"code", 1}});
        f = m_api->listNetProbeTargets();
        QVERIFY(waitReady(f));
        // apiFailure is not used here, since this call reports the status 500 as an HttpFailure.
        QVERIFY_THROWS_EXCEPTION(HttpFailure, f.result());
    }
};

QTEST_MAIN(TstPodcastApi)
#include "tst_podcast_api.moc"
