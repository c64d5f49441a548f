// The transcript loader against the stand-in over real sockets: candidate order, failures passed
// over, redirects, size caps and addresses it must not fetch.
#include "services/api/http_client.h"
#include "services/subtitle/transcript_loader.h"

#include "support/redirect_chains.h"
#include "support/standin_server.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using json = nlohmann::json;

// Runs a nested event loop until the future settles and hands back its value, so a slot can test
// asynchronous code in straight lines. The future goes in as a parameter, which gives the
// coroutine frame a copy of its own.
template<typename T>
T await(const qk::Future<T> &future)
{
    return QCoro::waitFor([](qk::Future<T> f) -> QCoro::Task<T> { co_return co_await f; }(future));
}

// True when the future settles within the limit and holds an error. One that never settles gives
// false, so a hang shows up as a failed test and is not mistaken for the expected error.
template<typename T>
bool fails(const qk::Future<T> &future)
{
    return waitReady(future, 30000) && future.hasError();
}

// A failed check in here returns from this helper alone; the caller goes on with the failure
// recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    // Opening a QFile does not create missing directories, so "t", "fp" and "big" have to exist
    // first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The two literals join into one JSON array. The redirect test compares a fetched body with it
// byte for byte, so its spacing matters as well as its content.
const QByteArray kTranscript = R"([{"idx":0,"start_ms":0,"end_ms":2000,"text":"Hello there."},)"
                               R"({"idx":1,"start_ms":2000,"end_ms":4000,"text":"Good night."}])";

} // namespace

// All tests share one data directory, one server process and one loader. What a test leaves on the
// server, recorded requests and added faults, is cleared by init() before the next one.
class TestTranscriptLoader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The order matters: the files are written first, then the server is started on their
    // directory. If a check in this slot fails, Qt Test runs none of the tests.
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        writeFile(m_data.filePath("t/e1.json"), kTranscript);
        writeFile(m_data.filePath("t/e1.zh-Hans.json"),
                  R"([{"idx":0,"text":"你好。"},{"idx":1,"text":"晚安。"}])");
        writeFile(m_data.filePath("t/e1.ja.json"), R"([{"idx":0,"text":"こんにちは。"}])");
        writeFile(m_data.filePath("t/empty.json"), {});
        // Four letters and one byte, then 64 equal bytes: 69 in all, the size fingerprints()
        // expects back.
        writeFile(m_data.filePath("fp/e1.qkfp"), QByteArray("QKFP\x01", 5) + QByteArray(64, '\x07'));
        // One byte over the cap, the smallest body that has to be refused.
        writeFile(m_data.filePath("big/text.json"), QByteArray(TranscriptLoader::kMaxTextBytes + 1, ' '));
        m_server.emplace(m_data.path());
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_loader.emplace(TranscriptLoader::defaultHttpClient());
    }
    void init() { m_server->reset(); }
    // Destroys the server while the directory it was given still exists; m_data goes later, with
    // the test object.
    void cleanupTestCase() { m_server.reset(); }

    // Stands among the slots, but Qt Test runs only slots without parameters and with a void
    // return, so neither this helper nor the next is taken for a test.
    QString file(const QString &relative) const { return m_server->baseUrl() + "/files/" + relative; }
    QStringList fileRequests()
    {
        // The prefix "/files/" is seven characters long, so "/files/t/e1.json" becomes
        // "t/e1.json", the form used in the data rows. Requests to other paths, such as redirect
        // hops, are left out.
        QStringList paths;
        for (const json &r : m_server->requests("/files/"))
            paths << QString::fromStdString(r["path"].get<std::string>()).mid(7);
        return paths;
    }

    // Paths are relative to the data directory. "-" passes no preferred address at all, while an
    // empty string passes one that is present but empty; the loader must cope with both.
    void choosesTheTranslation_data()
    {
        QTest::addColumn<QString>("preferred"); // "-" for none
        QTest::addColumn<QStringList>("fallbacks");
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QString>("translationUrl");
        QTest::addColumn<QString>("firstTranslation");

        QTest::newRow("no translation asked")
            << "-" << QStringList{} << QStringList{"t/e1.json"} << QString() << QString();
        // The empty preferred address costs no request, the missing file is asked and passed over,
        // and the Japanese file then answers: three requests with the original.
        QTest::newRow("empty skipped, failure passed over")
            << "" << QStringList{"t/missing.json", "t/e1.ja.json"}
            << QStringList{"t/e1.json", "t/missing.json", "t/e1.ja.json"} << "t/e1.ja.json"
            << "こんにちは。";
        // The repeated address is asked first because it is preferred. It answers, so the Japanese
        // fallback before its second mention is never requested.
        QTest::newRow("preferred first even when repeated")
            << "t/e1.zh-Hans.json" << QStringList{"t/e1.ja.json", "t/e1.zh-Hans.json"}
            << QStringList{"t/e1.json", "t/e1.zh-Hans.json"} << "t/e1.zh-Hans.json"
            << "你好。";
        // Running out of candidates is no error: the load still succeeds with the original
        // sentences and no translation.
        QTest::newRow("nothing answers")
            << "t/gone.json" << QStringList{"t/missing.json"}
            << QStringList{"t/e1.json", "t/gone.json", "t/missing.json"} << QString() << QString();
    }
    void choosesTheTranslation()
    {
        QFETCH(QString, preferred);
        QFETCH(QStringList, fallbacks);
        QFETCH(QStringList, requested);
        QFETCH(QString, translationUrl);
        QFETCH(QString, firstTranslation);
        // An empty path stays empty. Passed through file() it would become the valid address of
        // the "/files/" root, and the skipping of empty candidates would go untested.
        auto absolute = [this](const QString &relative) {
            return relative.isEmpty() ? relative : file(relative);
        };
        QStringList fallbackUrls;
        for (const QString &f : fallbacks)
            fallbackUrls << absolute(f);
        const std::optional<QString> preferredUrl =
            preferred == u"-" ? std::nullopt : std::optional<QString>(absolute(preferred));
        const LoadedSubtitles loaded = await(m_loader->load(file("t/e1.json"), fallbackUrls, preferredUrl));
        QCOMPARE(loaded.sentences.size(), 2);
        QCOMPARE(loaded.sentences[1].text, QStringLiteral("Good night."));
        // Compares the whole list, so a wrong order, a repeated request or one made after a
        // candidate had answered fails the test.
        QCOMPARE(fileRequests(), requested);
        QCOMPARE(loaded.translationUrl, translationUrl.isEmpty()
                                            ? std::optional<QString>()
                                            : std::optional<QString>(file(translationUrl)));
        // A sentence without a translation reads as an empty string here, which matches the rows
        // that expect none.
        QCOMPARE(loaded.sentences[0].translation.value_or(QString()), firstTranslation);
    }

    // Covers the three kinds of request the loader makes: transcript, translation and fingerprint.
    // Names are lowered before the check because HTTP header names ignore case.
    void sendsNoIdentity()
    {
        await(m_loader->load(file("t/e1.json"), {}, file("t/e1.ja.json")));
        (void)await(m_loader->loadFingerprint(file("fp/e1.qkfp")));
        const json requests = m_server->requests("/files/");
        QCOMPARE(requests.size(), std::size_t(3));
        for (const json &r : requests) {
            for (const json &h : r["headers"]) {
                const QString name = QString::fromStdString(h[0].get<std::string>()).toLower();
                QVERIFY2(name != u"authorization" && !name.startsWith(u"x-"), qPrintable(name));
            }
        }
    }

    // Unlike a translation, the original has no substitute, so its failure fails the whole load.
    // The 503 is tied to the path of e1.json and leaves the later request for empty.json alone.
    void transcriptFailures()
    {
        QVERIFY(fails(m_loader->load(file("t/missing.json"))));
        m_server->addFault({{"path", "/files/t/e1.json"}, {"status", 503}});
        QVERIFY(fails(m_loader->load(file("t/e1.json"))));
        // An empty body is an empty transcript.
        const LoadedSubtitles empty = await(m_loader->load(file("t/empty.json")));
        QVERIFY(empty.sentences.isEmpty());
        QCOMPARE(empty.translationUrl, std::optional<QString>());
    }

    // A fingerprint is optional: a missing file or a refused connection gives an empty optional
    // and not a failed future, so await() can be used for each case.
    void fingerprints()
    {
        const auto bytes = await(m_loader->loadFingerprint(file("fp/e1.qkfp")));
        QVERIFY(bytes);
        QCOMPARE(bytes->left(4), QByteArray("QKFP"));
        QCOMPARE(bytes->size(), 69);
        QCOMPARE(await(m_loader->loadFingerprint(file("fp/missing.qkfp"))), std::optional<QByteArray>());
        // An unreachable host: a port nobody listens on.
        QTcpServer closed;
        // With no port given, the system picks a free one. It is read before close(), after which
        // a connection to it is refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QCOMPARE(await(m_loader->loadFingerprint(QStringLiteral("http://127.0.0.1:%1/fp.qkfp").arg(port))),
                 std::optional<QByteArray>());
    }

    // The first two rows name a file that exists, so an empty result comes from refusing the kind
    // of address and not from a failed read.
    void onlyWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("local path") << m_data.filePath("fp/e1.qkfp");
        QTest::newRow("file address") << "file://" + m_data.filePath("fp/e1.qkfp");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/fp.qkfp");
        QTest::newRow("relative") << QStringLiteral("files/fp/e1.qkfp");
        QTest::newRow("empty") << QString();
    }
    // The same refusal looks different in the two calls: an empty optional from loadFingerprint(),
    // an error from fetchText(). The request list is taken without a prefix, so a request to any
    // path would be noticed.
    void onlyWebAddresses()
    {
        QFETCH(QString, address);
        QCOMPARE(await(m_loader->loadFingerprint(address)), std::optional<QByteArray>());
        QVERIFY(fails(m_loader->fetchText(address)));
        QVERIFY(m_server->requests().empty());
    }

    void redirects_data() { addRedirectChainRows(6); }
    // Each hop is a reply of its own; the sixth is one too many and says so.
    void redirects()
    {
        // With five hops the text must equal the file at the end of the chain; with six the future
        // must hold an error.
        QFETCH(int, status);
        QFETCH(int, hops);
        const qk::Future<QString> text = m_loader->fetchText(
            m_server->baseUrl() + QStringLiteral("/redirect/%1/%2/t/e1.json").arg(status).arg(hops));
        QVERIFY(waitReady(text));
        QCOMPARE(!text.hasError(), hops <= 5);
        if (hops <= 5) {
            QCOMPARE(text.result().toUtf8(), kTranscript);
            return;
        }
        // Hops are requested under "/redirect/", so an empty list means the file behind the chain
        // was never reached.
        QCOMPARE(fileRequests(), QStringList());
        // result() rethrows the stored error. An exception of another type is not caught here and
        // fails the test.
        try {
            (void)text.result();
            QFAIL("the sixth hop was followed");
        } catch (const HttpFailure &f) {
            QCOMPARE(f.message(), QStringLiteral("Too many redirects"));
        }
    }

    // The wait of 15000 is well below the delay of 60000, so an error in time proves that the
    // loader did not wait for the whole body. The limit of 30000 in fails() is below it too.
    void oversizedBodiesFailBeforeTheyArrive()
    {
        // The headers and a little of the body come at once, the rest only after a minute.
        m_server->addFault(
            {{"path", "/files/big/text.json"}, {"split_at", {1000}}, {"split_delay_ms", 60000}});
        const qk::Future<QString> text = m_loader->fetchText(file("big/text.json"));
        QVERIFY(waitReady(text, 15000));
        QVERIFY(text.hasError());
        QVERIFY(fails(m_loader->load(file("big/text.json"))));
    }

    // Promises held by the test replace the server, so each step can be checked between two
    // answers. The empty entry is skipped, "a" fails, "b" answers and "c" is never asked.
    void firstTextIsSequential()
    {
        QStringList asked;
        // Grows along with asked, not with the candidates: index 0 belongs to "a", since the empty
        // entry made no request.
        QList<qk::Promise<QString>> pending;
        const auto result = fetchFirstText({"", "a", "b", "c"}, [&](const QString &url) {
            asked << url;
            pending.append(qk::Promise<QString>());
            return pending.last().future();
        });
        QCOMPARE(asked, QStringList{"a"});
        // No event loop runs before the next check, so the failure has to start the request for
        // "b" within this call.
        pending[0].setException(std::make_exception_ptr(std::runtime_error("down")));
        QCOMPARE(asked, (QStringList{"a", "b"}));
        pending[1].setValue(QStringLiteral("body"));
        QVERIFY(result.isReady());
        QCOMPARE(result.result()->url, QStringLiteral("b"));
        QCOMPARE(result.result()->body, QStringLiteral("body"));
        QCOMPARE(asked, (QStringList{"a", "b"}));
    }

private:
    QTemporaryDir m_data;
    // Held in an optional because the server can be built only once its files are written.
    std::optional<StandinServerProcess> m_server;
    std::optional<TranscriptLoader> m_loader;
};

QTEST_GUILESS_MAIN(TestTranscriptLoader)
#include "tst_transcript_loader.moc"
