// The bootstrap page's redirect, started over a stored account deletion: the link service holds
// links back before the deletion flow runs, so a link that arrives while the deletion request is
// on its way waits instead of opening over the flow.
#include "app/main.h"
#include "platform/engine.h"
#include "platform/method_channel.h"
#include "platform/registry.h"
#include "services/deeplink/podcast_link_service.h"
#include "services/logger/app_logger.h"

#include "support/program_home.h"
#include "support/standin_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

class TestBootstrapOrder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::optional<StandinServerProcess> m_api;

private Q_SLOTS:
    void initTestCase()
    {
        // A home of its own: the stored deletion must not reach another test's start.
        ProgramHome::enterInProcess(m_home.path());
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("standin-data"))));
        m_api.emplace(m_home.filePath(QStringLiteral("standin-data")));
        QVERIFY2(m_api->startWithAuth(), qPrintable(m_api->error()));
        TestEnvPorts{m_api->port(), m_api->authPort()}.enterInProcess();
        m_api->setState({{"version_policy", {{"status", "none"}}}});
        const QDir support(app::applicationSupportFolder());
        QVERIFY(support.mkpath(QStringLiteral(".")));
        QFile settings(support.filePath(app::kSettingsFileName));
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QByteArray::fromStdString(
            nlohmann::json{{"app_env.selected.v1", "test1"}, {"onboarding.completed.v1", true}}.dump()));
        settings.close();
        // A deletion the last run began and did not see through, as the deletion service stores it.
        const nlohmann::json receipt = {{"user_id", "u-gone"}, {"token", "t-pending"}};
        const std::string key =
            "accountDeletion.pending.v1.http%3A%2F%2F127.0.0.1%3A" + std::to_string(m_api->port());
        const nlohmann::json prefsFile = {{key, receipt.dump()}};
        QFile prefs(support.filePath(app::kPreferencesFileName));
        QVERIFY(prefs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        prefs.write(QByteArray::fromStdString(prefsFile.dump()));
    }

    void linksWaitWhileThePendingDeletionRuns()
    {
        // The deletion request is held at the server: the flow stays on its way.
        m_api->addFault({{"path", "/api/v1/user/account"}, {"method", "DELETE"}, {"hold", true}});
        qk::EngineProject project;
        project.entryPoint = [] { return app::main(); };
        qk::Engine engine(project);
        QVERIFY(engine.run());
        QTRY_VERIFY(engine.started().isReady());
        QTRY_VERIFY_WITH_TIMEOUT(m_api->hits(QStringLiteral("DELETE /api/v1/user/account")) >= 1, 20000);

        auto *links = qk::Registry::instance().tryFind<PodcastLinkService>();
        QVERIFY(links);
        QVERIFY(links->bootstrapping());
        // A link handed over now is kept and not opened.
        qk::MethodChannel host(QStringLiteral("quokka/app_links"), engine.hostMessenger());
        auto delivered =
            host.invokeMethod(QStringLiteral("onLink"), QStringLiteral("quokka://s/show-slow-english"));
        QTRY_VERIFY(delivered.isReady());
        QTRY_VERIFY(links->pendingTarget().has_value());
        QTest::qWait(PodcastLinkService::kConsumeDelayMs + PodcastLinkService::kRetryDelayMs + 200);
        QVERIFY(links->pendingTarget().has_value());
        QVERIFY(links->bootstrapping());
        engine.shutdown();
    }

    void cleanupTestCase()
    {
        m_api->release();
        m_api.reset();
    }
};

QTEST_MAIN(TestBootstrapOrder)
#include "tst_bootstrap_order.moc"
