#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/takedown/takedown_dialog.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
struct HttpError : std::runtime_error
{
    explicit HttpError(int status)
        : std::runtime_error("http")
        , status(status)
    {}
    int status;
};

struct FakeServer
{
    QList<QString> reasons;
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

    void submitFailsThenSucceeds()
    {
        FakeServer server;
        auto ui = takedownUiFor(m_window, server.api());
        auto result = takedownWithReason(ui, TakedownTarget{TakedownKind::Episode, "show-1", "guid-1", "Ep"});
        QTRY_VERIFY(dialog());
        auto *reason = dialog()->findChild<QLineEdit *>("takedown-reason");
        auto *submit = dialog()->findChild<QPushButton *>("takedown-submit");
        reason->setFocus();
        QTest::keyClicks(reason, QString(250, u'x'));
        QCOMPARE(reason->text().size(), 200);
        QCOMPARE(dialog()->form().reason().size(), 200);

        submit->click();
        QVERIFY(!submit->isEnabled() && !reason->isEnabled());
        submit->click(); // a second submit is impossible while busy
        QCOMPARE(server.reasons.size(), 1);
        server.pending.last().setException(std::make_exception_ptr(HttpError(401)));
        auto *error = dialog()->findChild<QLabel *>("takedown-error");
        QTRY_VERIFY(error->isVisibleTo(dialog()));
        QCOMPARE(error->text(), QStringLiteral("Debug token invalid or missing"));
        QVERIFY(submit->isEnabled());

        reason->clear();
        dialog()->form().setReason("  spam  ");
        submit->click();
        QCOMPARE(server.reasons.last(), QStringLiteral("spam"));
        server.pending.last().setValue();
        QTRY_VERIFY(result.isReady());
        QVERIFY(result.result());
        QTRY_VERIFY(!dialog());
        auto *queue = ToastQueue::of(m_window, false);
        QVERIFY(queue && queue->current());
        QCOMPARE(queue->current()->message(), QStringLiteral("Taken down"));
    }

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

    void restoreWithoutConfirmation()
    {
        FakeServer server;
        auto api = server.api();
        auto result = restoreTakedown(api, takedownUiFor(m_window, api), TakedownKind::Show, "show-1", false);
        QTRY_VERIFY(result.isReady());
        QVERIFY(result.result());
        QCOMPARE(server.deletes, 1);
    }
};

QTEST_MAIN(TestTakedownDialog)
#include "tst_takedown_dialog.moc"
