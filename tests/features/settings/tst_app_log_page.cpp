/*
 * Drives the log page with real widgets and checks its list, its copy and clear buttons and the
 * messages they give. One logger and one main window, set up in initTestCase, serve all the tests.
 * Records belong to the logger and outlive a page, so each test clears them before it opens its
 * own. Log calls reach the page through its list model, and the buttons answer through the toast
 * queue of the main window, which currentToast reads.
 */
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/settings/app_log_page.h"
#include "platform/registry.h"
#include "services/logger/app_logger.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QtTest>

class TestAppLogPage : public QObject
{
    Q_OBJECT

    QWidget *m_window = nullptr;

    // Null when the window has no queue or no toast is showing, so the first use in a test is
    // checked before its text is read.
    std::shared_ptr<AppToastController> currentToast()
    {
        auto *queue = ToastQueue::of(m_window, false);
        return queue ? queue->current() : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        qk::Registry::instance().put<AppLogger>(std::make_unique<AppLogger>(false));
        m_window = new QWidget;
        m_window->resize(900, 700);
        OverlayHost::setMainWindow(m_window);
    }
    void cleanupTestCase()
    {
        delete m_window;
        qk::Registry::instance().clear();
    }

    void emptyRingShowsTheEmptyText()
    {
        AppLogger::instance().clearRecords();
        AppLogPage page(m_window);
        auto *empty = page.findChild<QLabel *>("app-log-empty");
        QVERIFY(empty);
        QCOMPARE(empty->text(), QStringLiteral("No logs yet"));
        // Either way of showing nothing is accepted: a hidden list or a visible one without rows.
        QVERIFY(!page.list()->isVisibleTo(&page) || page.list()->model()->rowCount() == 0);
        // Copy with nothing logged still copies (the empty text) and confirms.
        QGuiApplication::clipboard()->setText("stale");
        page.findChild<QPushButton *>("app-log-copy")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QVERIFY(currentToast());
        QCOMPARE(currentToast()->message(), QStringLiteral("Logs copied"));
        QCOMPARE(currentToast()->title(), QStringLiteral("App logs"));
    }

    void listsNewestFirstAndCopiesOldestFirst()
    {
        auto &logger = AppLogger::instance();
        logger.clearRecords();
        AppLogPage page(m_window);
        page.resize(800, 600);
        logger.i("first");
        logger.w("second", QStringLiteral("boom"));
        logger.e("third");
        auto *model = page.list()->model();
        // The page was open before anything was logged, so the rows have followed the logger live.
        QCOMPARE(model->rowCount(), 3);
        QVERIFY(model->index(0, 0).data().toString().contains("⛔ third"));
        QVERIFY(model->index(2, 0).data().toString().contains("💡 first"));

        page.copyAll();
        const QString copied = QGuiApplication::clipboard()->text();
        const auto records = logger.records();
        // The records run from oldest to newest, the reverse of the list, with an empty line
        // between them.
        QCOMPARE(copied, records[0].text() + "\n\n" + records[1].text() + "\n\n" + records[2].text());

        const QString pngDir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!pngDir.isEmpty())
            page.grab().save(pngDir + "/app_log_page.png");

        const qint64 revision = logger.revision.value();
        page.findChild<QPushButton *>("app-log-clear")->click();
        QCOMPARE(logger.recordCount(), 0);
        // Clearing three records counts as one change, not three.
        QCOMPARE(logger.revision.value(), revision + 1);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(currentToast()->message(), QStringLiteral("Logs cleared"));
    }
};

QTEST_MAIN(TestAppLogPage)
#include "tst_app_log_page.moc"
