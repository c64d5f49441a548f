// The session-expired guard over the real server client against the stand-in: requests whose
// token the server keeps refusing, sent side by side, end the session once with one toast; while
// an account deletion receipt is stored the guard leaves the session to the deletion flow.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/auth/session_expired_guard.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/user_api.h"
#include "services/auth/account_deletion_service.h"
#include "services/auth/auth_controller.h"
#include "services/dev_mode/secret_store.h"
#include "services/logger/app_logger.h"
#include "support/profile_services.h"
#include "support/standin_server.h"
#include "support/standin_sign_in.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Counts the log records holding the text. init() clears the records before each test, so a count
// covers that test alone, its sign-in included.
int logCount(const QString &text)
{
    int n = 0;
    for (const auto &record : AppLogger::instance().records())
        if (record.text().contains(text))
            ++n;
    return n;
}

} // namespace

class TstSessionExpiredGuard : public QObject
{
    Q_OBJECT

    StandinServerProcess m_server;
    // Declared before m_prefs, so it is destroyed after it: the folder outlives the store whose
    // file lies inside.
    QTemporaryDir m_dir;
    std::unique_ptr<qk::KeyValueStore> m_prefs;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<QWidget> m_window;
    // Borrowed, like m_deletion: the registry owns both objects, and its clear() in
    // cleanupTestCase() ends their life.
    ApiClient *m_client = nullptr;
    AccountDeletionService *m_deletion = nullptr;

    // Requests sent side by side, each refused twice (the first time, and after the refresh).
    void sendRefusedRequests(int count)
    {
        // The fault must cover both attempts of each request: 4 requests need 8 refusals. With
        // fewer, a repeated request would get through and the hasError() check would fail.
        m_server.addFault(
            {{"path", "/__echo/refused"}, {"status", 401}, {"code", 401}, {"times", 2 * count}});
        // All requests go out before the first wait, so their refusals can overlap; waiting inside
        // the sending loop would test them one after another.
        QList<qk::Future<HttpResponse>> sent;
        for (int i = 0; i < count; ++i)
            sent << m_client->http->get(QStringLiteral("/__echo/refused"));
        for (const auto &f : sent)
            QVERIFY(waitReady(f));
        for (const auto &f : sent)
            QVERIFY(f.hasError());
    }

    QString deletionKey() const { return qk::Registry::instance().find<UserApi>().deletionStorageKey(); }

    // Empty both when the window has no toast queue and when the queue shows nothing, so a test
    // can ask before the first toast.
    QString currentToast() const
    {
        ToastQueue *queue = ToastQueue::of(m_window.get(), false);
        return queue && queue->current() ? queue->current()->message() : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.startWithAuth(), qPrintable(m_server.error()));
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        auto &registry = qk::Registry::instance();
        registry.put<AppLogger>(std::make_unique<AppLogger>(false));
        m_prefs =
            std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("quokka_preferences.json")));
        qk::KeyValueStore::setPreferences(m_prefs.get());
        // The process id in the name keeps test runs going on at the same time out of each other's
        // secrets.
        m_secrets = std::make_unique<SecretStore>(
            QStringLiteral("quokka-test-expiry-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(registerSignedInApi(m_server, *m_secrets, m_prefs.get()));
        m_client = &registry.find<ApiClient>();
        // As the start-up registration installs it.
        m_client->onSessionExpired = [] { SessionExpiredGuard::handleSessionExpiredResponse(); };
        // Comes after registerSignedInApi(), because the service is built from the UserApi and
        // AuthGateway looked up in the registry.
        m_deletion = registry.put<AccountDeletionService>(
            std::make_unique<AccountDeletionService>(registry.find<UserApi>(), registry.find<AuthGateway>()));
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        // currentToast() looks for the queue on this same window, so the toasts have to be hosted
        // here.
        OverlayHost::setMainWindow(m_window.get());
        m_window->show();
    }

    void cleanupTestCase()
    {
        // The host lets go of the window before it is destroyed, and the registry's services go
        // before the preferences are unset.
        OverlayHost::setMainWindow(nullptr);
        m_window.reset();
        qk::Registry::instance().clear();
        qk::KeyValueStore::setPreferences(nullptr);
    }

    void init()
    {
        m_server.reset();
        AppLogger::instance().clearRecords();
        // A failed check leaves a test before its own removal of the receipt, and a leftover one
        // would keep the guard out of the next test.
        m_prefs->remove(deletionKey());
        QVERIFY(signInWithStandinCode(m_server, QStringLiteral("13812345678")));
        QVERIFY(AuthController::to()->isLoggedIn());
    }

    void cleanup()
    {
        m_server.release();
        // A guard run still in progress could sign out the session that the next init() opens, so
        // the test ends only once it is idle.
        QTRY_VERIFY(!SessionExpiredGuard::isRunning());
        if (AuthController::to()->isLoggedIn())
            QVERIFY(waitReady(AuthController::to()->logout()));
    }

    void aStoredDeletionReceiptKeepsTheGuardOut()
    {
        // The session is there to dereference because init() has checked the sign-in. Its user id
        // ties the receipt to the signed-in account.
        const QString user = AuthController::to()->session.value()->userId;
        // What the deletion flow stores before it asks the server.
        m_prefs->setString(deletionKey(), QStringLiteral(R"({"user_id":"%1","token":"t-wiring"})").arg(user));
        // Shows that the service accepts the receipt; otherwise the checks below would say nothing
        // about the stored state.
        QVERIFY(m_deletion->hasStoredReceipt());
        sendRefusedRequests(3);
        // Nothing is expected to happen, so there is no event to wait for; the pause gives a
        // wrongly started sign-out time to show.
        QTest::qWait(200);
        QVERIFY(AuthController::to()->isLoggedIn());
        QCOMPARE(logCount(QStringLiteral("Auth session expired, logging out")), 0);
        QVERIFY(currentToast().isEmpty());
        m_prefs->remove(deletionKey());
    }

    void nearSimultaneousRefusalsSignOutOnceWithOneToast()
    {
        // The count is compared as a difference, so sign-outs made before this point do not
        // matter.
        const int logoutsBefore = m_server.hits(QStringLiteral("POST /auth/v1/logout"));
        sendRefusedRequests(4);
        // The sign-out runs on after the refused requests have finished, so its end is polled for
        // before anything is counted.
        QTRY_VERIFY(!AuthController::to()->isLoggedIn());
        QTRY_VERIFY(!SessionExpiredGuard::isRunning());
        QCOMPARE(logCount(QStringLiteral("Auth session expired, logging out")), 1);
        QCOMPARE(m_server.hits(QStringLiteral("POST /auth/v1/logout")) - logoutsBefore, 1);
        QTRY_COMPARE(currentToast(), trKey(QStringLiteral("auth.sessionExpired.message")));
        // A second toast would wait behind the first and stay unseen by currentToast(), so the
        // queue is checked as well.
        QCOMPARE(ToastQueue::of(m_window.get())->waiting(), 0);
        // A late refusal after the sign-out is a guest's 401: nobody to sign out.
        sendRefusedRequests(1);
        QCOMPARE(logCount(QStringLiteral("Auth session expired, logging out")), 1);
    }
};

QTEST_MAIN(TstSessionExpiredGuard)
#include "tst_session_expired_guard.moc"
