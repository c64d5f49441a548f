// The real sign-in pages against the stand-in over real sockets: by texted code behind the slider
// puzzle; afterwards the session is in the Secret Service, in no file,
// and on the next API request.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/routes/app_pages.h"
#include "app/theme/app_theme.h"
#include "features/auth/auth_controls.h"
#include "features/auth/login_page.h"
#include "features/auth/otp_verification_page.h"
#include "features/auth/qk_verification_code.h"
#include "platform/registry.h"
#include "qk_slider_captcha/slider_captcha_widget.h"
#include "services/api/api_client.h"
#include "services/auth/app_auth_storage.h"
#include "services/auth/auth_controller.h"
#include "services/auth/hosted_auth_gateway.h"
#include "services/auth/hosted_auth_token_provider.h"
#include "services/captcha/captcha_failover.h"
#include "services/captcha/captcha_service.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "support/standin_server.h"
#include "widgets/overlay_host.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QtTest>

using nlohmann::json;

namespace {

const QString kPhone = QStringLiteral("13912345678");

template<typename W>
W *waitFor(const QString &name = {}, int timeoutMs = 10000)
{
    W *found = nullptr;
    QTest::qWaitFor(
        [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                const auto all = top->findChildren<W *>(name);
                for (W *w : all)
                    if (w->isVisible()) {
                        found = w;
                        return true;
                    }
            }
            return false;
        },
        timeoutMs);
    return found;
}

void sendMouse(QWidget *target, QEvent::Type type, QPointF local, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, local, target->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// Drags the piece by dx, dy screen pixels in steps, as a hand would.
void dragPiece(QWidget *piece, double dx, double dy)
{
    const QPointF start(piece->width() / 2.0, piece->height() / 2.0);
    sendMouse(piece, QEvent::MouseButtonPress, start, Qt::LeftButton);
    const int steps = 12;
    const QPoint origin = piece->pos();
    for (int i = 1; i <= steps; ++i) {
        // The handle moves with the piece; positions stay relative to where it is now.
        const QPointF target =
            start + QPointF(dx * i / steps, dy * i / steps) - QPointF(piece->pos() - origin);
        sendMouse(piece, QEvent::MouseMove, target, Qt::LeftButton);
    }
    sendMouse(piece, QEvent::MouseButtonRelease, start + QPointF(dx, dy) - QPointF(piece->pos() - origin),
              Qt::NoButton);
}

} // namespace

class TstSignInFlow : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::unique_ptr<qk::Navigator> m_root;
    std::unique_ptr<SecretStore> m_secrets;

    void grab(const QString &name)
    {
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(400); // transitions settle
        m_root->window()->grab().save(dir + u'/' + name + QStringLiteral(".png"));
    }

    void setTheme(bool dark)
    {
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        AppThemeHost::instance().setThemes(AppTheme::forPalette(AppPalette::coral, Brightness::light, en),
                                           AppTheme::forPalette(AppPalette::coral, Brightness::dark, en));
        AppThemeHost::instance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    }

    LoginPage *openLogin(NavResult *result)
    {
        *result = AppNav::pushModal(QStringLiteral("/login"));
        return waitFor<LoginPage>(QStringLiteral("LoginPage"));
    }

    // Solves the puzzle shown now by dragging the piece onto the stand-in's answer.
    bool solvePuzzle()
    {
        auto *puzzle = waitFor<SliderCaptchaPuzzle>(QStringLiteral("slider-captcha-puzzle"));
        if (!puzzle)
            return false;
        auto *piece = puzzle->findChild<QWidget *>(QStringLiteral("slider-captcha-puzzle-piece"));
        if (!QTest::qWaitFor([piece] { return piece->isVisible(); }, 10000))
            return false;
        const json answer = m_server.control("GET", QStringLiteral("/__captcha/slider"));
        const double s = puzzle->scale();
        const QPointF from = puzzle->piecePosition();
        dragPiece(piece, (answer["x"].get<int>() - from.x()) * s, (answer["y"].get<int>() - from.y()) * s);
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.startWithAuth(), qPrintable(m_server.error()));
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        qk::Navigator::setAnimationsEnabled(false);
        setTheme(false);
        auto &registry = qk::Registry::instance();
        registry.put<AppLogger>(std::make_unique<AppLogger>(false));
        m_secrets = std::make_unique<SecretStore>(QStringLiteral("quokka-test-flow"));
        AuthClientOptions options;
        options.url = m_server.authBaseUrl();
        options.anonKey = QStringLiteral("anon");
        QVERIFY(waitReady(HostedAuthClient::initialize(
            options,
            std::make_shared<AppAuthStorage>(AppAuthStorage::authHostOf(options.url), *m_secrets, nullptr))));

        auto *tokens = registry.put<AuthTokenProvider>(std::make_unique<HostedAuthTokenProvider>());
        auto *gateway = registry.put<AuthGateway>(std::make_unique<HostedAuthGateway>());
        auto *service = registry.put<AuthService>(std::make_unique<AuthService>(*gateway));
        registry.put<AuthController>(std::make_unique<AuthController>(*service));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        config.identityHeaders = [](const QString &) { return HttpHeaders{}; };
        config.tokenProvider = std::shared_ptr<AuthTokenProvider>(tokens, [](AuthTokenProvider *) {});
        registry.put<ApiClient>(std::make_unique<ApiClient>(config, [] { return QStringLiteral("ok"); }));
        registry.put<AppRuntimeConfigService>(std::make_unique<AppRuntimeConfigService>(nullptr));
        registry.put<CaptchaService>(std::make_unique<CaptchaService>());
        registry.put<CaptchaFailover>(std::make_unique<CaptchaFailover>());

        m_root = std::make_unique<qk::Navigator>(0, &AppPages::createRoute);
        m_root->resize(760, 820);
        OverlayHost::setMainWindow(m_root.get());
        m_root->show();
        m_root->factory() = [](const qk::RouteSettings &s) {
            if (s.name == u"/")
                return std::make_unique<qk::Route>(s, [](qk::Route &) { return new QWidget; });
            return AppPages::createRoute(s);
        };
        m_root->pushNamed(QStringLiteral("/"));
    }

    void cleanupTestCase()
    {
        m_root.reset();
        qk::Registry::instance().clear();
        HostedAuthClient::resetForTests();
    }

    void init()
    {
        m_server.reset();
        m_root->popUntilRoot();
    }

    void cleanup()
    {
        if (AuthController::to()->isLoggedIn())
            QVERIFY(waitReady(AuthController::to()->logout()));
        m_root->popUntilRoot();
    }

    void signInWithCode()
    {
        NavResult result;
        LoginPage *login = openLogin(&result);
        QVERIFY(login);
        grab(QStringLiteral("login_compact_light"));
        QVERIFY(!login->form().agreementAccepted.value());
        QTest::mouseClick(login->findChild<QWidget *>(QStringLiteral("agreement-footer")), Qt::LeftButton, {},
                          QPoint(4, 8));
        QVERIFY(login->form().agreementAccepted.value());
        QTest::mouseClick(login->findChild<QWidget *>(QStringLiteral("login-option-phone")), Qt::LeftButton);
        auto *sheet = waitFor<PhoneLoginSheet>(QStringLiteral("phone-login-sheet"));
        QVERIFY(sheet);
        QVERIFY(!sheet->submitButton()->isActive());
        QTest::keyClicks(sheet->phoneField(), QStringLiteral("+86 ") + kPhone);
        QCOMPARE(sheet->phoneField()->text(), QStringLiteral("139 1234 5678"));
        QVERIFY(sheet->submitButton()->isActive());
        grab(QStringLiteral("phone_sheet_compact_light"));
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        QVERIFY(solvePuzzle());
        grab(QStringLiteral("captcha_compact_light"));

        auto *otp = waitFor<OtpVerificationPage>(QStringLiteral("OtpVerificationPage"));
        QVERIFY(otp);
        QCOMPARE(otp->phoneNumber(), QStringLiteral("+86") + kPhone);
        QVERIFY(!login->phoneEntryOpen());
        QVERIFY(!otp->canResend());
        grab(QStringLiteral("otp_compact_light"));
        // A wrong code empties the cells and shows the refusal.
        QTest::keyClicks(otp->codeEntry()->field(), QStringLiteral("000000"));
        QTRY_VERIFY(otp->enteredCode().isEmpty());
        QCOMPARE(AuthController::to()->errorMessage.value().value_or(QString()),
                 trKey(QStringLiteral("auth.error.verify")));
        // A pasted text keeps its digits and verifies at once.
        otp->codeEntry()->field()->insert(QStringLiteral("12-34 56"));
        QVERIFY(waitReady(result));
        QVERIFY(result.result() && result.result()->toBool());
        QVERIFY(AuthController::to()->isLoggedIn());

        // The next API request carries the session's bearer.
        const QString token = AuthController::to()->session.value()->accessToken;
        auto &api = qk::Registry::instance().find<ApiClient>();
        const auto echoed = api.http->get(QStringLiteral("/__echo/after-sign-in"));
        QVERIFY(waitReady(echoed));
        QVERIFY(!echoed.hasError());
        const auto seen = m_server.requests(QStringLiteral("/__echo/after-sign-in"));
        QCOMPARE(recordedHeader(seen.back(), QStringLiteral("Authorization")),
                 QStringLiteral("Bearer ") + token);

        // In the Secret Service, in no file.
        const auto secret = m_secrets->read(
            AppAuthStorage(AppAuthStorage::authHostOf(m_server.authBaseUrl()), *m_secrets, nullptr)
                .secretKey());
        QVERIFY(waitReady(secret));
        QVERIFY(secret.result() && secret.result()->contains(token));
        QVERIFY(m_secrets->isPersistent());
        QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.size() < 4 * 1024 * 1024 && f.open(QIODevice::ReadOnly))
                QVERIFY2(!f.readAll().contains(token.toUtf8()), qPrintable(f.fileName()));
        }
    }
};

QTEST_MAIN(TstSignInFlow)
#include "tst_sign_in_flow.moc"
