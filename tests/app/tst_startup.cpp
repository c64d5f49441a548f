#include "app/app_binding.h"
#include "app/config/app_config.h"
#include "app/localization/localization_service.h"
#include "app/main.h"
#include "app/quokka_app.h"
#include "app/theme/app_theme.h"
#include "platform/engine.h"
#include "platform/key_value_store.h"
#include "platform/method_channel.h"
#include "platform/process_restart.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_api.h"
#include "services/audio/audio_player_service.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/logger/app_logger.h"
#include "services/network/net_state_service.h"
#include "services/playback/playback_database.h"
#include "services/playback/playback_store.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "services/takedown/takedown_service.h"
#include "support/desktop_stand_ins.h"
#include "support/program_home.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

namespace {
bool logged(const QString &needle)
{
    for (const auto &record : AppLogger::instance().records())
        if (record.text().contains(needle))
            return true;
    return false;
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
    const TestEnvPorts m_ports = TestEnvPorts::closed();
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The loopback test environment on ports where nothing answers: nothing the start-up asks
        // for leaves this machine or reaches a trial's stand-in.
        m_ports.enterInProcess();
        // Truncating drops settings left by an earlier run. The write reaches the disk when the
        // file object closes at the end of this scope, before a test starts the engine.
        QFile settings(QDir(app::applicationSupportFolder()).filePath(app::kSettingsFileName));
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(R"({"app_env.selected.v1": "test1"})");
    }

    void startsInOrderAndShowsTheRootView()
    {
        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        project.arguments = {"--x"};
        qk::Engine engine(project);
        QVERIFY(engine.run());
        // Start-up finishes asynchronously: QTRY_VERIFY keeps the event loop turning until it is
        // done, and the registry checks below would run too early without this wait.
        QTRY_VERIFY(engine.started().isReady());
        QVERIFY(!engine.started().hasError());

        auto &registry = qk::Registry::instance();
        QVERIFY(registry.isRegistered<AppLogger>());
        QVERIFY(AppLogger::instance().consoleOutputEnabled());
        QVERIFY(qk::KeyValueStore::settings());
        QVERIFY(qk::KeyValueStore::preferences());
        QVERIFY(qk::KeyValueStore::settings()->path().startsWith(app::applicationSupportFolder()));
        QVERIFY(AppBinding::hasRun());
        QVERIFY(PlaybackDatabase::isOpen());
        QVERIFY(registry.isRegistered<RssFeedCacheStore>());
        QVERIFY(registry.isRegistered<PodcastFeedService>());
        QVERIFY(registry.isRegistered<AppConfig>());
        // Shows that both the environment selected in the settings file and the ports entered in
        // initTestCase() reached the configuration.
        QCOMPARE(registry.find<AppConfig>().apiBaseUrl,
                 QStringLiteral("http://127.0.0.1:%1").arg(m_ports.api));
        QVERIFY(registry.isRegistered<ApiClient>());
        QVERIFY(registry.isRegistered<PodcastApi>());
        QVERIFY(registry.isRegistered<NetStateService>());
        QVERIFY(registry.isRegistered<TakedownService>());
        QVERIFY(registry.isRegistered<DevModeService>());
        QVERIFY(registry.isRegistered<PlaybackStore>());
        QVERIFY(registry.isRegistered<AudioPlayerService>());
        QVERIFY(registry.isRegistered<LocalizationController>());
        QVERIFY(registry.isRegistered<AppThemeController>());
        QVERIFY(engine.rootView());
        QCOMPARE(engine.rootView()->objectName(), QStringLiteral("quokka-app"));
        QVERIFY(engine.rootView()->findChild<QWidget *>(QStringLiteral("bootstrap-page")));

        // The frame callback the host waits for comes after the root view exists.
        bool afterFrame = false;
        engine.runAfterNextFrame([&] { afterFrame = true; });
        QTRY_VERIFY(afterFrame);

        // Only coming back from the background counts as resuming; the probe stays single within 600 s.
        auto *root = qobject_cast<QuokkaApp *>(engine.rootView());
        QVERIFY(root);
        auto *net = &registry.find<NetStateService>();
        // The start-up probe must be finished before its time is taken as the reference; otherwise
        // a late finish could move lastProbeAt() and break the comparison after the resumes.
        QTRY_VERIFY(!net->inFlight());
        const auto probedAt = net->lastProbeAt();
        // Resumed without a Paused before it must leave the count at 0; the two Paused and Resumed
        // pairs after it raise it to 2.
        engine.setLifecycleState(qk::AppLifecycleState::Resumed);
        QCOMPARE(root->resumeCount(), 0);
        engine.setLifecycleState(qk::AppLifecycleState::Paused);
        engine.setLifecycleState(qk::AppLifecycleState::Resumed);
        engine.setLifecycleState(qk::AppLifecycleState::Paused);
        engine.setLifecycleState(qk::AppLifecycleState::Resumed);
        QCOMPARE(root->resumeCount(), 2);
        QTRY_VERIFY(!net->inFlight());
        QCOMPARE(net->lastProbeAt(), probedAt);

        // A link handed over by the host reaches the link service (an episode link without a guid
        // names its show).
        qk::MethodChannel host(QStringLiteral("quokka/app_links"), engine.hostMessenger());
        auto delivered = host.invokeMethod(QStringLiteral("onLink"), QStringLiteral("quokka://e/1"));
        QTRY_VERIFY(delivered.isReady());
        QTRY_VERIFY(logged(QStringLiteral("Deep link received coldStart=false ShowLinkTarget(1)")));

        // Shutting down destroys the services.
        engine.shutdown();
        QVERIFY(!registry.isRegistered<AppLogger>());
    }

    // Qt Test runs the test of the same name once for each row here. An empty logLine means that
    // no log text is checked for that row.
    void restartReportsTheFacilityOutcome_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("accepted") << 0 << true << QString();
        QTest::newRow("rejected") << 1 << false << "Restart rejected: code=denied message=not now";
        QTest::newRow("throws") << 2 << false << "Restart failed";
        // A program without its restart registered restarts nothing, and the registry says why.
        QTest::newRow("not registered") << 3 << false << QString();
    }
    void restartReportsTheFacilityOutcome()
    {
        QFETCH(int, mode);
        QFETCH(bool, expected);
        QFETCH(QString, logLine);
        auto &registry = qk::Registry::instance();
        // Starts from an empty list, since start-up or an earlier row may have recorded missing
        // services and the final comparison is exact.
        registry.clearMissingRegistrations();
        if (mode == 3) {
            registry.remove<qk::ProcessRestarter>();
        } else {
            // Mode 1 answers false with the code "denied" and the message "not now", and both must
            // turn up in the log line. Mode 2 throws from inside the restarter, and
            // tryRestartApp() must turn that into a false result rather than let the exception
            // escape.
            registerStandIn<StandInRestarter>().answer = [mode]() -> qk::RestartResult {
                if (mode == 2)
                    throw std::runtime_error("cannot fork");
                return {mode == 0, mode == 0 ? QString() : "denied", mode == 0 ? QString() : "not now"};
            };
        }
        auto result = app::tryRestartApp();
        registry.remove<qk::ProcessRestarter>();
        QVERIFY(result.isReady());
        QCOMPARE(result.result(), expected);
        if (!logLine.isEmpty())
            QVERIFY(logged(logLine));
        QCOMPARE(registry.missingRegistrations(),
                 mode == 3 ? QStringList{QStringLiteral("qk::ProcessRestarter")} : QStringList{});
        registry.clearMissingRegistrations();
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
