/*
 * Runs toasts through their whole life, from queue to slide-out, on a fake clock that moves only
 * when a test advances it, so nothing waits in real time. init() installs the clock and a shown
 * 1280x800 main window before each test, and cleanup() takes them down again. showAppSnackbar()
 * returns a controller whose status tells whether its toast is queued, showing or closed, and the
 * window's ToastQueue decides whose turn it is. The margin tests check where a toast sits over a
 * pane.
 */
#include "platform/clock.h"
#include "platform/registry.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"
#include "widgets/snackbar_pane_scope.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {
// A shell whose current pane is one fixed widget.
class FixedPane final : public OverlayPaneContext
{
public:
    explicit FixedPane(QWidget *pane)
        : m_pane(pane)
    {}
    QWidget *paneContext() const override { return m_pane; }

private:
    // QPointer turns null when the pane is deleted, so paneContext() then returns null instead of
    // a dangling pointer.
    QPointer<QWidget> m_pane;
};
} // namespace

class TestAppSnackbar : public QObject
{
    Q_OBJECT
private:
    // Owned by the fixture: created in init() and deleted by hand in cleanup(), once it is no
    // longer the installed clock.
    qk::FakeClock *m_clock = nullptr;
    std::unique_ptr<QWidget> m_window;

private slots:
    void init()
    {
        // The fake clock goes in before the window exists, so whatever the window and its toasts
        // schedule through qk::Clock runs on fake time.
        m_clock = new qk::FakeClock();
        qk::Clock::setInstance(m_clock);
        m_window = std::make_unique<QWidget>();
        m_window->resize(1280, 800);
        m_window->show();
        OverlayHost::setMainWindow(m_window.get());
    }
    void cleanup()
    {
        // The window goes first, while the fake clock is still installed and alive; the clock is
        // then uninstalled before it is deleted.
        m_window.reset();
        qk::Clock::setInstance(nullptr);
        delete m_clock;
        // A failed check returns from the test at once and skips the test's own remove(), so the
        // pane context is dropped here as well to keep it out of the next test.
        qk::Registry::instance().remove<OverlayPaneContext>();
    }

    void marginRule_data()
    {
        QTest::addColumn<double>("windowWidth");
        QTest::addColumn<QRectF>("pane");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        // Left is 1000 + 16. The 368 left between the margins is under the 520 cap, so the pane is
        // filled.
        QTest::newRow("right pane 1000..1400")
            << 1400.0 << QRectF(1000, 0, 400, 800) << true << 1016.0 << 16.0;
        // The pane has room for more than 520, so the toast is centred in it: (1200 - 520) / 2 =
        // 340 on each side, plus the pane's offset of 400 on the left.
        QTest::newRow("wide pane capped at 520")
            << 1600.0 << QRectF(400, 0, 1200, 800) << true << 740.0 << 340.0;
        QTest::newRow("compact, no pane: no cap") << 900.0 << QRectF() << false << 16.0 << 16.0;
        QTest::newRow("wide, no pane: whole window capped") << 1400.0 << QRectF() << true << 440.0 << 440.0;
        // A 20 wide pane cannot hold two margins of 16, so it is ignored and the toast is centred
        // in the window: (1400 - 520) / 2 = 440.
        QTest::newRow("pane too narrow for the margins")
            << 1400.0 << QRectF(700, 0, 20, 800) << true << 440.0 << 440.0;
        // The pane is cut off at the window's edge, 1280, so the right margin stays 16 instead of
        // going negative.
        QTest::newRow("pane beyond the right edge")
            << 1280.0 << QRectF(900, 0, 600, 800) << true << 916.0 << 16.0;
        // A pane brings the 520 cap back even in a compact window: (900 - 520) / 2 = 190. Without
        // a pane the same width is uncapped.
        QTest::newRow("compact inside a pane") << 900.0 << QRectF(0, 0, 900, 800) << false << 190.0 << 190.0;
    }
    void marginRule()
    {
        QFETCH(double, windowWidth);
        QFETCH(QRectF, pane);
        QFETCH(bool, wide);
        QFETCH(double, left);
        QFETCH(double, right);
        const auto paneRect = pane.isNull() ? std::nullopt : std::optional<QRectF>(pane);
        const QMarginsF m = scopedSnackbarMarginFor(windowWidth, paneRect, wide, QMarginsF(16, 16, 16, 16));
        QCOMPARE(m.left(), left);
        QCOMPARE(m.right(), right);
        QCOMPARE(m.top(), 16.0);
        QCOMPARE(m.bottom(), 16.0);
    }

    void toastStaysOverCallersPane()
    {
        auto *pane = new QWidget(m_window.get());
        pane->setGeometry(1000, 0, 280, 800);
        // The mark makes this widget the pane for the button inside it; the margin is then 1000 +
        // 16.
        SnackbarPaneScope::mark(pane);
        auto *button = new QPushButton(QStringLiteral("x"), pane);
        pane->show();
        const auto toast = showAppSnackbar(button, QStringLiteral("Saved"));
        QCOMPARE(toast->margin().left(), 1016.0);
        QCOMPARE(toast->margin().right(), 16.0);
        QVERIFY(toast->view());
        // Without a context the registered pane context (the shell's current pane) is used.
        qk::Registry::instance().put<OverlayPaneContext>(std::make_unique<FixedPane>(pane));
        QCOMPARE(scopedSnackbarMargin(nullptr, QMarginsF(16, 16, 16, 16)).left(), 1016.0);
        qk::Registry::instance().remove<OverlayPaneContext>();
        // With neither a caller nor a registered pane, the base margins come back unchanged.
        QCOMPARE(scopedSnackbarMargin(nullptr, QMarginsF(16, 16, 16, 16)), QMarginsF(16, 16, 16, 16));
    }

    void oneToastAtATimeInOrder()
    {
        // With no calling widget, the toast goes to the main window that init() registered.
        const auto first = showAppSnackbar(nullptr, QStringLiteral("one"));
        const auto second = showAppSnackbar(nullptr, QStringLiteral("two"));
        QCOMPARE(first->status(), AppToastController::Status::showing);
        QCOMPARE(second->status(), AppToastController::Status::queued);
        // The default toast stays for 3000 ms after sliding in. Its status remains showing during
        // the slide-out, so the next toast must wait until that ends.
        m_clock->advance(ToastQueue::kEntryMs + 3000);
        QCOMPARE(first->status(), AppToastController::Status::showing); // sliding out
        m_clock->advance(ToastQueue::kExitMs - 1);
        QCOMPARE(second->status(), AppToastController::Status::queued);
        m_clock->advance(1);
        QCOMPARE(first->status(), AppToastController::Status::closed);
        QVERIFY(first->closed().isReady());
        QCOMPARE(second->status(), AppToastController::Status::showing);
        // One step covers the second toast's whole life, so timers started during an advance must
        // also fire within it.
        m_clock->advance(ToastQueue::kEntryMs + 3000 + ToastQueue::kExitMs);
        QCOMPARE(second->status(), AppToastController::Status::closed);
        QVERIFY(!ToastQueue::of(m_window.get())->current());
    }

    void customDuration()
    {
        SnackbarOptions options;
        options.durationMs = 10000;
        const auto toast = showAppSnackbar(nullptr, QStringLiteral("long"), options);
        // The full life is entry + 10000 + exit, and this stops one millisecond short of it, so
        // the toast still counts as showing.
        m_clock->advance(ToastQueue::kEntryMs + 9999 + ToastQueue::kExitMs);
        QCOMPARE(toast->status(), AppToastController::Status::showing);
        m_clock->advance(1);
        m_clock->advance(ToastQueue::kExitMs);
        QCOMPARE(toast->status(), AppToastController::Status::closed);
    }

    void closePreviousClearsTheWay()
    {
        const auto first = showAppSnackbar(nullptr, QStringLiteral("one"));
        const auto waiting = showAppSnackbar(nullptr, QStringLiteral("two"));
        SnackbarOptions options;
        options.closePrevious = true;
        const auto third = showAppSnackbar(nullptr, QStringLiteral("three"), options);
        // The clock has not moved since the first toast appeared, so closePrevious closes both
        // earlier toasts at once, without a slide-out.
        QCOMPARE(first->status(), AppToastController::Status::closed);
        QCOMPARE(waiting->status(), AppToastController::Status::closed);
        QCOMPARE(third->status(), AppToastController::Status::showing);
        QCOMPARE(ToastQueue::of(m_window.get())->waiting(), 0);
        // The first toast's pending timers no longer touch the queue.
        m_clock->advance(ToastQueue::kEntryMs + 2999);
        QCOMPARE(third->status(), AppToastController::Status::showing);
    }

    void closeQueuedToastDropsIt()
    {
        const auto first = showAppSnackbar(nullptr, QStringLiteral("one"));
        const auto second = showAppSnackbar(nullptr, QStringLiteral("two"));
        // A queued toast has nothing on screen to slide out, so it closes without any clock time.
        // The showing one below closes only after kExitMs.
        second->close();
        QCOMPARE(second->status(), AppToastController::Status::closed);
        first->close();
        m_clock->advance(ToastQueue::kExitMs);
        QCOMPARE(first->status(), AppToastController::Status::closed);
        // Had the dropped toast stayed in the queue, it would be current by now.
        QVERIFY(!ToastQueue::of(m_window.get())->current());
    }

    void titleLineOnlyWhenGiven()
    {
        SnackbarOptions options;
        // The tags are there to show that title and message are displayed as plain text, not
        // rendered as markup.
        options.title = QStringLiteral("<b>Heads up</b>");
        auto toast = showAppSnackbar(nullptr, QStringLiteral("<i>body</i>"), options);
        auto *title = toast->view()->findChild<QLabel *>(QStringLiteral("app-toast-title"));
        auto *message = toast->view()->findChild<QLabel *>(QStringLiteral("app-toast-message"));
        // Returns before the pointers are used if either label is missing.
        QVERIFY(title && message);
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QVERIFY(title->font().bold());
        // The earlier toast is still showing, so without this the next one would only be queued.
        options.closePrevious = true;
        options.title.clear();
        toast = showAppSnackbar(nullptr, QStringLiteral("alone"), options);
        QVERIFY(!toast->view()->findChild<QLabel *>(QStringLiteral("app-toast-title")));
    }

    void tapAndSwipe()
    {
        int taps = 0;
        SnackbarOptions options;
        options.onTap = [&taps](AppToastController &t) {
            ++taps;
            t.close();
        };
        const auto toast = showAppSnackbar(nullptr, QStringLiteral("tap me"), options);
        QWidget *view = toast->view();
        const QPoint centre = view->rect().center();
        // No time has passed since the toast appeared, so a tap works even during the slide-in,
        // unlike the swipe below.
        QTest::mouseClick(view, Qt::LeftButton, {}, centre);
        QCOMPARE(taps, 1);
        m_clock->advance(ToastQueue::kExitMs);
        QCOMPARE(toast->status(), AppToastController::Status::closed);

        const auto swiped = showAppSnackbar(nullptr, QStringLiteral("swipe me"));
        view = swiped->view();
        // While it slides in, a swipe does nothing.
        QTest::mousePress(view, Qt::LeftButton, {}, view->rect().center());
        // Releasing 40 pixels above the press makes an upward swipe.
        QTest::mouseRelease(view, Qt::LeftButton, {}, view->rect().center() - QPoint(0, 40));
        m_clock->advance(ToastQueue::kEntryMs);
        QCOMPARE(swiped->status(), AppToastController::Status::showing);
        QTest::mousePress(view, Qt::LeftButton, {}, view->rect().center());
        QTest::mouseRelease(view, Qt::LeftButton, {}, view->rect().center() - QPoint(0, 40));
        // Now that the toast has settled, the same gesture dismisses it, and a swipe has its own
        // exit time.
        m_clock->advance(ToastQueue::kSwipeExitMs);
        QCOMPARE(swiped->status(), AppToastController::Status::closed);
    }

    void toastWidthFollowsMargins()
    {
        m_window->resize(900, 700);
        const auto toast = showAppSnackbar(nullptr, QStringLiteral("compact"));
        // The card itself sits inside the view's shadow room.
        const QRect card = toast->view()->geometry().adjusted(20, 0, -20, 0);
        // At 900 wide the layout is compact and uncapped, so the card fills the window less its
        // margins: 900 - 16 - 16 = 868.
        QCOMPARE(card.width(), 868);
    }
};

QTEST_MAIN(TestAppSnackbar)
#include "tst_app_snackbar.moc"
