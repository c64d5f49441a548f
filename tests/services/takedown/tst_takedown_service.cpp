/*
 * Checks how the takedown service keeps its list: read from the settings store in onInit(),
 * replaced when a refresh brings a new one, left alone when the answer is empty or an error. The
 * fake server holds each request open until the test fulfils its promise, so the state in between
 * can be checked too. onInit() has to run before refresh(), because the request carries the stored
 * version. Later tests set the list directly and check lookups, episode filters and the JSON form.
 */
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/logger/app_logger.h"
#include "services/takedown/takedown_service.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestTakedownService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstStartFetchesStoresAndLogs();
    void unchangedAnswerKeepsEverything();
    void refreshIsSingleFlight();
    void failedFetchKeepsTheLastList();
    void unusableStoredValues_data();
    void unusableStoredValues();
    void queries();
    void visibleEpisodes_data();
    void visibleEpisodes();
    void freeFilterUsesTheRegisteredService();
    void listJsonIsLenient();
};

namespace {

// The server side of the list: records each version asked and answers when told to.
struct FakeServer
{
    // Filled in step with pending: entry n here is the version sent with the request that promise
    // n answers.
    QStringList versionsAsked;
    QList<qk::Promise<std::optional<TakedownList>>> pending;

    // The returned callback points to this object, so each test declares the server before the
    // service and the service is destroyed first.
    TakedownService::Fetch fetch()
    {
        return [this](const QString &version) {
            versionsAsked << version;
            pending.append(qk::Promise<std::optional<TakedownList>>());
            return pending.last().future();
        };
    }
};

// One show and two episodes, the counts the log line must name. The guid "g|1 x" holds a bar and a
// space, to show that keys survive such characters.
TakedownList sampleList()
{
    TakedownList l;
    l.version = "8";
    l.showIds = {"s1"};
    l.appleCollectionIds = {42};
    l.episodeKeys = {TakedownList::episodeKey("s2", "g|1 x"), TakedownList::episodeKey("s2", "g2")};
    return l;
}

// Only waits and never asks for the result, so a failed future passes through silently and has to
// be checked by the caller.
void settle(qk::Future<void> f)
{
    if (!f.isReady()) {
        QEventLoop loop;
        f.onFinished([&] { loop.quit(); });
        // The second check avoids entering the loop when the future finished during onFinished();
        // the quit() would already be spent.
        if (!f.isReady())
            loop.exec();
    }
}

// The logger is shared by the whole process, so a test clears the records before the step it wants
// to observe. Otherwise lines from earlier tests would match.
bool logged(const QString &text)
{
    for (const auto &r : AppLogger::instance().records()) {
        if (r.text().contains(text))
            return true;
    }
    return false;
}

// The filters under test go by guid, so the other values are fillers.
RssEpisode ep(const QString &guid)
{
    return RssEpisode(guid, false, {}, std::nullopt, std::nullopt, "https://a/x.mp3", {}, std::nullopt,
                      false);
}

QStringList guids(const QList<RssEpisode> &list)
{
    QStringList out;
    for (const auto &e : list)
        out << e.guid;
    return out;
}

} // namespace

// Follows a list from the first request, with an empty version, into the store and out again
// through a second service on the same settings.
void TestTakedownService::firstStartFetchesStoresAndLogs()
{
    QTemporaryDir dir;
    qk::KeyValueStore settings(dir.filePath("s.json"));
    FakeServer server;
    TakedownService service(server.fetch(), &settings);
    service.onInit();
    QVERIFY(service.list().isEmpty());
    AppLogger::instance().clearRecords();
    auto done = service.refresh();
    QCOMPARE(server.versionsAsked, QStringList{""});
    server.pending[0].setValue(sampleList());
    settle(done);
    QCOMPARE(service.list(), sampleList());
    QVERIFY(logged("Takedowns updated shows=1 episodes=2"));

    // The next start reads the stored list and asks with its version.
    TakedownService next(server.fetch(), &settings);
    next.onInit();
    QCOMPARE(next.list(), sampleList());
    // The list holds version "8" by now, and the request must carry it.
    next.refresh();
    QCOMPARE(server.versionsAsked.last(), QStringLiteral("8"));
    // Answers the open request so that it does not outlive the test unanswered.
    server.pending.last().setValue(std::nullopt);
}

// An empty optional means that the list with the version sent is still current. Nothing may be
// written, logged or replaced.
void TestTakedownService::unchangedAnswerKeepsEverything()
{
    QTemporaryDir dir;
    qk::KeyValueStore settings(dir.filePath("s.json"));
    TakedownList stored = sampleList();
    // Differs from the "8" of the sample, so the version asked below can only have come from the
    // store.
    stored.version = "7";
    settings.setString(TakedownService::kStorageKey, QString::fromStdString(stored.toJson().dump()));
    FakeServer server;
    TakedownService service(server.fetch(), &settings);
    service.onInit();
    // Attached after the stored value was set, so that write is not counted.
    QSignalSpy writes(&settings, &qk::KeyValueStore::changed);
    AppLogger::instance().clearRecords();
    auto done = service.refresh();
    QCOMPARE(server.versionsAsked, QStringList{"7"});
    server.pending[0].setValue(std::nullopt);
    settle(done);
    QCOMPARE(writes.count(), 0);
    QVERIFY(!logged("Takedowns updated"));
    QCOMPARE(service.list(), stored);
}

// Three calls in a row share one request, and all three futures end with it.
void TestTakedownService::refreshIsSingleFlight()
{
    FakeServer server;
    TakedownService service(server.fetch(), nullptr);
    auto a = service.refresh();
    auto b = service.refresh();
    auto c = service.refresh();
    QCOMPARE(server.versionsAsked.size(), 1);
    QVERIFY(!a.isReady() && !b.isReady() && !c.isReady());
    server.pending[0].setValue(sampleList());
    settle(a);
    // No further waiting: when the first future is done, the other two must be done as well.
    QVERIFY(b.isReady() && c.isReady());
    service.refresh();
    QCOMPARE(server.versionsAsked.size(), 2); // a refresh after the last one ended is a new request
    server.pending[1].setValue(std::nullopt);
}

// Being offline is an expected state. The refresh ends without an error, leaves a log line and
// keeps the list loaded before, so content taken down stays hidden.
void TestTakedownService::failedFetchKeepsTheLastList()
{
    FakeServer server;
    TakedownService service(server.fetch(), nullptr);
    auto first = service.refresh();
    server.pending[0].setValue(sampleList());
    settle(first);
    AppLogger::instance().clearRecords();
    auto failed = service.refresh();
    server.pending[1].setException(std::make_exception_ptr(std::runtime_error("offline")));
    settle(failed);
    QVERIFY(!failed.hasError());
    QVERIFY(logged("Load takedowns failed"));
    QCOMPARE(service.list(), sampleList());
}

// The kind says how the value gets into the store: 0 as a string, 1 as an integer, 2 not at all.
// The text is used for kind 0 only.
void TestTakedownService::unusableStoredValues_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("not JSON") << 0 << "{oops";
    QTest::newRow("a JSON array") << 0 << "[1,2]";
    QTest::newRow("a number") << 1 << "";
    QTest::newRow("absent") << 2 << "";
}

// Each case must end in the default list without an exception leaving onInit().
void TestTakedownService::unusableStoredValues()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QTemporaryDir dir;
    qk::KeyValueStore settings(dir.filePath("s.json"));
    if (kind == 0)
        settings.setString(TakedownService::kStorageKey, text);
    else if (kind == 1)
        settings.setInt(TakedownService::kStorageKey, 5);
    FakeServer server;
    TakedownService service(server.fetch(), &settings);
    service.onInit();
    QCOMPARE(service.list(), TakedownList{});
}

// An episode matches by show and guid together, and by the whole guid: "g|1" is not found although
// "g|1 x" is listed.
void TestTakedownService::queries()
{
    FakeServer server;
    TakedownService service(server.fetch(), nullptr);
    service.list.set(sampleList());
    QVERIFY(service.isShowTakenDown("s1"));
    QVERIFY(!service.isShowTakenDown("s2"));
    QVERIFY(service.isEpisodeTakenDown("s2", "g|1 x"));
    QVERIFY(!service.isEpisodeTakenDown("s2", "g|1"));
    QVERIFY(!service.isEpisodeTakenDown("s3", "g2"));       // same guid, other show
    QVERIFY(!service.isEpisodeTakenDown("s1", "anything")); // the show's takedown is not consulted
    QVERIFY(service.isAppleCollectionTakenDown(42));
    QVERIFY(!service.isAppleCollectionTakenDown(43));
    QVERIFY(!service.isAppleCollectionTakenDown(std::nullopt));
}

// For "s2" the listed guids "g|1 x" and "g2" drop out and the order of the rest is kept. The same
// guids under "s9" are untouched, and so is the list of someone managing takedowns.
void TestTakedownService::visibleEpisodes_data()
{
    QTest::addColumn<bool>("managing");
    QTest::addColumn<QString>("showId");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("filters listed episodes") << false << "s2" << QStringList{"g|1", "g3"};
    QTest::newRow("other show keeps the same guids")
        << false << "s9" << QStringList{"g|1 x", "g|1", "g2", "g3"};
    QTest::newRow("managing leaves the list alone")
        << true << "s2" << QStringList{"g|1 x", "g|1", "g2", "g3"};
}

void TestTakedownService::visibleEpisodes()
{
    QFETCH(bool, managing);
    QFETCH(QString, showId);
    QFETCH(QStringList, expected);
    FakeServer server;
    // The third argument is asked for the managing state; the other tests leave it out and get the
    // filtering behaviour.
    TakedownService service(server.fetch(), nullptr, [managing] { return managing; });
    service.list.set(sampleList());
    QCOMPARE(service.managing(), managing);
    const QList<RssEpisode> all{ep("g|1 x"), ep("g|1"), ep("g2"), ep("g3")};
    QCOMPARE(guids(service.visibleEpisodes(showId, all)), expected);
}

// Without a registered service the free function returns the list unchanged. This first half needs
// an empty registry, so no other test may leave a service there.
void TestTakedownService::freeFilterUsesTheRegisteredService()
{
    const QList<RssEpisode> all{ep("g2"), ep("g3")};
    QCOMPARE(guids(visibleRssEpisodes("s2", all)), (QStringList{"g2", "g3"}));
    FakeServer server;
    auto *service = qk::Registry::instance().put<TakedownService>(
        std::make_unique<TakedownService>(server.fetch(), nullptr));
    service->list.set(sampleList());
    QCOMPARE(&TakedownService::to(), service);
    QCOMPARE(guids(visibleRssEpisodes("s2", all)), QStringList{"g3"});
    // The service's fetch points to the local server, so it has to go before this function
    // returns.
    qk::Registry::instance().remove<TakedownService>();
}

// Unusable entries are dropped one by one and the rest is kept. Version 7 and show 3 become text
// and the empty show id goes; of the collections, the text "2" and 3.5 go, leaving 1 and 4. An
// episode without a show gets an empty one, and the bare 5 is skipped.
void TestTakedownService::listJsonIsLenient()
{
    const auto json = nlohmann::json::parse(
        "{\"version\":7,\"show_ids\":[\"a\",\"\",3],\"apple_collection_ids\":[1,\"2\",3.5,4],"
        "\"episodes\":[{\"show_id\":\"s\",\"rss_guid\":\"g\"},{\"rss_guid\":\"only\"},5]}");
    const TakedownList l = TakedownList::fromJson(json);
    QCOMPARE(l.version, QStringLiteral("7"));
    QCOMPARE(l.showIds, (QSet<QString>{"a", "3"}));
    QCOMPARE(l.appleCollectionIds, (QSet<qint64>{1, 4}));
    QCOMPARE(l.episodeKeys,
             (QSet<QString>{TakedownList::episodeKey("s", "g"), TakedownList::episodeKey("", "only")}));
    // What is written must read back as an equal list, including the episode with the empty show.
    QCOMPARE(TakedownList::fromJson(nlohmann::json::parse(l.toJson().dump())), l);
    // A QSet has no fixed order, so the exact text holds only if toJson() sorts the episodes: "g2"
    // comes before "g|1 x" because '2' sorts below '|'.
    QCOMPARE(QString::fromStdString(sampleList().toJson().dump()),
             QStringLiteral(
                 "{\"version\":\"8\",\"show_ids\":[\"s1\"],\"apple_collection_ids\":[42],\"episodes\":"
                 "[{\"show_id\":\"s2\",\"rss_guid\":\"g2\"},{\"show_id\":\"s2\",\"rss_guid\":\"g|1 x\"}]}"));
}

QTEST_MAIN(TestTakedownService)
#include "tst_takedown_service.moc"
