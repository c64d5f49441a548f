// The screen lookup controller over the real channel with a scripted host on the host messenger,
// its own dictionary query against the loopback stand-in, and a fake clock: the configuration it
// sends, the health timer, the issue alerts, and the panel's lookups, history and requests.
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
#include "services/language/language_settings_service.h"
#include "services/tts/word_pronouncer.h"
#include "support/dictionary_harness.h"
#include "support/standin_server.h"

#include <QTemporaryDir>
#include <QtTest>

using qk::ChannelMap;
using qk::ChannelValue;

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

class TstScreenLookupController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_dir;
    StandinServerProcess m_server{m_data.path()};
    std::shared_ptr<ApiClient> m_client;
    std::unique_ptr<PodcastDictApi> m_dictApi;
    std::unique_ptr<qk::KeyValueStore> m_store;
    std::unique_ptr<LanguageSettingsService> m_language;
    std::unique_ptr<LocalDictService> m_local;
    std::unique_ptr<DictionarySettingsService> m_settings;
    std::unique_ptr<qk::MessengerPair> m_pair;
    std::unique_ptr<qk::MethodChannel> m_host;
    std::unique_ptr<ScreenLookupController> m_controller;
    qk::FakeClock m_clock;
    qk::Rx<bool> m_loggedIn{true};
    qk::Rx<qk::AppLifecycleState> m_lifecycle{qk::AppLifecycleState::Resumed};
    std::shared_ptr<SpeechScript> m_speech;
    QList<qk::MethodCall> m_calls;
    QString m_configureReply = S("ok");
    int m_dialogs = 0;
    bool m_dialogAnswer = false;
    int m_settingsOpened = 0;
    bool m_playing = false;
    int m_n = 0;

    void build(bool enabled)
    {
        m_controller.reset();
        ++m_n;
        m_store = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("s%1.json").arg(m_n)));
        if (enabled)
            m_store->setBool(S(ScreenLookupSettings::kEnabledKey), true);
        m_language =
            std::make_unique<LanguageSettingsService>(m_store.get(), [] { return QLocale(S("en_US")); });
        (void)m_language->setNativeLang(S("zh-Hans"));
        m_local = std::make_unique<LocalDictService>(
            std::make_unique<LocalDictStoreImpl>(m_dir.filePath(QStringLiteral("support%1").arg(m_n))));
        m_settings = std::make_unique<DictionarySettingsService>(m_store.get());
        m_pair = std::make_unique<qk::MessengerPair>();
        m_host = std::make_unique<qk::MethodChannel>(QString::fromLatin1(ScreenLookupPlatform::kChannel),
                                                     m_pair->hostSide());
        m_calls.clear();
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
        deps.isPlaying = [this] { return m_playing; };
        deps.isLoggedIn = &m_loggedIn;
        deps.minorMode = [] { return false; };
        deps.openDictionarySettings = [this] { ++m_settingsOpened; };
        deps.platform = std::make_unique<MethodChannelScreenLookupPlatform>(m_pair->appSide());
        deps.query = std::make_unique<DictQuery>(m_dictApi.get(), m_language.get(), m_local.get(), nullptr);
        deps.lookupSettings = std::make_unique<ScreenLookupSettings>(m_store.get());
        deps.issueDialog = [this](const ScreenLookupIssue &) {
            ++m_dialogs;
            return qk::Future<bool>::ready(m_dialogAnswer);
        };
        auto speech = m_speech;
        deps.makePronouncer = dict_test::scriptedPronouncer(speech);
        deps.lifecycle = &m_lifecycle;
        m_controller = std::make_unique<ScreenLookupController>(std::move(deps));
        m_controller->onInit();
        QTest::qWait(20);
    }

    QStringList methods() const
    {
        QStringList out;
        for (const qk::MethodCall &c : m_calls)
            out << c.method;
        return out;
    }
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
        if (!QTest::qWaitFor([&] { return r.isReady(); }, 5000))
            return {};
        return r.result();
    }
    // The last render's map once its status is the given one.
    bool renderedStatus(const QString &status)
    {
        return QTest::qWaitFor(
            [&] {
                const auto r = sent("render");
                return !r.isEmpty() && r.last().value(S("status")).toString() == status;
            },
            10000);
    }
    ChannelValue lastRender() const { return sent("render").last(); }

private slots:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        m_client = std::make_shared<ApiClient>(config, [] { return S("open"); });
        m_dictApi = std::make_unique<PodcastDictApi>(m_client);
        qk::Clock::setInstance(&m_clock);
    }
    void cleanupTestCase() { qk::Clock::setInstance(nullptr); }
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
    void cleanup() { m_controller.reset(); }

    // configure at start and on every change, each followed by health while active; switching on
    // while signed out sends nothing; signing out sends active false.
    void configuration()
    {
        build(false);
        QTRY_COMPARE(sent("configure").size(), 1);
        QCOMPARE(sent("configure")[0].value(S("active")), ChannelValue(false));
        QVERIFY(sent("health").isEmpty());
        QCOMPARE(m_controller->permissions.value(), (ScreenLookupPermissions{false, false, true}));

        m_loggedIn.set(false);
        QTRY_COMPARE(sent("configure").size(), 2);
        m_controller->setEnabled(true);
        QTest::qWait(50);
        QCOMPARE(sent("configure").size(), 2);
        QCOMPARE(m_controller->lookupSettings().enabled.value(), false);

        m_loggedIn.set(true);
        m_controller->setEnabled(true);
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
        m_clock.advance(5000);
        QTRY_COMPARE(int(sent("health").size()), before + 1);
        m_loggedIn.set(false);
        QTRY_COMPARE(sent("configure").last().value(S("active")), ChannelValue(false));
        const int inactive = int(sent("health").size());
        m_clock.advance(10000);
        QTest::qWait(50);
        QCOMPARE(int(sent("health").size()), inactive);
    }

    // A conflict raised in the background alerts on the return to the foreground, once; the
    // settings section on screen alerts nothing; "Change" opens the settings.
    void issueAlerts()
    {
        m_configureReply = S("conflict");
        m_lifecycle.set(qk::AppLifecycleState::Paused);
        build(true);
        QTRY_VERIFY(m_controller->issue.value().has_value());
        QCOMPARE(m_controller->issue.value()->kind, ScreenLookupIssueKind::conflict);
        QCOMPARE(m_dialogs, 0);
        m_dialogAnswer = true;
        m_lifecycle.set(qk::AppLifecycleState::Resumed);
        QTRY_COMPARE(m_dialogs, 1);
        QCOMPARE(m_settingsOpened, 1);
        m_clock.advance(5000);
        QTest::qWait(50);
        QCOMPARE(m_dialogs, 1);
        // Cleared and raised again while the section is shown: no dialog.
        m_configureReply = S("ok");
        m_controller->setEnhanced(true);
        QTRY_VERIFY(!m_controller->issue.value());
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
        hostCall(S("related"), ChannelMap{{S("word"), " Serendipity "}});
        QTest::qWait(50);
        QCOMPARE(int(sent("render").size()), renders);
        hostCall(S("related"), ChannelMap{{S("word"), "chance"}});
        QVERIFY(renderedStatus(S("entry")));
        QTRY_COMPARE(lastRender().value(S("word")).toString(), S("chance"));
        QCOMPARE(lastRender().value(S("canGoBack")), ChannelValue(true));
        hostCall(S("back"));
        QTRY_COMPARE(lastRender().value(S("word")).toString(), S("serendipity"));
        QVERIFY(renderedStatus(S("entry")));
        QCOMPARE(m_controller->historySize(), 0);
        hostCall(S("back"));
        QCOMPARE(m_controller->word(), std::optional<QString>(S("serendipity")));

        // A word missing from the word dictionary: the error block, then the AI dictionary.
        hostCall(S("lookup"), ChannelMap{{S("word"), "zzzz"}});
        QVERIFY(renderedStatus(S("error")));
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
        QTest::qWait(600);
        QCOMPARE(lastRender().value(S("word")).toString(), S("second"));
        m_server.addFault({{"path", "/api/v1/podcast/dict/third"}, {"delay_ms", 300}});
        hostCall(S("lookup"), ChannelMap{{S("word"), "third"}});
        QVERIFY(renderedStatus(S("loading")));
        hostCall(S("dismissed"));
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
        QVERIFY(hostCall(S("lookup"), ChannelMap{{S("word"), int32_t(7)}}).result.isSuccess());
        QVERIFY(hostCall(S("lookup")).result.isSuccess());
        QVERIFY(hostCall(S("noSuchMethod")).value().isNull());
        QVERIFY(hostCall(S("mdictResource"), ChannelMap{{S("url"), int32_t(1)}}).value().isNull());
        QVERIFY(sent("render").isEmpty());
        m_loggedIn.set(false);
        hostCall(S("lookup"), ChannelMap{{S("word"), "serendipity"}});
        QTest::qWait(50);
        QVERIFY(sent("render").isEmpty());
        m_loggedIn.set(true);
        hostCall(S("lookup"), ChannelMap{{S("word"), "serendipity"}});
        QVERIFY(renderedStatus(S("entry")));
        hostCall(S("speak"), ChannelMap{{S("accent"), "british"}});
        QTRY_VERIFY(!m_speech->spoken.isEmpty());
        m_calls.clear();
        hostCall(S("openSettings"));
        QTRY_COMPARE(m_settingsOpened, 1);
        QCOMPARE(methods().mid(0, 2), (QStringList{S("closePanel"), S("showMainWindow")}));
        QCOMPARE(m_controller->word(), std::nullopt);
    }
};

QTEST_MAIN(TstScreenLookupController)
#include "tst_screen_lookup_controller.moc"
