// The appearance bridge against a scripted host: nothing before the controller exists, one map on
// the first build after it does, one per change of theme or language, none for a rebuild that
// changes nothing.
#include "app/localization/translator.h"
#include "features/screen_lookup/screen_lookup_appearance_bridge.h"
#include "features/screen_lookup/screen_lookup_controller.h"
#include "platform/key_value_store.h"
#include "platform/messenger.h"
#include "platform/method_channel.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/dict/dictionary_settings_service.h"
#include "support/dictionary_harness.h"

#include <QTemporaryDir>
#include <QtTest>

// Walks a bridge through one continuous scenario: first with no controller registered, then with
// one, then through a rebuild, a theme change and a language change. The steps share one slot
// because each count builds on the one before. Calls to setAppearance that reach the host's end of
// the messenger pair are appended to a list, so its size tells how many were sent and its entries
// can be compared. Translator and registry are process-wide, so the slot fixes the language first,
// then restores it and clears the registry at the end.
class TstScreenLookupAppearanceBridge : public QObject
{
    Q_OBJECT

private slots:
    void oncePerChange()
    {
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        AppTranslator::instance().start(AppTranslations::instance().keys(), en);
        dict_test::applyCoralTheme(false);
        QTemporaryDir dir;
        qk::KeyValueStore store(dir.filePath(QStringLiteral("s.json")));
        DictionarySettingsService settings(&store);
        qk::MessengerPair pair;
        qk::MethodChannel host(QString::fromLatin1(ScreenLookupPlatform::kChannel), pair.hostSide());
        QList<qk::ChannelValue> maps;
        // Other methods get a success reply too but are not recorded, so calls made by the
        // controller cannot shift the counts.
        host.setMethodCallHandler([&](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            if (call.method == QStringLiteral("setAppearance"))
                maps << call.arguments;
            reply.success();
        });
        // Drains the scheduler, then runs the event loop for 30 ms so messages can cross the pair.
        // Checks that nothing was sent depend on this, since they cannot poll for a change.
        auto settle = [] {
            qk::Scheduler::instance().drain();
            QTest::qWait(30);
        };

        // No controller yet: nothing is sent.
        {
            ScreenLookupAppearanceBridge early;
            settle();
            QVERIFY(maps.isEmpty());
        }

        qk::Rx<bool> loggedIn{true};
        ScreenLookupControllerDeps deps;
        deps.settings = &settings;
        deps.isLoggedIn = &loggedIn;
        deps.platform = std::make_unique<MethodChannelScreenLookupPlatform>(pair.appSide());
        deps.query = std::make_unique<DictQuery>(nullptr, nullptr, nullptr, nullptr);
        deps.lookupSettings = std::make_unique<ScreenLookupSettings>(&store);
        deps.makePronouncer = dict_test::scriptedPronouncer(std::make_shared<SpeechScript>());
        auto &registry = qk::Registry::instance();
        // The registry now owns the controller, which still points at the local settings and login
        // flag.
        registry.put<ScreenLookupController>(std::make_unique<ScreenLookupController>(std::move(deps)));

        ScreenLookupAppearanceBridge bridge;
        settle();
        QTRY_COMPARE(maps.size(), 1);
        QCOMPARE(maps[0].value(QStringLiteral("dark")), qk::ChannelValue(false));
        bridge.rebuild();
        settle();
        QCOMPARE(maps.size(), 1);

        dict_test::applyCoralTheme(true);
        settle();
        QTRY_COMPARE(maps.size(), 2);
        QCOMPARE(maps[1].value(QStringLiteral("dark")), qk::ChannelValue(true));

        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::Chinese, QLocale::China));
        settle();
        QTRY_COMPARE(maps.size(), 3);
        // Equal colors with different strings show that the third map came from the language
        // alone.
        QCOMPARE(maps[2].value(QStringLiteral("colors")), maps[1].value(QStringLiteral("colors")));
        QVERIFY(maps[2].value(QStringLiteral("strings")) != maps[1].value(QStringLiteral("strings")));
        AppTranslator::instance().start(AppTranslations::instance().keys(), en);
        // Destroys the controller while the locals it points at are still alive.
        registry.clear();
    }
};

QTEST_MAIN(TstScreenLookupAppearanceBridge)
#include "tst_screen_lookup_appearance_bridge.moc"
