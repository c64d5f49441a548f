/*
 * Drives the reason form and the takedown and restore functions against a fake moderation API that
 * records each call and succeeds, fails or waits as told. The actions are not handed a takedown
 * service; they reach the one init() puts in the registry, whose fetch counter shows whether a
 * change was followed by a refresh. Toasts and dialogs are callbacks the tests fill in, so message
 * keys and the number of dialogs can be checked.
 */
#include "platform/registry.h"
#include "services/takedown/takedown_actions.h"
#include "services/takedown/takedown_service.h"

#include <QEventLoop>
#include <QTest>

class TestTakedownActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void submitSendsTheTrimmedReason_data();
    void submitSendsTheTrimmedReason();
    void reasonIsLimited();
    void secondSubmitWhileBusyIsRefused();
    void failedSubmitNamesTheError_data();
    void failedSubmitNamesTheError();
    void takedownWithReason_data();
    void takedownWithReason();
    void restore_data();
    void restore();

private:
    // Counts fetches by the registered service. It is a member because the service's callback adds
    // to it while the tests read it.
    int m_refreshes = 0;
};

namespace {

// One record serves both requests; a delete leaves reason and title empty. The field order follows
// the arguments of createTakedown, which the brace initialisers below rely on.
struct ApiCall
{
    QString kind, reason, rssGuid, showId, title;
};

// An error that carries an HTTP status, as the API layer's failures do.
struct HttpFailure : std::runtime_error
{
    HttpFailure(int s)
        : std::runtime_error("http")
        , status(s)
    {}
    int status;
};

// The callbacks made by api() point back to this object, so it must outlive the form or action
// that uses them. The tests declare it first for that reason.
struct FakeModerationApi
{
    QList<ApiCall> calls;
    QList<qk::Promise<void>> pending;
    bool answerAtOnce = true;
    // Null means success. When set, it wins over answerAtOnce, and it is read at each request, so
    // a test can change the outcome between two submits.
    std::exception_ptr failWith;

    TakedownApi api()
    {
        TakedownApi a;
        a.createTakedown = [this](TakedownKind kind, const QString &reason, const QString &guid,
                                  const QString &show, const QString &title) {
            // Recorded before the answer is chosen, so refused requests count in calls as well.
            calls.append({TakedownKinds::wireName(kind), reason, guid, show, title});
            return answer();
        };
        a.deleteTakedown = [this](TakedownKind kind, const QString &guid, const QString &show) {
            calls.append({TakedownKinds::wireName(kind), {}, guid, show, {}});
            return answer();
        };
        // An exception_ptr can be inspected only by throwing it again. An error without a status,
        // such as a lost connection, gives nullopt.
        a.httpStatusOf = [](const std::exception_ptr &e) -> std::optional<int> {
            try {
                std::rethrow_exception(e);
            } catch (const HttpFailure &f) {
                return f.status;
            } catch (...) {
                return std::nullopt;
            }
        };
        return a;
    }
    qk::Future<void> answer()
    {
        if (failWith)
            return qk::Future<void>::failed(failWith);
        if (answerAtOnce)
            return qk::Future<void>::ready();
        pending.append(qk::Promise<void>());
        return pending.last().future();
    }
};

// Waits in a nested event loop if needed and returns the result. There is no time limit, so a
// promise still held by the test must be fulfilled before this is called on its future.
template<typename T>
T settle(qk::Future<T> f)
{
    if (!f.isReady()) {
        QEventLoop loop;
        f.onFinished([&] { loop.quit(); });
        // Asked again because the future may have finished while the callback was being attached.
        // A quit() before exec() has no effect, and the loop would then never end.
        if (!f.isReady())
            loop.exec();
    }
    return f.result();
}

} // namespace

// The fetch answers "nothing new" at once and there is no store behind the service, so a refresh
// leaves no trace but the counter.
void TestTakedownActions::init()
{
    m_refreshes = 0;
    qk::Registry::instance().put<TakedownService>(std::make_unique<TakedownService>(
        [this](const QString &) {
            ++m_refreshes;
            return qk::Future<std::optional<TakedownList>>::ready(std::nullopt);
        },
        nullptr));
}

void TestTakedownActions::cleanup()
{
    // The registered callback holds a pointer to this test object, so the service must not stay
    // behind in the registry.
    qk::Registry::instance().remove<TakedownService>();
}

// Blank input counts as no reason and is still sent, as an empty string; a reason is not required.
void TestTakedownActions::submitSendsTheTrimmedReason_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank") << "  \t "
                           << "";
    QTest::newRow("padded") << "  rights holder asked  "
                            << "rights holder asked";
}

void TestTakedownActions::submitSendsTheTrimmedReason()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    FakeModerationApi server;
    TakedownReasonForm form(server.api(), {TakedownKind::episode, "s1", "g1", "Title"});
    form.setReason(typed);
    QVERIFY(settle(form.submit()));
    QCOMPARE(server.calls.size(), 1);
    QCOMPARE(server.calls[0].kind, QStringLiteral("episode"));
    QCOMPARE(server.calls[0].reason, sent);
    QCOMPARE(server.calls[0].showId, QStringLiteral("s1"));
    QCOMPARE(server.calls[0].rssGuid, QStringLiteral("g1"));
    QCOMPARE(server.calls[0].title, QStringLiteral("Title"));
    QVERIFY(form.busy()); // stays busy until the dialog is gone
}

// 250 characters go in and the first 200 are kept: a long reason is cut, not refused. Nothing is
// submitted, so an empty target will do.
void TestTakedownActions::reasonIsLimited()
{
    FakeModerationApi server;
    TakedownReasonForm form(server.api(), {});
    form.setReason(QString(250, u'r'));
    QCOMPARE(form.reason(), QString(200, u'r'));
}

// The first request is held open, so the form is still busy at the second submit. That one
// resolves to false without reaching the server, and the first still ends in success once
// released.
void TestTakedownActions::secondSubmitWhileBusyIsRefused()
{
    FakeModerationApi server;
    server.answerAtOnce = false;
    TakedownReasonForm form(server.api(), {TakedownKind::show, "s1", {}, {}});
    auto first = form.submit();
    QVERIFY(form.busy());
    QVERIFY(!settle(form.submit()));
    QCOMPARE(server.calls.size(), 1);
    server.pending[0].setValue();
    QVERIFY(settle(first));
}

// 401 has a message of its own; other statuses and errors without one share the general message.
// Status 0 stands for an error that carries none.
void TestTakedownActions::failedSubmitNamesTheError_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("key");
    QTest::newRow("bad debug token") << 401 << "devMode.langTag.unauthorized";
    QTest::newRow("server error") << 500 << "takedown.failed";
    QTest::newRow("network failure") << 0 << "takedown.failed";
}

void TestTakedownActions::failedSubmitNamesTheError()
{
    QFETCH(int, status);
    QFETCH(QString, key);
    FakeModerationApi server;
    server.failWith = status ? std::make_exception_ptr(HttpFailure(status))
                             : std::make_exception_ptr(std::runtime_error("connection refused"));
    TakedownReasonForm form(server.api(), {TakedownKind::show, "s1", {}, {}});
    // A failure comes back as false and not as an exception. The form also stops being busy,
    // unlike after a success, which is what makes the second submit below possible.
    QVERIFY(!settle(form.submit()));
    QVERIFY(!form.busy());
    QCOMPARE(form.error(), std::optional<QString>(key));
    // The user can try again; the error clears while submitting.
    server.failWith = nullptr;
    QVERIFY(settle(form.submit()));
    QVERIFY(!form.error());
}

void TestTakedownActions::takedownWithReason_data()
{
    QTest::addColumn<bool>("dialogResult");
    QTest::newRow("taken down") << true;
    QTest::newRow("cancelled") << false;
}

// The dialog is replaced by a ready answer, and this function gets no API: sending the request is
// left to the dialog, and what is tested is what follows its result.
void TestTakedownActions::takedownWithReason()
{
    QFETCH(bool, dialogResult);
    QStringList toasts;
    TakedownUi ui;
    TakedownTarget asked;
    ui.askReason = [&](const TakedownTarget &t) {
        asked = t;
        return qk::Future<bool>::ready(dialogResult);
    };
    ui.toast = [&](const QString &key) { toasts << key; };
    // The leading :: is needed, since this slot has the same name and hides the free function.
    const bool result = settle(::takedownWithReason(ui, {TakedownKind::episode, "s1", "g1", "T"}));
    QCOMPARE(result, dialogResult);
    QCOMPARE(asked.rssGuid, QStringLiteral("g1"));
    // A cancelled dialog must change nothing: no refresh and no toast.
    QCOMPARE(m_refreshes, dialogResult ? 1 : 0);
    QCOMPARE(toasts, dialogResult ? QStringList{"takedown.done"} : QStringList{});
}

// In the first row userConfirms is false but has no effect, as no dialog is shown. Declining sends
// no request, while the refused token costs one request and ends in an error toast.
void TestTakedownActions::restore_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("userConfirms");
    QTest::addColumn<int>("failStatus"); // 0: the request succeeds
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QStringList>("toasts");
    QTest::addColumn<int>("requests");
    QTest::newRow("without confirmation")
        << false << false << 0 << true << QStringList{"takedown.restored"} << 1;
    QTest::newRow("confirmed") << true << true << 0 << true << QStringList{"takedown.restored"} << 1;
    QTest::newRow("declined") << true << false << 0 << false << QStringList{} << 0;
    QTest::newRow("refused token") << false << false << 401 << false
                                   << QStringList{"devMode.langTag.unauthorized"} << 1;
}

void TestTakedownActions::restore()
{
    QFETCH(bool, confirm);
    QFETCH(bool, userConfirms);
    QFETCH(int, failStatus);
    QFETCH(bool, restored);
    QFETCH(QStringList, toasts);
    QFETCH(int, requests);
    FakeModerationApi server;
    if (failStatus)
        server.failWith = std::make_exception_ptr(HttpFailure(failStatus));
    int dialogs = 0;
    QStringList shown;
    TakedownUi ui;
    // Counts the dialogs, so the test can tell "not asked" from "asked and agreed", which give the
    // same result.
    ui.confirmRestore = [&] {
        ++dialogs;
        return qk::Future<bool>::ready(userConfirms);
    };
    ui.toast = [&](const QString &key) { shown << key; };
    QCOMPARE(settle(restoreTakedown(server.api(), ui, TakedownKind::episode, "s1", confirm, "g1")), restored);
    QCOMPARE(dialogs, confirm ? 1 : 0);
    QCOMPARE(server.calls.size(), requests);
    // A declined restore leaves calls empty, so the first entry may be read only when a request
    // was expected.
    if (requests) {
        QCOMPARE(server.calls[0].kind, QStringLiteral("episode"));
        QCOMPARE(server.calls[0].rssGuid, QStringLiteral("g1"));
    }
    QCOMPARE(shown, toasts);
    // The list is fetched again only after a delete that worked; a 401 leaves it as it was.
    QCOMPARE(m_refreshes, restored ? 1 : 0);
}

QTEST_MAIN(TestTakedownActions)
#include "tst_takedown_actions.moc"
