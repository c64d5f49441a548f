// The sign-in services against the stand-in's authentication service over real sockets: phone
// rules, metadata resolution, code and password sign-in, the shared refresh, sessions in the real
// Secret Service, and logs free of phones, codes, passwords and tokens.
#include "app/localization/translator.h"
#include "platform/clock.h"
#include "platform/key_value_store.h"
#include "services/auth/app_auth_storage.h"
#include "services/auth/auth_controller.h"
#include "services/auth/hosted_auth_gateway.h"
#include "services/auth/hosted_auth_token_provider.h"
#include "services/captcha/captcha_failover.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "support/standin_server.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;

namespace {
// The national form. The service gets it as +8613812345678, and the password tests register their
// user under that full number.
const QString kPhone = QStringLiteral("13812345678");
const QString kCode = QStringLiteral("123456");
const QString kPassword = QStringLiteral("s3cret-Pa55");

// Records are joined with a line break, so a search for a secret cannot match by running the end
// of one record into the start of the next.
QString allLogText()
{
    QStringList lines;
    for (const auto &record : AppLogger::instance().records())
        lines << record.text();
    return lines.join(u'\n');
}
// A keyring that answers only when told to, as a first unlock can; what it writes goes to the real
// storage.
class HeldStorage final : public AuthSessionStorage
{
public:
    // Shares ownership of the real storage, which therefore lives as long as the client holds this
    // wrapper.
    explicit HeldStorage(std::shared_ptr<AuthSessionStorage> inner)
        : m_inner(std::move(inner))
    {}

    // The future stays pending until open() runs, which keeps the client's start-up read waiting
    // while a test signs in.
    qk::Future<void> initialize() override { return m_opened.future(); }
    // The read began before anything was stored.
    qk::Future<std::optional<QString>> accessToken() override
    {
        return qk::Future<std::optional<QString>>::ready(std::nullopt);
    }
    // Writes do not wait for open(): a session made while the start-up read is held still reaches
    // the real storage.
    qk::Future<void> persistSession(const QString &json) override { return m_inner->persistSession(json); }
    qk::Future<void> removePersistedSession() override { return m_inner->removePersistedSession(); }

    void open() { m_opened.setValue(); }

private:
    std::shared_ptr<AuthSessionStorage> m_inner;
    qk::Promise<void> m_opened;
};

} // namespace

// Each test drives the whole chain of controller, service, gateway and client against one server
// process. The server, preferences, secret store, gateway and service are built once; the client
// and controller are made anew per test by startClient(), or by hand where the start itself is
// tested. init() empties the server's records and the log, so counts and log searches concern the
// running test alone, and cleanup() signs out so that no stored session leaks into the next one.
class TstHostedAuth : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Declared before m_prefs: members are destroyed in reverse order, so the store is gone before
    // its directory is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_prefs;
    std::unique_ptr<SecretStore> m_secrets;
    // The service is built from *m_gateway and the controller from *m_service. Keep this order of
    // declaration, since it destroys each user before the object it was built from.
    std::unique_ptr<HostedAuthGateway> m_gateway;
    std::unique_ptr<AuthService> m_service;
    std::unique_ptr<AuthController> m_controller;

    // Makes a new object on each call, but over the same secret store, preferences and host. Tests
    // rely on this when they ask a fresh one for secretKey() to find what the client's own storage
    // wrote. Needs initTestCase() to have run.
    std::shared_ptr<AppAuthStorage> storage()
    {
        return std::make_shared<AppAuthStorage>(AppAuthStorage::authHostOf(m_server.authBaseUrl()),
                                                *m_secrets, m_prefs.get());
    }

    // Starts a client as the program would and returns once the stored session has been read.
    // Calling it again after resetForTests() plays a restart, because the secret store and
    // preferences outlive the client.
    void startClient()
    {
        // On a second start the previous controller must not still be there while the new client
        // restores its session.
        m_controller.reset();
        AuthClientOptions options;
        options.url = m_server.authBaseUrl();
        options.anonKey = QStringLiteral("anon-key");
        // With refreshing in the background off, the refreshes a test counts are those its own
        // calls cause.
        options.autoRefresh = false;
        const auto restored = HostedAuthClient::initialize(options, storage());
        // The restore is over before the controller exists, so isLoggedIn() can be checked right
        // after this helper. The late-read test does not use the helper because it needs the
        // opposite order.
        QVERIFY(waitReady(restored));
        m_controller = std::make_unique<AuthController>(*m_service);
        m_controller->onInit();
    }

    // Runs both halves of a code sign-in and reports failure as false, leaving the check to the
    // caller. It may be called twice in one test to replace the session with a newer one.
    bool signInWithCode()
    {
        // A fresh ticket each time, since the service refuses one that was already spent.
        const QString ticket = m_server.sliderTicket();
        // Records which provider issued the ticket; the request body checked in
        // codeSignInAndMetadataPatch() names the same one as qk_slider_captcha.
        CaptchaFailover::to().recordIssued(CaptchaProvider::qkSliderCaptcha);
        const auto sent = m_controller->sendOtp(ticket, kPhone);
        // The wait comes first and short-circuits, so result() is read only from a finished
        // future. No code is verified if sending failed.
        if (!waitReady(sent) || !sent.result())
            return false;
        const auto verified = m_controller->verifyOtp(kCode, kPhone);
        return waitReady(verified) && verified.result();
    }

private slots:
    // The server has to be up first, because storage() and startClient() take their address from
    // it. The preferences and secret store made here serve all tests, so a mark written by one is
    // still there for the next; a test that needs a first start removes the mark itself.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_server.startWithAuth(), qPrintable(m_server.error()));
        m_prefs = std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("prefs.json")));
        m_secrets = std::make_unique<SecretStore>(QStringLiteral("quokka-test-auth"));
        m_gateway = std::make_unique<HostedAuthGateway>();
        m_service = std::make_unique<AuthService>(*m_gateway);
    }

    // Without the server reset, exact counts such as the single verify request in
    // wrongCodeKeepsTheCode() would include requests of earlier tests. Dropping the client gives
    // withoutServiceNothingIsSent() its starting state.
    void init()
    {
        m_server.reset();
        AppLogger::instance().clearRecords();
        HostedAuthClient::resetForTests();
    }

    void cleanup()
    {
        // Signing out needs a live client, so it comes before the reset; it removes the stored
        // session that the next startClient() would otherwise restore. Tests that never started a
        // client skip it.
        if (auto *client = HostedAuthClient::instance())
            QVERIFY(waitReady(client->signOut()));
        m_controller.reset();
        HostedAuthClient::resetForTests();
        qk::Clock::setInstance(nullptr);
    }

    // Each row gives one input and country with the number to send, its validity and the form to
    // show. An invalid number may still get a formatted form, but its mask is the input unchanged.
    void phoneRules_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("formatted");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("mask");
        // Blanks go and the country code is put in front. The mask keeps the first three and last
        // four digits of the national number.
        QTest::newRow("blanks") << "138 1234 5678"
                                << "+86"
                                << "+8613812345678" << true << "138 **** 5678";
        // Thirteen digits that begin with the country's own 86: it is taken off before +86 is
        // added, or the result would be +868613812345678.
        QTest::newRow("leading 86") << "8613812345678"
                                    << "+86"
                                    << "+8613812345678" << true << "138 **** 5678";
        QTest::newRow("plus and hyphens") << "+86-138-1234-5678"
                                          << "+86"
                                          << "+8613812345678" << true << "138 **** 5678";
        // The length is right, but 2 is not accepted as the second digit. Formatting does not
        // depend on validity and still yields +8612812345678.
        QTest::newRow("second digit 2") << "12812345678"
                                        << "+86"
                                        << "+8612812345678" << false << "12812345678";
        // The leading 0 is dropped, 09012345678 becoming 9012345678, so the mask starts with 901
        // and not 090.
        QTest::newRow("japanese with 0") << "09012345678"
                                         << "+81"
                                         << "+819012345678" << true << "901 **** 5678";
        // A number written with its own plus keeps its country code in place of the +86 passed in,
        // and is then not valid for +86.
        QTest::newRow("other country") << "+1 415 555 0100"
                                       << "+86"
                                       << "+14155550100" << false << "+1 415 555 0100";
        // Without digits the result is empty, not a bare +86.
        QTest::newRow("no digits") << "abc"
                                   << "+86"
                                   << "" << false << "abc";
        // A country code without rules of its own is still put in front, but the number does not
        // count as valid.
        QTest::newRow("unknown code") << "13812345678"
                                      << "+44"
                                      << "+4413812345678" << false << "13812345678";
    }
    void phoneRules()
    {
        QFETCH(QString, input);
        QFETCH(QString, country);
        QFETCH(QString, formatted);
        QFETCH(bool, valid);
        QFETCH(QString, mask);
        QCOMPARE(AuthService::formatPhoneNumber(input, country), formatted);
        QCOMPARE(AuthService::isValidPhoneNumber(input, country), valid);
        QCOMPARE(AuthService::maskPhoneNumber(input, country), mask);
        // Logs never show a whole number, nor any digit of an invalid one.
        const QString logged = AuthService::logPhone(input, country);
        // The logged form gives a count in place of digits: 1234567 appears as "invalid (7
        // digits)" in logsHoldNoSecrets().
        if (!valid)
            QVERIFY(logged.startsWith(u"invalid ("));
        // An empty needle is contained in every string, so the row without digits has to be left
        // out. The cut goes by length: +8613812345678 less three characters is 13812345678, and
        // for +14155550100 it leaves 155550100.
        if (!formatted.isEmpty())
            QVERIFY(!logged.contains(formatted.mid(country.size())));
    }

    // A "-" in the last two columns stands for no value at all, which metadataResolution() puts in
    // with value_or(); an empty string coming back from the resolver would fail.
    void metadataResolution_data()
    {
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("avatar");
        // Once the application's entry has a status, that entry alone decides: its empty nickname
        // means no nickname, and "Top" is not used as a fallback.
        QTest::newRow("status wins over top level")
            << R"({"QkNickName":"Top","apps":{"quokka":{"status":"reactive","QkNickName":""}}})"
            << "-"
            << "-";
        // The reverse case: without a status the entry is passed over, even though it holds a
        // name.
        QTest::newRow("no status: top level")
            << R"({"QkNickName":"Top","apps":{"quokka":{"QkNickName":"App"}}})"
            << "Top"
            << "-";
        QTest::newRow("trimmed name") << R"({"name":"  Ann  "})"
                                      << "Ann"
                                      << "-";
        // A value that is not a string is skipped and the search goes on to the next key, instead
        // of failing or turning 42 into text.
        QTest::newRow("number skipped") << R"({"name":42,"full_name":"Ann Lee"})"
                                        << "Ann Lee"
                                        << "-";
        QTest::newRow("arvatar spelling") << R"({"arvatar_url":"https://x/a.png"})"
                                          << "-"
                                          << "https://x/a.png";
        // A string where an object is expected must not throw on lookup; the top level is used as
        // if there were no entry.
        QTest::newRow("apps not a map") << R"({"apps":"junk","picture":"https://x/p.png"})"
                                        << "-"
                                        << "https://x/p.png";
    }
    void metadataResolution()
    {
        QFETCH(QString, metadata);
        QFETCH(QString, nickname);
        QFETCH(QString, avatar);
        const json parsed = json::parse(metadata.toStdString());
        QCOMPARE(HostedAuthGateway::resolveNickname(parsed).value_or(QStringLiteral("-")), nickname);
        QCOMPARE(HostedAuthGateway::resolveAvatarUrl(parsed).value_or(QStringLiteral("-")), avatar);
    }

    // Does not call startClient(), so the gateway has no client behind it and has to answer every
    // call on its own.
    void withoutServiceNothingIsSent()
    {
        QVERIFY(!HostedAuthClient::instance());
        QVERIFY(!m_gateway->currentSession());
        int events = 0;
        QObject owner;
        // Subscribing without a client is allowed and reports nothing, neither at once nor after
        // the failed send.
        m_gateway->authStateChanges(&owner, [&events](AuthSessionPtr) { ++events; });
        const auto sent = m_gateway->sendOtp(QStringLiteral("t"), QStringLiteral("+8613812345678"));
        // The failure comes through the future and is ready at once; sendOtp() itself does not
        // throw.
        QVERIFY(sent.hasError());
        // Rethrowing checks the type as well: anything but an AuthException leaves the try block
        // and fails the test.
        try {
            std::rethrow_exception(sent.error());
        } catch (const AuthException &e) {
            QVERIFY(e.message().contains(QStringLiteral("not initialized")));
        }
        QCOMPARE(events, 0);
        QCOMPARE(m_server.requests(QStringLiteral("/auth/v1")).size(), size_t(0));
    }

    void codeSignInAndMetadataPatch()
    {
        startClient();
        QVERIFY(!m_controller->isLoggedIn());
        QVERIFY(signInWithCode());
        QVERIFY(m_controller->isLoggedIn());
        const auto otp = m_server.requests(QStringLiteral("/auth/v1/otp"));
        // Exactly one request, so a repeated or doubled send would show here.
        QCOMPARE(otp.size(), size_t(1));
        // The server records the body as text inside its own JSON, hence the second parse.
        const json otpBody = json::parse(otp[0]["body"].get<std::string>());
        QVERIFY(otpBody["phone"] == json("+8613812345678"));
        QVERIFY(otpBody["gotrue_meta_security"]["captcha_provider"] == json("qk_slider_captcha"));
        QVERIFY(otpBody["channel"] == json("sms"));
        QVERIFY(otpBody["create_user"] == json(true));

        // The token the stand-in issued passes its API routes.
        const QString token = m_controller->session.value()->accessToken;
        QVERIFY(!token.isEmpty());

        // A nickname patch keeps another application's entry and this one's status.
        auto *client = HostedAuthClient::instance();
        // Seeds the account with a foreign entry and a status, so that the nickname patch below
        // has something it could lose.
        QVERIFY(waitReady(client->updateUser(json{
            {"data",
             json{{"apps", json{{"other", json{{"k", 1}}}, {"quokka", json{{"status", "reactive"}}}}}}}})));
        // The blanks around the name are trimmed before it is stored: "  Koala " is saved as
        // "Koala".
        const auto saved = m_controller->updateNickname(QStringLiteral("  Koala "));
        QVERIFY(waitReady(saved));
        QVERIFY(saved.result());
        QCOMPARE(m_controller->session.value()->nickname, std::optional<QString>(QStringLiteral("Koala")));
        // The seeding update went to the same path, so the nickname patch is the last entry and
        // not the only one.
        const auto puts = m_server.requests(QStringLiteral("/auth/v1/user"));
        const json patch = json::parse(puts.back()["body"].get<std::string>())["data"];
        // The name is written at the top level and, further down, in the application's entry. Both
        // matter: with a status set, only the entry is read back.
        QVERIFY(patch["QkNickName"] == json("Koala"));
        // The checks look at what was sent, so a patch that left out other entries and counted on
        // the service to merge nested maps would fail.
        QVERIFY(patch["apps"]["other"]["k"] == json(1));
        QVERIFY(patch["apps"]["quokka"]["status"] == json("reactive"));
        QVERIFY(patch["apps"]["quokka"]["QkNickName"] == json("Koala"));
    }

    // The stored session is read in the background; a sign-in finished meanwhile is newer than
    // whatever the read brings back, whether the read ends late or runs out of time.
    void aLateStartUpReadKeepsASignInMadeMeanwhile_data()
    {
        QTest::addColumn<bool>("timesOut");
        QTest::newRow("read ends late") << false;
        QTest::newRow("read runs out of time") << true;
    }

    void aLateStartUpReadKeepsASignInMadeMeanwhile()
    {
        QFETCH(bool, timesOut);
        // Wraps the real storage, so only the start-up read is held back.
        auto held = std::make_shared<HeldStorage>(storage());
        AuthClientOptions options;
        options.url = m_server.authBaseUrl();
        options.anonKey = QStringLiteral("anon-key");
        options.autoRefresh = false;
        // With 1500 ms the read ends by time-out while the storage is still closed; with 60 s that
        // cannot happen before open() is called, which leaves the late answer as the only way to
        // end.
        options.restoreTimeoutMs = timesOut ? 1500 : 60'000;
        // Not waited for here, unlike in startClient(): the sign-in below has to finish while this
        // future is still pending.
        const auto restored = HostedAuthClient::initialize(options, held);
        m_controller = std::make_unique<AuthController>(*m_service);
        m_controller->onInit();
        QVERIFY(signInWithCode());
        QVERIFY(m_controller->isLoggedIn());
        // In the late case the storage now answers with no session, which must not replace the one
        // just made. In the other case nothing is opened and the time-out ends the wait below.
        if (!timesOut)
            held->open();
        QVERIFY(waitReady(restored));
        // Gives handlers queued by the end of the read a chance to run, so a sign-out they caused
        // would be seen by the checks that follow.
        QTest::qWait(50);
        QVERIFY(m_controller->isLoggedIn());
        QVERIFY(HostedAuthClient::instance()->currentSession());
        held->open();
    }

    // Walks one code through a wrong try, an incomplete one and the right one. A failed try must
    // not use up the code that was sent.
    void wrongCodeKeepsTheCode()
    {
        startClient();
        const QString ticket = m_server.sliderTicket();
        const auto sent = m_controller->sendOtp(ticket, kPhone);
        QVERIFY(waitReady(sent) && sent.result());
        const auto wrong = m_controller->verifyOtp(QStringLiteral("654321"), kPhone);
        QVERIFY(waitReady(wrong));
        QVERIFY(!wrong.result());
        QCOMPARE(m_controller->errorMessage.value().value_or(QString()),
                 trKey(QStringLiteral("auth.error.verify")));
        // Trimmed, this is five digits. It is refused before any request, which the count below
        // proves: the one verify request is that of 654321.
        const auto incomplete = m_controller->verifyOtp(QStringLiteral(" 12345 "), kPhone);
        QVERIFY(waitReady(incomplete));
        QVERIFY(!incomplete.result());
        QCOMPARE(m_server.requests(QStringLiteral("/auth/v1/verify")).size(), size_t(1));
        // The same code still works after the wrong try, and the blanks around it are removed
        // first.
        const auto right = m_controller->verifyOtp(QStringLiteral(" 123456 "), kPhone);
        QVERIFY(waitReady(right));
        QVERIFY(right.result());
        // A spent captcha ticket is refused on the next request.
        const auto reused = m_controller->sendOtp(ticket, kPhone);
        QVERIFY(waitReady(reused));
        QVERIFY(!reused.result());
        QCOMPARE(m_controller->errorMessage.value().value_or(QString()),
                 trKey(QStringLiteral("auth.error.send")));
    }

    // An empty messageKey means the sign-in must succeed; any other value is the key of the
    // message the user should see.
    void passwordSignIn_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("validTicket");
        QTest::addColumn<QString>("messageKey");
        // What answers the token request in the service's place: nothing, a portal's page, an empty 200.
        QTest::addColumn<QString>("notEnvelope");
        QTest::newRow("right") << kPassword << true << ""
                               << "";
        QTest::newRow("wrong") << QStringLiteral("nope") << true << "auth.password.invalidCredentials"
                               << "";
        // The password is right but the ticket is forged, so the message has to speak of the
        // captcha and not of the credentials.
        QTest::newRow("captcha refused") << kPassword << false << "auth.error.captcha"
                                         << "";
        QTest::newRow("blank") << QStringLiteral("   ") << true << "auth.password.empty"
                               << "";
        // The answer is not the service's own, so it says nothing about the password: the general
        // failure message is due, not the one for wrong credentials. The same holds for the empty
        // 200.
        QTest::newRow("portal page") << kPassword << true << "auth.password.loginFailed"
                                     << "html";
        QTest::newRow("empty 200") << kPassword << true << "auth.password.loginFailed"
                                   << "empty";
    }
    void passwordSignIn()
    {
        QFETCH(QString, password);
        QFETCH(bool, validTicket);
        QFETCH(QString, messageKey);
        QFETCH(QString, notEnvelope);
        // init() has reset the server, so each row registers its user again before signing in.
        m_server.setState(
            {{"users", json::array({{{"phone", "+8613812345678"}, {"password", kPassword.toStdString()}}})}});
        if (!notEnvelope.isEmpty())
            m_server.addFault({{"path", "/auth/v1/token"},
                               {"method", "POST"},
                               {"not_envelope", notEnvelope.toStdString()}});
        startClient();
        const QString ticket = validTicket ? m_server.sliderTicket() : QStringLiteral("forged");
        // Typed with blanks, the number matches the registered +8613812345678 only if it is
        // formatted on the way.
        const auto done =
            m_controller->signInWithPhonePassword(ticket, password, QStringLiteral("138 1234 5678"));
        QVERIFY(waitReady(done));
        QCOMPARE(done.result(), messageKey.isEmpty());
        QCOMPARE(m_controller->isLoggedIn(), messageKey.isEmpty());
        // No message and an empty one compare alike here; a successful sign-in must leave neither
        // behind.
        QCOMPARE(m_controller->errorMessage.value().value_or(QString()),
                 messageKey.isEmpty() ? QString() : trKey(messageKey));
        // The loading flag has to drop on every outcome, refusals and unreadable answers included.
        QVERIFY(!m_controller->isLoading.value());
    }

    void refreshIsSharedAndTimed()
    {
        startClient();
        QVERIFY(signInWithCode());
        auto *client = HostedAuthClient::instance();
        // In seconds, while the clock counts milliseconds; hence the factor 1000 below.
        const qint64 expiresAt = *client->currentSession()->expiresAt;
        // Starts 90 s before the token expires. Moving on by 60 000 ms later leaves 30 s, so the
        // two checks lie on either side of the point where the provider starts to refresh.
        qk::FakeClock clock((expiresAt - 90) * 1000);
        qk::Clock::setInstance(&clock);
        HostedAuthTokenProvider provider;
        const QString before = client->currentSession()->accessToken;
        // 90 s left: sent as it is.
        const auto early = provider.accessToken();
        // Ready without running the event loop: the current token is handed out with no request.
        QVERIFY(early.isReady());
        QCOMPARE(*early.result(), before);
        // 30 s left: 50 askers share one refresh.
        clock.advance(60'000);
        // All fifty futures are collected before any is waited for, so they ask while the first
        // refresh is still under way.
        std::vector<qk::Future<std::optional<QString>>> askers;
        for (int i = 0; i < 50; ++i)
            askers.push_back(provider.accessToken());
        for (const auto &f : askers)
            QVERIFY(waitReady(f));
        const QString after = *askers.front().result();
        QVERIFY(after != before);
        for (const auto &f : askers)
            QCOMPARE(*f.result(), after);
        // The server's own count settles it: equal tokens alone would not rule out further
        // refreshes.
        QCOMPARE(m_server.stats()["token_refreshes"].get<int>(), 1);
        // The controller follows the refresh too, and does not go on holding the old token.
        QCOMPARE(m_controller->session.value()->accessToken, after);
    }

    void signInDuringARefreshKeepsTheNewSession()
    {
        startClient();
        QVERIFY(signInWithCode());
        auto *client = HostedAuthClient::instance();
        HostedAuthTokenProvider provider;
        // The refresh waits at the service while the user signs in again.
        m_server.addFault({{"path", "/auth/v1/token"}, {"hold", true}});
        const auto refreshing = provider.refreshedAccessToken();
        // Code sign-in goes through the otp and verify paths, so the held token path does not
        // block it.
        QVERIFY(signInWithCode());
        // Taken before the held answer is released, to compare with what the client holds once the
        // old refresh has ended.
        const QString signedIn = client->currentSession()->accessToken;
        m_server.release();
        QVERIFY(waitReady(refreshing));
        // The newer sign-in wins, and the client still holds it.
        QVERIFY(client->currentSession());
        QCOMPARE(client->currentSession()->accessToken, signedIn);
        QVERIFY(m_controller->isLoggedIn());
    }

    void onlyARefusedRefreshTokenEndsTheSession()
    {
        startClient();
        QVERIFY(signInWithCode());
        HostedAuthTokenProvider provider;
        // A failing service keeps the session (the refresh token was never looked at).
        m_server.addFault({{"path", "/auth/v1/token"}, {"status", 503}});
        const auto failed = provider.refreshedAccessToken();
        QVERIFY(waitReady(failed));
        // A failed refresh ends with an empty value and not with an error, so callers have to
        // check the optional.
        QVERIFY(!failed.result());
        QVERIFY(m_controller->isLoggedIn());
        // A refused refresh token ends it, and observers hear the sign-out.
        m_server.control(
            "POST", QStringLiteral("/__auth/revoke"),
            {{"refresh_token", HostedAuthClient::instance()->currentSession()->refreshToken.toStdString()}});
        const auto refused = provider.refreshedAccessToken();
        QVERIFY(waitReady(refused));
        QVERIFY(!refused.result());
        QVERIFY(!m_controller->isLoggedIn());
        QVERIFY(!HostedAuthClient::instance()->currentSession());
    }

    void sessionLivesInTheSecretService()
    {
        startClient();
        QVERIFY(signInWithCode());
        // Copied now, because the client they come from is gone after the reset below.
        const QString token = HostedAuthClient::instance()->currentSession()->accessToken;
        const QString refresh = HostedAuthClient::instance()->currentSession()->refreshToken;
        // Back after a restart of the client.
        HostedAuthClient::resetForTests();
        startClient();
        QVERIFY(m_controller->isLoggedIn());
        QCOMPARE(m_controller->session.value()->accessToken, token);
        // m_secrets outlives the client, so a store that kept secrets only in memory would pass
        // the restart check above; this rules it out.
        QVERIFY(m_secrets->isPersistent());
        // No token in any file under the test's home or the preferences.
        m_prefs->flush();
        // Hidden files are included because settings and caches usually lie in dot directories.
        QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // Very large files and those that cannot be opened are passed over, so the search
            // stays quick and does not fail on them.
            if (f.size() > 4 * 1024 * 1024 || !f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = f.readAll();
            QVERIFY2(!bytes.contains(token.toUtf8()) && !bytes.contains(refresh.toUtf8()),
                     qPrintable(f.fileName()));
        }
        // Sign-out removes the secret.
        QVERIFY(waitReady(m_controller->logout()));
        // A fresh storage object gives the same key, so this reads the very entry the client
        // wrote. A missing secret is an empty value, not an error.
        const auto gone = m_secrets->read(storage()->secretKey());
        QVERIFY(waitReady(gone));
        QVERIFY(!gone.result());
    }

    void firstStartAgainstAHostSignsOutOnce()
    {
        // Put straight into the secret store, past the client, as a session left from before the
        // first start.
        const auto written =
            m_secrets->write(storage()->secretKey(),
                             QStringLiteral(R"({"access_token":"a","refresh_token":"r","user":{"id":"u"}})"));
        QVERIFY(waitReady(written));
        // Earlier tests have already started against this host; removing the mark makes the next
        // start count as the first.
        m_prefs->remove(storage()->migrationKey());
        startClient();
        QVERIFY(!m_controller->isLoggedIn());
        // Asking also clears the notice: the first call says yes, the second no, so the user is
        // told once.
        QVERIFY(AppAuthStorage::consumeLoginRequired(m_prefs.get()));
        QVERIFY(!AppAuthStorage::consumeLoginRequired(m_prefs.get()));
        // The next start keeps what is stored.
        QVERIFY(waitReady(m_secrets->write(
            storage()->secretKey(),
            QStringLiteral(R"({"access_token":"a","refresh_token":"r","user":{"id":"u"}})"))));
        HostedAuthClient::resetForTests();
        startClient();
        // The same stored session survives now, since the first start left its mark. Only the mark
        // differs between the two starts.
        QVERIFY(m_controller->isLoggedIn());
        QVERIFY(!AppAuthStorage::consumeLoginRequired(m_prefs.get()));
    }

    // Takes each kind of secret through the code that handles it: a code sign-in, a right and a
    // wrong password, and a number too short to be valid. The outcomes do not matter here, only
    // that each call has ended before the log is read.
    void logsHoldNoSecrets()
    {
        m_server.setState(
            {{"users", json::array({{{"phone", "+8613812345678"}, {"password", kPassword.toStdString()}}})}});
        startClient();
        QVERIFY(signInWithCode());
        const QString token = HostedAuthClient::instance()->currentSession()->accessToken;
        const QString refresh = HostedAuthClient::instance()->currentSession()->refreshToken;
        QVERIFY(waitReady(m_controller->logout()));
        const QString ticket = m_server.sliderTicket();
        QVERIFY(waitReady(m_controller->signInWithPhonePassword(ticket, kPassword, kPhone)));
        QVERIFY(waitReady(m_controller->signInWithPhonePassword(m_server.sliderTicket(),
                                                                QStringLiteral("wrong-pw"), kPhone)));
        QVERIFY(waitReady(m_controller->sendOtp(QStringLiteral("t"), QStringLiteral("1234567"))));
        const QString log = allLogText();
        // These two lines must be present, or an empty log would pass the search below without
        // proving anything.
        QVERIFY(log.contains(QStringLiteral("Auth send OTP requested phone=138 **** 5678")));
        QVERIFY(log.contains(QStringLiteral("invalid (7 digits)")));
        // The masked form 138 **** 5678 does not contain the whole number, so it does not set off
        // the check for kPhone.
        for (const QString &secret : {kPhone, QStringLiteral("1234567"), kCode, kPassword,
                                      QStringLiteral("wrong-pw"), token, refresh, ticket})
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }
};

// The test needs an event loop for its sockets but no display, so it runs on QCoreApplication. The
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstHostedAuth)
#include "tst_hosted_auth.moc"
