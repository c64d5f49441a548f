// The vocabulary store against the stand-in server: grouping by exact status texts, shared items,
// loads that are exclusive and all-or-nothing, session changes and the enhanced switch during a
// load, inserting and deleting single words, and the seven-day due counts on the local calendar
// (time zones with daylight saving and UTC+8 set through TZ).
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/vocabulary/vocabulary_controller.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_vocab_api.h"
#include "services/auth/auth_controller.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/language/language_settings_service.h"
#include "support/session_gateway.h"
#include "support/standin_server.h"
#include "support/standin_token_provider.h"

#include <QtTest>

#include <ctime>

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

using Json = nlohmann::json;

// The zone belongs to the whole process. Changing the variable alone is not enough: tzset makes
// the C library read it again, and local times follow from there. An empty value goes back to the
// system's own zone.
void setZone(const QByteArray &tz)
{
    if (tz.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", tz);
    tzset();
}

// The id doubles as the word, and the status stays at its default; only the due time matters to
// the counts.
PodcastVocabItem itemDue(const QString &id, const std::optional<QDateTime> &next)
{
    PodcastVocabItem i;
    i.id = id;
    i.word = id;
    i.nextReviewAt = next;
    return i;
}
} // namespace

// Each test gets a fresh VocabularyController, while the server, the API and the registered
// services are shared by all. m_store is declared last and so destroyed first, before the API it
// points to.
class TstVocabularyStore : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::shared_ptr<StandinTokenProvider> m_tokens;
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastVocabApi> m_api;
    SessionGateway *m_gateway = nullptr;
    DictionarySettingsService *m_dictSettings = nullptr;
    QStringList m_deleted;
    std::unique_ptr<VocabularyController> m_store;

    void seed(const QString &user, const Json &words)
    {
        m_server.setState({{"vocab_seed", {{"user", user.toStdString()}, {"words", words}}}});
    }

    // Only constructs the store and loads nothing. A test calls onInit or load itself, after it
    // has seeded the server and set up its faults.
    void build()
    {
        m_store =
            std::make_unique<VocabularyController>(m_api.get(), [this](const QString &w) { m_deleted << w; });
    }

    bool settled()
    {
        // Returns at once when nothing is loading, so a load has to have begun before the call;
        // after 20 seconds it gives up with false.
        return QTest::qWaitFor([this] { return !m_store->loading.value(); }, 20000);
    }

    static QStringList words(const VocabItemList &list)
    {
        QStringList out;
        for (const auto &i : list)
            out << i->word;
        return out;
    }

    // Changes only the tokens the API client sends. The signed-in user the store follows is
    // changed through m_gateway, so a change of user takes both steps.
    void signInAs(const char *token)
    {
        m_tokens->signIn(S(token), S(token) + S("-refresh"), std::numeric_limits<qint64>::max() / 2);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        m_tokens = std::make_shared<StandinTokenProvider>(m_server.baseUrl());
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        config.tokenProvider = m_tokens;
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_api = std::make_unique<PodcastVocabApi>(m_client, [] { return false; });
        // The registered sign-in state, enhanced-dictionary switch and native language the store
        // follows.
        auto &registry = qk::Registry::instance();
        // The registry takes ownership and returns the interface type. The cast back is valid
        // because the object was created as a SessionGateway on this very line, and the tests need
        // its signIn.
        m_gateway =
            static_cast<SessionGateway *>(registry.put<AuthGateway>(std::make_unique<SessionGateway>()));
        // Signed in before the services are built on top of it, so the first store already finds a
        // user.
        m_gateway->signIn(S("user-a"), S("tok-a"));
        auto *auth = registry.put<AuthService>(std::make_unique<AuthService>(*m_gateway));
        registry.put<AuthController>(std::make_unique<AuthController>(*auth));
        m_dictSettings =
            registry.put<DictionarySettingsService>(std::make_unique<DictionarySettingsService>());
        registry.put<LanguageSettingsService>(std::make_unique<LanguageSettingsService>(nullptr))
            ->nativeLang.set(S("zh-Hans"));
    }
    void init()
    {
        m_server.reset();
        // The sessions are set up again after each reset, and the tokens go back to user-a, since
        // a test may have ended with the tokens of user-b.
        m_server.addSession(S("tok-a"), S("tok-a-refresh"), S("user-a"));
        m_server.addSession(S("tok-b"), S("tok-b-refresh"), S("user-b"));
        signInAs("tok-a");
        m_deleted.clear();
        build();
    }
    void cleanup()
    {
        // The store goes before the zone changes back, so it never works under two different
        // zones.
        m_store.reset();
        setZone({});
    }

    void groupsByExactStatusAndSharesItems()
    {
        // Seven words with six spellings of the status. Only the exact texts "learning" and
        // "mastered" have groups of their own; anything else, a capital letter included, falls
        // under new.
        seed(S("user-a"), Json::array({{{"word", "a"}, {"word_status", "new"}},
                                       {{"word", "b"}, {"word_status", "Mastered"}},
                                       {{"word", "c"}, {"word_status", "learning"}},
                                       {{"word", "d"}, {"word_status", ""}},
                                       {{"word", "e"}, {"word_status", "mastered"}},
                                       {{"word", "f"}, {"word_status", nullptr}},
                                       {{"word", "g"}, {"word_status", "learning"}}}));
        m_store->onInit();
        QVERIFY(settled());
        QVERIFY(m_store->loaded);
        // The server lists new, learning, mastered; "Mastered", "" and null are new.
        QCOMPARE(words(m_store->allWords.value()), (QStringList{"a", "b", "d", "f", "c", "g", "e"}));
        QCOMPARE(words(m_store->newWords.value()), (QStringList{"a", "b", "d", "f"}));
        QCOMPARE(words(m_store->learningWords.value()), (QStringList{"c", "g"}));
        QCOMPARE(words(m_store->masteredWords.value()), QStringList{"e"});
        QCOMPARE(m_store->totalCount(), 7);
        // Compares pointers, not words: "g" is second among the learning words and sixth in the
        // whole list, and both lists must hold the same object.
        QVERIFY(m_store->learningWords.value()[1] == m_store->allWords.value()[5]);
        // None of the words has a review time, and such a word counts as due at once.
        QCOMPARE(m_store->dueCount.value(), 7);
        QCOMPARE(m_store->activity.value().days.size(), 1);
    }

    void secondLoadWhileLoadingSendsNothing()
    {
        // The delay keeps the first load open. The second call has to return a finished future,
        // and one hit on each of the three addresses shows that it sent nothing.
        m_server.addFault({{"path", "/api/v1/podcast/vocab"}, {"method", "GET"}, {"delay_ms", 300}});
        const qk::Future<void> first = m_store->load();
        const qk::Future<void> second = m_store->load();
        QVERIFY(second.isReady());
        QVERIFY(waitReady(first));
        QCOMPARE(m_server.hits(S("GET /api/v1/podcast/vocab")), 1);
        QCOMPARE(m_server.hits(S("GET /api/v1/podcast/vocab/due")), 1);
        QCOMPARE(m_server.hits(S("GET /api/v1/podcast/vocab/activity")), 1);
    }

    void failedRequest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("keepsOld");
        // The word list and the due list belong together: if either fails, both keep their old
        // values. The activity is optional, and its failure leaves only the activity itself
        // unchanged.
        QTest::newRow("word list") << S("/api/v1/podcast/vocab") << true;
        QTest::newRow("due list") << S("/api/v1/podcast/vocab/due") << true;
        QTest::newRow("activity only") << S("/api/v1/podcast/vocab/activity") << false;
    }
    void failedRequest()
    {
        QFETCH(QString, path);
        QFETCH(bool, keepsOld);
        seed(S("user-a"), Json::array({{{"word", "old"}}}));
        m_store->onInit();
        QVERIFY(settled());
        const VocabActivity before = m_store->activity.value();
        // The server now holds two other words, so old and new values can be told apart: one word
        // due before, two after.
        seed(S("user-a"), Json::array({{{"word", "x"}}, {{"word", "y"}}}));
        m_server.addFault({{"path", path.toStdString()}, {"method", "GET"}, {"status", 500}});
        const qk::Future<void> again = m_store->load();
        QVERIFY(waitReady(again));
        // A failed load does not fail its future. The caller learns of it through errorText alone,
        // while loaded stays true because the old lists are still valid.
        QVERIFY(!again.hasError());
        QVERIFY(m_store->loaded);
        QVERIFY(!m_store->loading.value());
        if (keepsOld) {
            QCOMPARE(words(m_store->allWords.value()), QStringList{"old"});
            QCOMPARE(m_store->dueCount.value(), 1);
            QCOMPARE(m_store->errorText.value(), S("Failed to load vocabulary, please try again"));
        } else {
            QCOMPARE(words(m_store->allWords.value()), (QStringList{"x", "y"}));
            QCOMPARE(m_store->errorText.value(), std::nullopt);
            QCOMPARE(m_store->activity.value().days, before.days);
        }
    }

    // A session change outdates the running load: the old user's reply never lands and the new
    // user's load runs at once.
    void sessionChangeDuringLoad()
    {
        seed(S("user-a"), Json::array({{{"word", "alpha"}}}));
        seed(S("user-b"), Json::array({{{"word", "beta"}}, {{"word", "gamma"}}}));
        m_store->onInit();
        QVERIFY(settled());
        // Each fault delays one request, so only the running load of user-a is slow; the load for
        // user-b that follows is answered first.
        m_server.addFault({{"path", "/api/v1/podcast/vocab"}, {"method", "GET"}, {"delay_ms", 500}});
        m_server.addFault({{"path", "/api/v1/podcast/vocab/activity"}, {"method", "GET"}, {"delay_ms", 500}});
        const qk::Future<void> running = m_store->load();
        QVERIFY(m_store->loading.value());
        // The token has to change before the user does: the gateway's signIn starts the new load
        // within the call, and that load must already carry the token of user-b.
        signInAs("tok-b");
        m_gateway->signIn(S("user-b"), S("tok-b"));
        // No event loop turn has passed since signIn, so the lists, the counts and loaded are
        // cleared within the call and nothing of the old user stays visible while the new load
        // runs.
        QVERIFY(m_store->allWords.value().isEmpty());
        QCOMPARE(m_store->dueCount.value(), 0);
        QVERIFY(m_store->activity.value().days.isEmpty());
        QVERIFY(!m_store->loaded);
        QVERIFY(settled());
        // 700 ms is longer than the delay of 500, so the old replies have had time to arrive. The
        // checks below show that they changed nothing and did not touch the loading flag either.
        QTest::qWait(700); // the outdated replies arrive
        QVERIFY(running.isReady());
        QCOMPARE(words(m_store->allWords.value()), (QStringList{"beta", "gamma"}));
        QCOMPARE(m_store->dueCount.value(), 2);
        QCOMPARE(m_store->activity.value().days.begin()->added, 2);
        QVERIFY(!m_store->loading.value());
        // One request from onInit, one from the outdated load and one for the new user.
        QCOMPARE(m_server.hits(S("GET /api/v1/podcast/vocab")), 3);
    }

    void enhancedChangeDuringLoadLoadsOnceMore()
    {
        m_store->onInit();
        QVERIFY(settled());
        // The running load has to be slow enough for both changes to fall within it. The second
        // puts the switch back to its first value, and still a reload is due.
        m_server.addFault({{"path", "/api/v1/podcast/vocab"}, {"method", "GET"}, {"delay_ms", 300}});
        (void)m_store->load();
        (void)m_dictSettings->setEcdictEnhanced(!m_dictSettings->ecdictEnhanced.value());
        (void)m_dictSettings->setEcdictEnhanced(!m_dictSettings->ecdictEnhanced.value());
        // The three are onInit, the running load and one load for the two changes together;
        // changes during a load are remembered as a single flag and not counted.
        QTRY_COMPARE(m_server.hits(S("GET /api/v1/podcast/vocab")), 3);
        QVERIFY(settled());
        // Leaves time for a fourth request to show up; without the pause the second count could be
        // taken too early to notice one.
        QTest::qWait(100);
        QCOMPARE(m_server.hits(S("GET /api/v1/podcast/vocab")), 3);
        // Without a load running, a change loads at once and keeps the lists meanwhile.
        seed(S("user-a"), Json::array({{{"word", "kept"}}}));
        (void)m_store->load();
        QVERIFY(settled());
        (void)m_dictSettings->setEcdictEnhanced(!m_dictSettings->ecdictEnhanced.value());
        // Here the change starts the load within the call. Unlike a change of user it leaves the
        // lists in place, since they still belong to the same person.
        QVERIFY(m_store->loading.value());
        QCOMPARE(words(m_store->allWords.value()), QStringList{"kept"});
    }

    void insertAdded_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("total");
        QTest::newRow("new id grows") << S("fresh") << 4;
        // The seeded ids are v-1 to v-3, and v-2 is the learning word. Adding an id that is
        // already listed replaces the old item, so the total stays at 3.
        QTest::newRow("learning id moves to the top of new") << S("v-2") << 3;
    }
    void insertAdded()
    {
        QFETCH(QString, id);
        QFETCH(int, total);
        seed(S("user-a"), Json::array({{{"word", "one"}},
                                       {{"word", "two"}, {"word_status", "learning"}},
                                       {{"word", "three"}, {"word_status", "mastered"}}}));
        m_store->onInit();
        QVERIFY(settled());
        PodcastVocabItem added;
        added.id = id;
        added.word = S("top");
        m_store->insertAdded(added);
        QCOMPARE(m_store->totalCount(), total);
        QCOMPARE(m_store->allWords.value().size(), total);
        QCOMPARE(m_store->allWords.value().first()->word, S("top"));
        QVERIFY(m_store->newWords.value().first() == m_store->allWords.value().first());
        // The due count comes from the server and is not raised by the insertion itself, so right
        // after the call it still shows the three seeded words.
        QCOMPARE(m_store->dueCount.value(), 3);
        int copies = 0;
        // Goes through all four lists. An item left behind in its old group would make three
        // copies, and one missing from a list would make one.
        for (auto *list :
             {&m_store->allWords, &m_store->newWords, &m_store->learningWords, &m_store->masteredWords})
            for (const auto &i : list->value())
                copies += i->id == id;
        QCOMPARE(copies, 2); // in allWords and newWords
    }

    // A word saved from the card joins the lists at once; the server's due count, which the
    // dashboard's review rests on, follows, also when the word came while a load was running.
    void insertAddedReloadsTheServersCounts()
    {
        // Five days ahead, so this word is never due during the test and each later due count
        // comes from the added words alone.
        const std::string later =
            QDateTime::currentDateTimeUtc().addDays(5).toString(Qt::ISODateWithMs).toStdString();
        seed(S("user-a"), Json::array({{{"word", "one"}, {"next_review_at", later}}}));
        m_store->onInit();
        QVERIFY(settled());
        QCOMPARE(m_store->dueCount.value(), 0);
        // Saves the word on the server first, as the card does, and returns the stored item. If
        // that fails the result is an empty item, which the checks after the insertion then catch.
        auto add = [this](const char *word) {
            VocabAddition addition;
            addition.word = S(word);
            const qk::Future<PodcastVocabItem> added = m_api->addVocab(addition);
            return waitReady(added) && !added.hasError() ? added.result() : PodcastVocabItem{};
        };
        m_store->insertAdded(add("fresh"));
        QCOMPARE(m_store->allWords.value().first()->word, S("fresh"));
        // The count follows only after a reload, hence the waiting comparison, while the word
        // itself is in the list as soon as insertAdded returns.
        QTRY_COMPARE(m_store->dueCount.value(), 1);
        QVERIFY(settled());
        QStringList reloaded = words(m_store->allWords.value());
        // Sorted because the reload brings the server's own order; only which words are present
        // matters here.
        reloaded.sort();
        QCOMPARE(reloaded, (QStringList{"fresh", "one"}));

        m_server.addFault({{"path", "/api/v1/podcast/vocab"}, {"method", "GET"}, {"delay_ms", 300}});
        const qk::Future<void> running = m_store->load();
        const PodcastVocabItem late = add("late");
        // Makes sure the slow load is still open when the word goes in. Otherwise the case of an
        // insertion during a load would not be tested at all.
        QVERIFY(m_store->loading.value());
        m_store->insertAdded(late);
        QVERIFY(waitReady(running));
        // "fresh" and "late" are due, "one" is not. The running load alone cannot be relied on for
        // this count, so another one has to follow it.
        QTRY_COMPARE(m_store->dueCount.value(), 2);
        QVERIFY(settled());
        QCOMPARE(words(m_store->allWords.value()).size(), 3);
    }

    void deleteWord()
    {
        seed(S("user-a"), Json::array({{{"word", "keep"}}, {{"word", "gone"}, {"word_status", "learning"}}}));
        m_store->onInit();
        QVERIFY(settled());
        // Keeps a shared pointer, so the item outlives its removal from the lists and can be
        // passed to both calls.
        const VocabItemPtr target = m_store->learningWords.value().first();
        m_server.addFault({{"path", "/api/v1/podcast/vocab/*"}, {"method", "DELETE"}, {"status", 500}});
        const qk::Future<bool> failed = m_store->deleteWord(target);
        QVERIFY(waitReady(failed));
        // The server is asked first. A refusal leaves both lists as they are and does not run the
        // callback; only the successful second call removes the word from the whole list and from
        // its group.
        QCOMPARE(failed.result(), false);
        QCOMPARE(m_store->totalCount(), 2);
        QVERIFY(m_deleted.isEmpty());
        const qk::Future<bool> done = m_store->deleteWord(target);
        QVERIFY(waitReady(done));
        QCOMPARE(done.result(), true);
        QCOMPARE(words(m_store->allWords.value()), QStringList{"keep"});
        QVERIFY(m_store->learningWords.value().isEmpty());
        QCOMPARE(m_deleted, QStringList{"gone"});
    }

    void upcomingDueCounts_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QString>("now");     // local
        QTest::addColumn<QStringList>("due"); // local times, or "utc:<ISO>"; "-" for none
        QTest::addColumn<QList<int>>("expected");
        // The result has one number per day, starting with today. An overdue word counts as today,
        // like one that falls due later the same day.
        QTest::newRow("overdue and later today on day 0")
            << QByteArray("Europe/London") << S("2026-03-05T09:00")
            << QStringList{"2026-03-04T10:00", "2026-03-05T23:00"} << QList<int>{2, 0, 0, 0, 0, 0, 0};
        // From 5 March, 11 March is index 6, the last of the seven, and its first minute already
        // belongs to it. 12 March would be index 7 and is left out, as is a word without a time.
        QTest::newRow("midnight six days ahead on day 6, seven days dropped, none skipped")
            << QByteArray("Europe/London") << S("2026-03-05T09:00")
            << QStringList{"2026-03-11T00:00", "2026-03-12T00:00", "-"} << QList<int>{0, 0, 0, 0, 0, 0, 1};
        // 23:30 UTC on 5 March is 07:30 on 6 March in Shanghai. Comparing UTC dates would put the
        // word on today.
        QTest::newRow("23:30 UTC is the next local day in UTC+8")
            << QByteArray("Asia/Shanghai") << S("2026-03-05T12:00") << QStringList{"utc:2026-03-05T23:30:00Z"}
            << QList<int>{0, 1, 0, 0, 0, 0, 0};
        // 29 March 2026 has 23 hours in Berlin: half past midnight on the 30th is tomorrow.
        QTest::newRow("day after clocks go forward")
            << QByteArray("Europe/Berlin") << S("2026-03-29T00:10") << QStringList{"2026-03-30T00:30"}
            << QList<int>{0, 1, 0, 0, 0, 0, 0};
        // Only 20 minutes lie between the two times, but midnight is among them, and the calendar
        // day is what counts.
        QTest::newRow("day after clocks go back")
            << QByteArray("Europe/Berlin") << S("2026-10-25T23:50") << QStringList{"2026-10-26T00:10"}
            << QList<int>{0, 1, 0, 0, 0, 0, 0};
    }
    void upcomingDueCounts()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QString, now);
        QFETCH(QStringList, due);
        QFETCH(QList<int>, expected);
        // Must come before the parsing: the table's times carry no zone and are read in the local
        // one that is in force at that moment.
        setZone(tz);
        int n = 0;
        for (const QString &d : due) {
            std::optional<QDateTime> at;
            if (d.startsWith(S("utc:")))
                at = QDateTime::fromString(d.mid(4), Qt::ISODate).toUTC();
            else if (d != S("-"))
                at = QDateTime::fromString(d, Qt::ISODate).toUTC();
            // No event loop turn passes between the insertions and the count, so no server reply
            // can replace these items first. The running number gives each its own id; equal ids
            // would replace one another.
            m_store->insertAdded(itemDue(QString::number(++n), at));
        }
        QCOMPARE(m_store->upcomingDueCounts(QDateTime::fromString(now, Qt::ISODate)), expected);
    }

    void offsetMinutes_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<int>("minutes");
        QTest::newRow("UTC+8") << QByteArray("Asia/Shanghai") << 480;
        // Places west of Greenwich have negative offsets, and the half-hour zones below show that
        // the value is in minutes and not in whole hours.
        QTest::newRow("UTC-5") << QByteArray("America/New_York") << -300;
        QTest::newRow("UTC+5:30") << QByteArray("Asia/Kolkata") << 330;
        QTest::newRow("UTC-3:30") << QByteArray("America/St_Johns") << -210;
    }
    void offsetMinutes()
    {
        QFETCH(QByteArray, tz);
        QFETCH(int, minutes);
        setZone(tz);
        // In the middle of January New York and St John's are on standard time, so the offsets
        // asked for a given moment are -300 and -210.
        QCOMPARE(VocabularyController::offsetMinutes(QDateTime(QDate(2026, 1, 15), QTime(12, 0))), minutes);
        m_store->onInit();
        QVERIFY(settled());
        const Json seen = m_server.requests(S("/api/v1/podcast/vocab/activity"));
        QVERIFY(!seen.empty());
        const QString request = QString::fromStdString(seen.back().dump());
        QVERIFY2(request.contains(S("tz_offset=%1").arg(minutes)), qPrintable(request));
    }
};

// A core application is enough here too: the store is driven directly and needs only the event
// loop for its requests.
QTEST_GUILESS_MAIN(TstVocabularyStore)
#include "tst_vocabulary_store.moc"
