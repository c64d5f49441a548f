// The screen lookup controller over the real channel with a scripted host on the host messenger,
// its own dictionary query against the loopback stand-in, and a fake clock: the configuration it
// sends, the health timer, the issue alerts, and the panel's lookups, history and requests; MDict
// hits come from a real dictionary store made with the tests' MDict writer.
#include "app/localization/translator.h"
#include "features/screen_lookup/screen_lookup_controller.h"
#include "platform/key_value_store.h"
#include "platform/messenger.h"
#include "platform/method_channel.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_dict_api.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/mdict/mdict_document.h"
#include "services/dict/mdict/mdict_service.h"
#include "services/language/language_settings_service.h"
#include "services/tts/word_pronouncer.h"
#include "support/dictionary_harness.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"
#include "support/recording_audio_engine.h"
#include "support/standin_server.h"

#include <QTemporaryDir>
#include <QtTest>

using qk::ChannelMap;
using qk::ChannelValue;

namespace {
// Reads the literal as UTF-8 and keeps the many keys and words below short.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// True only if the file opened and took the full number of bytes. Older content is truncated, and
// the file closes on return, so the data is on disk before anyone reads it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A dictionary whose entry links to another entry (with a fragment), a sound, an image and its
// style sheet, and the resource file holding the image and the sound.
void writeDictionary(const QString &dir)
{
    // QVERIFY returns from this helper alone, which is why it has a void return type; a failure is
    // recorded, but the caller carries on. In the entry link, %23 is an escaped #, so the target
    // is pear with the fragment sense.
    QVERIFY(writeFile(dir + S("/Dict.mdx"),
                      buildMdict(mdictTextEntries(
                          {{S("apple"), S("<link rel=\"stylesheet\" href=\"Dict.css\"><b>apple</b> a fruit "
                                          "<a href=\"entry://pear%23sense\">pear</a> "
                                          "<a href=\"sound://uk/apple.mp3\">say</a><img src=\"img/a.png\">")},
                           {S("pear"), S("<b>pear</b> another fruit")}}))));
    MdictWriterOptions resources;
    // The text dictionary above uses the writer's default encoding; the resource file is written
    // with none set.
    resources.encoding = std::nullopt;
    // Resource keys start with a backslash and use backslashes between folders, while the page
    // asks for img/a.png, so a lookup has to convert between the two forms.
    QVERIFY(writeFile(dir + S("/Dict.mdd"), buildMdict({{S("\\img\\a.png"), QByteArray("PNG")},
                                                        {S("\\uk\\apple.mp3"), QByteArray("ID3 apple")}},
                                                       resources)));
    QVERIFY(writeFile(dir + S("/Dict.css"), "b { background: url(img/a.png) }"));
}
} // namespace

class TstScreenLookupController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // Receives the stores and folders made by the builds; the dictionary's source files and the
    // server's data are in the other directory.
    QTemporaryDir m_dir;
    // Takes its path from m_data, which therefore has to be declared first.
    StandinServerProcess m_server{m_data.path()};
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastDictApi> m_dictApi;
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<LanguageSettingsService> m_language;
    std::unique_ptr<LocalDictService> m_local;
    std::unique_ptr<DictionarySettingsService> m_settings;
    std::unique_ptr<MdictService> m_mdict;
    // The recording audio engines are given a pointer to this list, so a test sees what was played
    // without any sound.
    QStringList m_played;
    std::unique_ptr<qk::MessengerPair> m_pair;
    std::unique_ptr<qk::MethodChannel> m_host;
    std::unique_ptr<ScreenLookupController> m_controller;
    qk::FakeClock m_clock;
    qk::Rx<bool> m_loggedIn{true};
    qk::Rx<qk::AppLifecycleState> m_lifecycle{qk::AppLifecycleState::Resumed};
    std::shared_ptr<SpeechScript> m_speech;
    QList<qk::MethodCall> m_calls;
    // Read when a configure call arrives, so changing it affects the next configuration and not
    // earlier ones.
    QString m_configureReply = S("ok");
    int m_dialogs = 0;
    // What the issue dialog answers; true stands for "Change".
    bool m_dialogAnswer = false;
    int m_settingsOpened = 0;
    bool m_playing = false;
    // Numbers the builds so that their files do not collide.
    int m_n = 0;

    // Assembles everything in dependency order and starts the controller. The enabled argument
    // presets the saved switch; without withMdict the MDict service stays null, and both the query
    // and the controller receive that null.
    void build(bool enabled, bool withMdict = false)
    {
        // The controller goes first because it points at the MDict service and at the other
        // services replaced below.
        m_controller.reset();
        m_mdict.reset();
        ++m_n;
        // A new file per build, s1.json and then s2.json, so no setting saved by an earlier test
        // is picked up.
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.json").arg(m_n)));
        // Written to the store before the lookup settings are created from it, so the controller
        // starts with the switch already on.
        if (enabled)
            m_store->setBool(S(ScreenLookupSettings::kEnabledKey), true);
        // A fixed locale and native language keep the lookups independent of the machine's own
        // settings.
        m_language =
            std::make_unique<LanguageSettingsService>(m_store.get(), [] { return QLocale(S("en_US")); });
        (void)m_language->setNativeLang(S("zh-Hans"));
        m_local = std::make_unique<LocalDictService>(
            std::make_unique<LocalDictStoreImpl>(m_dir.filePath(QStringLiteral("support%1").arg(m_n))));
        m_settings = std::make_unique<DictionarySettingsService>(m_store.get());
        if (withMdict) {
            MdictService::Options options;
            options.root = m_dir.filePath(QStringLiteral("mdict%1").arg(m_n));
            options.createAudioPlayer = [this] { return std::make_unique<RecordingAudioEngine>(&m_played); };
            options.canPlayAudio = [] { return true; };
            m_mdict = std::make_unique<MdictService>(m_settings.get(), options);
            m_mdict->onInit();
        }
        m_pair = std::make_unique<qk::MessengerPair>();
        m_host = std::make_unique<qk::MethodChannel>(QString::fromLatin1(ScreenLookupPlatform::kChannel),
                                                     m_pair->hostSide());
        m_calls.clear();
        // Must be in place before onInit(), which sends the first configure. Permissions are
        // answered with one key, so the other two read as false.
        m_host->setMethodCallHandler([this](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            m_calls << call;
            if (call.method == S("configure"))
                reply.success(m_configureReply);
            else if (call.method == S("permissions"))
                reply.success(ChannelMap{{S("screenRecordingSupported"), true}});
            else
                reply.success();
        });
        m_speech = std::make_shared<SpeechScript>();
        ScreenLookupControllerDeps deps;
        deps.settings = m_settings.get();
        // Reads the member when asked, so a test can change it after the build.
        deps.isPlaying = [this] { return m_playing; };
        deps.isLoggedIn = &m_loggedIn;
        deps.minorMode = [] { return false; };
        deps.openDictionarySettings = [this] { ++m_settingsOpened; };
        deps.platform = std::make_unique<MethodChannelScreenLookupPlatform>(m_pair->appSide());
        deps.query =
            std::make_unique<DictQuery>(m_dictApi.get(), m_language.get(), m_local.get(), m_mdict.get());
        deps.mdict = m_mdict.get();
        deps.lookupSettings = std::make_unique<ScreenLookupSettings>(m_store.get());
        // Counts the dialogs and answers at once, so no window appears and no test waits for a
        // click.
        deps.issueDialog = [this](const ScreenLookupIssue &) {
            ++m_dialogs;
            return qk::Future<bool>::ready(m_dialogAnswer);
        };
        auto speech = m_speech;
        deps.makePronouncer = dict_test::scriptedPronouncer(speech);
        deps.lifecycle = &m_lifecycle;
        m_controller = std::make_unique<ScreenLookupController>(std::move(deps));
        // Called by hand because the controller is created directly here and not put into the
        // registry.
        m_controller->onInit();
        // Runs the event loop so the opening calls and their replies can cross the channel.
        QTest::qWait(20);
    }

    // Names in order of arrival, for tests where the sequence matters.
    QStringList methods() const
    {
        QStringList out;
        for (const qk::MethodCall &c : m_calls)
            out << c.method;
        return out;
    }
    // Arguments of the calls to one method, oldest first. The record is emptied by build(), so
    // index 0 is the first such call since the build unless the test cleared it again.
    QList<ChannelValue> sent(const char *method) const
    {
        QList<ChannelValue> out;
        for (const qk::MethodCall &c : m_calls)
            if (c.method == S(method))
                out << c.arguments;
        return out;
    }
    qk::ChannelReply hostCall(const QString &method, const ChannelValue &arguments = {})
    {
        const qk::Future<qk::ChannelReply> r = m_host->invokeMethod(method, arguments);
        // As a timeout gives back a default reply, a test that ignores the result also ignores the
        // timeout.
        if (!QTest::qWaitFor([&] { return r.isReady(); }, 5000))
            return {};
        return r.result();
    }
    // The last render's map once its status is the given one.
    bool renderedStatus(const QString &status)
    {
        // Polls for up to ten seconds and looks at the newest render alone. A render left from an
        // earlier lookup can satisfy it at once, so tests that move from one word to another check
        // the word as well.
        return QTest::qWaitFor(
            [&] {
                const auto r = sent("render");
                return !r.isEmpty() && r.last().value(S("status")).toString() == status;
            },
            10000);
    }
    // Needs at least one render, as taking the last element of an empty list is not allowed.
    ChannelValue lastRender() const { return sent("render").last(); }

private slots:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        // The client below needs the server's base URL, so the server has to be running first.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        writeDictionary(m_data.path());
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_dictApi = std::make_unique<PodcastDictApi>(m_client);
        // Installed before the first build, so the controllers' timers run on it.
        qk::Clock::setInstance(&m_clock);
    }
    // The clock is a member of this object, so the global pointer is dropped before the object
    // goes away.
    void cleanupTestCase() { qk::Clock::setInstance(nullptr); }
    // Runs while no controller exists, so setting the observables here triggers no configure call.
    void init()
    {
        m_server.reset();
        m_loggedIn.set(true);
        m_lifecycle.set(qk::AppLifecycleState::Resumed);
        m_configureReply = S("ok");
        m_dialogs = 0;
        m_dialogAnswer = false;
        m_settingsOpened = 0;
        m_playing = false;
    }
    // Same order as in build(): the controller before the service it points at.
    void cleanup()
    {
        m_controller.reset();
        m_mdict.reset();
    }

    // configure at start and on every change, each followed by health while active; switching on
    // while signed out sends nothing; signing out sends active false.
    void configuration()
    {
        build(false);
        // A configure goes out at the start even with the feature off, and tells the host so.
        QTRY_COMPARE(sent("configure").size(), 1);
        QCOMPARE(sent("configure")[0].value(S("active")), ChannelValue(false));
        QVERIFY(sent("health").isEmpty());
        QCOMPARE(m_controller->permissions.value(), (ScreenLookupPermissions{false, false, true}));

        m_loggedIn.set(false);
        QTRY_COMPARE(sent("configure").size(), 2);
        // Refused while signed out: the saved switch stays off as well, so signing in later does
        // not turn the feature on by itself.
        m_controller->setEnabled(true);
        QTest::qWait(50);
        QCOMPARE(sent("configure").size(), 2);
        QCOMPARE(m_controller->lookupSettings().enabled.value(), false);

        m_loggedIn.set(true);
        m_controller->setEnabled(true);
        // Four in all: the start, the sign-out, the sign-in with the switch still off, and the
        // switch going on. That is why index 3 is the first active one.
        QTRY_COMPARE(sent("configure").size(), 4);
        QCOMPARE(sent("configure")[3].value(S("active")), ChannelValue(true));
        // Both replies arrive after the switch went on: each configure is followed by a health call.
        QTRY_COMPARE(sent("health").size(), 2);
        const ScreenLookupHotkey ctrlShiftK({HotkeyModifier::control, HotkeyModifier::shift}, 0x7000E,
                                            S("K"));
        m_controller->setHotkey(ctrlShiftK);
        QTRY_COMPARE(sent("configure").size(), 5);
        QCOMPARE(sent("configure")[4].value(S("hotkey")), ChannelValue(ctrlShiftK.toChannelMap()));
        // The health timer asks every five seconds while active, and not at all while inactive.
        const int before = int(sent("health").size());
        // Moves the fake clock by exactly one period, so one more health call is due without a
        // real wait.
        m_clock.advance(5000);
        QTRY_COMPARE(int(sent("health").size()), before + 1);
        m_loggedIn.set(false);
        QTRY_COMPARE(sent("configure").last().value(S("active")), ChannelValue(false));
        const int inactive = int(sent("health").size());
        // Ten seconds span two periods, so a timer left running after the sign-out would show up
        // as extra calls.
        m_clock.advance(10000);
        QTest::qWait(50);
        QCOMPARE(int(sent("health").size()), inactive);
    }

    // A conflict raised in the background alerts on the return to the foreground, once; the
    // settings section on screen alerts nothing; "Change" opens the settings.
    void issueAlerts()
    {
        m_configureReply = S("conflict");
        // Set before the build, because the conflict comes back with the controller's first
        // configure.
        m_lifecycle.set(qk::AppLifecycleState::Paused);
        build(true);
        QTRY_VERIFY(m_controller->issue.value().has_value());
        QCOMPARE(m_controller->issue.value()->kind, ScreenLookupIssueKind::conflict);
        // The issue is already published for the settings page, but the dialog is held back while
        // the application is paused.
        QCOMPARE(m_dialogs, 0);
        m_dialogAnswer = true;
        m_lifecycle.set(qk::AppLifecycleState::Resumed);
        QTRY_COMPARE(m_dialogs, 1);
        QCOMPARE(m_settingsOpened, 1);
        // A health tick with the conflict still standing must not ask again.
        m_clock.advance(5000);
        QTest::qWait(50);
        QCOMPARE(m_dialogs, 1);
        // Cleared and raised again while the section is shown: no dialog.
        m_configureReply = S("ok");
        // Used as a way to trigger a new configure, whose ok reply clears the issue.
        m_controller->setEnhanced(true);
        QTRY_VERIFY(!m_controller->issue.value());
        // Has to come before the restricted reply, since that is when the controller decides
        // whether to alert.
        m_controller->settingsShown();
        m_configureReply = S("restricted");
        m_controller->setEnhanced(false);
        QTRY_VERIFY(m_controller->issue.value().has_value());
        QTest::qWait(50);
        QCOMPARE(m_dialogs, 1);
        m_controller->settingsHidden();
    }

    // The host's lookup: a loading render, then the stand-in's entry; related words and back;
    // dismissed ends it and a late result stays away.
    void panelLookups()
    {
        build(true);
        QCOMPARE(hostCall(S("lookup"), ChannelMap{{S("word"), "serendipity"}}).status,
                 qk::ChannelReply::Status::Replied);
        QVERIFY(renderedStatus(S("loading")));
        QVERIFY(renderedStatus(S("entry")));
        QCOMPARE(lastRender().value(S("word")).toString(), S("serendipity"));
        QCOMPARE(lastRender().value(S("canGoBack")), ChannelValue(false));
        QVERIFY(lastRender().value(S("sections")).toList().size() >= 5);

        // The same word in other case does nothing; a related word goes onto the history.
        const int renders = int(sent("render").size());
        // Spaces and case are ignored in the comparison with the current word, so this adds
        // neither a render nor a history step.
        hostCall(S("related"), ChannelMap{{S("word"), " Serendipity "}});
        QTest::qWait(50);
        QCOMPARE(int(sent("render").size()), renders);
        hostCall(S("related"), ChannelMap{{S("word"), "chance"}});
        QVERIFY(renderedStatus(S("entry")));
        // The entry status could still belong to serendipity, so the word is polled too.
        QTRY_COMPARE(lastRender().value(S("word")).toString(), S("chance"));
        QCOMPARE(lastRender().value(S("canGoBack")), ChannelValue(true));
        hostCall(S("back"));
        QTRY_COMPARE(lastRender().value(S("word")).toString(), S("serendipity"));
        QVERIFY(renderedStatus(S("entry")));
        // Following chance put serendipity on the history, and going back took it off again.
        QCOMPARE(m_controller->historySize(), 0);
        // With an empty history, back leaves the current word in place.
        hostCall(S("back"));
        QCOMPARE(m_controller->word(), std::optional<QString>(S("serendipity")));

        // A word missing from the word dictionary: the error block, then the AI dictionary.
        hostCall(S("lookup"), ChannelMap{{S("word"), "zzzz"}});
        QVERIFY(renderedStatus(S("error")));
        // The error block names the action that the host sends back in the next call.
        QCOMPARE(lastRender().value(S("error")).value(S("action")).toString(), S("llm"));
        hostCall(S("action"), ChannelMap{{S("action"), "llm"}});
        QVERIFY(renderedStatus(S("entry")));
        QCOMPARE(m_controller->entry()->source, DictSource::llm);

        // Two quick lookups: the second wins. Dismissed mid-lookup: nothing more is rendered.
        m_server.addFault({{"path", "/api/v1/podcast/dict/first"}, {"delay_ms", 400}});
        hostCall(S("lookup"), ChannelMap{{S("word"), "first"}});
        hostCall(S("lookup"), ChannelMap{{S("word"), "second"}});
        QVERIFY(renderedStatus(S("entry")));
        QTRY_COMPARE(lastRender().value(S("word")).toString(), S("second"));
        // Waits past the 400 ms delay, so a late first result would have had time to replace the
        // second.
        QTest::qWait(600);
        QCOMPARE(lastRender().value(S("word")).toString(), S("second"));
        m_server.addFault({{"path", "/api/v1/podcast/dict/third"}, {"delay_ms", 300}});
        hostCall(S("lookup"), ChannelMap{{S("word"), "third"}});
        QVERIFY(renderedStatus(S("loading")));
        hostCall(S("dismissed"));
        // Counted after the host received its reply to dismissed. The result delayed by 300 ms
        // falls inside the 500 ms wait that follows and must add nothing.
        const int atDismiss = int(sent("render").size());
        QTest::qWait(500);
        QCOMPARE(int(sent("render").size()), atDismiss);
        QCOMPARE(m_controller->word(), std::nullopt);
    }

    // Arguments that are not what the method needs change nothing; inactive lookups are ignored;
    // openSettings closes the panel and shows the main window before the page opens.
    void requests()
    {
        build(true);
        // A word that is not text is dropped quietly: the host gets a success, not an error.
        QVERIFY(hostCall(S("lookup"), ChannelMap{{S("word"), int32_t(7)}}).result.isSuccess());
        QVERIFY(hostCall(S("lookup")).result.isSuccess());
        QVERIFY(hostCall(S("noSuchMethod")).value().isNull());
        QVERIFY(hostCall(S("mdictResource"), ChannelMap{{S("url"), int32_t(1)}}).value().isNull());
        QVERIFY(sent("render").isEmpty());
        // Signing out makes the feature inactive, though the saved switch stays on.
        m_loggedIn.set(false);
        hostCall(S("lookup"), ChannelMap{{S("word"), "serendipity"}});
        QTest::qWait(50);
        QVERIFY(sent("render").isEmpty());
        // Signing in is enough to make lookups work again, since the switch was on before the
        // sign-out.
        m_loggedIn.set(true);
        hostCall(S("lookup"), ChannelMap{{S("word"), "serendipity"}});
        QVERIFY(renderedStatus(S("entry")));
        // Sent after the entry is up, so there is a word to speak.
        hostCall(S("speak"), ChannelMap{{S("accent"), "british"}});
        QTRY_VERIFY(!m_speech->spoken.isEmpty());
        // Empties the record so that the first two names below come from openSettings.
        m_calls.clear();
        hostCall(S("openSettings"));
        QTRY_COMPARE(m_settingsOpened, 1);
        QCOMPARE(methods().mid(0, 2), (QStringList{S("closePanel"), S("showMainWindow")}));
        // Opening the settings also ends the lookup, as a dismissal would.
        QCOMPARE(m_controller->word(), std::nullopt);
    }

    // An MDict hit: the panel gets the entry's document with the interaction script, the
    // dictionary's files (style sheets rewritten) and nothing outside it; the page's events look
    // up, play, open web pages and raise the missing-resources notice once.
    void mdictEntry()
    {
        build(true, true);
        const QList<MdictPickedFile> files{{m_data.filePath("Dict.mdx"), "Dict.mdx"},
                                           {m_data.filePath("Dict.mdd"), "Dict.mdd"},
                                           {m_data.filePath("Dict.css"), "Dict.css"}};
        // The callback stands in for the user's confirmation and accepts any bundle.
        mdictWait(
            m_mdict->importFiles(files, [](const MdictBundle &) { return qk::Future<bool>::ready(true); }));
        QCOMPARE(m_mdict->bundles.value().size(), 1);
        const MdictBundle bundle = m_mdict->bundles.value().first();
        // Makes MDict the source, without which the lookups below would not go to the imported
        // dictionary.
        mdictWait(m_mdict->select(bundle));
        QCOMPARE(m_settings->source.value(), DictSource::mdict);

        // No MDict entry shown yet: no resource.
        const QString image = MdictDocument::resourceUrl(bundle.id, S("img/a.png"));
        // The image is in the imported bundle, yet it is withheld until an entry is on the panel.
        QVERIFY(hostCall(S("mdictResource"), ChannelMap{{S("url"), image}}).value().isNull());

        hostCall(S("lookup"), ChannelMap{{S("word"), "apple"}});
        QVERIFY(renderedStatus(S("entry")));
        const ChannelMap page = lastRender().value(S("mdict")).toMap();
        // Relative addresses in the entry, such as img/a.png, resolve against this address.
        QCOMPARE(page.value(S("baseUrl")).toString(), MdictDocument::documentUrl(bundle.id));
        QCOMPARE(page.value(S("bundleId")).toString(), bundle.id);
        QVERIFY(page.value(S("html")).toString().contains(S("a fruit")));
        // This name marks the interaction script within the page.
        QVERIFY(page.value(S("html")).toString().contains(S("quokkaBridge")));
        QVERIFY(!page.contains(S("missing")));

        const ChannelValue png = hostCall(S("mdictResource"), ChannelMap{{S("url"), image}}).value();
        QCOMPARE(png.value(S("data")).toBytes(), QByteArray("PNG"));
        QCOMPARE(png.value(S("mimeType")).toString(), S("image/png"));
        const ChannelValue css =
            hostCall(S("mdictResource"),
                     ChannelMap{{S("url"), MdictDocument::resourceUrl(bundle.id, S("Dict.css"))}})
                .value();
        QCOMPARE(css.value(S("mimeType")).toString(), S("text/css"));
        // The sheet says url(img/a.png); the rewritten one has to hold the full resource address
        // that was requested for the image above.
        QVERIFY2(QString::fromUtf8(css.value(S("data")).toBytes()).contains(image),
                 css.value(S("data")).toBytes().constData());
        // Refused in turn: the document's own address, a file the dictionary lacks, the same path
        // under another bundle's id, and an ordinary web address.
        for (const QString &url : QStringList{MdictDocument::documentUrl(bundle.id),
                                              MdictDocument::resourceUrl(bundle.id, S("img/none.png")),
                                              MdictDocument::documentUrl(S("other")) + S("img/a.png"),
                                              S("https://example.com/img/a.png")})
            QVERIFY2(hostCall(S("mdictResource"), ChannelMap{{S("url"), url}}).value().isNull(),
                     qPrintable(url));

        // A theme change builds the document again.
        const QString light = page.value(S("html")).toString();
        (void)m_controller->updateAppearance({}, true);
        QTRY_VERIFY(lastRender().value(S("mdict")).value(S("html")).toString() != light);

        // Sounds: a found one plays; a missing one raises the notice once; "top" changes nothing.
        const auto event = [](const char *kind, const ChannelValue &value) {
            return ChannelMap{{S("event"), QString::fromUtf8(kind)}, {S("value"), value}};
        };
        int renders = int(sent("render").size());
        hostCall(S("mdict"), event("audio", S("sound://uk/apple.mp3")));
        QTRY_COMPARE(m_played.size(), 1);
        hostCall(S("mdict"), event("top", true));
        // The path exists in the dictionary, but the scheme is http and not sound, so nothing is
        // looked up and no notice is raised.
        hostCall(S("mdict"), event("audio", S("http://uk/apple.mp3")));
        QCOMPARE(int(sent("render").size()), renders);
        hostCall(S("mdict"), event("audio", S("sound://uk/none.mp3")));
        // One render more, carrying the notice that was absent from the first page.
        QTRY_COMPARE(int(sent("render").size()), renders + 1);
        QVERIFY(lastRender().value(S("mdict")).toMap().contains(S("missing")));
        // Neither a repeated missing sound nor the page's own report may render again, because the
        // notice is already shown.
        hostCall(S("mdict"), event("audio", S("sound://uk/none.mp3")));
        hostCall(S("mdict"), event("missing", true));
        QTest::qWait(50);
        QCOMPARE(int(sent("render").size()), renders + 1);

        // Web links: only http and https with a host reach the host.
        for (const char *url : {"javascript:alert(1)", "file:///etc/passwd", "https://", "mailto:a@b.c"})
            hostCall(S("mdict"), event("external", S(url)));
        // Sent after the four refused addresses. As calls arrive in order, a count of one with
        // this address first shows that none of those got through.
        hostCall(S("mdict"), event("external", S("https://example.com/apple")));
        QTRY_COMPARE(sent("openUrl").size(), 1);
        QCOMPARE(sent("openUrl").first().toString(), S("https://example.com/apple"));

        // Entry links: over 500 characters or a broken escape are ignored; the fragment is cut.
        renders = int(sent("render").size());
        // One character above the limit of 500.
        hostCall(S("mdict"), event("lookup", QString(501, u'a')));
        // The escape is cut short after one digit, so the text cannot be decoded.
        hostCall(S("mdict"), event("lookup", S("pe%2")));
        QTest::qWait(50);
        QCOMPARE(int(sent("render").size()), renders);
        // Decodes to pear#sense; cutting at the # leaves pear as the word to look up.
        hostCall(S("mdict"), event("lookup", S("pear%23sense")));
        QVERIFY(renderedStatus(S("entry")));
        QTRY_COMPARE(lastRender().value(S("word")).toString(), S("pear"));
        // A link inside an entry goes onto the history just like a related word.
        QCOMPARE(lastRender().value(S("canGoBack")), ChannelValue(true));
        QVERIFY(lastRender().value(S("mdict")).value(S("html")).toString().contains(S("another fruit")));
        // The notice belonged to apple's page and does not carry over to the next entry.
        QVERIFY(!lastRender().value(S("mdict")).toMap().contains(S("missing")));

        // Ended: neither events nor resources reach the dictionary.
        hostCall(S("dismissed"));
        // The same address returned the image while the entry was shown.
        QVERIFY(hostCall(S("mdictResource"), ChannelMap{{S("url"), image}}).value().isNull());
        // Drops the earlier sound so that any play after the dismissal would be seen.
        m_played.clear();
        hostCall(S("mdict"), event("audio", S("sound://uk/apple.mp3")));
        QTest::qWait(50);
        QVERIFY(m_played.isEmpty());
    }
};

QTEST_MAIN(TstScreenLookupController)
#include "tst_screen_lookup_controller.moc"
