// Browser sign-in against the stand-in's authentication service over real sockets, with a scripted
// browser on its provider pages: the authorization address is checked before the browser opens,
// the callback's answers (allow, decline, provider errors, no code) end the run as the user
// expects, one run at a time, and a page that went away leaves nobody signed in.
#include "app/config/sign_in_settings.h"
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "platform/clock.h"
#include "services/auth/app_auth_storage.h"
#include "services/auth/hosted_auth_client.h"
#include "services/auth/social_auth_service.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "support/scripted_browser.h"
#include "support/standin_server.h"

#include <QTest>

namespace {

// Joins the text of every record the logger holds, one per line. init clears the records first, so
// a search in the result covers what was logged since the current test row began. The checks that
// a token or a phone number is absent rely on this: they look through all of the row's records,
// not just the last one.
QString logText()
{
    QStringList lines;
    for (const auto &record : AppLogger::instance().records())
        lines << record.text();
    return lines.join(u'\n');
}

} // namespace

// The server process, the secret store and the HostedAuthClient singleton are set up once in
// initTestCase and shared by all tests, while init builds a new SocialAuthService for each test
// row. A session lives in the shared client and not in the service, so a new service alone does
// not sign anybody out; cleanup has to do that. Tests start a run, wait for its future with
// waitReady and then read the result, the browser's records and the server's request counts.
class TstSocialAuthService : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // A member rather than a local of initTestCase, because the storage built from it belongs to
    // the shared client, which stays in use until cleanupTestCase.
    std::unique_ptr<SecretStore> m_secrets;
    ScriptedBrowser m_browser;
    // Declared after m_browser on purpose: members are destroyed in reverse order, so the service
    // and its launcher, which calls into m_browser, go first.
    std::unique_ptr<SocialAuthService> m_social;

    // Builds a service that accepts one origin for all three providers. init passes the server's
    // own address, so the provider pages served there are accepted; a test that wants the address
    // check to fail passes a different origin.
    std::unique_ptr<SocialAuthService> makeService(const QUrl &origin)
    {
        SocialAuthOptions options;
        for (const char *provider : {"apple", "google", "wechat"})
            options.providerOrigins.insert(QString::fromLatin1(provider), origin);
        // Replaces the system browser with the scripted one. What open returns tells the service
        // whether a browser came up, which browserFailures uses. The lambda captures this, so the
        // service must not outlive the test object.
        options.loopback.launcher = [this](const QUrl &url) { return m_browser.open(url); };
        return std::make_unique<SocialAuthService>(options);
    }

    // Runs one sign-in; the page counts as mounted for the first `mountedChecks` checks.
    qk::Future<bool> run(const QString &provider, int mountedChecks = 100,
                         std::optional<ReactivationProfile> *profile = nullptr)
    {
        // The counter is shared because the service keeps asking after this function has returned.
        // The count goes up before the comparison: with mountedChecks 1 the first check gives 1 <=
        // 1, still mounted, and the second gives 2 <= 1, gone. The default of 100 is far above the
        // three checks of one run, so the page stays mounted.
        auto checks = std::make_shared<int>(0);
        return m_social->authenticate(
            provider, [checks, mountedChecks] { return ++*checks <= mountedChecks; }, {}, false,
            [profile](const ReactivationProfile &p) {
                if (profile)
                    *profile = p;
            });
    }

    template<typename T>
    static QString failureMessage(const qk::Future<T> &done)
    {
        try {
            done.result();
        } catch (const AuthException &e) {
            return e.message() + u'|' + e.errorCode().value_or(QString());
        } catch (...) {
            return QStringLiteral("other");
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.startWithAuth(), qPrintable(m_server.error()));
        // A fixed US English locale keeps the translated texts independent of the machine's
        // language. It must start before any test, since expected messages and the callback page
        // are compared through trKey.
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        m_secrets = std::make_unique<SecretStore>(QStringLiteral("quokka-test-social"));
        AuthClientOptions options;
        options.url = m_server.authBaseUrl();
        options.anonKey = QStringLiteral("anon");
        options.autoRefresh = false;
        // The client is a singleton, so it is initialized once here, after the server is up and
        // its address is known. The storage is tied to the host of that same address through
        // authHostOf.
        QVERIFY(waitReady(HostedAuthClient::initialize(
            options,
            std::make_shared<AppAuthStorage>(AppAuthStorage::authHostOf(options.url), *m_secrets, nullptr))));
    }

    // Runs after the last cleanup, which still needs the client instance to look for a session.
    // The secret store is still alive at this point, as it is destroyed with the test object.
    void cleanupTestCase() { HostedAuthClient::resetForTests(); }

    // Runs before every test function and every data row. The browser counter and the server's
    // request counts must start from zero here, because tests compare them with exact numbers such
    // as one opened page or no exchange.
    void init()
    {
        m_server.reset();
        m_browser.reset();
        AppLogger::instance().clearRecords();
        m_social = makeService(QUrl(m_server.authBaseUrl()));
    }

    void cleanup()
    {
        // Signs out whatever the test left behind, since the next row uses the same client and
        // several tests require that there is no current session. The sign-out goes through the
        // client, so it does not depend on m_social.
        if (HostedAuthClient::instance()->currentSession())
            QVERIFY(waitReady(HostedAuthClient::instance()->signOut()));
        m_social.reset();
        // A failed check returns from a test at once and skips the reset at the end of
        // browserFailures. Its fake clock is a local variable there, so the global pointer is put
        // back here as well.
        qk::Clock::setInstance(nullptr);
    }

    // The rule the rows pin down is that scheme, host and port must all match and that the address
    // carries no user info. Comparison is on parsed parts: a missing https port equals 443, and
    // the host is compared without regard to case.
    void originCheck_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        const QString google = QStringLiteral("https://accounts.google.com");
        QTest::newRow("same origin") << QStringLiteral("https://accounts.google.com/o/oauth2?x=1") << google
                                     << true;
        QTest::newRow("explicit 443")
            << QStringLiteral("https://accounts.google.com:443/o") << google << true;
        QTest::newRow("host case") << QStringLiteral("https://Accounts.Google.com/o") << google << true;
        QTest::newRow("plain http") << QStringLiteral("http://accounts.google.com/o") << google << false;
        QTest::newRow("port 8443") << QStringLiteral("https://accounts.google.com:8443/o") << google << false;
        QTest::newRow("user info") << QStringLiteral("https://me@accounts.google.com/o") << google << false;
        // The expected host is a mere prefix of this one, so a comparison of the leading text
        // would accept it. The whole host has to match.
        QTest::newRow("other host") << QStringLiteral("https://accounts.google.com.evil.example/o") << google
                                    << false;
        // Plain http is accepted for the loopback address with the same port, which is what lets
        // the other tests run against a local server. The next row shows that http to a named host
        // is refused even when the address and the origin agree.
        QTest::newRow("loopback over http")
            << QStringLiteral("http://127.0.0.1:17841/__provider/google/authorize")
            << QStringLiteral("http://127.0.0.1:17841") << true;
        QTest::newRow("http to a named host") << QStringLiteral("http://provider.example/a")
                                              << QStringLiteral("http://provider.example") << false;
        // An empty origin matches nothing, so a provider without a configured origin cannot be
        // opened.
        QTest::newRow("no origin set")
            << QStringLiteral("https://accounts.google.com/o") << QString() << false;
    }

    void originCheck()
    {
        QFETCH(QString, address);
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        QCOMPARE(isSameOrigin(QUrl(address), QUrl(origin)), accepted);
    }

    void unexpectedAddressFailsBeforeTheBrowserOpens()
    {
        // Replaces the service from init. The server still redirects to its own provider page,
        // whose origin is not the one allowed here, so the run fails on the comparison before the
        // launcher is called and the open counter stays at 0.
        m_social = makeService(QUrl(QStringLiteral("https://accounts.google.com")));
        const auto done = run(QStringLiteral("google"));
        QVERIFY(waitReady(done));
        QCOMPARE(failureMessage(done), QStringLiteral("Unexpected OAuth authorization URL|"));
        QCOMPARE(m_browser.opened, 0);
        QVERIFY(!m_social->busy.value());
        // The failure has neither an HTTP status nor an error code, and the log writes both as
        // null instead of leaving them out.
        QVERIFY(logText().contains(
            u"[SocialAuth] failed provider=google type=AuthException status=null code=null"));
        QCOMPARE(socialAuthError(done.error()), trKey(QStringLiteral("auth.social.failed")));
    }

    void allowSignsIn()
    {
        std::optional<ReactivationProfile> profile;
        const auto done = run(QStringLiteral("wechat"), 100, &profile);
        // Checked without running the event loop in between: busy has to be set inside
        // authenticate itself, otherwise a second tap could start another run.
        QVERIFY(m_social->busy.value());
        // A second request while one runs answers false at once.
        const auto second = run(QStringLiteral("google"));
        // The refused request is ready with false rather than an error, so the page has nothing to
        // report, and the first run carries on undisturbed. The open count of 1 further down
        // confirms that no second browser page appeared.
        QVERIFY(second.isReady() && !second.result());
        QVERIFY(waitReady(done));
        QVERIFY(done.result());
        QVERIFY(!m_social->busy.value());
        QCOMPARE(m_browser.opened, 1);
        QCOMPARE(m_browser.callbackStatus, 200);
        QVERIFY(m_browser.callbackPage.contains(trKey(QStringLiteral("auth.browser.callbackDone"))));
        // The browser was sent to the provider page the service redirected to, never to the service.
        QCOMPARE(m_browser.lastAddress.path(), QStringLiteral("/__provider/wechat/authorize"));
        const auto session = HostedAuthClient::instance()->currentSession();
        QVERIFY(session);
        QVERIFY(profile);
        // The profile passed to the callback has to belong to the account of the stored session,
        // not merely be filled in.
        QCOMPARE(profile->userId, session->userId());
        QCOMPARE(profile->nickname.value_or(QString()), QStringLiteral("wechat tester"));
        QCOMPARE(profile->avatarUrl.value_or(QString()),
                 QStringLiteral("https://example.invalid/wechat.png"));
        // Neither the code nor the tokens reach the log.
        QVERIFY(!logText().contains(session->accessToken));
        QVERIFY(!logText().contains(session->refreshToken));
    }

    // What the provider sends back decides between false, a failure and a sign-in.
    void callbackAnswers_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("messageKey");
        QTest::newRow("declined") << QStringLiteral("error=access_denied") << QString() << QString();
        QTest::newRow("declined with its code")
            << QStringLiteral("error=access_denied&error_code=access_denied") << QString() << QString();
        // access_denied counts as declining when error_code is absent or says access_denied too.
        // With any different code, here unexpected_failure, the run fails and keeps that code.
        QTest::newRow("declined, other code")
            << QStringLiteral("error=access_denied&error_code=unexpected_failure")
            << QStringLiteral("OAuth authorization failed|unexpected_failure")
            << QStringLiteral("auth.social.failed");
        QTest::newRow("identity of another account")
            << QStringLiteral("error=server_error&error_code=identity_already_exists")
            << QStringLiteral("OAuth authorization failed|identity_already_exists")
            << QStringLiteral("auth.social.conflict");
        QTest::newRow("no code") << QStringLiteral("state=x") << QStringLiteral("OAuth authorization failed|")
                                 << QStringLiteral("auth.social.failed");
        QTest::newRow("empty code") << QStringLiteral("code=")
                                    << QStringLiteral("OAuth authorization failed|")
                                    << QStringLiteral("auth.social.failed");
        // This is the one row with a non-empty code, so it gets as far as the exchange. The
        // message and the code are then those of the failed exchange, not the general text for a
        // bad callback.
        QTest::newRow("unknown code") << QStringLiteral("code=forged")
                                      << QStringLiteral("invalid flow state, no valid flow state found|"
                                                        "flow_state_not_found")
                                      << QStringLiteral("auth.social.failed");
    }

    void callbackAnswers()
    {
        QFETCH(QString, query);
        QFETCH(QString, failure);
        QFETCH(QString, messageKey);
        // Sets the query the scripted browser brings back to the callback, in place of a normal
        // approval. It must be set before run, as the browser may answer as soon as the event loop
        // turns.
        m_browser.query = QUrlQuery(query);
        const auto done = run(QStringLiteral("google"));
        QVERIFY(waitReady(done));
        QVERIFY(!m_social->busy.value());
        QVERIFY(!HostedAuthClient::instance()->currentSession());
        if (failure.isEmpty()) {
            QVERIFY(!done.hasError());
            QVERIFY(!done.result());
            return;
        }
        QCOMPARE(failureMessage(done), failure);
        QCOMPARE(socialAuthError(done.error()), trKey(messageKey));
    }

    void pageGoneLeavesNobodySignedIn_data()
    {
        QTest::addColumn<int>("mountedChecks");
        QTest::addColumn<int>("exchanges");
        // Checked before the browser, after the callback and after the exchange.
        QTest::newRow("gone while the browser is open") << 1 << 0;
        // Checks one and two pass and the third gives 3 <= 2, which is false. By then the code has
        // been exchanged, hence one token request, and the session it brought must be dropped
        // again. In the row above the second check fails, so no exchange is sent.
        QTest::newRow("gone during the exchange") << 2 << 1;
    }

    void pageGoneLeavesNobodySignedIn()
    {
        QFETCH(int, mountedChecks);
        QFETCH(int, exchanges);
        const auto done = run(QStringLiteral("google"), mountedChecks);
        QVERIFY(waitReady(done));
        // A page that went away is not an error: the future carries false, and there is no one
        // left to show a message to.
        QVERIFY(!done.hasError());
        QVERIFY(!done.result());
        QCOMPARE(m_server.hits(QStringLiteral("POST /auth/v1/token")), exchanges);
        QVERIFY(!HostedAuthClient::instance()->currentSession());
    }

    void browserFailures_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("messageKey");
        QTest::newRow("browser does not open")
            << false << QStringLiteral("Unable to open the system browser|")
            << QStringLiteral("auth.social.failed");
        QTest::newRow("never comes back")
            << true << QStringLiteral("OAuth authorization timed out|browser_auth_timeout")
            << QStringLiteral("auth.browser.timeout");
    }

    void browserFailures()
    {
        QFETCH(bool, opens);
        QFETCH(QString, failure);
        QFETCH(QString, messageKey);
        qk::FakeClock clock;
        // Installed before the run starts so that the service's timeout is measured on this clock
        // and the test need not wait minutes.
        qk::Clock::setInstance(&clock);
        m_browser.opens = opens;
        m_browser.link = QStringLiteral("none");
        const auto done = run(QStringLiteral("apple"));
        QTRY_VERIFY(m_browser.opened == 1);
        // Real time for the run to get from opening the browser to waiting for the callback. If
        // the clock jumped before the timeout was set, the timeout would count from the later time
        // and would not be reached.
        QTest::qWait(100);
        // 300'000 ms is five minutes, by which the wait for the callback must have ended. In the
        // row where the browser does not open, the failure does not depend on this step.
        clock.advance(300'000);
        QVERIFY(waitReady(done));
        QCOMPARE(failureMessage(done), failure);
        QCOMPARE(socialAuthError(done.error()), trKey(messageKey));
        QVERIFY(!m_social->busy.value());
        qk::Clock::setInstance(nullptr);
    }

    void canUnlink_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("allowed");
        // Builds one entry of the identities array. The rows put these entries into a user object,
        // so a row differs from the next only in its phone fields and providers.
        const auto id = [](const char *identityId, const char *provider) {
            return QStringLiteral(R"({"identity_id":"%1","provider":"%2"})").arg(identityId, provider);
        };
        QTest::newRow("confirmed phone, WeChat only")
            << QStringLiteral(R"({"phone":"8613900000000","phone_confirmed_at":"2024-01-01T00:00:00Z",)"
                              R"("identities":[%1]})")
                   .arg(id("w", "wechat"))
            << QStringLiteral("w") << true;
        QTest::newRow("no phone, Google only")
            << QStringLiteral(R"({"phone":"","identities":[%1]})").arg(id("g", "google"))
            << QStringLiteral("g") << false;
        // Without phone_confirmed_at the phone does not count, but removing Apple still leaves
        // Google, so unlinking is allowed. The rule is that one usable way in must remain after
        // the removal.
        QTest::newRow("unconfirmed phone, Apple and Google")
            << QStringLiteral(R"({"phone":"8613900000000","identities":[%1,%2]})")
                   .arg(id("a", "apple"), id("g", "google"))
            << QStringLiteral("a") << true;
        // Removing Google would leave github, which this app cannot sign in with, so the answer is
        // false although two identities are listed.
        QTest::newRow("only a provider this platform lacks besides")
            << QStringLiteral(R"({"phone":"","identities":[%1,%2]})")
                   .arg(id("g", "google"), id("x", "github"))
            << QStringLiteral("g") << false;
        QTest::newRow("phone identity alone does not count")
            << QStringLiteral(R"({"phone":"8613900000000","identities":[%1,%2]})")
                   .arg(id("g", "google"), id("p", "phone"))
            << QStringLiteral("g") << false;
        // A JSON null instead of a user object gives false rather than an exception, so missing
        // user data refuses the removal.
        QTest::newRow("not a user") << QStringLiteral("null") << QStringLiteral("g") << false;
    }

    void canUnlink()
    {
        QFETCH(QString, user);
        QFETCH(QString, identity);
        QFETCH(bool, allowed);
        QCOMPARE(m_social->canUnlink(nlohmann::json::parse(user.toStdString()), identity), allowed);
    }

    void revocationProviders_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("providers");
        QTest::newRow("none") << QStringLiteral(R"({"apple_manual_revoke_required":false})") << QStringList();
        QTest::newRow("google only") << QStringLiteral(R"({"google_manual_revoke_required":true})")
                                     << QStringList{QStringLiteral("Google")};
        QTest::newRow("both, Apple first")
            << QStringLiteral(R"({"google_manual_revoke_required":true,"apple_manual_revoke_required":true})")
            << QStringList{QStringLiteral("Apple"), QStringLiteral("Google")};
        // The string "true" and the number 1 do not count; the flag has to be a JSON boolean.
        QTest::newRow("true only as a boolean")
            << QStringLiteral(R"({"google_manual_revoke_required":"true","apple_manual_revoke_required":1})")
            << QStringList();
    }

    void revocationProviders()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, providers);
        QCOMPARE(ProviderRevocationResult::fromJson(nlohmann::json::parse(reply.toStdString())).providers(),
                 providers);
    }

    // Signed in with Google alone: unlinking it is refused before any request; a linked phone then
    // keeps a way in, and Google's revocation must be done by hand.
    void linkPhoneThenUnlink()
    {
        const auto signedIn = run(QStringLiteral("google"));
        QVERIFY(waitReady(signedIn) && signedIn.result());
        const auto first = m_social->refreshUser();
        QVERIFY(waitReady(first));
        const QString google =
            QString::fromStdString(first.result()["identities"][0]["identity_id"].get<std::string>());

        const auto refused = m_social->unlink(google);
        QVERIFY(waitReady(refused));
        QCOMPARE(failureMessage(refused), QStringLiteral("Keep a login method|last_login_method"));
        QCOMPARE(socialAuthError(refused.error()), trKey(QStringLiteral("auth.social.keepMethod")));
        // An empty request list shows the refusal was decided locally, before the server was asked
        // to remove anything.
        QCOMPARE(m_server.requests(QStringLiteral("/auth/v1/user/identities/")).size(), size_t(0));

        const QString phone = QStringLiteral("+8613700001111");
        const auto sent = m_social->sendPhoneLinkCode(phone);
        QVERIFY(waitReady(sent));
        QVERIFY(!sent.hasError());
        const auto wrong = m_social->verifyPhoneLink(phone, QStringLiteral("000000"));
        QVERIFY(waitReady(wrong));
        QVERIFY(wrong.hasError());
        // The right code still works after a wrong one, without sending a new code in between.
        const auto verified = m_social->verifyPhoneLink(phone, QStringLiteral("123456"));
        QVERIFY(waitReady(verified));
        QVERIFY(!verified.hasError());
        // A second phone is refused.
        const auto again = m_social->sendPhoneLinkCode(QStringLiteral("+8613700002222"));
        QVERIFY(waitReady(again));
        QCOMPARE(failureMessage(again), QStringLiteral("Phone already linked|"));
        QCOMPARE(socialAuthError(again.error()), trKey(QStringLiteral("auth.social.failed")));

        const auto unlinked = m_social->unlink(google);
        QVERIFY(waitReady(unlinked));
        QVERIFY(!unlinked.hasError());
        QCOMPARE(unlinked.result().providers(), QStringList{QStringLiteral("Google")});
        const auto after = m_social->refreshUser();
        QVERIFY(waitReady(after));
        for (const auto &identity : after.result()["identities"])
            QVERIFY(identity["provider"] != "google");
        // Searched without the plus sign and country code, so the number is found in the log in
        // either form.
        QVERIFY(!logText().contains(u"13700001111"));
    }

    void linkingAnotherAccountsIdentityConflicts()
    {
        const auto signedIn = run(QStringLiteral("wechat"));
        QVERIFY(waitReady(signedIn) && signedIn.result());
        // Makes the server report the identity as taken. The state is not set back before the
        // second attempt, which must succeed, so the test counts on the conflict applying to one
        // attempt.
        m_server.setState({{"link_conflict", true}});
        // The last argument is true here and false in run: the provider is added to the account
        // already signed in instead of starting a new session.
        const auto linked = m_social->authenticate(
            QStringLiteral("apple"), [] { return true; }, {}, true);
        QVERIFY(waitReady(linked));
        QCOMPARE(failureMessage(linked),
                 QStringLiteral("OAuth authorization failed|identity_already_exists"));
        // Without the conflict the provider joins the account.
        const auto again = m_social->authenticate(
            QStringLiteral("apple"), [] { return true; }, {}, true);
        QVERIFY(waitReady(again));
        QVERIFY(again.result());
        const auto user = m_social->refreshUser();
        QVERIFY(waitReady(user));
        QStringList providers;
        for (const auto &identity : user.result()["identities"])
            providers << QString::fromStdString(identity["provider"].get<std::string>());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments. The expected order is the order of joining, wechat first.
        QCOMPARE(providers, (QStringList{QStringLiteral("wechat"), QStringLiteral("apple")}));
    }

    void callbackPageEscapes()
    {
        // Arguments are the language, the text and the title. The quote matters in the language
        // because that value stands inside an attribute and would end it early; with no language
        // the attribute is left out altogether.
        const QString page = SocialAuthService::loopbackCallbackPage(
            QStringLiteral("en\"x"), QStringLiteral("a <b> & c"), QStringLiteral("Q<"));
        QVERIFY(page.startsWith(u"<!DOCTYPE html><html lang=\"en&quot;x\">"));
        QVERIFY(page.contains(u"<title>Q&lt;</title>"));
        QVERIFY(page.contains(u"a &lt;b&gt; &amp; c"));
        QVERIFY(SocialAuthService::loopbackCallbackPage(std::nullopt, QString(), QString())
                    .startsWith(u"<!DOCTYPE html><html><head>"));
    }
};

// Provides the application object and the event loop that the sockets and waitReady depend on.
QTEST_MAIN(TstSocialAuthService)
#include "tst_social_auth_service.moc"
