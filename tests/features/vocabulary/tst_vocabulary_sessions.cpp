// The word page's controller and the review session against the stand-in server: which dictionary
// each native language asks (a real offline database on disk), the fallback to the AI source's
// cached entry, deletion, the review queue, the rating and lookup guards and the tallies.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/vocabulary/review_controller.h"
#include "features/vocabulary/vocab_detail_controller.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/local_dict_store.h"
#include "services/language/language_settings_service.h"
#include "services/tts/word_pronouncer.h"
#include "support/ecdict_fixture.h"
#include "support/standin_server.h"
#include "support/standin_token_provider.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
using Json = nlohmann::json;
} // namespace

// Each test builds its settings with buildSettings, then one controller, lets it settle and
// compares its observable values with the requests the server saw. The raw pointers belong to the
// registry, the unique pointers to this object.
class TstVocabularySessions : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_dir;
    // The server is given the path of m_data when it is constructed, so m_data has to be declared
    // before it.
    StandinServerProcess m_server{m_data.path()};
    std::shared_ptr<ApiClient> m_client;
    PodcastDictApi *m_dictApi = nullptr;
    std::unique_ptr<PodcastVocabApi> m_vocabApi;
    std::unique_ptr<qk::KeyValueStore> m_store;
    // Registered, as the program registers them; the controllers find them there.
    LanguageSettingsService *m_language = nullptr;
    LocalDictService *m_local = nullptr;
    DictionarySettingsService *m_settings = nullptr;
    std::unique_ptr<VocabDetailController> m_detail;
    std::unique_ptr<ReviewController> m_review;
    QList<PodcastVocabItem> m_deleted;
    // Counts the calls of buildSettings and goes into the names of the settings file and the
    // support folder, so no row finds what an earlier one wrote.
    int m_n = 0;

    void seed(const Json &words)
    {
        m_server.setState({{"vocab_seed", {{"user", "guest"}, {"words", words}}}});
    }

    // Has to run before buildDetail, which passes m_language on. The services get a plain pointer
    // to m_store, so the store must outlive them; cleanup keeps to that order.
    void buildSettings(const QString &lang, bool offlineReady)
    {
        ++m_n;
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(S("s%1.json").arg(m_n)));
        auto &registry = qk::Registry::instance();
        m_language = registry.put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(m_store.get(), [] { return QLocale(S("en_US")); }));
        m_language->setNativeLang(lang);
        // The settings offer two native languages; any other stands for a later one.
        m_language->nativeLang.set(lang);
        const QString support = m_dir.filePath(S("support%1").arg(m_n));
        m_local = registry.put<LocalDictService>(
            std::make_unique<LocalDictService>(std::make_unique<LocalDictStoreImpl>(support)));
        // The service already exists when the database file is written, so it has to be told to
        // look again. Without refreshStatus the rows with an offline database would run as if
        // there were none.
        if (offlineReady) {
            QDir().mkpath(support + S("/dict"));
            EcdictFixture::writeDatabase(support + S("/dict/ecdict-v2.db"), EcdictFixture::sampleRows(),
                                         EcdictFixture::sampleMeadow());
            m_local->refreshStatus();
        }
        m_settings = registry.put<DictionarySettingsService>(
            std::make_unique<DictionarySettingsService>(m_store.get()));
        m_settings->setEcdictEnhanced(false);
    }

    void buildDetail(const QString &id)
    {
        m_detail = std::make_unique<VocabDetailController>(
            m_dictApi, m_language, [this](const PodcastVocabItem &i) { m_deleted << i; }, m_vocabApi.get(),
            id);
        // The load starts here, not in the constructor. The controller reports a deleted word
        // through the callback, which collects it in m_deleted.
        m_detail->onInit();
    }

    void buildReview()
    {
        m_review = std::make_unique<ReviewController>(m_vocabApi.get());
        m_review->onInit();
    }

    bool detailSettled()
    {
        // The word is loaded first and the dictionary is asked afterwards, so both flags have to
        // be down. The wait ends the first time it sees both down, and after 20 seconds it returns
        // false, which the calling test must check.
        return QTest::qWaitFor([this] { return !m_detail->loading.value() && !m_detail->lookingUp.value(); },
                               20000);
    }
    bool reviewSettled()
    {
        return QTest::qWaitFor([this] { return !m_review->loading.value(); }, 20000);
    }

    // The dictionary requests since the mark, as "source" or "source+cached".
    QStringList dictRequests(int from)
    {
        QStringList out;
        const Json seen = m_server.requests(S("/api/v1/podcast/dict/"));
        for (size_t i = size_t(from); i < seen.size(); ++i) {
            const QString dump = QString::fromStdString(seen[i].dump());
            // The kind of request is read from the recorded text: anything without "source=llm"
            // counts as "ecdict", and "cached_only" adds the suffix.
            QString s = dump.contains(S("source=llm")) ? S("llm") : S("ecdict");
            if (dump.contains(S("cached_only")))
                s += S("+cached");
            out << s;
        }
        return out;
    }
    // The number of dictionary requests so far. Taken just before a step, it lets dictRequests
    // skip whatever was sent while the test was being prepared.
    int dictMark() { return int(m_server.requests(S("/api/v1/podcast/dict/")).size()); }

    QString seedWord(const QString &word)
    {
        seed(Json::array({{{"word", word.toStdString()}, {"definition", "stored"}}}));
        // The server numbers seeded words from v-1 in the order of the list, so a single word
        // always has this id.
        return S("v-1");
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        // The word database goes into the folder the server was given at construction; the rows
        // that look words up online depend on it.
        EcdictFixture::publish(m_data.path());
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        // The review controller is built with the vocabulary API alone, so the dictionary API has
        // to be in the registry before the first one is made.
        m_dictApi = qk::Registry::instance().put<PodcastDictApi>(std::make_unique<PodcastDictApi>(m_client));
        m_vocabApi = std::make_unique<PodcastVocabApi>(m_client, [] { return false; });
    }
    void init()
    {
        m_server.reset();
        m_deleted.clear();
    }
    void cleanup()
    {
        // The order matters: the controllers go first because they use the services, then the
        // services because they use the store, and the store last.
        m_detail.reset();
        m_review.reset();
        auto &registry = qk::Registry::instance();
        registry.remove<DictionarySettingsService>();
        registry.remove<LocalDictService>();
        registry.remove<LanguageSettingsService>();
        m_store.reset();
    }

    void lookupRoads_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("llmCachedBefore");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("entry");
        QTest::addColumn<bool>("notFound");
        // The requests column holds the exact list in order, so a row fails on an extra request as
        // well as on a missing one. An offline hit must leave it empty.
        QTest::newRow("zh-Hans offline hit sends nothing")
            << S("zh-Hans") << true << S("apple") << false << QStringList{} << true << false;
        QTest::newRow("zh-Hans offline miss asks the cached AI entry")
            << S("zh-Hans") << true << S("hygge") << false << QStringList{"llm+cached"} << false << true;
        // Same word and language as the row above; only the earlier AI lookup differs. It shows
        // that the fallback takes a stored entry and never has a new one made.
        QTest::newRow("zh-Hans offline miss finds a cached AI entry")
            << S("zh-Hans") << true << S("hygge") << true << QStringList{"llm+cached"} << true << false;
        QTest::newRow("zh-Hans online word database")
            << S("zh-Hans") << false << S("run") << false << QStringList{"ecdict"} << true << false;
        QTest::newRow("zh-Hans online miss falls back to cached AI")
            << S("zh-Hans") << false << S("hygge") << false << QStringList{"ecdict", "llm+cached"} << false
            << true;
        // The offline database is ready in this row and is still not asked: for Japanese the AI
        // source comes first and is asked without the cached-only mark.
        QTest::newRow("ja asks the AI source first")
            << S("ja") << true << S("hygge") << false << QStringList{"llm"} << true << false;
        QTest::newRow("ja miss has no fallback")
            << S("ja") << false << S("qqqq") << false << QStringList{"llm"} << false << true;
        // For this language neither the offline database nor the AI source is used: a miss in the
        // online word database is final.
        QTest::newRow("other language miss has no fallback")
            << S("en") << true << S("hygge") << false << QStringList{"ecdict"} << false << true;
    }
    void lookupRoads()
    {
        QFETCH(QString, lang);
        QFETCH(bool, offline);
        QFETCH(QString, word);
        QFETCH(bool, llmCachedBefore);
        QFETCH(QStringList, requests);
        QFETCH(bool, entry);
        QFETCH(bool, notFound);
        buildSettings(lang, offline);
        if (llmCachedBefore) {
            // A full AI lookup makes the server keep the entry, which the cached-only request can
            // find later. It runs before the mark is taken, so it does not appear among the
            // counted requests.
            const qk::Future<DictEntry> warm = m_dictApi->lookup(lang, DictSource::llm, word);
            QVERIFY(waitReady(warm));
        }
        const int mark = dictMark();
        buildDetail(seedWord(word));
        QVERIFY(detailSettled());
        QVERIFY(m_detail->item.value());
        QCOMPARE(dictRequests(mark), requests);
        QCOMPARE(bool(m_detail->entry.value()), entry);
        QCOMPARE(m_detail->notFound.value(), notFound);
        // A word that was not found also counts as a failed lookup, so in every row of this table
        // lookupFailed is the opposite of having an entry.
        QCOMPARE(m_detail->lookupFailed.value(), !entry);
    }

    void aiLookupNeverSendsCachedOnly()
    {
        buildSettings(S("zh-Hans"), false);
        buildDetail(seedWord(S("qqqq")));
        // The word is unknown to both sources, so the automatic road ends with notFound. That is
        // the state from which the AI lookup is started by hand.
        QVERIFY(detailSettled());
        QVERIFY(m_detail->notFound.value());
        int mark = dictMark();
        const qk::Future<void> ai = m_detail->lookupWithLlm();
        // Both values change within the call itself, before any reply: the old verdict must be
        // gone while the new lookup runs.
        QVERIFY(m_detail->lookingUp.value());
        QVERIFY(!m_detail->notFound.value());
        QVERIFY(waitReady(ai));
        QCOMPARE(dictRequests(mark), QStringList{"llm"});
        // Not found by the AI source itself: a plain retry, which keeps the AI choice.
        QVERIFY(m_detail->lookupFailed.value());
        QVERIFY(!m_detail->notFound.value());
        mark = dictMark();
        // The retry repeats the last source chosen. Had it started from the beginning, "ecdict"
        // would come first in the list of requests.
        const qk::Future<void> again = m_detail->retryLookup();
        QVERIFY(waitReady(again));
        QCOMPARE(dictRequests(mark), QStringList{"llm"});
    }

    void serverErrorIsAFailureWithoutFallback()
    {
        buildSettings(S("zh-Hans"), false);
        // The fault answers one request only; the retry at the end of the test then gets the real
        // entry.
        m_server.addFault({{"path", "/api/v1/podcast/dict/run"}, {"status", 500}});
        const int mark = dictMark();
        buildDetail(seedWord(S("run")));
        QVERIFY(detailSettled());
        // Only a miss leads on to the cached AI entry. A server error stops after the first
        // request, and notFound stays false because nothing is known about the word.
        QCOMPARE(dictRequests(mark), QStringList{"ecdict"});
        QVERIFY(m_detail->lookupFailed.value());
        QVERIFY(!m_detail->notFound.value());
        const qk::Future<void> retry = m_detail->retryLookup();
        QVERIFY(waitReady(retry));
        QVERIFY(m_detail->entry.value());
        QVERIFY(!m_detail->lookupFailed.value());
    }

    void unknownIdFailsWithoutLookup()
    {
        buildSettings(S("zh-Hans"), false);
        const int mark = dictMark();
        buildDetail(S("v-missing"));
        QVERIFY(detailSettled());
        QCOMPARE(m_detail->error.value(), S("Failed to load the word, please try again"));
        QVERIFY(!m_detail->item.value());
        QCOMPARE(dictRequests(mark), QStringList{});
        // A word now exists on the server, so the error that follows comes from the empty id and
        // not from an empty list.
        seed(Json::array({{{"word", "later"}}}));
        // Assigning a new controller would build it before the old one is destroyed; resetting
        // first makes sure the two never exist side by side.
        m_detail.reset();
        buildDetail(QString());
        QVERIFY(detailSettled());
        QVERIFY(m_detail->error.value());
    }

    void deleteGuardsAndRunsOnDeleted()
    {
        buildSettings(S("en"), false);
        buildDetail(seedWord(S("run")));
        QVERIFY(detailSettled());
        // The delay keeps the first deletion under way while the second is asked for. The second
        // is refused at once with false and sends nothing, hence the single DELETE counted below.
        m_server.addFault({{"path", "/api/v1/podcast/vocab/*"}, {"method", "DELETE"}, {"delay_ms", 200}});
        const qk::Future<bool> first = m_detail->deleteWord();
        const qk::Future<bool> second = m_detail->deleteWord();
        QVERIFY(second.isReady());
        QCOMPARE(second.result(), false);
        QVERIFY(waitReady(first));
        QCOMPARE(first.result(), true);
        QCOMPARE(m_server.hits(S("DELETE /api/v1/podcast/vocab/v-1")), 1);
        QCOMPARE(m_deleted.size(), 1);
        QCOMPARE(m_deleted.first().word, S("run"));
        QVERIFY(m_detail->item.value()); // the page closes itself
        // The guard is free again by now, but the word no longer exists on the server. The result
        // is false, and the callback must not run a second time.
        const qk::Future<bool> gone = m_detail->deleteWord();
        QVERIFY(waitReady(gone));
        QCOMPARE(gone.result(), false);
        QCOMPARE(m_deleted.size(), 1);
    }

    void reviewRunsThroughTheQueue()
    {
        buildSettings(S("zh-Hans"), false);
        // The dates lie far in the past or in the future, so which words are due does not depend
        // on the day of the run. The order must become two, three, one, and "later" stays out.
        seed(Json::array({{{"word", "one"}, {"next_review_at", "2020-01-03T00:00:00Z"}},
                          {{"word", "two"}, {"next_review_at", "2020-01-01T00:00:00Z"}},
                          {{"word", "three"}, {"next_review_at", "2020-01-02T00:00:00Z"}},
                          {{"word", "later"}, {"next_review_at", "2999-01-01T00:00:00Z"}}}));
        buildReview();
        QVERIFY(m_review->loading.value());
        QVERIFY(reviewSettled());
        QCOMPARE(m_review->total(), 3);
        QCOMPARE(m_review->currentCard()->word, S("two")); // earliest first
        QVERIFY(m_review->flip());
        // A failed rating must leave everything as it was, with the same card, still flipped and
        // not counted, so that the user can rate it again. Only submitting has to drop, or the
        // guard would refuse the next try.
        m_server.addFault({{"path", "/api/v1/podcast/vocab/*"}, {"method", "POST"}, {"status", 500}});
        const qk::Future<bool> failed = m_review->rate(ReviewRating::known);
        QVERIFY(waitReady(failed));
        QCOMPARE(failed.result(), false);
        QCOMPARE(m_review->index.value(), 0);
        QVERIFY(m_review->flipped.value());
        QCOMPARE(m_review->reviewedCount.value(), 0);
        QVERIFY(!m_review->submitting.value());

        const qk::Future<bool> first = m_review->rate(ReviewRating::known);
        // Asked for while the first rating is under way, this one is refused at once. It must not
        // count either: the sum of the three tallies would otherwise reach 4.
        const qk::Future<bool> refused = m_review->rate(ReviewRating::fuzzy);
        QVERIFY(refused.isReady());
        QCOMPARE(refused.result(), false);
        QVERIFY(waitReady(first));
        QCOMPARE(first.result(), true);
        QCOMPARE(m_review->index.value(), 1);
        QVERIFY(!m_review->flipped.value());
        // The rated item stays in the queue at its old place, replaced by the one from the
        // server's reply; only the index moves on.
        QCOMPARE(m_review->queue.value()[0].wordStatus, S("learning")); // the server's copy
        for (ReviewRating r : {ReviewRating::forgot, ReviewRating::fuzzy}) {
            const qk::Future<bool> next = m_review->rate(r);
            QVERIFY(waitReady(next));
            QVERIFY(next.result());
        }
        QVERIFY(m_review->isFinished());
        QCOMPARE(m_review->reviewedCount.value(), 3);
        QCOMPARE(m_review->knownCount.value() + m_review->fuzzyCount.value() + m_review->forgotCount.value(),
                 3);
        // After the last card there is nothing to rate, so the call returns a finished false and
        // index and tallies stay put.
        const qk::Future<bool> past = m_review->rate(ReviewRating::known);
        QVERIFY(past.isReady());
        QCOMPARE(past.result(), false);
        // Word "two" was seeded second and has id v-2. It got two requests, the failed one and the
        // successful one; the refused rating sent none.
        QCOMPARE(m_server.hits(S("POST /api/v1/podcast/vocab/v-2/review")), 2);
        // A load does not reset the tallies.
        const qk::Future<void> reload = m_review->load();
        QVERIFY(waitReady(reload));
        QCOMPARE(m_review->reviewedCount.value(), 3);
        QCOMPARE(m_review->index.value(), 0);
    }

    void emptyAndFailedQueues()
    {
        buildSettings(S("zh-Hans"), false);
        m_server.addFault({{"path", "/api/v1/podcast/vocab/due"}, {"status", 500}});
        buildReview();
        QVERIFY(reviewSettled());
        QCOMPARE(m_review->error.value(), S("Failed to load the review queue, please try again"));
        QCOMPARE(m_review->total(), 0);
        const qk::Future<void> retry = m_review->load();
        QVERIFY(waitReady(retry));
        // A successful load clears the error of the one before. An empty queue is no error and
        // counts as finished from the start.
        QCOMPARE(m_review->error.value(), std::nullopt);
        QCOMPARE(m_review->total(), 0);
        QVERIFY(!m_review->currentCard());
        QVERIFY(m_review->isFinished());
        QCOMPARE(m_review->reviewedCount.value(), 0);
        // Without a current card speak returns a finished future and does not even create the
        // pronouncer.
        const qk::Future<void> spoken = m_review->speak();
        QVERIFY(spoken.isReady());
        QVERIFY(!m_review->hasPronouncer());
    }

    // A lookup whose card was rated away is dropped, yet reports success; a second one is refused.
    void lookupAppliesOnlyToTheCurrentCard()
    {
        buildSettings(S("zh-Hans"), false);
        seed(Json::array({{{"word", "hygge"}, {"definition", ""}}, {{"word", "two"}}}));
        buildReview();
        QVERIFY(reviewSettled());
        // The lookup is held for 300 ms so that the rating, sent after it, is answered first and
        // moves on to the next card.
        m_server.addFault({{"path", "/api/v1/podcast/dict/hygge"}, {"delay_ms", 300}});
        const qk::Future<bool> slow = m_review->lookupWithLlm();
        const qk::Future<bool> refused = m_review->lookupWithLlm();
        QVERIFY(refused.isReady());
        QCOMPARE(refused.result(), false);
        const qk::Future<bool> rated = m_review->rate(ReviewRating::known);
        QVERIFY(waitReady(rated));
        QVERIFY(waitReady(slow));
        QCOMPARE(slow.result(), true);
        QCOMPARE(m_review->currentCard()->word, S("two"));
        // The late lookup result must not replace the rated item: its status would fall back from
        // "learning" to the one before the rating.
        QCOMPARE(m_review->queue.value()[0].wordStatus, S("learning"));
        QVERIFY(!m_review->lookingUp.value());
        const qk::Future<bool> current = m_review->lookupWithLlm();
        QVERIFY(waitReady(current));
        QVERIFY(current.result());
        const Json seen = m_server.requests(S("/api/v1/podcast/dict/"));
        // The request is picked as the last one recorded. The lookups above guarantee that the
        // list is not empty, which back() requires.
        QVERIFY(!QString::fromStdString(seen.back().dump()).contains(S("cached_only")));
    }
};

// The controllers are tested without any page, so a core application is enough; its event loop
// carries the network replies and the waits.
QTEST_GUILESS_MAIN(TstVocabularySessions)
#include "tst_vocabulary_sessions.moc"
