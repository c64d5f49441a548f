// The dictionary card's controller with a real DictQuery over the stand-in server and a real offline
// database: stale answers, automatic pronunciation, following links, the AI fallback, playback
// pausing, saved words and the download offer. Speech goes to a scripted engine.
#include "features/player/dictionary_controller.h"
#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/auth/auth_controller.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/meadow_media.h"
#include "services/language/language_settings_service.h"
#include "services/tts/word_pronouncer.h"
#include "support/ecdict_fixture.h"
#include "support/scripted_speech_engine.h"
#include "support/session_gateway.h"
#include "support/standin_server.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

// A test calls build() once, drives the controller directly without a card, and reads its
// observable values, the fake player's log, the scripted speech and the server's request log. The
// server, API clients and registered sign-in state last for the whole class; the clock is renewed
// by init() and the other services by build().
class TstDictionaryController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_dir;
    // Takes its directory from m_data, which therefore has to be declared first.
    StandinServerProcess m_server{m_data.path()};
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastDictApi> m_dictApi;
    std::unique_ptr<PodcastVocabApi> m_vocabApi;
    // Installed globally as a plain pointer, which cleanup() takes back.
    std::unique_ptr<qk::FakeClock> m_clock;

    // One fixture per test.
    std::unique_ptr<qk::KeyValueStore> m_store;
    // From the store down to the controller, later members hold pointers to earlier ones, so the
    // order of declaration also gives a correct order of destruction.
    std::unique_ptr<LanguageSettingsService> m_language;
    std::unique_ptr<LocalDictService> m_local;
    std::unique_ptr<DictionarySettingsService> m_settings;
    std::unique_ptr<DictionaryController> m_ctl;
    std::shared_ptr<SpeechScript> m_speech;
    // Owned by the registry; kept here so that tests can change the signed-in user.
    SessionGateway *m_gateway = nullptr;
    // The state of the fake player. A test sets it before a lookup, and the pause and resume
    // callbacks change it and write to m_playback.
    bool m_playing = false;
    QStringList m_playback;
    QString m_support;
    int m_n = 0;

    // Puts a finished database where the service expects it, without a download. The directory
    // must exist before the file is written, and the service only learns of the file through
    // refreshStatus().
    void makeReady()
    {
        QDir().mkpath(m_support + S("/dict"));
        EcdictFixture::writeDatabase(m_support + S("/dict/ecdict-v2.db"), EcdictFixture::sampleRows(),
                                     EcdictFixture::sampleMeadow());
        m_local->refreshStatus();
    }

    // Language and offline database are settled before the settings and the controller start, so
    // these begin with the right dictionary source. Meant to run once per test: replacing the
    // store under living services would leave them with a dead pointer, and cleanup() removes
    // those services in between.
    void build(const QString &lang, bool offlineReady)
    {
        ++m_n;
        // A file of its own for each build, so that a shown download offer or a changed setting
        // does not reach the next test.
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.json").arg(m_n)));
        m_language =
            std::make_unique<LanguageSettingsService>(m_store.get(), [] { return QLocale(S("en_US")); });
        m_language->onInit();
        m_language->setNativeLang(lang);
        m_support = m_dir.filePath(QStringLiteral("support%1").arg(m_n));
        m_local = std::make_unique<LocalDictService>(std::make_unique<LocalDictStoreImpl>(m_support));
        m_local->onInit();
        if (offlineReady)
            makeReady();
        m_settings = std::make_unique<DictionarySettingsService>(m_store.get());
        m_settings->onInit();
        m_speech = std::make_shared<SpeechScript>();
        WordPronouncerSeams seams;
        // With no media available, pronunciation falls to the scripted speech engine, and its list
        // shows every word spoken.
        seams.mediaAvailable = [] { return false; };
        seams.tts = std::make_unique<TtsSpeaker>(m_settings.get(), scriptedEngine(m_speech));
        auto pronouncer = std::make_unique<WordPronouncer>(m_settings.get(), std::move(seams));
        m_playing = false;
        m_playback.clear();
        // Three callbacks in order: whether it is playing, pause, and resume. The last two also
        // update m_playing, so the controller sees a player that obeys.
        DictPlaybackControl player{[this] { return m_playing; },
                                   [this] {
                                       m_playing = false;
                                       m_playback << S("pause");
                                   },
                                   [this] {
                                       m_playing = true;
                                       m_playback << S("resume");
                                   }};
        m_ctl = std::make_unique<DictionaryController>(player, m_dictApi.get(), m_language.get(),
                                                       m_local.get(), nullptr, m_settings.get(),
                                                       m_vocabApi.get(), std::move(pronouncer));
        m_ctl->onInit();
    }

    // Waits only for the loading flag; speech may come later, which is why tests poll for it
    // separately.
    bool settled()
    {
        return QTest::qWaitFor([this] { return !m_ctl->loading.value(); }, 20000);
    }

    // The engine records a voice and a text, such as "Oliver: meadow". Taking everything from the
    // second section on leaves "meadow", so tests can compare words whatever the voice.
    QStringList spokenWords() const
    {
        QStringList words;
        for (const QString &s : m_speech->spoken)
            words << s.section(S(": "), 1);
        return words;
    }

private slots:
    void initTestCase()
    {
        // Comes first because the picture service and the API client are given the address of the
        // running server.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        EcdictFixture::publish(m_data.path());
        MeadowMedia::setCdnBaseForTests(m_server.baseUrl());
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_dictApi = std::make_unique<PodcastDictApi>(m_client);
        m_vocabApi = std::make_unique<PodcastVocabApi>(m_client, [] { return false; });
        // The registered sign-in state the saved words follow.
        auto &registry = qk::Registry::instance();
        // The registry hands back the interface type; the cast recovers the concrete gateway,
        // whose signIn() the tests call.
        m_gateway =
            static_cast<SessionGateway *>(registry.put<AuthGateway>(std::make_unique<SessionGateway>()));
        // The user is signed in before the service and controller above the gateway are made, so
        // they start with a session.
        m_gateway->signIn(S("user-a"), S("tok-a"));
        auto *service = registry.put<AuthService>(std::make_unique<AuthService>(*m_gateway));
        registry.put<AuthController>(std::make_unique<AuthController>(*service));
    }
    void init()
    {
        // Clears both the faults and the recorded requests, so hit counts start from zero in each
        // test.
        m_server.reset();
        // Time stands still at nine in the morning, so a test cannot cross midnight; the offer
        // made once a day depends on that.
        m_clock =
            std::make_unique<qk::FakeClock>(QDateTime(QDate(2026, 3, 5), QTime(9, 0)).toMSecsSinceEpoch());
        qk::Clock::setInstance(m_clock.get());
    }
    void cleanup()
    {
        // Goes from the controller down to the store, so that nothing outlives what it points to;
        // the clock is taken away last.
        m_ctl.reset();
        m_settings.reset();
        m_local.reset();
        m_language.reset();
        m_store.reset();
        qk::Clock::setInstance(nullptr);
    }

    void secondTapWins()
    {
        build(S("zh-Hans"), false);
        // Holds back the first answer for 400 ms, so that the answer for the second word overtakes
        // it.
        m_server.addFault({{"path", "/api/v1/podcast/dict/apple"}, {"delay_ms", 400}});
        m_ctl->beginLookup(S("ep-1"), std::nullopt, S("apple"));
        QVERIFY(m_ctl->loading.value());
        m_ctl->beginLookup(S("ep-1"), std::nullopt, S("run"));
        QVERIFY(settled());
        QCOMPARE(m_ctl->entry.value()->word, S("run"));
        // Counting starts after the second word has settled, so any change from now on could only
        // come from the late answer.
        int changes = 0;
        m_ctl->loading.listen(this, [&] { ++changes; });
        m_ctl->entry.listen(this, [&] { ++changes; });
        // The late answer for the first tap arrives and changes nothing.
        QTest::qWait(700);
        // Shows that the first request did reach the server; otherwise the silence would prove
        // nothing.
        QCOMPARE(m_server.hits(S("GET /api/v1/podcast/dict/apple")), 1);
        QCOMPARE(changes, 0);
        QCOMPARE(m_ctl->entry.value()->word, S("run"));
        QTRY_COMPARE(spokenWords(), QStringList{S("run")});
    }

    void autoPronounceOnlyForANewWord()
    {
        build(S("zh-Hans"), true);
        // With a Chinese learner and a ready database the offline dictionary is the source, so no
        // server answer is involved below.
        QCOMPARE(m_settings->source.value(), DictSource::ecdictOffline);
        m_ctl->beginLookup(std::nullopt, std::nullopt, S("apple"));
        QTRY_COMPARE(spokenWords(), QStringList{S("apple")});
        // Reloaded by the enhanced switch: not spoken again.
        m_settings->setEcdictEnhanced(false);
        QVERIFY(settled());
        QVERIFY(m_ctl->entry.value());
        // Leaves time for an unwanted second pronunciation before the list is compared.
        QTest::qWait(50);
        QCOMPARE(spokenWords(), QStringList{S("apple")});
        // A new card for the same word speaks it again.
        m_ctl->endLookup();
        // Ending the lookup makes the controller forget that the word was spoken, so the same word
        // counts as new.
        m_ctl->beginLookup(std::nullopt, std::nullopt, S("apple"));
        QTRY_COMPARE(spokenWords(), (QStringList{S("apple"), S("apple")}));
        // With settings open over the card, the lookup they trigger is silent.
        m_ctl->beginSettings();
        m_ctl->lookupWord(S("meadow"));
        QVERIFY(settled());
        QCOMPARE(m_ctl->entry.value()->word, S("meadow"));
        QTest::qWait(50);
        // Still the two entries for "apple": the lookup of "meadow" succeeded but was not spoken.
        QCOMPARE(spokenWords().size(), 2);
        m_ctl->endSettings();
        // The accent setting chooses the voice.
        m_settings->setAccent(PronunciationAccent::british);
        (void)m_ctl->speak();
        // Checks the raw entry because here the voice matters as well as the word. The engine
        // speaks later, hence the polling.
        QTRY_COMPARE(m_speech->spoken.last(), S("Oliver: meadow"));
    }

    void missThenLlmAndRetry()
    {
        build(S("zh-Hans"), true);
        // "zebra" is not in the offline sample, which leads to the local miss rather than a server
        // error.
        m_ctl->beginLookup(std::nullopt, std::nullopt, S("zebra"));
        QVERIFY(settled());
        QCOMPARE(m_ctl->error.value(), DictErrorKind::localMiss);
        m_ctl->lookupWithLlm();
        QVERIFY(settled());
        QCOMPARE(m_ctl->entry.value()->source, DictSource::llm);
        // Five refusals, so the lookup still fails if the request is repeated.
        m_server.addFault({{"path", "/api/v1/podcast/dict/zebra"}, {"status", 429}, {"times", 5}});
        m_ctl->lookupWithLlm();
        QVERIFY(settled());
        QCOMPARE(m_ctl->error.value(), DictErrorKind::rateLimited);
        // Lifts the fault and also empties the request log, so the count below covers only the
        // retry.
        m_server.reset();
        // A retry has to repeat the AI lookup that failed, not go back to the offline source where
        // the word is missing; the query string of the single request proves it.
        m_ctl->retry();
        QVERIFY(settled());
        QCOMPARE(m_ctl->entry.value()->source, DictSource::llm);
        const auto requests = m_server.requests(S("/api/v1/podcast/dict/zebra"));
        QCOMPARE(int(requests.size()), 1);
        QVERIFY(QString::fromStdString(requests[0]["query"].get<std::string>()).contains(S("source=llm")));
    }

    void linksAndBack()
    {
        build(S("zh-Hans"), true);
        m_ctl->beginLookup(std::nullopt, std::nullopt, S("went"));
        QVERIFY(!m_ctl->isExact());
        // Spaces and case are ignored when the word is compared with the current one, so this adds
        // no step back.
        m_ctl->lookupWord(S(" Went "));
        QVERIFY(!m_ctl->canGoBack()); // the same word
        m_ctl->lookupWord(S("go"));
        m_ctl->lookupWord(S("run"));
        m_ctl->lookupWord(S("ran"));
        // The path is went, go, run, ran. The stack holds the three words left behind, and the
        // current one is not part of it.
        QCOMPARE(m_ctl->backStack.value().size(), 3);
        // A word reached through a link is looked up exactly as written, while the word the card
        // opened with may lead to its base form. Going back restores this flag along with the
        // word.
        QVERIFY(m_ctl->isExact());
        m_ctl->goBack();
        m_ctl->goBack();
        m_ctl->goBack();
        QVERIFY(!m_ctl->canGoBack());
        QCOMPARE(m_ctl->word.value(), S("went"));
        QVERIFY(!m_ctl->isExact());
        // Not exact and enhanced: the base form's enhanced entry.
        QCOMPARE(m_ctl->entry.value()->word, S("go"));
    }

    void playbackPausedAndResumed()
    {
        build(S("zh-Hans"), true);
        m_playing = true;
        m_ctl->beginLookup(std::nullopt, std::nullopt, S("apple"));
        QCOMPARE(m_playback, QStringList{S("pause")});
        // Has to begin before the lookup ends: it is what keeps endLookup() from resuming
        // playback. The word is cleared all the same, and the resume follows when the outside
        // lookup ends.
        m_ctl->beginExternalLookup();
        m_ctl->endLookup();
        QCOMPARE(m_ctl->word.value(), std::nullopt);
        QCOMPARE(m_playback, QStringList{S("pause")});
        m_ctl->endExternalLookup();
        QCOMPARE(m_playback, (QStringList{S("pause"), S("resume")}));
        // Not playing before: nothing to resume.
        m_playing = false;
        m_ctl->beginLookup(std::nullopt, std::nullopt, S("apple"));
        m_ctl->endLookup();
        // The log still has its two entries from before, so a silent player is not even paused.
        QCOMPARE(m_playback.size(), 2);
    }

    void savedWords()
    {
        build(S("zh-Hans"), true);
        const QString word = QStringLiteral("lighthouse");
        // The sentence starts at 1500 ms; that start, its text and the episode must all turn up in
        // the request that saves the word.
        m_ctl->beginLookup(S("ep-9"), Sentence{3, 1500, 2600, S("The lighthouse keeper."), {}, {}}, word);
        QVERIFY(settled());
        QTRY_VERIFY(m_ctl->savedWordsLoaded.value());
        const qk::Future<VocabAddOutcome> added = m_ctl->addCurrentWord();
        QVERIFY(waitReady(added));
        QCOMPARE(added.result(), VocabAddOutcome::added);
        // Saved words are matched without regard to case or surrounding spaces.
        QVERIFY(m_ctl->isSaved(S("  LightHouse ")));
        // The addition is the one POST; the list may have been asked for more than once meanwhile.
        QCOMPARE(m_server.hits(S("POST /api/v1/podcast/vocab")), 1);
        // Taken as a starting point, because the number of list requests so far is not fixed;
        // after the change of user exactly one more is expected.
        const int listLoads = m_server.hits(S("GET /api/v1/podcast/vocab"));
        QString body;
        // Loading and adding share one path, so the addition is picked out by its method.
        for (const auto &request : m_server.requests(S("/api/v1/podcast/vocab")))
            if (request["method"] == "POST")
                body = QString::fromStdString(request["body"].get<std::string>());
        QVERIFY2(body.contains(S("\"context_sentence\":\"The lighthouse keeper.\"")), qPrintable(body));
        QVERIFY(body.contains(S("\"timestamp_ms\":1500")));
        QVERIFY(body.contains(S("\"episode_id\":\"ep-9\"")));
        const qk::Future<VocabAddOutcome> again = m_ctl->addCurrentWord();
        // Ready without waiting: a word known to be saved is answered from the list, and the
        // number of POST requests stays at one.
        QVERIFY(again.isReady());
        QCOMPARE(again.result(), VocabAddOutcome::alreadySaved);
        QCOMPARE(m_server.hits(S("POST /api/v1/podcast/vocab")), 1);
        // A refreshed token of the same user keeps the list; another user empties it, and it is
        // loaded again at the next card.
        m_gateway->signIn(S("user-a"), S("tok-a2"));
        QVERIFY(!m_ctl->savedWords.value().isEmpty());
        m_gateway->signIn(S("user-b"), S("tok-b"));
        // Checked without waiting, as the old user's words must be gone as soon as the sign-in
        // changes.
        QVERIFY(m_ctl->savedWords.value().isEmpty());
        QVERIFY(!m_ctl->savedWordsLoaded.value());
        m_ctl->beginLookup(std::nullopt, std::nullopt, S("apple"));
        QTRY_VERIFY(m_ctl->savedWordsLoaded.value());
        QCOMPARE(m_server.hits(S("GET /api/v1/podcast/vocab")), listLoads + 1);
        m_ctl->forgetSavedWord(S("LIGHTHOUSE"));
        QVERIFY(!m_ctl->isSaved(word));
    }

    void downloadOfferOncePerDay()
    {
        build(S("zh-Hans"), false);
        m_ctl->beginLookup(std::nullopt, std::nullopt, S("run"));
        QVERIFY(settled());
        QVERIFY(m_ctl->showDownloadPrompt.value());
        // Records the offer as made for the current day. The clock does not move, so the next word
        // must not bring it up again.
        m_ctl->markDownloadPromptShown();
        m_ctl->lookupWord(S("ran"));
        QVERIFY(settled());
        QVERIFY(!m_ctl->showDownloadPrompt.value());
        const qk::Future<void> done = m_ctl->downloadEcdict();
        QVERIFY(waitReady(done, 30000));
        QCOMPARE(m_local->status.value(), LocalDictStatus::ready);
        QCOMPARE(m_settings->source.value(), DictSource::ecdictOffline);
        // The source change reloaded the word from the offline database.
        QVERIFY(settled());
        QCOMPARE(m_ctl->entry.value()->source, DictSource::ecdictOffline);
    }

    void japaneseLearnerUsesTheAiDictionary()
    {
        m_store = nullptr;
        build(S("ja"), true);
        // The offline database is in place here too, so it is the learner's language that rules it
        // out.
        QCOMPARE(m_settings->source.value(), DictSource::llm);
        QVERIFY(!m_ctl->localDictAvailable());
        m_ctl->beginLookup(std::nullopt, std::nullopt, S("apple"));
        QVERIFY(settled());
        QCOMPARE(m_ctl->entry.value()->source, DictSource::llm);
        // No offer is made for a dictionary this learner could not use.
        QVERIFY(!m_ctl->showDownloadPrompt.value());
    }
};

// Runs with a QCoreApplication only, since the controller is tested without widgets and needs no
// display.
QTEST_GUILESS_MAIN(TstDictionaryController)
#include "tst_dictionary_controller.moc"
