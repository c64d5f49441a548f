// Account deletion against the stand-in over real sockets: the receipt and its token across a
// cut-off and a new start, the server's refusal, single flight, and the checks after a sign-in and
// at start-up (reactivation, deletion in progress, the reactivation watermark). The dialogs and the
// restart are scripted prompts; the local wipe is the real reset over files of a temporary folder.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/account/account_deletion_flow.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/user_api.h"
#include "services/auth/account_deletion_service.h"
#include "services/auth/auth_controller.h"
#include "services/auth/deleted_account_guard.h"
#include "services/auth/hosted_auth_gateway.h"
#include "services/captcha/captcha_failover.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "services/playback/playback_database.h"
#include "services/reset/app_reset_service.h"
#include "support/profile_services.h"
#include "support/standin_server.h"
#include "support/standin_sign_in.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using nlohmann::json;

namespace {
const QString kPhone = QStringLiteral("13812345678");

// Joins the text of the logger's in-memory records with newlines, so a test can look for a
// fragment with contains(). The records pile up until clearRecords() is called, so a test that
// checks a later phase has to clear them first.
QString logText()
{
    QStringList lines;
    for (const auto &record : AppLogger::instance().records())
        lines << record.text();
    return lines.join(u'\n');
}
} // namespace

// The services are built once in initTestCase() and shared by the tests, while init() resets the
// server, the counters, the preferences and the log and signs in again. Each test therefore starts
// with a signed-in user and no receipt or watermark. A typical test sets the server's state or a
// fault, runs the flow or the guard, then compares the prompt counters, the recorded requests and
// the stored preferences.
class TstAccountDeletion : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Declared before the stores because members are destroyed in reverse order: the folder is
    // removed after the stores whose files live in it.
    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_settings;
    std::unique_ptr<qk::KeyValueStore> m_prefs;
    std::unique_ptr<SecretStore> m_secrets;
    // These three pointers do not own anything. The registry holds the objects, so the pointers
    // must not be used after cleanupTestCase() has cleared it.
    AccountDeletionService *m_deletion = nullptr;
    UserApi *m_api = nullptr;
    ApiClient *m_client = nullptr;

    // What the scripted prompts saw and answer.
    int m_asked = 0;
    int m_notices = 0;
    int m_inProgress = 0;
    int m_restarts = 0;
    // The answer askReactivation() gives: true starts the account afresh, false declines.
    bool m_startFresh = false;
    // Runs inside askReactivation() before the answer is handed back, so the guard is still
    // waiting on its question at that moment. An empty function is skipped.
    std::function<void()> m_whileAsked;

    // The guard's prompts, scripted: they count what was shown and answer from the fields above.
    class ScriptedPrompts final : public DeletedAccountPrompts
    {
    public:
        // The registry owns the prompts and they point back at the test object, which works
        // because the registry is cleared while that object is still alive.
        explicit ScriptedPrompts(TstAccountDeletion *test)
            : t(test)
        {}
        // The future is already resolved when it is returned, so no dialog or user is needed. The
        // hook runs before m_startFresh is read, so a hook could still change the answer.
        qk::Future<bool> askReactivation() override
        {
            ++t->m_asked;
            if (t->m_whileAsked)
                t->m_whileAsked();
            return qk::Future<bool>::ready(t->m_startFresh);
        }
        qk::Future<void> showDeletedNotice() override
        {
            ++t->m_notices;
            return qk::Future<void>::ready();
        }
        qk::Future<void> showDeletionInProgress() override
        {
            ++t->m_inProgress;
            return qk::Future<void>::ready();
        }
        // Nothing is counted here, so a test cannot tell from the counters that this prompt was
        // shown.
        void showReactivationFailed() override {}
        // Reports success without restarting anything. The process goes on, and the test can
        // inspect what the wipe left behind.
        qk::Future<bool> tryRestart() override
        {
            ++t->m_restarts;
            return qk::Future<bool>::ready(true);
        }
        void showBootstrap() override {}

    private:
        TstAccountDeletion *t;
    };

    // Needs a signed-in user, because the session is dereferenced without a check. Tests that sign
    // out must read the id beforehand or not ask again.
    QString userId() const { return AuthController::to()->session.value()->userId; }

    bool signIn() { return signInWithStandinCode(m_server, kPhone); }

    // An empty result means that no receipt is stored. The key comes from UserApi, so the test
    // looks where the service itself writes. Text that is not valid JSON would make json::parse
    // throw.
    std::optional<json> receipt() const
    {
        const auto text = m_prefs->getString(m_api->deletionStorageKey());
        return text ? std::optional<json>(json::parse(text->toStdString())) : std::nullopt;
    }

    json deletionRequests() { return m_server.requests(QStringLiteral("/api/v1/user/account")); }

    // Adds the current user's id to a copy of the given fields, so {"is_deleted": true} is sent as
    // that flag plus "user_id". It has to be called while signed in, since userId() reads the
    // session.
    void setAccountStatus(const json &status)
    {
        json s = status;
        s["user_id"] = userId().toStdString();
        m_server.setState({{"account_status", s}});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.startWithAuth(), qPrintable(m_server.error()));
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        auto &registry = qk::Registry::instance();
        registry.put<AppLogger>(std::make_unique<AppLogger>(false));
        // Both stores are files in the temporary folder, so a wipe in these tests cannot touch the
        // settings of a real installation.
        m_settings =
            std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("quokka_settings.json")));
        m_prefs =
            std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("quokka_preferences.json")));
        // These are plain global pointers to stores that the test owns, which is why
        // cleanupTestCase() sets them back to null before the stores go away.
        qk::KeyValueStore::setSettings(m_settings.get());
        qk::KeyValueStore::setPreferences(m_prefs.get());
        // The process id in the name keeps two test runs on one machine from sharing secrets.
        m_secrets = std::make_unique<SecretStore>(
            QStringLiteral("quokka-test-deletion-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(registerSignedInApi(m_server, *m_secrets, m_prefs.get()));
        m_client = &registry.find<ApiClient>();
        // Connects the client's "account deleted" signal to the guard. Without it, the request
        // sent while the question is open would never reach the guard, and the test for a second
        // dialog would prove nothing.
        m_client->onAccountDeleted = [] { DeletedAccountGuard::handleAccountDeletedResponse(); };
        m_api = &registry.find<UserApi>();
        m_deletion = registry.put<AccountDeletionService>(
            std::make_unique<AccountDeletionService>(*m_api, registry.find<AuthGateway>()));
        AppResetService::Deps reset;
        // The reset service gets plain pointers to the same stores the tests read, so a wipe is
        // visible through m_settings and m_prefs directly.
        reset.settings = m_settings.get();
        reset.preferences = m_prefs.get();
        reset.secrets = m_secrets.get();
        reset.audioCacheFolder = m_dir.filePath(QStringLiteral("audio"));
        const QString support = m_dir.path();
        reset.openPlaybackDatabase = [support] { return PlaybackDatabase::open(support); };
        reset.signOut = [auth = &registry.find<AuthController>()] { return auth->logout(); };
        registry.put<AppResetService>(std::make_unique<AppResetService>(reset));

        registry.put<DeletedAccountPrompts>(std::make_unique<ScriptedPrompts>(this));
    }

    void cleanupTestCase()
    {
        // The services go first, while the stores they point to still exist. The global store
        // pointers are dropped afterwards.
        qk::Registry::instance().clear();
        HostedAuthClient::resetForTests();
        PlaybackDatabase::release();
        qk::KeyValueStore::setSettings(nullptr);
        qk::KeyValueStore::setPreferences(nullptr);
    }

    void init()
    {
        m_server.reset();
        m_asked = m_notices = m_inProgress = m_restarts = 0;
        m_startFresh = false;
        m_whileAsked = nullptr;
        // Clearing comes before the sign-in, so a receipt or watermark left by the previous test
        // cannot influence this one.
        m_prefs->clear();
        AppLogger::instance().clearRecords();
        QVERIFY(signIn());
    }

    void cleanup()
    {
        // Some tests end signed out, for example after a declined fresh start, so the logout is
        // conditional.
        if (AuthController::to()->isLoggedIn())
            QVERIFY(waitReady(AuthController::to()->logout()));
    }

    // Unpadded base64url carries 6 bits per character, so 43 characters are what 32 bytes need:
    // 256 / 6 = 42.7, rounded up.
    void deletionTokensAreRandomBase64Url()
    {
        QSet<QString> seen;
        static const QRegularExpression kAlphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        for (int i = 0; i < 64; ++i) {
            const QString token = AccountDeletionService::newDeletionToken();
            QVERIFY2(kAlphabet.match(token).hasMatch(), qPrintable(token));
            seen.insert(token);
        }
        // The set drops duplicates, so a size of 64 means that no token came up twice.
        QCOMPARE(seen.size(), 64);
    }

    // The reply is lost after the server deleted the account; a later start, signed out by then,
    // resumes with the same token and no bearer, and finishes with the wipe and the restart.
    void cutOffDeletionResumesWithTheSameToken()
    {
        // The network manager sends a cut-off request once more on a fresh connection: both are cut.
        m_server.addFault(
            {{"path", "/api/v1/user/account"}, {"method", "DELETE"}, {"cut_after", 0}, {"times", 2}});
        QWidget page;
        QVERIFY(waitReady(AccountDeletionFlow::run(&page)));
        QCOMPARE(m_server.hits(QStringLiteral("DELETE /api/v1/user/account")), 2);
        // With no reply the outcome is unknown, so the receipt has to survive; its token is what
        // the later attempt sends again.
        const auto stored = receipt();
        QVERIFY(stored);
        QCOMPARE(QString::fromStdString(stored->value("user_id", "")), userId());
        const QString token = QString::fromStdString(stored->value("token", ""));
        QCOMPARE(token.size(), 43);
        const json first = deletionRequests();
        QVERIFY(!first.empty());
        QCOMPARE(recordedHeader(first.back(), QStringLiteral("X-Account-Deletion-Token")), token);
        QVERIFY(!recordedHeader(first.back(), QStringLiteral("Authorization")).isEmpty());
        QCOMPARE(m_restarts, 0);

        // Signing out puts the app in the state of a later start without a session, so the resumed
        // request has no bearer to send.
        QVERIFY(waitReady(AuthController::to()->logout()));
        // Drops the log of the first attempt, so the line checked below can only come from the
        // resumed one.
        AppLogger::instance().clearRecords();
        // Both faults are used up by now, so this request gets its answer. The second argument
        // marks the run as a recovery, which the log shows as recovering=true.
        QVERIFY(waitReady(AccountDeletionFlow::run(&page, true)));
        const json requests = deletionRequests();
        QCOMPARE(recordedHeader(requests.back(), QStringLiteral("X-Account-Deletion-Token")), token);
        QVERIFY(recordedHeader(requests.back(), QStringLiteral("Authorization")).isEmpty());
        QVERIFY2(logText().contains(
                     QStringLiteral("recovering=true has_session=false same_user=false has_bearer=false")),
                 qPrintable(logText()));
        QVERIFY(!receipt());
        QCOMPARE(m_restarts, 1);
    }

    void refusedDeletionDropsTheReceipt()
    {
        // A receipt of another user on this device: sent without a bearer, which the server refuses.
        const QString key = m_api->deletionStorageKey();
        // Plants a receipt by hand in the shape the service stores. Its user differs from the
        // signed-in one, so the session's bearer does not belong to it.
        m_prefs->setString(key, QString::fromStdString(
                                    json{{"user_id", "someone-else"}, {"token", "never-recorded"}}.dump()));
        QWidget page;
        QVERIFY(waitReady(AccountDeletionFlow::run(&page, true)));
        QVERIFY(!receipt());
        QCOMPARE(m_restarts, 0);
        // Not this user's deletion: the signed-in user stays.
        QVERIFY(AuthController::to()->isLoggedIn());
        QVERIFY(waitReady(m_deletion->hasPendingDeletion()));
        QVERIFY(!m_deletion->hasPendingDeletion().result());
    }

    void quickRepeatsSendOneRequest()
    {
        // The delay of 300 ms keeps the first request open while the calls below are made, so they
        // really overlap.
        m_server.addFault({{"path", "/api/v1/user/account"}, {"method", "DELETE"}, {"delay_ms", 300}});
        const auto first = m_deletion->deleteAccount();
        const auto second = m_deletion->deleteAccount();
        QWidget page;
        // A second run while the first is under way returns at once.
        const auto run = AccountDeletionFlow::run(&page);
        const auto again = AccountDeletionFlow::run(&page);
        QVERIFY(again.isReady());
        QVERIFY(waitReady(first) && waitReady(second) && waitReady(run));
        // Two direct calls and two runs of the flow add up to a single request.
        QCOMPARE(m_server.hits(QStringLiteral("DELETE /api/v1/user/account")), 1);
        QVERIFY(!receipt());
    }

    void deletedAccountOffersAFreshStart_data()
    {
        QTest::addColumn<bool>("startFresh");
        QTest::newRow("declined") << false;
        QTest::newRow("start fresh") << true;
    }

    void deletedAccountOffersAFreshStart()
    {
        QFETCH(bool, startFresh);
        // Taken while the user is surely signed in, before the guard has a chance to end the
        // session.
        const QString user = userId();
        setAccountStatus({{"is_deleted", true}});
        m_startFresh = startFresh;
        // The server says "deleted" to another request while the question is open: no second dialog.
        m_whileAsked = [this] {
            // The reply to this request passes through the client's onAccountDeleted hook into the
            // guard, which is already busy with its question. A failing QVERIFY in here records
            // the failure but returns from the lambda only.
            HttpRequest r;
            r.path = QStringLiteral("/api/v1/podcast/faves");
            const auto reply = m_client->http->send(std::move(r));
            QVERIFY(waitReady(reply));
        };
        const auto usable = DeletedAccountGuard::ensureUsableAfterLogin();
        QVERIFY(waitReady(usable));
        // Declining gives false and signs the user out; starting fresh gives true, keeps the
        // session, and costs one reactivation request and one restart.
        QCOMPARE(usable.result(), startFresh);
        QCOMPARE(m_asked, 1);
        QCOMPARE(m_notices, 0);
        QVERIFY(!DeletedAccountGuard::isBusy());
        QCOMPARE(AuthController::to()->isLoggedIn(), startFresh);
        QCOMPARE(m_server.hits(QStringLiteral("POST /api/v1/user/reactivate")), startFresh ? 1 : 0);
        QCOMPARE(m_restarts, startFresh ? 1 : 0);
        if (startFresh) {
            // The wipe kept the session and adopted the server's new stamp.
            const json status = m_server.requests(QStringLiteral("/api/v1/user/status")).back();
            Q_UNUSED(status)
            const auto watermark = ReactivationWatermarkStore(m_prefs.get()).read(user);
            QVERIFY(watermark && *watermark > 1719820800000LL);
        }
    }

    // The sign-in is reported as not usable, yet the session stays. That differs from a declined
    // reactivation, which also gives false but signs out.
    void deletionInProgressKeepsTheSignInOpen()
    {
        setAccountStatus({{"deletion_in_progress", true}});
        const auto usable = DeletedAccountGuard::ensureUsableAfterLogin();
        QVERIFY(waitReady(usable));
        QVERIFY(!usable.result());
        QCOMPARE(m_inProgress, 1);
        QCOMPARE(m_asked, 0);
        QVERIFY(AuthController::to()->isLoggedIn());
    }

    // An empty optional stands for no stored watermark. A server time of 0 counts as none and
    // stores nothing, a first real time is stored without a wipe, and only a time newer than the
    // stored one wipes.
    void reactivationWatermark_data()
    {
        QTest::addColumn<qint64>("server");
        QTest::addColumn<std::optional<qint64>>("stored");
        QTest::addColumn<bool>("wiped");
        QTest::addColumn<std::optional<qint64>>("after");
        QTest::newRow("no server time")
            << qint64(0) << std::optional<qint64>() << false << std::optional<qint64>();
        QTest::newRow("first time seeds")
            << qint64(5000) << std::optional<qint64>() << false << std::optional<qint64>(5000);
        QTest::newRow("same time") << qint64(5000) << std::optional<qint64>(5000) << false
                                   << std::optional<qint64>(5000);
        QTest::newRow("newer time wipes")
            << qint64(9000) << std::optional<qint64>(5000) << true << std::optional<qint64>(9000);
    }

    void reactivationWatermark()
    {
        QFETCH(qint64, server);
        QFETCH(std::optional<qint64>, stored);
        QFETCH(bool, wiped);
        QFETCH(std::optional<qint64>, after);
        const QString user = userId();
        setAccountStatus({{"reactivated_at_ms", server}});
        ReactivationWatermarkStore watermarks(m_prefs.get());
        if (stored)
            QVERIFY(watermarks.write(user, *stored));
        // A setting from before the check: it is gone if the wipe ran and still there if it did
        // not.
        m_settings->setString(QStringLiteral("marker"), QStringLiteral("earlier life"));
        const auto usable = DeletedAccountGuard::ensureUsableAfterLogin();
        QVERIFY(waitReady(usable));
        // The account is usable in each row, even after a wipe. With 5000 stored and 9000 from the
        // server there is one restart, the marker is gone and 9000 is stored, so the same server
        // time would not wipe again.
        QVERIFY(usable.result());
        QCOMPARE(m_restarts, wiped ? 1 : 0);
        QCOMPARE(m_settings->contains(QStringLiteral("marker")), !wiped);
        QCOMPARE(watermarks.read(user), after);
        // A stale-watermark wipe keeps the session.
        QVERIFY(AuthController::to()->isLoggedIn());
    }

    void startUpCheckSignsADeletedAccountOut()
    {
        setAccountStatus({{"is_deleted", true}});
        DeletedAccountGuard::checkAfterStartup();
        // checkAfterStartup() hands back nothing to wait on, so the test polls until the sign-out
        // has happened. Here the user gets a notice, not the question asked after a sign-in.
        QTRY_VERIFY(!AuthController::to()->isLoggedIn());
        QCOMPARE(m_notices, 1);
        QCOMPARE(m_asked, 0);
    }
};

// The tests create QWidget pages, so the main function needs a QApplication; QTEST_MAIN provides
// one when Qt Widgets is part of the build.
QTEST_MAIN(TstAccountDeletion)
#include "tst_account_deletion.moc"
