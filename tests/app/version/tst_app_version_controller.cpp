/*
 * Checks how the running build is weighed against the server's version policy: when a check is
 * due, which policies take effect, and whether the user lands on the forced-update page, sees the
 * optional prompt or is left alone. The usual test builds a Fixture, scripts the server's answer
 * with serve() or failServer(), calls the controller, and lets settle() carry the results through
 * the event loop and the scheduler. Outcomes are read from the navigator's routes, the settings
 * store and the log. Clock, settings, registry and route name are process-wide, so a Fixture
 * undoes its set-up before the next one starts.
 */
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/routes/app_pages.h"
#include "app/routes/root_route_observer.h"
#include "app/version/android_apk_update_service.h"
#include "app/version/app_version_controller.h"
#include "features/upgrade/force_upgrade_page.h"
#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/logger/app_logger.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "support/desktop_stand_ins.h"
#include "widgets/overlay_route.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

namespace {

constexpr qint64 kBuild = 120;

AppVersionPolicy policyOf(const QString &status, qint64 latestBuild, qint64 minSupported = 0,
                          bool blocked = false, qint64 buildNumber = 0)
{
    AppVersionPolicy p;
    p.status = status;
    p.latestBuild = latestBuild;
    p.latestVersion = QStringLiteral("1.4.0");
    p.minSupportedBuild = minSupported;
    p.blocked = blocked;
    p.buildNumber = buildNumber;
    return p;
}

// Looks through the records the logger still holds, whichever Fixture was alive when they were
// written. A test that expects a text to be absent, or to come from its last step, has to clear
// the records first.
bool logged(const QString &needle)
{
    for (const auto &record : AppLogger::instance().records())
        if (record.text().contains(needle))
            return true;
    return false;
}

// A root navigator on the application's route table, the settings store, a fake clock and a
// scripted bootstrap endpoint.
struct Fixture
{
    // The store takes its path from dir, so dir has to be declared first. Members are built in
    // declaration order and destroyed in reverse, so the folder is also deleted after the store is
    // gone.
    QTemporaryDir dir;
    qk::KeyValueStore store{dir.filePath("settings.json")};
    qk::FakeClock clock;
    RootRouteObserver observer;
    std::unique_ptr<qk::Navigator> root;
    AndroidApkUpdateService apk;
    AppVersionController *controller = nullptr;
    int calls = 0;
    // Scripted reply, called anew for each bootstrap request, so replacing it between calls
    // changes what the next check sees. A throw stands for a failed request.
    std::function<AppBootstrapPayload()> answer = [] { return AppBootstrapPayload{}; };
    int launches = 0;
    qk::Promise<bool> launchGate;
    bool gateLaunch = false;

    explicit Fixture(qint64 build = kBuild)
    {
        qk::Clock::setInstance(&clock);
        qk::KeyValueStore::setSettings(&store);
        root = std::make_unique<qk::Navigator>(0, &AppPages::createRoute);
        root->addObserver(&observer);
        root->resize(800, 600);
        root->show();
        root->pushNamed(QStringLiteral("/home"));
        AppVersionController::Deps deps;
        deps.bootstrap = [this] {
            ++calls;
            // Turns an exception from answer into a failed future, so the controller meets a
            // failed request the way an asynchronous client reports it and not as an exception
            // thrown at the call.
            try {
                return qk::Future<AppBootstrapPayload>::ready(answer());
            } catch (...) {
                return qk::Future<AppBootstrapPayload>::failed(std::current_exception());
            }
        };
        deps.currentBuild = [build] { return build; };
        deps.channel = [] { return QStringLiteral("exe"); };
        deps.store = &store;
        deps.updatePageUrl = QStringLiteral("https://quokka.example/download");
        // Registered, as the forced-update page finds it.
        controller = qk::Registry::instance().put<AppVersionController>(
            std::make_unique<AppVersionController>(&apk, deps));
        // The system browser.
        registerStandIn<StandInUrlOpener>().answer = [this](const QUrl &) {
            ++launches;
            return gateLaunch ? launchGate.future() : qk::Future<bool>::ready(true);
        };
    }
    ~Fixture()
    {
        // The registry owns the controller, which was given pointers to apk and store, so it must
        // go while those members still exist. The opener's answer captures this Fixture and has to
        // go too.
        qk::Registry::instance().remove<AppVersionController>();
        qk::Registry::instance().remove<qk::UrlOpener>();
        root->removeObserver(&observer);
        root.reset();
        // The route name is static and outlives the navigator; left set, it would still be there
        // when the next Fixture begins.
        RootRouteObserver::currentRouteName().set(std::nullopt);
        qk::KeyValueStore::setSettings(nullptr);
        qk::Clock::setInstance(nullptr);
    }
    void serve(const AppVersionPolicy &p)
    {
        answer = [p] {
            AppBootstrapPayload payload;
            payload.versionPolicy = p;
            return payload;
        };
    }
    void failServer()
    {
        answer = []() -> AppBootstrapPayload { throw std::runtime_error("offline"); };
    }
    QString route() const { return RootRouteObserver::currentRouteName()().value_or(QString()); }
    // Events and scheduler tasks can each queue more of the other, so one pass may not be enough.
    // Five rounds is a fixed bound, which is why results that may take longer are awaited with
    // QTRY_VERIFY.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            qk::Scheduler::instance().drain();
        }
    }
    bool promptShown() const { return root->findChild<QWidget *>(QStringLiteral("optional-update-dialog")); }
};

} // namespace

class TestAppVersionController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qk::Navigator::setAnimationsEnabled(false);
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // In these rows a forced update falls away once the build has reached a known latest one: 120
    // against 120 is not effective, 119 against 120 is, and 500 against an unset latest of 0 still
    // is. A block or a minimum above the build outweighs that: build 120 is past a latest of 100,
    // yet the policy stays effective when the build is blocked or below a minimum of 130.
    void effectivePolicy_data()
    {
        QTest::addColumn<qint64>("build");
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("latest");
        QTest::addColumn<qint64>("minSupported");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("effective");
        QTest::newRow("force, latest build running")
            << qint64(120) << "force" << qint64(120) << qint64(0) << false << false;
        QTest::newRow("force, one behind")
            << qint64(119) << "force" << qint64(120) << qint64(0) << false << true;
        QTest::newRow("force without latest build")
            << qint64(500) << "force" << qint64(0) << qint64(0) << false << true;
        QTest::newRow("blocked build") << qint64(120) << "force" << qint64(100) << qint64(0) << true << true;
        QTest::newRow("below the minimum")
            << qint64(120) << "optional" << qint64(100) << qint64(130) << false << true;
        QTest::newRow("none is effective as it is")
            << qint64(120) << "none" << qint64(0) << qint64(0) << false << true;
        QTest::newRow("unknown status too")
            << qint64(120) << "later" << qint64(0) << qint64(0) << false << true;
    }
    void effectivePolicy()
    {
        QFETCH(qint64, build);
        QFETCH(QString, status);
        QFETCH(qint64, latest);
        QFETCH(qint64, minSupported);
        QFETCH(bool, blocked);
        QFETCH(bool, effective);
        Fixture f(build);
        const auto p = policyOf(status, latest, minSupported, blocked, build);
        QCOMPARE(bool(f.controller->effectivePolicyForCurrentBuild(p)), effective);
        QVERIFY(!f.controller->effectivePolicyForCurrentBuild(std::nullopt));
    }

    // A stored time up to 5 minutes ahead still counts as fresh; 6 minutes ahead is not believed,
    // which logs a warning and makes a check due. For times in the past the period decides: 59
    // minutes is 3540 s, under 3600, and 61 minutes is 3660 s, over it. Without a configuration
    // the period is a day, and reaching exactly 24 hours already makes a check due.
    void freshness_data()
    {
        QTest::addColumn<qint64>("lastCheckedOffsetMs"); // relative to now; 0 = never checked
        QTest::addColumn<qint64>("ttlSeconds");          // 0 = no runtime configuration
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("warns");
        QTest::newRow("never checked") << qint64(0) << qint64(0) << true << false;
        QTest::newRow("4 minutes ahead") << qint64(4 * 60'000) << qint64(0) << false << false;
        QTest::newRow("5 minutes ahead exactly") << qint64(5 * 60'000) << qint64(0) << false << false;
        QTest::newRow("6 minutes ahead") << qint64(6 * 60'000) << qint64(0) << true << true;
        QTest::newRow("59 minutes ago, hour period")
            << qint64(-59 * 60'000) << qint64(3600) << false << false;
        QTest::newRow("61 minutes ago, hour period") << qint64(-61 * 60'000) << qint64(3600) << true << false;
        QTest::newRow("23 hours ago, default day") << qint64(-23 * 3'600'000) << qint64(0) << false << false;
        QTest::newRow("a day ago, default day") << qint64(-24 * 3'600'000) << qint64(0) << true << false;
    }
    void freshness()
    {
        QFETCH(qint64, lastCheckedOffsetMs);
        QFETCH(qint64, ttlSeconds);
        QFETCH(bool, check);
        QFETCH(bool, warns);
        Fixture f;
        AppLogger::instance().clearRecords();
        if (lastCheckedOffsetMs != 0)
            f.store.setInt(AppVersionController::kLastCheckedKey, f.clock.nowMs() + lastCheckedOffsetMs);
        if (ttlSeconds) {
            auto *runtime = qk::Registry::instance().put<AppRuntimeConfigService>(
                std::make_unique<AppRuntimeConfigService>(nullptr));
            AppRuntimeConfig config;
            config.ttlSeconds = ttlSeconds;
            runtime->config.set(config);
        }
        QCOMPARE(f.controller->shouldCheckVersionOnOpen(), check);
        QCOMPARE(logged("last check time is in the future"), warns);
        qk::Registry::instance().remove<AppRuntimeConfigService>();
    }

    void forceAtStartReplacesEverything()
    {
        // Build 119 is one behind 120, so the force takes effect. A route list holding just the
        // forced page shows that /home was replaced and not merely covered.
        Fixture f(119);
        f.serve(policyOf("force", 120));
        QVERIFY(QTest::qWaitFor([&] { return f.controller->bootstrap().isReady(); }));
        f.settle();
        QCOMPARE(f.root->routeNames(), QStringList{"/force-upgrade"});
        QVERIFY(f.store.getString(AppVersionController::kCachedPolicyKey));
        QVERIFY(f.store.getInt(AppVersionController::kLastCheckedKey));
        // A second call repeats the navigation from the published policy without asking again.
        f.root->replaceAllNamed("/home");
        f.settle();
        (void)f.controller->bootstrap();
        f.settle();
        QCOMPARE(f.route(), QStringLiteral("/force-upgrade"));
        QCOMPARE(f.calls, 1);
    }

    void cachedBlockingPolicyHoldsOffline()
    {
        // An optional policy whose minimum is above this build, cached while online, applies offline.
        Fixture f;
        // Build 120 is below the cached minimum of 125, so the policy counts as blocking and is
        // taken from the cache when the request fails. Its status stays optional, which is why the
        // test expects the dialog and not the forced page.
        f.store.setString(AppVersionController::kCachedPolicyKey,
                          QString::fromStdString(policyOf("optional", 130, 125).toJson().dump()));
        f.failServer();
        (void)f.controller->bootstrap();
        f.settle();
        QVERIFY(f.controller->policy());
        QVERIFY(f.controller->policy()->isOptional());
        QVERIFY(logged("App version check failed (startup)"));
        QVERIFY(logged("[AppVersion] using cached force policy source=startup"));
        QTRY_VERIFY(f.promptShown());
    }

    void unreadableCacheCountsAsNone()
    {
        Fixture f;
        // Not valid JSON: the parse failure must be logged without stopping the start-up check,
        // and the policy stays unset.
        f.store.setString(AppVersionController::kCachedPolicyKey, "{not json");
        f.failServer();
        (void)f.controller->bootstrap();
        f.settle();
        QVERIFY(!f.controller->policy());
        QVERIFY(logged("Failed to parse cached app version policy"));
    }

    void postponedBuildIsNotOfferedAgain()
    {
        Fixture f;
        f.store.setInt(AppVersionController::kDismissedBuildKey, 120);
        f.serve(policyOf("optional", 121));
        // Build 120 of 121: optional. The postponed build is 120, below the offered 121: prompt.
        (void)f.controller->bootstrap();
        f.settle();
        QTRY_VERIFY(f.promptShown());
        auto *later = f.root->findChild<QPushButton *>(QStringLiteral("optional-update-later"));
        QVERIFY(later);
        later->click();
        f.settle();
        QTRY_VERIFY(!f.promptShown());
        // Postponing stores the offered build, 121, in place of 120. The prompt needs an offer
        // above the stored build, and 121 is not above 121. The two days added below exceed the
        // one-day period, so a check that is not yet due cannot be what hides the prompt.
        QCOMPARE(f.store.getInt(AppVersionController::kDismissedBuildKey).value_or(0), 121);
        // A resume with the same offer: no prompt. The manual check shows it anyway.
        f.clock.advance(2 * 86'400'000);
        (void)f.controller->handleAppResumed();
        f.settle();
        QVERIFY(!f.promptShown());
        (void)f.controller->checkUpdateManually();
        f.settle();
        QTRY_VERIFY(f.promptShown());
    }

    void upgradeReplyForcesWhateverItSays()
    {
        {
            // The inner block destroys this Fixture before the next one is built; both register a
            // controller and swap the same process-wide clock and store.
            Fixture f(119);
            f.controller->handleUpgradePayload(policyOf("optional", 120).toJson());
            f.settle();
            QCOMPARE(f.root->routeNames(), QStringList{"/force-upgrade"});
            // A policy handed in this way does not count as a check, so the time of the last check
            // stays unset.
            QVERIFY(!f.store.getInt(AppVersionController::kLastCheckedKey));
        }
        // A reply the running build does not need changes nothing.
        Fixture current(120);
        current.controller->handleUpgradePayload(policyOf("force", 120).toJson());
        current.settle();
        QCOMPARE(current.route(), QStringLiteral("/home"));
    }

    void resumeLeavesTheForcedPageOnceTheServerDropsIt()
    {
        Fixture f(119);
        f.serve(policyOf("force", 120));
        (void)f.controller->bootstrap();
        f.settle();
        QCOMPARE(f.route(), QStringLiteral("/force-upgrade"));
        // Offline: the page stays.
        f.failServer();
        (void)f.controller->handleAppResumed();
        f.settle();
        QCOMPARE(f.route(), QStringLiteral("/force-upgrade"));
        // The server drops the forced update: back through "/", which leads on to the shell.
        f.serve(policyOf("none", 0));
        AppLogger::instance().clearRecords();
        (void)f.controller->handleAppResumed();
        f.settle();
        QTRY_COMPARE(f.root->routeNames(), QStringList{"/home"});
        QVERIFY(logged("Bootstrap redirect onboarded=true"));
    }

    void resumeBeforeStartupDoesNothing()
    {
        Fixture f;
        (void)f.controller->handleAppResumed();
        f.settle();
        // No check time is stored, so a check would be due by time alone; the resume still asks
        // nothing because bootstrap() has not run.
        QCOMPARE(f.calls, 0);
    }

    void manualCheckToasts()
    {
        Fixture f;
        f.serve(policyOf("none", 0));
        (void)f.controller->checkUpdateManually();
        f.settle();
        // The flag has to fall after a successful check and after a failed one, or the controller
        // would go on reporting a check that has ended.
        QVERIFY(!f.controller->isManualChecking());
        f.failServer();
        AppLogger::instance().clearRecords();
        (void)f.controller->checkUpdateManually();
        f.settle();
        QVERIFY(logged("Manual app version check failed"));
        QVERIFY(!f.controller->isManualChecking());
    }

    void updateNowOpensTheDownloadPageOnce()
    {
        Fixture f(119);
        f.serve(policyOf("force", 120));
        (void)f.controller->bootstrap();
        f.settle();
        auto *page = qobject_cast<ForceUpgradePage *>(f.root->top()->page());
        QVERIFY(page);
        // Set before the clicks, as the opener reads it at each launch. The pending future keeps
        // the first launch open, so the second click must be ignored and the button stays disabled
        // until the gate is resolved.
        f.gateLaunch = true;
        page->updateButton()->click();
        page->updateButton()->click();
        f.settle();
        QCOMPARE(f.launches, 1);
        QVERIFY(!page->updateButton()->isEnabled());
        f.launchGate.setValue(true);
        f.settle();
        QVERIFY(page->updateButton()->isEnabled());
        // Escape and the back key go nowhere.
        QTest::keyClick(page, Qt::Key_Escape);
        QTest::keyClick(page, Qt::Key_Back);
        f.settle();
        QCOMPARE(f.root->routeNames(), QStringList{"/force-upgrade"});
        QVERIFY(!f.root->canPop());
    }

    void updateTargetsAreHttpsOnly_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("targets");
        QTest::newRow("https page") << "https://quokka.example/download" << 1;
        QTest::newRow("plain http") << "http://quokka.example/download" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("another scheme") << "ms-windows-store://pdp/?productid=1" << 0;
    }
    void updateTargetsAreHttpsOnly()
    {
        QFETCH(QString, page);
        QFETCH(int, targets);
        // Neither bootstrap nor store is set: listing the targets works from the page address
        // alone, so this test needs no Fixture.
        AndroidApkUpdateService apk;
        AppVersionController::Deps deps;
        deps.currentBuild = [] { return kBuild; };
        deps.updatePageUrl = page;
        AppVersionController controller(&apk, deps);
        QCOMPARE(controller.updateUrlCandidates().size(), targets);
    }
};

QTEST_MAIN(TestAppVersionController)
#include "tst_app_version_controller.moc"
