// One lookup, one source: the kinds a failure becomes (server code before HTTP status) over the
// stand-in's fault injection, the offline branch on a real database, the MDict branch through its
// source, and the native language turning ECDICT into the AI dictionary.
#include "services/api/api_client.h"
#include "services/api/podcast_dict_api.h"
#include "services/dict/dict_query.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/mdict_lookup_source.h"
#include "services/dict/meadow_media.h"
#include "services/language/language_settings_service.h"
#include "support/ecdict_fixture.h"
#include "support/standin_server.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Lets the enums travel through the QVariant-based test tables, in addColumn and QFETCH. The macro
// has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(DictErrorKind)
Q_DECLARE_METATYPE(DictSource)

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Answers by its mode alone and ignores the word asked for. The futures it returns are already
// finished, so the outcome does not depend on timing.
class ScriptedMdict final : public MdictLookupSource
{
public:
    // Can be changed between lookups, so one DictQuery can be taken through a hit, a miss and a
    // failure.
    enum class Mode
    {
        hit,
        none,
        fail
    } mode = Mode::hit;
    qk::Future<std::optional<MdictEntry>> lookup(const QString &) override
    {
        // Fails with a plain runtime_error, not a DictLookupException, so the query itself has to
        // turn a foreign error into a kind.
        if (mode == Mode::fail)
            return qk::Future<std::optional<MdictEntry>>::failed(
                std::make_exception_ptr(std::runtime_error("bad")));
        if (mode == Mode::none)
            return qk::Future<std::optional<MdictEntry>>::ready(std::nullopt);
        MdictEntry e;
        e.headword = S("Colour");
        e.html = S("<b>Colour</b>");
        return qk::Future<std::optional<MdictEntry>>::ready(e);
    }
    // Needed only to satisfy the interface: the tests here look words up and play nothing.
    qk::Future<bool> playAudio(const MdictBundle &, const QString &) override
    {
        return qk::Future<bool>::ready(false);
    }
    qk::Future<void> stopAudio() override { return qk::Future<void>::ready(); }
};

// The outcome of a lookup: the entry, or the kind it failed with.
struct Outcome
{
    // At most one of the two is set. Both stay empty when the lookup timed out or failed with some
    // other exception, and then a comparison with an expected kind fails, as does a check for an
    // entry.
    std::optional<DictEntry> entry;
    std::optional<DictErrorKind> kind;
};

// Runs one lookup to its end and sorts the result into an Outcome. The order of the checks
// matters: result() is read only once the future is ready and known to hold no error.
Outcome run(DictQuery &query, const QString &word, DictSource source, bool enhanced = false)
{
    const qk::Future<DictEntry> f = query.lookup(word, source, enhanced, false);
    if (!waitReady(f))
        return {};
    if (!f.hasError())
        return {f.result(), std::nullopt};
    // A stored exception pointer does not reveal its type, so it is thrown again here and the
    // catch clauses pick out the kind.
    try {
        std::rethrow_exception(f.error());
    } catch (const DictLookupException &e) {
        return {std::nullopt, e.kind};
    } catch (...) {
        return {};
    }
}
} // namespace

class TstDictQuery : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastDictApi> m_api;
    // Shared by all the tests in the class, so each one that needs a database folder uses its own
    // subfolder, "offline" or "downloading".
    QTemporaryDir m_support;

    // Makes a language service without a store, so nothing is kept between tests, and with a fixed
    // system locale, so the machine's own language has no effect. The wanted language is set after
    // onInit(), once the service has its starting value.
    std::unique_ptr<LanguageSettingsService> language(const QString &code)
    {
        auto l = std::make_unique<LanguageSettingsService>(nullptr, [] { return QLocale(S("en_US")); });
        l->onInit();
        l->setNativeLang(code);
        return l;
    }

private slots:
    // The server has to be running first, because its address goes into both the API client and
    // the media base. With both pointing at it, addresses built from them stay on the local
    // machine.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_api = std::make_unique<PodcastDictApi>(m_client);
        MeadowMedia::setCdnBaseForTests(m_server.baseUrl());
    }
    // Runs before each data row and clears the injected faults and the recorded requests. Without
    // it the count of one request in serverHitSendsTheSource() would include earlier rows.
    void init() { m_server.reset(); }

    void exceptionText()
    {
        QCOMPARE(DictLookupException(DictErrorKind::localMiss).toString(),
                 S("DictLookupException(DictErrorKind.localMiss)"));
    }

    // A known code decides before the status: 503 alone is unavailable, but 503 with 9041 is
    // rateLimited. An unknown code such as 1234 with 400 ends as generic. A status of -1 stands
    // for a cut connection.
    void serverFailureKinds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code"); // 0: none in the reply
        QTest::addColumn<DictErrorKind>("kind");
        QTest::newRow("9043 with 404") << 404 << 9043 << DictErrorKind::localMiss;
        QTest::newRow("9041 with 503: the code first") << 503 << 9041 << DictErrorKind::rateLimited;
        QTest::newRow("429 without code") << 429 << 0 << DictErrorKind::rateLimited;
        QTest::newRow("9042 with 500") << 500 << 9042 << DictErrorKind::unavailable;
        QTest::newRow("503 without code") << 503 << 0 << DictErrorKind::unavailable;
        QTest::newRow("500 without code") << 500 << 0 << DictErrorKind::generic;
        QTest::newRow("other code") << 400 << 1234 << DictErrorKind::generic;
        QTest::newRow("connection cut") << -1 << 0 << DictErrorKind::generic;
    }
    void serverFailureKinds()
    {
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(DictErrorKind, kind);
        // The rule applies to more than one request, so a client that tried again would meet the
        // same failure and not a normal answer.
        nlohmann::json rule{{"path", "/api/v1/podcast/dict/*"}, {"times", 10}};
        if (status < 0) {
            rule["cut_after"] = 10;
        } else {
            rule["status"] = status;
            rule["message"] = "refused";
            // A code of 0 is left out of the reply altogether, so that the status alone has to
            // decide the kind.
            if (code)
                rule["code"] = code;
        }
        m_server.addFault(rule);
        auto lang = language(S("zh-Hans"));
        // No offline service and no MDict source are passed, so only the server can answer.
        DictQuery query(m_api.get(), lang.get(), nullptr, nullptr);
        const Outcome o = run(query, S("apple"), DictSource::ecdictOnline);
        QCOMPARE(o.kind, kind);
    }

    // The "stored" column is what the settings hold, "wire" is what the request must carry. The
    // second row has them differ: Japanese with ecdictOffline stored must ask for "llm".
    void serverHitSendsTheSource_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<DictSource>("stored");
        QTest::addColumn<QString>("wire");
        QTest::addColumn<DictSource>("entrySource");
        QTest::newRow("zh online") << "zh-Hans" << DictSource::ecdictOnline << "ecdict"
                                   << DictSource::ecdictOnline;
        QTest::newRow("ja with offline stored")
            << "ja" << DictSource::ecdictOffline << "llm" << DictSource::llm;
        QTest::newRow("zh llm") << "zh-Hans" << DictSource::llm << "llm" << DictSource::llm;
    }
    void serverHitSendsTheSource()
    {
        QFETCH(QString, lang);
        QFETCH(DictSource, stored);
        QFETCH(QString, wire);
        QFETCH(DictSource, entrySource);
        // The local variable hides the member function of the same name from its own initialiser
        // on, hence the explicit this->.
        auto language = this->language(lang);
        // The offline database is never opened for a learner who cannot use it.
        DictQuery query(m_api.get(), language.get(), nullptr, nullptr);
        // Resolved by the test before the lookup, in the way a caller would: run() passes the
        // source on as it is.
        const DictSource source = query.effectiveSource(stored);
        const Outcome o = run(query, S("ran"), source, true);
        QVERIFY(o.entry);
        QCOMPARE(o.entry->source, entrySource);
        const auto requests = m_server.requests(S("/api/v1/podcast/dict/"));
        // One lookup must cost exactly one request, so the first record below is also the only
        // one.
        QCOMPARE(int(requests.size()), 1);
        const QString query_ = QString::fromStdString(requests[0]["query"].get<std::string>());
        QVERIFY2(query_.contains(S("source=") + wire), qPrintable(query_));
        QVERIFY2(query_.contains(S("lang=") + lang), qPrintable(query_));
        // run() was asked for the enhanced form in every row, yet the flag may reach the server
        // only with the "ecdict" source.
        QCOMPARE(query_.contains(S("enhanced=1")), wire == u"ecdict");
    }

    // The query does get a working API here, so it could fall back to the server. The last check
    // shows that it does not: a word missing offline ends as localMiss with no request sent for
    // it.
    void offlineBranch()
    {
        const QString folder = m_support.filePath(S("offline"));
        LocalDictService local(std::make_unique<LocalDictStoreImpl>(folder));
        local.onInit();
        DictQuery query(m_api.get(), nullptr, &local, nullptr);
        QCOMPARE(run(query, S("apple"), DictSource::ecdictOffline).kind, DictErrorKind::localNotDownloaded);
        QDir().mkpath(folder + S("/dict"));
        EcdictFixture::writeDatabase(folder + S("/dict/ecdict-v2.db"), EcdictFixture::sampleRows(),
                                     EcdictFixture::sampleMeadow());
        // The database was written behind the service's back, so the service keeps its earlier
        // status until it is told to look again.
        local.refreshStatus();
        QCOMPARE(run(query, S("Apple"), DictSource::ecdictOffline).entry->word, S("apple"));
        QCOMPARE(run(query, S("zebra"), DictSource::ecdictOffline).kind, DictErrorKind::localMiss);
        QCOMPARE(m_server.hits(S("GET /api/v1/podcast/dict/zebra")), 0);
    }

    // The stalled reply keeps the download unfinished while the lookup runs, so a database that is
    // still on its way counts as not downloaded. The short limits let the stalled download give
    // up, so the wait at the end can finish before the service is destroyed.
    void offlineWhileDownloadingIsNotDownloaded()
    {
        m_server.addFault({{"path", "/storage/apps/quokka/dict/ecdict-v2.db.gz"}, {"stall", true}});
        LocalDictService local(std::make_unique<LocalDictStoreImpl>(m_support.filePath(S("downloading")),
                                                                    LocalDictDownloadLimits{300, 300}));
        local.onInit();
        const qk::Future<bool> running = local.download();
        DictQuery query(m_api.get(), nullptr, &local, nullptr);
        QCOMPARE(run(query, S("apple"), DictSource::ecdictOffline).kind, DictErrorKind::localNotDownloaded);
        QVERIFY(waitReady(running));
    }

    void mdictBranch()
    {
        ScriptedMdict mdict;
        DictQuery query(m_api.get(), nullptr, nullptr, &mdict);
        const Outcome hit = run(query, S("colour"), DictSource::mdict);
        QVERIFY(hit.entry);
        // The word is the headword of the entry found, "Colour", not the "colour" that was asked
        // for. The content stays in mdictEntry as HTML, which is why there are no senses.
        QCOMPARE(hit.entry->word, S("Colour"));
        QCOMPARE(hit.entry->source, DictSource::mdict);
        QVERIFY(hit.entry->mdictEntry);
        QVERIFY(hit.entry->senses.isEmpty());
        mdict.mode = ScriptedMdict::Mode::none;
        QCOMPARE(run(query, S("colour"), DictSource::mdict).kind, DictErrorKind::localMiss);
        mdict.mode = ScriptedMdict::Mode::fail;
        QCOMPARE(run(query, S("colour"), DictSource::mdict).kind, DictErrorKind::generic);
        // Until imported dictionaries exist there is no source: as with nothing selected.
        DictQuery without(m_api.get(), nullptr, nullptr, nullptr);
        QCOMPARE(run(without, S("colour"), DictSource::mdict).kind, DictErrorKind::localMiss);
    }
};

// Runs with a core application only, which gives the futures and the network an event loop without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TstDictQuery)
#include "tst_dict_query.moc"
