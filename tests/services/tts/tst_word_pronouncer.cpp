// Pronunciation: Word Meadow clips from the stand-in's content network through the real audio
// engine (a stalled address gives way after 6 s of the application clock), the fall-back to speech
// with the accent's voice preference, the newest request winning, and the host's speech channel
// answered by a peer handler or missing.
#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "platform/messenger.h"
#include "platform/method_channel.h"
#include "services/audio/caching_audio_engine.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/meadow_media.h"
#include "services/logger/app_logger.h"
#include "services/tts/word_pronouncer.h"
#include "support/scripted_speech_engine.h"
#include "support/standin_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Looks for a part of the text in the records kept since the last clearRecords(); init() clears
// them, so a match belongs to the running test.
bool logged(const QString &text)
{
    const auto records = AppLogger::instance().records();
    return std::any_of(records.begin(), records.end(),
                       [&](const AppLogRecord &r) { return r.text().contains(text); });
}
} // namespace

class TstWordPronouncer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_cache;
    // Takes the path of m_data in its initialiser, so m_data has to stay declared above it.
    StandinServerProcess m_server{m_data.path()};
    std::unique_ptr<qk::FakeClock> m_clock;
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<DictionarySettingsService> m_settings;
    std::shared_ptr<SpeechScript> m_speech;
    qk::MessengerPair m_pair;
    QStringList m_sapiCalls;
    bool m_sapiAnswer = false;

    // Builds a new pronouncer with a new script, so a test must call this before it changes or
    // reads m_speech. With media false no clip is tried. Without a messenger the host channel is
    // m_pair, which initTestCase() answers.
    std::unique_ptr<WordPronouncer> make(bool media = true, qk::BinaryMessenger *messenger = nullptr)
    {
        m_speech = std::make_shared<SpeechScript>();
        WordPronouncerSeams seams;
        // Captured by value, so the factory needs no pointer to the test object. The folder is
        // shared by all tests of the run.
        const QString cache = m_cache.path();
        seams.clipPlayerFactory = [cache] {
            AudioEngineOptions o;
            o.audioOutput = S("null");
            o.cacheFolder = cache;
            return std::unique_ptr<AudioEngine>(new CachingAudioEngine(o));
        };
        seams.mediaAvailable = [media] { return media; };
        seams.tts = std::make_unique<TtsSpeaker>(
            m_settings.get(), scriptedEngine(m_speech),
            std::make_unique<WindowsSapiTts>(messenger ? messenger : m_pair.appSide()));
        return std::make_unique<WordPronouncer>(m_settings.get(), std::move(seams));
    }

    // The path as requested from the server, which differs in its start from where writeClip()
    // puts the file: /storage/apps/quokka/meadow/v1/audio/uk/m-word.mp3 is
    // cdn/meadow/v1/audio/uk/m-word.mp3 in the data folder.
    QString clip(const char *kind, const char *id) const
    {
        return QStringLiteral("/storage/apps/quokka/meadow/v1/%1/%2.mp3").arg(S(kind), S(id));
    }

    void writeClip(const char *kind, const char *id)
    {
        const QString path = m_data.filePath(S("cdn/meadow/v1/") + S(kind) + u'/' + S(id) + S(".mp3"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QFile::copy() does not overwrite, so writing the same clip twice would fail here. m_tone
        // must exist already.
        QVERIFY(QFile::copy(m_tone, path));
    }
    QString m_tone;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        MeadowMedia::setCdnBaseForTests(m_server.baseUrl());
        m_tone = m_cache.filePath(S("tone.mp3"));
        QProcess sox;
        // Makes a real mono MP3 of 0.3 s with a 440 Hz tone, since the clips go through the real
        // audio engine. The sox program has to be installed with MP3 support.
        sox.start(S("sox"), {S("-n"), S("-r"), S("22050"), S("-c"), S("1"), m_tone, S("synth"), S("0.3"),
                             S("sine"), S("440")});
        QVERIFY(sox.waitForFinished(20000) && sox.exitCode() == 0);
        writeClip("audio/uk", "m-word");
        writeClip("audio/us", "m-word");
        writeClip("audio/ex", "m-word");
        m_store = std::make_unique<qk::KeyValueStore>(m_cache.filePath(S("settings.json")));
        m_settings = std::make_unique<DictionarySettingsService>(m_store.get());
        m_settings->onInit();
        // Set once for all tests. It reads m_sapiAnswer at the time of the call and notes text and
        // languages in one string, such as "speak meadow en-GB,en-US"; other methods are noted by
        // name alone.
        qk::MethodChannel(S(WindowsSapiTts::kChannel), m_pair.hostSide())
            .setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
                if (call.method == u"speak") {
                    const qk::ChannelMap args = call.arguments.toMap();
                    QStringList langs;
                    for (const auto &l : args.value(S("languages")).toList())
                        langs << l.toString();
                    m_sapiCalls << S("speak ") + args.value(S("text")).toString() + u' ' + langs.join(u',');
                    reply.success(qk::ChannelValue(m_sapiAnswer));
                } else {
                    m_sapiCalls << call.method;
                    reply.success();
                }
            });
    }
    void init()
    {
        // Tests compare exact hit counts, and the server process is shared, so its counts must
        // start afresh.
        m_server.reset();
        m_sapiCalls.clear();
        m_sapiAnswer = false;
        // American is the starting accent, which is why tests that set none expect the voice Ava.
        m_settings->setAccent(PronunciationAccent::american);
        m_clock = std::make_unique<qk::FakeClock>();
        qk::Clock::setInstance(m_clock.get());
        AppLogger::instance().clearRecords();
    }
    void cleanup() { qk::Clock::setInstance(nullptr); }

    void voiceChoice_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QVariant>("voices");
        QTest::addColumn<QString>("name"); // empty: none
        // Karen is English but in neither preferred language. The first en-GB entry has a number
        // as its name and must be passed over in favour of Oliver, whose locale differs in case.
        const QVariantList list{QVariantMap{{"name", "Karen"}, {"locale", "en-AU"}},
                                QVariantMap{{"name", "Ava"}, {"locale", "EN_us"}},
                                QVariantMap{{"name", 7}, {"locale", "en-GB"}},
                                QVariantMap{{"name", "Oliver"}, {"locale", "en-gb"}}};
        // Ava stands before Oliver in the list, but en-GB is asked for first, so the order of
        // languages decides.
        QTest::newRow("first language wins over list order")
            << QStringList{"en-GB", "en-US"} << QVariant(list) << "Oliver";
        QTest::newRow("underscore and case") << QStringList{"en_US"} << QVariant(list) << "Ava";
        QTest::newRow("no match") << QStringList{"zh-CN"} << QVariant(list) << "";
        QTest::newRow("not a list") << QStringList{"en-US"} << QVariant(S("en-US")) << "";
    }
    void voiceChoice()
    {
        QFETCH(QStringList, languages);
        QFETCH(QVariant, voices);
        QFETCH(QString, name);
        const auto voice = TtsSpeaker::windowsVoiceFor(languages, voices);
        // A null QString compares equal to an empty one, so a missing voice matches the rows whose
        // name is empty.
        QCOMPARE(voice ? voice->value(S("name")).toString() : QString(), name);
    }

    void preferredClipThenOtherAccent()
    {
        m_settings->setAccent(PronunciationAccent::british);
        // The server takes the request for the British clip but never finishes it, so just the
        // time limit can end the wait.
        m_server.addFault({{"path", clip("audio/uk", "m-word").toStdString()}, {"stall", true}});
        auto p = make();
        const qk::Future<void> done = p->speakWord(S("word"), S("m-word"), 6);
        // The clock may move only after the request has arrived; otherwise the limit could pass
        // before the stalled download has begun.
        QTRY_COMPARE(m_server.hits(S("GET ") + clip("audio/uk", "m-word")), 1);
        QVERIFY(!done.isReady());
        m_clock->advance(WordPronouncer::kClipLoadLimitMs);
        QVERIFY(waitReady(done));
        // At least one, because a player may ask for the same file more than once.
        QVERIFY(m_server.hits(S("GET ") + clip("audio/us", "m-word")) >= 1);
        QVERIFY(logged(S("Meadow audio failed, fallback next url=") + m_server.baseUrl() +
                       clip("audio/uk", "m-word")));
        QVERIFY(m_speech->spoken.isEmpty());
        m_server.release();
    }

    void missingClipsFallBackToSpeech()
    {
        m_settings->setAccent(PronunciationAccent::british);
        auto p = make();
        const qk::Future<void> done = p->speakWord(S("meadow"), S("m-none"), 6);
        QVERIFY(waitReady(done));
        // No file was written for m-none, so each accent is asked for once, the preferred one
        // first, before the word is spoken by the British voice.
        QCOMPARE(m_server.hits(S("GET ") + clip("audio/uk", "m-none")), 1);
        QCOMPARE(m_server.hits(S("GET ") + clip("audio/us", "m-none")), 1);
        QCOMPARE(m_speech->spoken, QStringList{S("Oliver: meadow")});
    }

    void explicitAccentTriesOnlyItsClip()
    {
        auto p = make();
        // The American clip is on the server, yet with 2 instead of 6 it is not used. The British
        // clip must not stand in for an accent that was asked for by name, so the word is spoken
        // with the American voice.
        QVERIFY(waitReady(p->speakWord(S("word"), S("m-word"), 2, PronunciationAccent::american)));
        QCOMPARE(m_server.hits(S("GET ") + clip("audio/uk", "m-word")), 0);
        QCOMPARE(m_speech->spoken, QStringList{S("Ava: word")});
    }

    void withoutMediaSpeechAtOnce()
    {
        auto p = make(false);
        QVERIFY(waitReady(p->speakExample(S("Let's go home."), S("m-word"), S("ex"))));
        // The example clip does exist, so zero hits means that it was never tried.
        QCOMPARE(m_server.hits(S("GET ") + clip("audio/ex", "m-word")), 0);
        QCOMPARE(m_speech->spoken, QStringList{S("Ava: Let's go home.")});
    }

    void newestRequestWins()
    {
        auto p = make(false);
        const qk::Future<void> first = p->speakWord(S("apple"), std::nullopt, 0);
        // Made before the event loop runs again, so it overtakes the first. The first future must
        // still complete, or its caller would wait for ever.
        const qk::Future<void> second = p->speakWord(S("meadow"), std::nullopt, 0);
        QVERIFY(waitReady(first) && waitReady(second));
        QCOMPARE(m_speech->spoken, QStringList{S("Ava: meadow")});
        // Blank text changes nothing: not even a stop.
        const int calls = int(m_speech->calls.size());
        QVERIFY(waitReady(p->speakWord(S("   "), std::nullopt, 0)));
        QCOMPARE(int(m_speech->calls.size()), calls);
    }

    void hostSpeechWithoutAVoice()
    {
        auto p = make(false);
        // Neither locale is en-GB or en-US, so the engine has no voice to use and the host is
        // asked with both languages, the preferred accent first.
        m_speech->voices = {QVariantMap{{"name", "Karen"}, {"locale", "en-AU"}},
                            QVariantMap{{"name", "Ting"}, {"locale", "zh-CN"}}};
        m_settings->setAccent(PronunciationAccent::british);
        QVERIFY(waitReady(p->speakWord(S("meadow"), std::nullopt, 0)));
        // The call travels over the message channel and may arrive after the future is complete,
        // hence the retrying check.
        QTRY_VERIFY(m_sapiCalls.contains(S("speak meadow en-GB,en-US")));
        QVERIFY(m_speech->spoken.isEmpty());
        QTRY_VERIFY(logged(S("TTS 无可用英语语音（Windows）word=meadow")));
        // A host that answers true speaks; nothing is logged.
        AppLogger::instance().clearRecords();
        m_sapiAnswer = true;
        QVERIFY(waitReady(p->speakWord(S("apple"), std::nullopt, 0)));
        QTRY_VERIFY(m_sapiCalls.contains(S("speak apple en-GB,en-US")));
        // Searches for the text without the platform and word, so a report for any word would be
        // found.
        QVERIFY(!logged(S("TTS 无可用英语语音")));
    }

    void missingChannelIsAPlatformFailure()
    {
        // Nobody answers on the host side of this pair. speak() must then complete with false
        // rather than fail, stop() must complete as well, and each leaves its own log line.
        qk::MessengerPair lonely;
        WindowsSapiTts sapi(lonely.appSide());
        const qk::Future<bool> spoken = sapi.speak(S("word"), {S("en-US")});
        QVERIFY(waitReady(spoken));
        QVERIFY(!spoken.result());
        QVERIFY(logged(S("SAPI TTS failed")));
        QVERIFY(waitReady(sapi.stop()));
        QVERIFY(logged(S("SAPI TTS stop failed")));
    }

    void voiceFailuresAreLogged()
    {
        auto p = make(false);
        // If the voice cannot be set, nothing is spoken: the word would otherwise come out in
        // whatever voice was set before.
        m_speech->setVoiceResult = false;
        QVERIFY(waitReady(p->speakWord(S("apple"), std::nullopt, 0)));
        QVERIFY(m_speech->spoken.isEmpty());
        QVERIFY(logged(S("TTS 切换语音失败 word=apple voice=Ava setVoice=false")));
        // Now the voice is accepted, since 1 counts as success, but speaking returns 0. That is
        // logged as an unexpected result with the value itself.
        m_speech->setVoiceResult = 1;
        m_speech->speakResult = 0;
        QVERIFY(waitReady(p->speakWord(S("run"), std::nullopt, 0)));
        QVERIFY(logged(S("TTS 异常返回 word=run voice=Ava speak=0")));
    }
};

QTEST_GUILESS_MAIN(TstWordPronouncer)
#include "tst_word_pronouncer.moc"
