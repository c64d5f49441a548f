/*
 * Opens the takedown dialog on one shared window and follows a request from the submit button to
 * the future handed back to the caller. A failed request leaves the dialog open with an error and
 * the future pending; success or cancel completes the future with true or false. Most tests use an
 * in-memory API whose promises they settle themselves, which lets them inspect the busy state in
 * between. One test goes over HTTP to a separate server process instead.
 */
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/takedown/takedown_dialog.h"
#include "services/api/api_client.h"
#include "services/api/podcast_debug_api.h"
#include "support/standin_server.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// Carries the status code through the future's exception so that httpStatusOf can read it back.
struct HttpError : std::runtime_error
{
    explicit HttpError(int status)
        : std::runtime_error("http")
        , status(status)
    {}
    int status;
};

// Records calls instead of sending them. The lambdas from api() capture this object, so it must
// outlive every dialog that uses them.
struct FakeServer
{
    QList<QString> reasons;
    // Each create call adds an unfinished promise, which keeps the dialog busy until the test sets
    // a value or an exception on it.
    QList<qk::Promise<void>> pending;
    int deletes = 0;

    TakedownApi api()
    {
        TakedownApi a;
        a.createTakedown = [this](TakedownKind, const QString &reason, const QString &, const QString &,
                                  const QString &) {
            reasons << reason;
            pending << qk::Promise<void>();
            return pending.last().future();
        };
        a.deleteTakedown = [this](TakedownKind, const QString &, const QString &) {
            ++deletes;
            return qk::Future<void>::ready();
        };
        // The type behind an exception_ptr can only be examined by rethrowing it. HttpError(401)
        // gives 401; anything else falls through to nullopt.
        a.httpStatusOf = [](const std::exception_ptr &e) -> std::optional<int> {
            try {
                std::rethrow_exception(e);
            } catch (const HttpError &h) {
                return h.status;
            } catch (...) {
            }
            return std::nullopt;
        };
        return a;
    }
};
} // namespace

class TestTakedownDialog : public QObject
{
    Q_OBJECT
    QWidget *m_window = nullptr;

    // Looks the dialog up afresh on every call and gives null when there is none, so tests can
    // poll for both its opening and its closing.
    TakedownDialog *dialog() { return m_window->findChild<TakedownDialog *>("takedown-dialog"); }

private Q_SLOTS:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        m_window = new QWidget;
        m_window->resize(1200, 800);
        m_window->show();
        OverlayHost::setMainWindow(m_window);
    }
    void cleanupTestCase() { delete m_window; }

    // Takes one dialog through a rejected and then an accepted attempt, so the same form must be
    // usable again after an error.
    void submitFailsThenSucceeds()
    {
        FakeServer server;
        auto ui = takedownUiFor(m_window, server.api());
        auto result = takedownWithReason(ui, TakedownTarget{TakedownKind::episode, "show-1", "guid-1", "Ep"});
        QTRY_VERIFY(dialog());
        auto *reason = dialog()->findChild<QLineEdit *>("takedown-reason");
        auto *submit = dialog()->findChild<QPushButton *>("takedown-submit");
        reason->setFocus();
        // Types 250 characters; the field and the form behind it must both stop at 200.
        QTest::keyClicks(reason, QString(250, u'x'));
        QCOMPARE(reason->text().size(), 200);
        QCOMPARE(dialog()->form().reason().size(), 200);

        submit->click();
        // Checked without waiting, because the promise is still open and the controls must be
        // disabled as soon as the click returns.
        QVERIFY(!submit->isEnabled() && !reason->isEnabled());
        submit->click(); // a second submit is impossible while busy
        QCOMPARE(server.reasons.size(), 1);
        // Completes the only open request with a 401, which the dialog must turn into the token
        // message.
        server.pending.last().setException(std::make_exception_ptr(HttpError(401)));
        auto *error = dialog()->findChild<QLabel *>("takedown-error");
        QTRY_VERIFY(error->isVisibleTo(dialog()));
        QCOMPARE(error->text(), QStringLiteral("Debug token invalid or missing"));
        QVERIFY(submit->isEnabled());

        reason->clear();
        // Goes straight to the form, past the line edit, to show that trimming happens on submit:
        // "  spam  " is sent as "spam".
        dialog()->form().setReason("  spam  ");
        submit->click();
        QCOMPARE(server.reasons.last(), QStringLiteral("spam"));
        server.pending.last().setValue();
        QTRY_VERIFY(result.isReady());
        QVERIFY(result.result());
        // Polled separately, since the dialog may disappear a little after the result is ready.
        QTRY_VERIFY(!dialog());
        auto *queue = ToastQueue::of(m_window, false);
        QVERIFY(queue && queue->current());
        QCOMPARE(queue->current()->message(), QStringLiteral("Taken down"));
    }

    // Cancelling must still complete the future, with false, or the caller would wait forever.
    void cancelSendsNothing()
    {
        FakeServer server;
        auto result = takedownWithReason(takedownUiFor(m_window, server.api()), TakedownTarget{});
        QTRY_VERIFY(dialog());
        dialog()->findChild<QPushButton *>("takedown-cancel")->click();
        QTRY_VERIFY(result.isReady());
        QVERIFY(!result.result());
        QVERIFY(server.reasons.isEmpty());
    }

    // The dialog over the real moderation endpoint: a wrong debug token is named, the right one takes
    // the episode down with the trimmed reason.
    void takesDownThroughTheStandInServer()
    {
        StandinServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        ApiClientConfig config;
        config.apiBaseUrl = server.baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("restricted"); });
        QString token = QStringLiteral("wrong-token");
        // The lambda captures token by reference, so assigning a new value below changes what the
        // next request sends without rebuilding the API or the dialog.
        PodcastDebugApi debugApi(client, [&token] { return token; });

        auto result =
            takedownWithReason(takedownUiFor(m_window, takedownApiFor(debugApi)),
                               TakedownTarget{TakedownKind::episode, "show-daily-news", "dns-001", "News"});
        QTRY_VERIFY(dialog());
        dialog()->form().setReason("  not a podcast ");
        dialog()->findChild<QPushButton *>("takedown-submit")->click();
        auto *error = dialog()->findChild<QLabel *>("takedown-error");
        // The request crosses a process boundary, hence ten seconds instead of the macro's default
        // five.
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisibleTo(dialog()), 10000);
        QCOMPARE(error->text(), QStringLiteral("Debug token invalid or missing"));

        token = QStringLiteral("standin-debug-token");
        // The reason is not entered again: the form has to keep it across the failed attempt.
        dialog()->findChild<QPushButton *>("takedown-submit")->click();
        QTRY_VERIFY_WITH_TIMEOUT(result.isReady(), 10000);
        QVERIFY(result.result());
        const auto posted = server.requests("/api/v1/internal/podcast/takedowns");
        QVERIFY(!posted.empty());
        // The recorded body is a JSON string inside the request record, so it is parsed a second
        // time; back() picks the latest request.
        const auto body = nlohmann::json::parse(posted.back()["body"].get<std::string>());
        QCOMPARE(QString::fromStdString(body["reason"].get<std::string>()), QStringLiteral("not a podcast"));
        QCOMPARE(QString::fromStdString(body["rss_guid"].get<std::string>()), QStringLiteral("dns-001"));
    }

    // With false as the last argument the restore must finish with no dialog being answered, and
    // reach deleteTakedown exactly once.
    void restoreWithoutConfirmation()
    {
        FakeServer server;
        auto api = server.api();
        auto result = restoreTakedown(api, takedownUiFor(m_window, api), TakedownKind::show, "show-1", false);
        QTRY_VERIFY(result.isReady());
        QVERIFY(result.result());
        QCOMPARE(server.deletes, 1);
    }
};

QTEST_MAIN(TestTakedownDialog)
#include "tst_takedown_dialog.moc"
