// The real sign-in pages against the stand-in over real sockets: by texted code behind the slider
// puzzle, by phone and password, and in the browser through a scripted one that follows the
// stand-in's provider page back to the loopback receiver; afterwards the session is in the Secret
// Service, in no file, and on the next API request.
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
#include "services/auth/social_auth_service.h"
#include "services/captcha/captcha_failover.h"
#include "services/captcha/captcha_service.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "services/runtime_config/app_runtime_config_service.h"
#include "support/desktop_stand_ins.h"
#include "support/pages_root.h"
#include "support/scripted_browser.h"
#include "support/standin_server.h"
#include "support/view_test_helpers.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextDocumentFragment>
#include <QtTest>

using nlohmann::json;

namespace {

// The national number without its country code; the places that need the full form put +86 in
// front.
const QString kPhone = QStringLiteral("13912345678");

// The files under the test's home that hold the text.
QStringList filesHolding(const QString &text)
{
    QStringList found;
    // Hidden entries are asked for explicitly, since settings and caches usually live in dot
    // folders that the iterator would otherwise pass over.
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // The text is compared as UTF-8 bytes. Files of 4 MiB (4194304 bytes) or more, and files
        // that cannot be opened, are passed over, so the list speaks only for the smaller readable
        // ones.
        if (f.size() < 4 * 1024 * 1024 && f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8()))
            found << f.fileName();
    }
    return found;
}

} // namespace

// One server, one navigator and one set of services serve all the tests. Each test opens its page
// over the root, and init() and cleanup() bring the navigator back to that root and end the
// session in between.
class TstSignInFlow : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    std::unique_ptr<qk::Navigator> m_root;
    std::unique_ptr<SecretStore> m_secrets;
    ScriptedBrowser m_browser;

    // Saves a picture of the window for looking at; nothing is compared. Without the environment
    // variable it returns at once, so a test must not count on the wait inside it.
    void grab(const QString &name)
    {
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(400); // transitions settle
        m_root->window()->grab().save(dir + u'/' + name + QStringLiteral(".png"));
    }

    // Gives back two things: the page for driving the controls, and through the pointer the future
    // of the modal. That future stays pending while the page is open and yields true after a
    // sign-in.
    LoginPage *openLogin(NavResult *result)
    {
        *result = AppNav::pushModal(QStringLiteral("/login"));
        return visibleWidget<LoginPage>(QStringLiteral("LoginPage"));
    }

private slots:
    void initTestCase()
    {
        // The server has to be up first, because the auth and API addresses used below are taken
        // from it.
        QVERIFY2(m_server.startWithAuth(), qPrintable(m_server.error()));
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        qk::Navigator::setAnimationsEnabled(false);
        useCoralTheme(false);
        auto &registry = qk::Registry::instance();
        registry.put<AppLogger>(std::make_unique<AppLogger>(false));
        m_secrets = std::make_unique<SecretStore>(QStringLiteral("quokka-test-flow"));
        AuthClientOptions options;
        options.url = m_server.authBaseUrl();
        options.anonKey = QStringLiteral("anon");
        // The client's initialization is waited for before the token provider and the gateway are
        // created.
        QVERIFY(waitReady(HostedAuthClient::initialize(
            options,
            std::make_shared<AppAuthStorage>(AppAuthStorage::authHostOf(options.url), *m_secrets, nullptr))));

        // The order follows the dependencies: the service is built on the gateway and the
        // controller on the service. The pointers returned by put() are borrowed from the
        // registry.
        auto *tokens = registry.put<AuthTokenProvider>(std::make_unique<HostedAuthTokenProvider>());
        auto *gateway = registry.put<AuthGateway>(std::make_unique<HostedAuthGateway>());
        auto *service = registry.put<AuthService>(std::make_unique<AuthService>(*gateway));
        registry.put<AuthController>(std::make_unique<AuthController>(*service));
        ApiClientConfig config;
        config.apiBaseUrl = m_server.baseUrl();
        config.identityHeaders = [](const QString &) { return HttpHeaders{}; };
        // The registry already owns the provider, so this shared pointer gets a deleter that does
        // nothing; the default one would delete the object a second time.
        config.tokenProvider = std::shared_ptr<AuthTokenProvider>(tokens, [](AuthTokenProvider *) {});
        registry.put<ApiClient>(std::make_unique<ApiClient>(config, [] { return QStringLiteral("ok"); }));
        registry.put<AppRuntimeConfigService>(std::make_unique<AppRuntimeConfigService>(nullptr));
        registry.put<CaptchaService>(std::make_unique<CaptchaService>());
        registry.put<CaptchaFailover>(std::make_unique<CaptchaFailover>());
        // Browser sign-in as the program registers it, its provider pages on the stand-in.
        SocialAuthOptions social;
        for (const char *provider : {"apple", "google", "wechat"})
            social.providerOrigins.insert(QString::fromLatin1(provider), QUrl(m_server.authBaseUrl()));
        // The address goes out through the same call the program uses for external links, and the
        // URL opener registered below hands it to the scripted browser.
        social.loopback.launcher = [](const QUrl &url) { return AppNav::openExternalUrl(url); };
        registry.put<SocialAuthService>(std::make_unique<SocialAuthService>(social));
        registerStandIn<StandInUrlOpener>().answer = [this](const QUrl &url) { return m_browser.open(url); };

        // Shown last, when all the services above are registered.
        m_root = showPagesRoot(QSize(760, 820));
    }

    void cleanupTestCase()
    {
        // The pages go first, while the services they work with still exist; then the registry,
        // and the auth client at the end.
        m_root.reset();
        qk::Registry::instance().clear();
        HostedAuthClient::resetForTests();
    }

    void init()
    {
        m_server.reset();
        m_browser.reset();
        m_root->popUntilRoot();
    }

    void cleanup()
    {
        // A test that signed in leaves its session behind, and the next one has to start as a
        // guest. The logout is waited for so that it cannot run on into that test.
        if (AuthController::to()->isLoggedIn())
            QVERIFY(waitReady(AuthController::to()->logout()));
        m_root->popUntilRoot();
    }

    // Walks the whole path: agreement, phone sheet, puzzle, code page. The login page's future
    // completes only after the right code, and the session is then followed into the API request
    // and the secret store.
    void signInWithCode()
    {
        NavResult result;
        LoginPage *login = openLogin(&result);
        QVERIFY(login);
        grab(QStringLiteral("login_compact_light"));
        QVERIFY(!login->form().agreementAccepted.value());
        // The agreement is accepted up front here, so submitting the phone number leads straight
        // to the captcha; signInWithPassword() takes the other way, through the prompt.
        QTest::mouseClick(login->findChild<QWidget *>(QStringLiteral("agreement-footer")), Qt::LeftButton, {},
                          QPoint(4, 8));
        QVERIFY(login->form().agreementAccepted.value());
        QTest::mouseClick(login->findChild<QWidget *>(QStringLiteral("login-option-phone")), Qt::LeftButton);
        auto *sheet = visibleWidget<PhoneLoginSheet>(QStringLiteral("phone-login-sheet"));
        QVERIFY(sheet);
        QVERIFY(!sheet->submitButton()->isActive());
        // The number is typed with its country code. The field drops the +86 and groups the
        // remaining eleven digits 3-4-4, giving 139 1234 5678.
        QTest::keyClicks(sheet->phoneField(), QStringLiteral("+86 ") + kPhone);
        QCOMPARE(sheet->phoneField()->text(), QStringLiteral("139 1234 5678"));
        QVERIFY(sheet->submitButton()->isActive());
        grab(QStringLiteral("phone_sheet_compact_light"));
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        QVERIFY(solveSliderPuzzle(m_server));
        grab(QStringLiteral("captcha_compact_light"));

        auto *otp = visibleWidget<OtpVerificationPage>(QStringLiteral("OtpVerificationPage"));
        QVERIFY(otp);
        // The code page gets the full number without the field's spaces: +8613912345678.
        QCOMPARE(otp->phoneNumber(), QStringLiteral("+86") + kPhone);
        QVERIFY(!login->phoneEntryOpen());
        // A code has just been sent, so another one cannot be asked for yet.
        QVERIFY(!otp->canResend());
        grab(QStringLiteral("otp_compact_light"));
        // A wrong code empties the cells and shows the refusal.
        QTest::keyClicks(otp->codeEntry()->field(), QStringLiteral("000000"));
        QTRY_VERIFY(otp->enteredCode().isEmpty());
        QCOMPARE(AuthController::to()->errorMessage.value().value_or(QString()),
                 trKey(QStringLiteral("auth.error.verify")));
        // A pasted text keeps its digits and verifies at once.
        otp->codeEntry()->field()->insert(QStringLiteral("12-34 56"));
        // The two separators fall away and 123456 remains, six digits, which starts the check and
        // closes the login page with true.
        QVERIFY(waitReady(result));
        QVERIFY(result.result() && result.result()->toBool());
        QVERIFY(AuthController::to()->isLoggedIn());

        // The next API request carries the session's bearer.
        const QString token = AuthController::to()->session.value()->accessToken;
        auto &api = qk::Registry::instance().find<ApiClient>();
        const auto echoed = api.http->get(QStringLiteral("/__echo/after-sign-in"));
        QVERIFY(waitReady(echoed));
        QVERIFY(!echoed.hasError());
        // The server's own record of the request is read, so the header is checked as it arrived
        // and not as the client meant to send it.
        const auto seen = m_server.requests(QStringLiteral("/__echo/after-sign-in"));
        QCOMPARE(recordedHeader(seen.back(), QStringLiteral("Authorization")),
                 QStringLiteral("Bearer ") + token);

        // In the Secret Service, in no file.
        const auto secret = m_secrets->read(
            AppAuthStorage(AppAuthStorage::authHostOf(m_server.authBaseUrl()), *m_secrets, nullptr)
                .secretKey());
        // The key is worked out again from the same auth host, which finds the entry written by
        // the storage set up in initTestCase().
        QVERIFY(waitReady(secret));
        QVERIFY(secret.result() && secret.result()->contains(token));
        // Reading the token back does not tell where it is kept, so the store is also asked
        // whether it is persistent.
        QVERIFY(m_secrets->isPersistent());
        QCOMPARE(filesHolding(token), QStringList());
    }

    // The error column also picks the expected ending: empty means the sign-in succeeds, otherwise
    // it names the translation key of the refusal.
    void signInWithPassword_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::newRow("right password") << QStringLiteral("pa55-word") << QString();
        QTest::newRow("wrong password")
            << QStringLiteral("pa55-wort") << QStringLiteral("auth.password.invalidCredentials");
    }

    void signInWithPassword()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        // The account is set up here and not once for all tests, because init() resets the server
        // before every row. It is stored under the full number, while the field below gets the
        // national one.
        m_server.setState(
            {{"users", json::array({{{"phone", "+86" + kPhone.toStdString()}, {"password", "pa55-word"}}})}});
        NavResult result;
        LoginPage *login = openLogin(&result);
        QVERIFY(login);
        QTest::mouseClick(login->findChild<QWidget *>(QStringLiteral("login-option-password")),
                          Qt::LeftButton);
        auto *sheet = visibleWidget<PhoneLoginSheet>(QStringLiteral("phone-login-sheet"));
        QVERIFY(sheet && sheet->passwordMode());
        QTest::keyClicks(sheet->phoneField(), kPhone);
        // In password mode a complete phone number is not enough; the button waits for the
        // password too.
        QVERIFY(!sheet->submitButton()->isActive());
        QTest::keyClicks(sheet->passwordField(), typed);
        QVERIFY(sheet->submitButton()->isActive());
        grab(QStringLiteral("password_sheet_compact_light"));
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        // The agreement is asked first; agreeing goes on to the captcha.
        auto *agree = visibleWidget<QWidget>(QStringLiteral("agreement-confirm-continue"));
        QVERIFY(agree);
        grab(QStringLiteral("agreement_compact_light"));
        QTest::mouseClick(agree, Qt::LeftButton);
        QVERIFY(solveSliderPuzzle(m_server));
        // The puzzle is solved before the token request reaches the server, so the request is
        // polled for. Exactly one is accepted: a repeated submit would show here.
        QTRY_VERIFY(m_server.hits(QStringLiteral("POST /auth/v1/token")) == 1);
        const auto sent = m_server.requests(QStringLiteral("/auth/v1/token"));
        const json body = json::parse(sent.back()["body"].get<std::string>());
        // The token request has to name the captcha provider whose puzzle was just solved.
        QVERIFY(body["gotrue_meta_security"]["captcha_provider"] == json("qk_slider_captcha"));
        if (error.isEmpty()) {
            QVERIFY(waitReady(result));
            QVERIFY(result.result() && result.result()->toBool());
            QVERIFY(AuthController::to()->isLoggedIn());
            // The typed password must not be left in a file either, just like the token in the
            // other tests.
            QCOMPARE(filesHolding(typed), QStringList());
            return;
        }
        // Refused: the sheet stays with the refusal, the page stays open, nobody is signed in.
        QTRY_COMPARE(AuthController::to()->errorMessage.value().value_or(QString()), trKey(error));
        // A pending future is what shows that the refusal did not close the login page.
        QVERIFY(!result.isReady());
        QVERIFY(login->phoneEntryOpen() && sheet->isVisible());
        QVERIFY(!AuthController::to()->isLoggedIn());
        // The page closed under its open sheet takes the sheet with it.
        m_root->popUntilRoot();
        QTRY_VERIFY(!visibleWidget<OverlayRoute>(QString(), 0));
    }

    void browserSignIn_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("closePage");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("shown");
        QTest::newRow("allow") << QStringLiteral("allow") << false << true
                               << trKey(QStringLiteral("auth.browser.callbackDone"));
        QTest::newRow("deny") << QStringLiteral("deny") << false << false
                              << trKey(QStringLiteral("auth.browser.callbackFailed"));
        // The browser's page reports success here although nobody is signed in: the provider did
        // answer, but the page that wanted the answer is gone.
        QTest::newRow("page closed while the browser is open")
            << QStringLiteral("allow") << true << false << trKey(QStringLiteral("auth.browser.callbackDone"));
    }

    // The scripted browser plays the user's part: it opens the address, follows the chosen link
    // and calls back to the receiver. The rows differ in that link and in whether the login page
    // survives until the callback.
    void browserSignIn()
    {
        QFETCH(QString, link);
        QFETCH(bool, closePage);
        QFETCH(bool, signedIn);
        QFETCH(QString, shown);
        NavResult result;
        LoginPage *login = openLogin(&result);
        QVERIFY(login);
        QTest::mouseClick(login->findChild<QWidget *>(QStringLiteral("agreement-footer")), Qt::LeftButton, {},
                          QPoint(4, 8));
        m_browser.link = link;
        // The page may be deleted during the run; the guarded pointer then turns null instead of
        // dangling.
        QPointer<LoginPage> page(login);
        // The hook runs after the browser was opened and before it calls back, which places the
        // closing of the page in the middle of the flow.
        if (closePage)
            m_browser.beforeCallback = [this] {
                // The window goes back to its first page under the running sign-in.
                while (m_root->depth() > 1)
                    m_root->removeRoute(m_root->top());
            };
        auto *google = login->findChild<QWidget *>(QStringLiteral("login-option-google"));
        QVERIFY(google);
        // Two quick taps start one flow.
        QTest::mouseClick(google, Qt::LeftButton);
        QTest::mouseClick(google, Qt::LeftButton);
        // The scripted browser can be done before this line looks, and the dialog is then already
        // gone; a callback status that is set counts as well.
        QVERIFY(visibleWidget<QWidget>(QStringLiteral("browser-auth-wait-dialog")) ||
                m_browser.callbackStatus);
        // The receiver answers 200 for a refusal too; only the text of its page tells the two
        // apart.
        QTRY_COMPARE(m_browser.callbackStatus, 200);
        QCOMPARE(m_browser.opened, 1);
        QCOMPARE(m_server.hits(QStringLiteral("GET /auth/v1/authorize")), 1);
        // The text stands inside HTML, so it is escaped before it is searched for; a quote or an
        // ampersand in a translation would otherwise not match.
        QVERIFY(m_browser.callbackPage.contains(shown.toHtmlEscaped()));
        // The browser has its answer before the sign-in has finished, so the session and the token
        // requests are looked at only once the service is idle.
        QTRY_VERIFY(!SocialAuthService::to()->busy.value());
        QCOMPARE(AuthController::to()->isLoggedIn(), signedIn);
        // The code is exchanged only for a page that is still there.
        QCOMPARE(m_server.hits(QStringLiteral("POST /auth/v1/token")), signedIn ? 1 : 0);
        QTRY_VERIFY(!visibleWidget<QWidget>(QStringLiteral("browser-auth-wait-dialog"), 0));
        if (signedIn) {
            QVERIFY(waitReady(result));
            QVERIFY(result.result() && result.result()->toBool());
            const QString token = AuthController::to()->session.value()->accessToken;
            QCOMPARE(filesHolding(token), QStringList());
        } else if (!closePage) {
            // Declined: no message, the page stays for another try.
            QVERIFY(page && page->isVisible() && !page->isBusy());
            QVERIFY(!result.isReady());
        }
    }

    // The wide layout: the phone entry is a page of its own beside the sign-in page's column, the
    // captcha a dialog; both themes.
    void widePagesRender()
    {
        m_root->resize(1280, 820);
        NavResult result;
        LoginPage *login = openLogin(&result);
        QVERIFY(login);
        grab(QStringLiteral("login_wide_light"));
        login->openPhoneLogin(false);
        auto *form = visibleWidget<PhoneLoginFormPage>(QStringLiteral("phone-login-form-page"));
        QVERIFY(form);
        // In the wide layout the phone entry may be visible, but only as part of the form page; a
        // sheet lying on its own over the login page fails this.
        QVERIFY(!visibleWidget<PhoneLoginSheet>(QStringLiteral("phone-login-sheet"), 0) ||
                form->isAncestorOf(login->phoneEntry()));
        QTest::keyClicks(form->sheet()->phoneField(), kPhone);
        grab(QStringLiteral("phone_page_wide_light"));
        // The theme changes while the page is open, so the picture shows that live widgets take on
        // the new colours.
        useCoralTheme(true);
        grab(QStringLiteral("phone_page_wide_dark"));
        // The agreement was not accepted on this page, so its prompt comes before the captcha.
        QTest::mouseClick(form->sheet()->submitButton(), Qt::LeftButton);
        auto *agree = visibleWidget<QWidget>(QStringLiteral("agreement-confirm-continue"));
        QVERIFY(agree);
        QTest::mouseClick(agree, Qt::LeftButton);
        QVERIFY(visibleWidget<SliderCaptchaPuzzle>(QStringLiteral("slider-captcha-puzzle")));
        grab(QStringLiteral("captcha_wide_dark"));
        // The puzzle is left unsolved: this test is about the layout, and the code page is opened
        // directly below with the number as its argument.
        m_root->popUntilRoot();
        const auto otp =
            AppNav::pushModal(QStringLiteral("/otp-verification"),
                              QVariantMap{{QStringLiteral("phoneNumber"), QStringLiteral("+8613912345678")}});
        QVERIFY(visibleWidget<OtpVerificationPage>(QStringLiteral("OtpVerificationPage")));
        grab(QStringLiteral("otp_wide_dark"));
        m_root->popUntilRoot();
        const auto again = AppNav::pushModal(QStringLiteral("/login"));
        QVERIFY(visibleWidget<LoginPage>(QStringLiteral("LoginPage")));
        grab(QStringLiteral("login_wide_dark"));
        m_root->popUntilRoot();
        // Theme and size belong to the shared window, and neither init() nor cleanup() sets them
        // back, so later tests rely on these two lines.
        useCoralTheme(false);
        m_root->resize(760, 820);
    }

    // The user gives up waiting for the browser: the dialog's Cancel ends the run quietly.
    void browserWaitCancelled()
    {
        NavResult result;
        LoginPage *login = openLogin(&result);
        QVERIFY(login);
        QTest::mouseClick(login->findChild<QWidget *>(QStringLiteral("agreement-footer")), Qt::LeftButton, {},
                          QPoint(4, 8));
        // With this choice the browser makes no callback, so the sign-in stays pending and the
        // dialog stays up until it is cancelled.
        m_browser.link = QStringLiteral("none");
        QTest::mouseClick(login->findChild<QWidget *>(QStringLiteral("login-option-apple")), Qt::LeftButton);
        QVERIFY(visibleWidget<QWidget>(QStringLiteral("browser-auth-wait-dialog")));
        QVERIFY(login->isBusy());
        grab(QStringLiteral("browser_wait_compact_light"));
        // Busy: Back does not close the page.
        QTest::keyClick(login, Qt::Key_Escape);
        QVERIFY(login->isVisible());
        QTest::mouseClick(visibleWidget<QWidget>(QStringLiteral("browser-auth-wait-cancel")), Qt::LeftButton);
        // Cancelling ends the service's run and the page's busy state separately, so both are
        // waited for.
        QTRY_VERIFY(!SocialAuthService::to()->busy.value());
        QTRY_VERIFY(!login->isBusy());
        QVERIFY(!visibleWidget<QWidget>(QStringLiteral("browser-auth-wait-dialog"), 0));
        // Giving up is the user's own choice, so no toast may follow it.
        QVERIFY(!visibleWidget<QWidget>(QStringLiteral("app-toast"), 300));
        // The login page stays open with its future pending, ready for another try.
        QVERIFY(!result.isReady() && !AuthController::to()->isLoggedIn());
    }

    // The agreement prompt's two choices show their labels whole, clear of the pill's round ends,
    // in every UI language, both themes and both layouts down to the narrowest window; where the
    // two do not fit side by side they stack, the agreement on top.
    void agreementChoicesShowWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        // Three languages, two themes and three sizes make 18 rows, each with a name such as
        // "en_US dark narrowest".
        for (const char *language : {"en_US", "zh_CN", "ja_JP"})
            for (const bool dark : {false, true})
                for (const auto &[layout, size] : {std::pair{"narrowest", QSize(360, 700)},
                                                   {"compact", QSize(760, 820)},
                                                   {"wide", QSize(1280, 820)}})
                    QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3")
                                                 .arg(QString::fromLatin1(language), dark ? "dark" : "light",
                                                      QString::fromLatin1(layout))))
                        << QString::fromLatin1(language) << dark << size;
    }
    void agreementChoicesShowWhole()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        // The language is set before the page opens, so the page and its prompt are built with the
        // texts of this row.
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(language));
        useCoralTheme(dark);
        m_root->resize(size);
        // A failed check returns from the test at once, so the clean-up hangs on leaving the
        // scope; language, theme and size would otherwise carry over into the next row.
        auto restore = qScopeGuard([this] {
            for (OverlayRoute *route : OverlayRoute::routesOn(m_root->window()))
                route->dismiss();
            // The prompts need a moment to close after dismiss(), and the pages under them are
            // popped only when they are gone.
            QTRY_VERIFY(OverlayRoute::routesOn(m_root->window()).isEmpty());
            m_root->popUntilRoot();
            useCoralTheme(false);
            AppTranslator::instance().start(AppTranslations::instance().keys(),
                                            QLocale(QLocale::English, QLocale::UnitedStates));
            m_root->resize(760, 820);
        });
        NavResult result;
        LoginPage *login = openLogin(&result);
        QVERIFY(login);
        // The prompt is asked for directly, with no sign-in behind it; its answer is collected at
        // the end, after the click.
        const auto answer = login->confirmAgreement();
        auto *agree = visibleWidget<QPushButton>(QStringLiteral("agreement-confirm-continue"));
        auto *disagree = visibleWidget<QPushButton>(QStringLiteral("agreement-disagree"));
        QVERIFY(agree && disagree);
        QCOMPARE(agree->text(), trKey(QStringLiteral("auth.agreement.confirmContinue")));
        // The positions measured below are those of the sheet at rest. grab() cannot stand in for
        // this wait, since it returns at once when no pictures are wanted.
        QTest::qWait(300); // the sheet has slid in
        // The row's name becomes part of the file name with its spaces replaced: "ja_JP light
        // wide" gives agreement_ja_JP_light_wide.png.
        grab(QStringLiteral("agreement_") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        QWidget *card = visibleWidget<QWidget>(QStringLiteral("agreement-confirm"));
        QVERIFY(card);
        // Each label clear of the round ends, each button inside the sheet and the window.
        for (QPushButton *b : {agree, disagree}) {
            // The width the text needs in the button's own font, with 12 pixels kept free at
            // either end: a label of 100 pixels needs a button at least 124 wide.
            const int text = b->fontMetrics().horizontalAdvance(b->text());
            QVERIFY2(text + 2 * 12 <= b->width(),
                     qPrintable(QStringLiteral("%1: %2 + 24 > %3").arg(b->text()).arg(text).arg(b->width())));
            // The button's rectangle is moved into the card's coordinates first, since its own
            // position is relative to its direct parent.
            QVERIFY2(card->rect().contains(QRect(b->mapTo(card, QPoint(0, 0)), b->size())),
                     qPrintable(b->text()));
            QVERIFY2(b->window()->rect().contains(QRect(b->mapTo(b->window(), QPoint(0, 0)), b->size())),
                     qPrintable(b->text()));
        }
        // Both boxes are in the card's coordinates, so they can be compared even if the buttons
        // have different parents.
        const QRect agreeBox(agree->mapTo(card, QPoint(0, 0)), agree->size());
        const QRect disagreeBox(disagree->mapTo(card, QPoint(0, 0)), disagree->size());
        QVERIFY(!agreeBox.intersects(disagreeBox));
        // Different tops mean the buttons are stacked, and y grows downwards. A button at top 0
        // with height 40 has its bottom at 39, so the other one may start at 40.
        if (agreeBox.top() != disagreeBox.top())
            QVERIFY(agreeBox.bottom() < disagreeBox.top());
        QTest::mouseClick(agree, Qt::LeftButton);
        QVERIFY(waitReady(answer));
        QVERIFY(answer.result());
    }
};

QTEST_MAIN(TstSignInFlow)
#include "tst_sign_in_flow.moc"
