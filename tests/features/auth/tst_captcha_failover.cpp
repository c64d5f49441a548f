// The captcha in front of code and password requests, against the stand-in over real sockets: the
// slider puzzle (dragged like a hand would) and the invisible Turnstile check (a real web page
// running the stand-in's Turnstile script), the switch after three failures in a row each way,
// and the provider name that travels with the token.
#include "app/config/app_config.h"
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/auth/request_captcha_ticket.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "qk_slider_captcha/slider_captcha_widget.h"
#include "services/api/api_client.h"
#include "services/auth/hosted_auth_gateway.h"
#include "services/captcha/captcha_failover.h"
#include "services/captcha/captcha_service.h"
#include "services/captcha/turnstile_utils.h"
#include "services/logger/app_logger.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "support/program_home.h"
#include "support/standin_server.h"
#include "support/view_test_helpers.h"
#include "support/web_test_main.h"
#include "widgets/overlay_host.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;
using Ticket = std::optional<QString>;

namespace {

const char *const kGenerate = "/api/v1/captcha/slider/generate";

} // namespace

class TstCaptchaFailover : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    QTemporaryDir m_dir;
    QString m_helperPath;

    // The web engine's helper process gone, as on a system without it.
    void removeWebEngineHelper()
    {
        qputenv("QTWEBENGINEPROCESS_PATH", m_dir.filePath(QStringLiteral("no-such-helper")).toLocal8Bit());
    }
    static int runtimeMissingReports()
    {
        int n = 0;
        for (const auto &record : AppLogger::instance().records())
            if (record.text().contains(QStringLiteral("runtime not found")))
                ++n;
        return n;
    }
    std::unique_ptr<qk::KeyValueStore> m_settings;
    std::unique_ptr<QWidget> m_window;

    CaptchaFailover &failover() { return CaptchaFailover::to(); }

    qk::Future<Ticket> request()
    {
        return requestCaptchaTicket(m_window.get(), SliderCaptchaPresentation::bottomSheet);
    }

    SliderCaptchaPuzzle *puzzle()
    {
        return visibleWidget<SliderCaptchaPuzzle>(QStringLiteral("slider-captcha-puzzle"));
    }

    // Waits until the open puzzle settles in the state.
    bool puzzleIn(SliderCaptchaKind kind)
    {
        return QTest::qWaitFor(
            [&] {
                auto *view = visibleWidget<SliderCaptchaWidget>(QString(), 0);
                return view && view->controller().state().kind == kind;
            },
            10000);
    }

    bool solvePuzzle() { return puzzleIn(SliderCaptchaKind::ready) && solveSliderPuzzle(m_server); }

    // The slider server fails the next `times` challenges.
    void failChallenges(int times)
    {
        m_server.addFault({{"path", kGenerate}, {"status", 500}, {"times", times}});
    }

    void useTurnstileFirst(bool yes)
    {
        auto &config = qk::Registry::instance().find<AppRuntimeConfigService>();
        if ((config.captchaProvider() == CaptchaProvider::cloudflareTurnstile) != yes)
            config.toggleCaptchaProviderOverride();
    }

    QString toastText()
    {
        auto *label = visibleWidget<QLabel>(QStringLiteral("app-toast-message"), 5000);
        return label ? label->text() : QString();
    }

private slots:
    void initTestCase()
    {
        m_helperPath = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
        QVERIFY2(m_server.startWithAuth(), qPrintable(m_server.error()));
        // The Turnstile page and script load from the test environment's addresses: this stand-in.
        TestEnvPorts{m_server.port(), m_server.authPort()}.enterInProcess();
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        // The Turnstile page loads under the test environment's addresses: the stand-in.
        m_settings = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("settings.json")));
        qk::KeyValueStore::setSettings(m_settings.get());
        (void)AppEnv::save(AppEnv(AppEnv::test1));
        AppEnv::resetSelectedForTests();
        useCoralTheme(false);
        auto &registry = qk::Registry::instance();
        registry.put<AppLogger>(std::make_unique<AppLogger>(false));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        config.identityHeaders = [](const QString &) { return HttpHeaders{}; };
        registry.put<ApiClient>(std::make_unique<ApiClient>(config, [] { return QStringLiteral("ok"); }));
        registry.put<AppRuntimeConfigService>(std::make_unique<AppRuntimeConfigService>(nullptr));
        registry.put<CaptchaService>(std::make_unique<CaptchaService>());
        registry.put<CaptchaFailover>(std::make_unique<CaptchaFailover>());
        m_window = std::make_unique<QWidget>();
        m_window->resize(420, 760);
        OverlayHost::setMainWindow(m_window.get());
        m_window->show();
    }

    void cleanupTestCase()
    {
        m_window.reset();
        qk::Registry::instance().clear();
        qk::KeyValueStore::setSettings(nullptr);
    }

    void init()
    {
        m_server.reset();
        qk::Registry::instance().put<CaptchaFailover>(std::make_unique<CaptchaFailover>());
        // The installed web engine, with its helper process where the system put it.
        if (m_helperPath.isEmpty())
            qunsetenv("QTWEBENGINEPROCESS_PATH");
        else
            qputenv("QTWEBENGINEPROCESS_PATH", m_helperPath.toLocal8Bit());
        useTurnstileFirst(false);
    }

    // The count of one provider's failures in a row, and when it says to switch.
    void failureCount_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("answers");
        // s/t: a slider or Turnstile failure; S/T: a token of that provider. Answers: 1 = switch.
        QTest::newRow("three in a row") << QStringLiteral("sss") << QStringLiteral("001");
        QTest::newRow("count restarts after a switch")
            << QStringLiteral("ssssss") << QStringLiteral("001001");
        QTest::newRow("a token resets the count") << QStringLiteral("ssSss") << QStringLiteral("00-00");
        QTest::newRow("another provider restarts at one")
            << QStringLiteral("sstts") << QStringLiteral("00000");
        QTest::newRow("turnstile alone") << QStringLiteral("ttt") << QStringLiteral("001");
    }

    void failureCount()
    {
        QFETCH(QString, events);
        QFETCH(QString, answers);
        CaptchaFailover f;
        for (qsizetype i = 0; i < events.size(); ++i) {
            const QChar e = events[i];
            const CaptchaProvider provider =
                e.toLower() == u's' ? CaptchaProvider::qkSliderCaptcha : CaptchaProvider::cloudflareTurnstile;
            if (e.isUpper()) {
                f.recordIssued(provider);
                QCOMPARE(f.lastIssuedProvider(), std::optional(provider));
                QCOMPARE(f.failureCount(), 0);
            } else {
                QCOMPARE(f.recordFailure(provider), answers[i] == u'1');
            }
        }
    }

    void sliderTicketIsIssued()
    {
        const auto ticket = request();
        QVERIFY(solvePuzzle());
        QVERIFY(waitReady(ticket));
        QVERIFY(ticket.result() && !ticket.result()->isEmpty());
        QCOMPARE(failover().lastIssuedProvider(), std::optional(CaptchaProvider::qkSliderCaptcha));
        QCOMPARE(HostedAuthGateway::captchaProviderValue(), QStringLiteral("qk_slider_captcha"));
    }

    // Slider first: the first two server failures leave the puzzle open with its error (a tap
    // reloads it); the third closes it and the Turnstile check answers instead.
    void sliderServerFailuresSwitchToTurnstile()
    {
        failChallenges(3);
        const auto ticket = request();
        QVERIFY(puzzleIn(SliderCaptchaKind::error));
        for (int failure = 2; failure <= 3; ++failure) {
            QCOMPARE(failover().failureCount(), failure - 1);
            QVERIFY(!ticket.isReady());
            QTest::mouseClick(puzzle(), Qt::LeftButton);
            if (failure < 3)
                QVERIFY(puzzleIn(SliderCaptchaKind::error));
        }
        QVERIFY(waitReady(ticket, 30000));
        QVERIFY(ticket.result());
        QVERIFY(ticket.result()->startsWith(u"turnstile-"));
        QVERIFY(!visibleWidget<SliderCaptchaPuzzle>(QStringLiteral("slider-captcha-puzzle"), 0));
        QCOMPARE(failover().lastIssuedProvider(), std::optional(CaptchaProvider::cloudflareTurnstile));
        QCOMPARE(HostedAuthGateway::captchaProviderValue(), QStringLiteral("turnstile"));
    }

    void twoFailuresThenATicketResetTheCount()
    {
        failChallenges(2);
        const auto ticket = request();
        QVERIFY(puzzleIn(SliderCaptchaKind::error));
        QTest::mouseClick(puzzle(), Qt::LeftButton);
        QVERIFY(puzzleIn(SliderCaptchaKind::error));
        QTest::mouseClick(puzzle(), Qt::LeftButton);
        QVERIFY(solvePuzzle());
        QVERIFY(waitReady(ticket));
        QVERIFY(ticket.result());
        QCOMPARE(failover().failureCount(), 0);
        // The next failure starts again at one.
        QVERIFY(!failover().recordFailure(CaptchaProvider::qkSliderCaptcha));
        QCOMPARE(failover().failureCount(), 1);
    }

    // Turnstile first: a failed or empty check gives the caller nothing twice; the third brings the
    // slider, without failover, and its ticket goes out as the slider's.
    void turnstileFailuresBringTheSlider_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("refused") << QStringLiteral("fail");
        QTest::newRow("empty token") << QStringLiteral("empty");
    }

    void turnstileFailuresBringTheSlider()
    {
        QFETCH(QString, outcome);
        useTurnstileFirst(true);
        m_server.setState({{"turnstile", outcome.toStdString()}});
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const auto ticket = request();
            QVERIFY(waitReady(ticket, 30000));
            QCOMPARE(ticket.result(), Ticket());
            QCOMPARE(failover().failureCount(), attempt);
            QVERIFY(!visibleWidget<SliderCaptchaPuzzle>(QStringLiteral("slider-captcha-puzzle"), 0));
        }
        const auto ticket = request();
        QVERIFY(solvePuzzle());
        QVERIFY(waitReady(ticket));
        QVERIFY(ticket.result() && !ticket.result()->startsWith(u"turnstile-"));
        QCOMPARE(failover().lastIssuedProvider(), std::optional(CaptchaProvider::qkSliderCaptcha));
        QCOMPARE(HostedAuthGateway::captchaProviderValue(), QStringLiteral("qk_slider_captcha"));
    }

    void turnstileTokenIsIssued()
    {
        useTurnstileFirst(true);
        const auto ticket = request();
        QVERIFY(waitReady(ticket, 30000));
        QVERIFY(ticket.result() && ticket.result()->startsWith(u"turnstile-"));
        QCOMPARE(HostedAuthGateway::captchaProviderValue(), QStringLiteral("turnstile"));
    }

    // Without a web engine the check is never tried: the notice, then the slider at once.
    void missingWebEngineOpensTheSlider()
    {
        useTurnstileFirst(true);
        removeWebEngineHelper();
        const int before = runtimeMissingReports();
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const auto ticket = request();
            QCOMPARE(toastText(), trKey(QStringLiteral("captcha.webView2Missing")));
            QVERIFY(solvePuzzle());
            QVERIFY(waitReady(ticket));
            QVERIFY(ticket.result());
            // Asked again on every attempt.
            QCOMPARE(runtimeMissingReports() - before, attempt);
        }
        QCOMPARE(m_server.hits(QStringLiteral("GET /turnstile/v0/api.js")), 0);
    }

    void sliderFailoverWithoutWebEngineGivesNothing()
    {
        removeWebEngineHelper();
        failChallenges(3);
        const auto ticket = request();
        for (int failure = 1; failure <= 2; ++failure) {
            QVERIFY(puzzleIn(SliderCaptchaKind::error));
            QTest::mouseClick(puzzle(), Qt::LeftButton);
        }
        QVERIFY(waitReady(ticket));
        QCOMPARE(ticket.result(), Ticket());
        QCOMPARE(toastText(), trKey(QStringLiteral("captcha.webView2Missing")));
    }
};

QUOKKA_WEB_TEST_MAIN(TstCaptchaFailover)
#include "tst_captcha_failover.moc"
