// Linking a phone to a signed-in account through the real page against the stand-in, and the
// dialogs of unlinking: the providers whose access must be removed by hand, and a provider account
// that belongs to someone else.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/routes/app_pages.h"
#include "app/theme/app_theme.h"
#include "features/auth/account_link_dialogs.h"
#include "features/auth/account_links_section.h"
#include "features/auth/auth_controls.h"
#include "features/auth/phone_link_page.h"
#include "platform/registry.h"
#include "services/auth/app_auth_storage.h"
#include "services/auth/auth_controller.h"
#include "services/auth/hosted_auth_gateway.h"
#include "services/auth/social_auth_service.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "support/desktop_stand_ins.h"
#include "support/pages_root.h"
#include "support/scripted_browser.h"
#include "support/standin_server.h"
#include "support/view_test_helpers.h"
#include "widgets/overlay_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TstAccountLinks : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Handed to the auth storage in initTestCase and not reset in cleanupTestCase, so it is still
    // there when the registry and the auth client are torn down.
    std::unique_ptr<SecretStore> m_secrets;
    ScriptedBrowser m_browser;
    std::unique_ptr<qk::Navigator> m_root;
    // Every address the app asked to open, in order. It is emptied in init, so a case can compare
    // the whole list.
    QList<QUrl> m_opened;

    // Saves a picture of the window only when QUOKKA_VIEW_PNG_DIR is set; otherwise it returns
    // before the wait and costs an ordinary run nothing. The directory has to exist, since saving
    // does not create it.
    void grab(const QString &name)
    {
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (dir.isEmpty())
            return;
        // Runs the event loop for a moment so pending layout and painting are done before the
        // picture is taken.
        QTest::qWait(300);
        m_root->window()->grab().save(dir + u'/' + name + QStringLiteral(".png"));
    }

    // Both the request for a code and a refused number show up in this count: it rises by one for
    // a number that was sent and stays put for one stopped on the page.
    int userUpdates() { return m_server.hits(QStringLiteral("PUT /auth/v1/user")); }

private slots:
    void initTestCase()
    {
        // The server has to run first: its address goes into the client options and the provider
        // origins below. If this fails, QtTest skips the cases.
        QVERIFY2(m_server.startWithAuth(), qPrintable(m_server.error()));
        // A fixed locale keeps the texts independent of the machine. Expected texts are looked up
        // through the same translator, so rewording a translation does not break the comparisons.
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        qk::Navigator::setAnimationsEnabled(false);
        useCoralTheme(false);
        auto &registry = qk::Registry::instance();
        registry.put<AppLogger>(std::make_unique<AppLogger>(false));
        m_secrets = std::make_unique<SecretStore>(QStringLiteral("quokka-test-links"));
        AuthClientOptions options;
        options.url = m_server.authBaseUrl();
        options.anonKey = QStringLiteral("anon");
        options.autoRefresh = false;
        // Initialization is asynchronous, so it is waited for before the gateway is created on top
        // of it.
        QVERIFY(waitReady(HostedAuthClient::initialize(
            options,
            std::make_shared<AppAuthStorage>(AppAuthStorage::authHostOf(options.url), *m_secrets, nullptr))));
        // The order matters: put hands back the registered object, and each of the next two is
        // built on the one before it, gateway, then service, then controller. onInit runs once the
        // controller is registered.
        auto *gateway = registry.put<AuthGateway>(std::make_unique<HostedAuthGateway>());
        auto *service = registry.put<AuthService>(std::make_unique<AuthService>(*gateway));
        registry.put<AuthController>(std::make_unique<AuthController>(*service))->onInit();
        SocialAuthOptions social;
        for (const char *provider : {"apple", "google", "wechat"})
            social.providerOrigins.insert(QString::fromLatin1(provider), QUrl(m_server.authBaseUrl()));
        // Sign-in and linking pass their address to the scripted browser instead of the system's.
        // The callback holds this, so the service must not outlive the test object;
        // cleanupTestCase clears the registry before that.
        social.loopback.launcher = [this](const QUrl &url) { return m_browser.open(url); };
        registry.put<SocialAuthService>(std::make_unique<SocialAuthService>(social));
        // Notes the address and answers true at once, so the caller sees a successful opening
        // while no real browser starts.
        registerStandIn<StandInUrlOpener>().answer = [this](const QUrl &url) {
            m_opened << url;
            return qk::Future<bool>::ready(true);
        };

        m_root = showPagesRoot(QSize(760, 820));
    }

    void cleanupTestCase()
    {
        // The widgets go first, while the services they may use are still registered; the auth
        // client is reset last.
        m_root.reset();
        qk::Registry::instance().clear();
        HostedAuthClient::resetForTests();
    }

    void init()
    {
        m_server.reset();
        m_browser.reset();
        m_opened.clear();
        // A user who signed in with WeChat and has no phone yet.
        const auto signedIn =
            SocialAuthService::to()->authenticate(QStringLiteral("wechat"), [] { return true; }, {});
        // The first half guards the second: result() is read only once the future is ready. A
        // sign-in that finished but was refused fails here too.
        QVERIFY(waitReady(signedIn) && signedIn.result());
    }

    void cleanup()
    {
        // Closes whatever a case left open, such as the modal of phoneLinkPageRenders or a page of
        // a case that failed halfway, before the session ends.
        m_root->popUntilRoot();
        if (AuthController::to()->isLoggedIn())
            QVERIFY(waitReady(AuthController::to()->logout()));
        // Puts back the light theme and the start size here rather than in the cases, so a case
        // that stops early does not pass its dark theme or wide window on to the next.
        useCoralTheme(false);
        m_root->resize(760, 820);
    }

    // Walks one open page through every stage: short number, full number, short code, wrong code,
    // back, right code. The closed future must stay pending until the right code is accepted.
    void phoneIsLinkedWithItsCode()
    {
        const auto closed = AppNav::pushModal(QStringLiteral("/phone-link"));
        auto *page = visibleWidget<PhoneLinkPage>(QStringLiteral("PhoneLinkPage"));
        QVERIFY(page);
        QVERIFY(!page->codeField()->isVisible());
        grab(QStringLiteral("phone_link_compact_light"));
        // Letters are not taken; a short number is refused without a request.
        QTest::keyClicks(page->phoneField(), QStringLiteral("1370a000"));
        // Eight keys were typed and the letter was dropped, which leaves seven digits.
        QCOMPARE(page->phoneField()->text(), QStringLiteral("1370000"));
        QVERIFY(waitReady(page->submit()));
        QCOMPARE(page->errorText(), trKey(QStringLiteral("auth.phone.invalid")));
        QCOMPARE(userUpdates(), 0);

        page->phoneField()->clear();
        QTest::keyClicks(page->phoneField(), QStringLiteral("137000011119"));
        // Twelve digits were typed; the field stops at eleven, so the final 9 is lost.
        QCOMPARE(page->phoneField()->text(), QStringLiteral("13700001111"));
        QTest::mouseClick(page->submitButton(), Qt::LeftButton);
        // A click gives no future to wait on, unlike submit(), so the page state is polled until
        // the code is sent and the request is over.
        QTRY_VERIFY(page->codeSent() && !page->isBusy());
        QCOMPARE(userUpdates(), 1);
        QVERIFY(page->codeField()->isVisible() && !page->phoneField()->isEnabled());
        QCOMPARE(page->submitButton()->label(), trKey(QStringLiteral("common.confirm")));
        grab(QStringLiteral("phone_link_code_compact_light"));

        // Five digits: asked for all six, nothing sent.
        QTest::keyClicks(page->codeField(), QStringLiteral("12345"));
        QVERIFY(waitReady(page->submit()));
        QCOMPARE(page->errorText(), trKey(QStringLiteral("auth.otp.incomplete")));
        QCOMPARE(m_server.hits(QStringLiteral("POST /auth/v1/verify")), 0);
        // A wrong code shows the failure and keeps the page.
        QTest::keyClicks(page->codeField(), QStringLiteral("9"));
        QVERIFY(waitReady(page->submit()));
        QCOMPARE(page->errorText(), trKey(QStringLiteral("auth.social.failed")));
        QVERIFY(!closed.isReady());
        // Back to the number and again.
        QTest::mouseClick(page->retryButton(), Qt::LeftButton);
        // Going back empties the code but keeps the number, which is why the next submit() works
        // without typing it again.
        QVERIFY(!page->codeSent() && page->phoneField()->isEnabled() && page->codeField()->text().isEmpty());
        QVERIFY(waitReady(page->submit()));
        QVERIFY(page->codeSent());
        QTest::keyClicks(page->codeField(), QStringLiteral("123456"));
        QTest::keyClick(page->codeField(), Qt::Key_Return);
        QVERIFY(waitReady(closed));
        const auto user = SocialAuthService::to()->refreshUser();
        QVERIFY(waitReady(user));
        // The number is stored with the country code 86 in front of the eleven typed digits and
        // without a plus sign.
        QCOMPARE(user.result()["phone"].get<std::string>(), std::string("8613700001111"));
        QVERIFY(user.result()["phone_confirmed_at"].is_string());
    }

    // Checks only that the page appears in a wide window; the two pictures are for looking at. The
    // modal is left open for cleanup to close.
    void phoneLinkPageRenders()
    {
        m_root->resize(1280, 820);
        const auto closed = AppNav::pushModal(QStringLiteral("/phone-link"));
        QVERIFY(visibleWidget<PhoneLinkPage>(QStringLiteral("PhoneLinkPage")));
        grab(QStringLiteral("phone_link_wide_light"));
        useCoralTheme(true);
        grab(QStringLiteral("phone_link_wide_dark"));
    }

    // The first two columns say which providers need their access removed by hand, deleted picks
    // the message, and helpPages lists the expected addresses in button order, Apple before
    // Google.
    void revocationDialog_data()
    {
        QTest::addColumn<bool>("apple");
        QTest::addColumn<bool>("google");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QStringList>("helpPages");
        QTest::newRow("nothing to do") << false << false << false << QStringList();
        QTest::newRow("google after an unlink")
            << false << true << false
            << QStringList{QStringLiteral("https://myaccount.google.com/connections")};
        QTest::newRow("both after a deletion")
            << true << true << true
            << QStringList{QStringLiteral("https://support.apple.com/102571"),
                           QStringLiteral("https://myaccount.google.com/connections")};
    }

    void revocationDialog()
    {
        QFETCH(bool, apple);
        QFETCH(bool, google);
        QFETCH(bool, deleted);
        QFETCH(QStringList, helpPages);
        const auto closed =
            showProviderRevocationDialog(m_root.get(), ProviderRevocationResult{apple, google}, deleted);
        // With no provider to name, the future is ready straight away and no dialog may turn up
        // within 200 ms.
        if (helpPages.isEmpty()) {
            QVERIFY(closed.isReady());
            QVERIFY(!visibleWidget<QWidget>(QStringLiteral("provider-revocation-dialog"), 200));
            return;
        }
        auto *dialog = visibleWidget<QWidget>(QStringLiteral("provider-revocation-dialog"));
        QVERIFY(dialog);
        const QString message =
            dialog->findChild<QLabel *>(QStringLiteral("provider-revocation-dialog-message"))->text();
        // Apple stands for both names here because no row has Apple without Google; a row with
        // Apple alone would need its own text.
        QCOMPARE(message, trParams(deleted ? QStringLiteral("auth.social.manualRevokeDeleted")
                                           : QStringLiteral("auth.social.manualRevokeUnlinked"),
                                   {{QStringLiteral("providers"),
                                     apple ? QStringLiteral("Apple、Google") : QStringLiteral("Google")}}));
        grab(QStringLiteral("revocation_dialog_") +
             QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        // One help button per provider; each opens its page and leaves the dialog.
        const auto buttons = dialog->findChildren<QPushButton *>(
            QRegularExpression(QStringLiteral("^provider-revocation-help-")));
        QCOMPARE(buttons.size(), helpPages.size());
        for (auto *button : buttons)
            QTest::mouseClick(button, Qt::LeftButton);
        QStringList opened;
        for (const QUrl &url : m_opened)
            opened << url.toString();
        QCOMPARE(opened, helpPages);
        // Neither Escape nor a tap outside closes it; its button does.
        QTest::keyClick(dialog, Qt::Key_Escape);
        // A point in the window's corner, away from the dialog. The short wait after it lets a
        // delayed close happen before the dialog is checked.
        QTest::mouseClick(m_root.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::qWait(50);
        QVERIFY(!closed.isReady() && dialog->isVisible());
        QTest::mouseClick(
            dialog->findChild<QPushButton *>(QStringLiteral("provider-revocation-dialog-confirm")),
            Qt::LeftButton);
        QVERIFY(waitReady(closed));
    }

    // The section as the settings tab shows it, over the stand-in: link Google in the browser, unlink
    // it after confirming (the remaining way named), the revocation dialog for Google, and the rows
    // following each change.
    void sectionLinksAndUnlinks()
    {
        auto *host = new QWidget;
        host->setObjectName(QStringLiteral("section-host"));
        auto *section = new AccountLinksSection(host);
        section->setGeometry(0, 0, 600, 320);
        const auto page = m_root->push(std::make_unique<qk::Route>(
            qk::RouteSettings{QStringLiteral("/links"), {}}, [host](qk::Route &) { return host; }));
        QTRY_VERIFY(section->isVisible());
        QTest::mouseClick(section->findChild<QWidget *>(QStringLiteral("account-links-header")),
                          Qt::LeftButton);
        QVERIFY(section->isExpanded());
        QTRY_VERIFY(section->user().has_value());
        // Looks the button up afresh on every call, so no pointer is kept from before a link or
        // unlink changed the rows.
        auto button = [section](const char *provider) {
            return section->findChild<QPushButton *>(QStringLiteral("account-links-button-") +
                                                     QString::fromLatin1(provider));
        };
        QTRY_VERIFY(button("google"));
        // init signed in with WeChat, so that row offers unlinking while Google still offers
        // linking.
        QCOMPARE(button("wechat")->text(), trKey(QStringLiteral("auth.social.unlink")));
        QCOMPARE(button("google")->text(), trKey(QStringLiteral("auth.social.link")));
        QVERIFY(button("phone"));
        grab(QStringLiteral("account_links_compact_light"));
        useCoralTheme(true);
        grab(QStringLiteral("account_links_compact_dark"));
        useCoralTheme(false);

        QTest::mouseClick(button("google"), Qt::LeftButton);
        QTRY_VERIFY(!section->isBusy());
        // Polled rather than compared once, as the label may follow the end of the busy state a
        // little later.
        QTRY_COMPARE(button("google")->text(), trKey(QStringLiteral("auth.social.unlink")));

        QTest::mouseClick(button("google"), Qt::LeftButton);
        auto *confirm = visibleWidget<QWidget>(QStringLiteral("confirm-dialog"));
        QVERIFY(confirm);
        // The section counts as busy while the question is open, not just while a request runs.
        QVERIFY(section->isBusy());
        // Joins the texts of all labels in the dialog, so the check does not depend on which one
        // holds the question. Without Google only WeChat remains, and it must be named.
        QString asked;
        for (auto *label : confirm->findChildren<QLabel *>())
            asked += label->text();
        QVERIFY2(asked.contains(
                     trParams(QStringLiteral("auth.social.unlinkConfirm"),
                              {{QStringLiteral("methods"), trKey(QStringLiteral("auth.social.wechat"))}})),
                 qPrintable(asked));
        QTest::mouseClick(confirm->findChild<QPushButton *>(QStringLiteral("confirm-dialog-confirm")),
                          Qt::LeftButton);
        auto *revocation = visibleWidget<QWidget>(QStringLiteral("provider-revocation-dialog"));
        QVERIFY(revocation);
        QVERIFY(revocation->findChild<QPushButton *>(QStringLiteral("provider-revocation-help-google")));
        grab(QStringLiteral("account_links_revocation_compact_light"));
        QTest::mouseClick(
            revocation->findChild<QPushButton *>(QStringLiteral("provider-revocation-dialog-confirm")),
            Qt::LeftButton);
        QTRY_VERIFY(!section->isBusy());
        QTRY_COMPARE(button("google")->text(), trKey(QStringLiteral("auth.social.link")));

        // The last way in stays: a toast, no dialog, no request.
        const int deletes = int(m_server.requests(QStringLiteral("/auth/v1/user/identities/")).size());
        QTest::mouseClick(button("wechat"), Qt::LeftButton);
        QCOMPARE(visibleWidget<QLabel>(QStringLiteral("app-toast-message"))->text(),
                 trKey(QStringLiteral("auth.social.keepMethod")));
        QVERIFY(!visibleWidget<QWidget>(QStringLiteral("confirm-dialog"), 200));
        QCOMPARE(int(m_server.requests(QStringLiteral("/auth/v1/user/identities/")).size()), deletes);

        // A provider account of someone else: the conflict dialog, nothing changed.
        m_server.setState({{"link_conflict", true}});
        QTest::mouseClick(button("apple"), Qt::LeftButton);
        auto *conflict = visibleWidget<QWidget>(QStringLiteral("link-conflict-dialog"));
        QVERIFY(conflict);
        QTest::mouseClick(conflict->findChild<QPushButton *>(QStringLiteral("link-conflict-dialog-confirm")),
                          Qt::LeftButton);
        QTRY_VERIFY(!section->isBusy());
        QCOMPARE(button("apple")->text(), trKey(QStringLiteral("auth.social.link")));
    }

    // Covers the edge of the last-four rule: 12345 loses its first digit, while 1234 is exactly
    // four long and stays whole.
    void phoneEnding_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("digits");
        QTest::newRow("eleven digits") << QStringLiteral("8613700001111") << QStringLiteral("1111");
        QTest::newRow("five") << QStringLiteral("12345") << QStringLiteral("2345");
        QTest::newRow("four, whole") << QStringLiteral("1234") << QStringLiteral("1234");
    }

    void phoneEnding()
    {
        QFETCH(QString, phone);
        QFETCH(QString, digits);
        QCOMPARE(AccountLinksSection::phoneEnding(phone),
                 trParams(QStringLiteral("auth.social.phoneEnding"), {{QStringLiteral("digits"), digits}}));
    }

    void linkConflictDialogNamesTheProvider()
    {
        const auto closed = showLinkConflictDialog(m_root.get(), QStringLiteral("Apple"));
        auto *dialog = visibleWidget<QWidget>(QStringLiteral("link-conflict-dialog"));
        QVERIFY(dialog);
        const QString message =
            dialog->findChild<QLabel *>(QStringLiteral("link-conflict-dialog-message"))->text();
        // The message has to name the provider in both places where it is mentioned; an unfilled
        // placeholder would lower the count.
        QCOMPARE(message.count(u"Apple"), 2);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!closed.isReady());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("link-conflict-dialog-confirm")),
                          Qt::LeftButton);
        QVERIFY(waitReady(closed));
    }
};

// Supplies main with a widget application and runs the private slots. The moc output is included
// after it because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(TstAccountLinks)
#include "tst_account_links.moc"
