/*
 * Opens dialogs, popovers, sheets and modal frames and checks where their cards land, which
 * variant is chosen for the window width, and what answer comes back. The cases that open a route
 * call makeWindow first, then a show function with a builder for the content, and then read the
 * new route through topRoute. From there they compare the card's place in window coordinates, or
 * click and look at the returned result without waiting. The window is rebuilt for such a case and
 * dropped in cleanup, so no route carries over to the next one.
 */
#include "app/localization/translator.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets/snackbar_pane_scope.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// Content of a fixed size.
QWidget *box(int w, int h)
{
    auto *widget = new QLabel(QStringLiteral("content"));
    widget->setObjectName(QStringLiteral("test-content"));
    // The minimum keeps a surrounding layout from shrinking the content, so the expected card
    // sizes can be stated as exact numbers.
    widget->setMinimumSize(w, h);
    widget->resize(w, h);
    return widget;
}

// Takes the last route listed for the window as the one just opened, or null when there is none.
OverlayRoute *topRoute(QWidget *window)
{
    const auto routes = OverlayRoute::routesOn(window);
    return routes.isEmpty() ? nullptr : routes.last();
}

QRect geometryInWindow(QWidget *w)
{
    // Cards sit at some depth below the window, so their own geometry would be relative to a
    // parent; mapping to the window lets it be compared with the panes and the window edges.
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

} // namespace

class TestAdaptiveDialogs : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<QWidget> m_window;
    // This and m_button are owned by m_window through Qt parenting, so they are valid only from
    // makeWindow until cleanup.
    QWidget *m_rightPane = nullptr;
    QPushButton *m_button = nullptr;

    void makeWindow(int w, int h)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(w, h);
        m_rightPane = new QWidget(m_window.get());
        // The right pane starts at x 414 and takes the rest of the width. In a 1280 wide window it
        // is 866 wide with its centre at 414 + 433 = 847, the number the wide cases build on.
        m_rightPane->setGeometry(414, 0, w - 414, h);
        SnackbarPaneScope::mark(m_rightPane);
        AdaptiveLayoutContext::markAsNavigator(m_rightPane);
        m_button = new QPushButton(QStringLiteral("open"), m_rightPane);
        // Coordinates are relative to the pane, so the button's left edge is 100 from the window's
        // right edge: at 1180 in a 1280 wide window.
        m_button->setGeometry(w - 414 - 100, h - 120, 40, 40);
        m_window->show();
        OverlayHost::setMainWindow(m_window.get());
    }

private slots:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void cleanup() { m_window.reset(); }

    void wideDialogCoversCallersPaneOnly()
    {
        makeWindow(1280, 800);
        const auto result = showPaneDialog(m_button, [](OverlayRoute &) { return box(300, 200); });
        OverlayRoute *route = topRoute(m_window.get());
        QVERIFY(route);
        QCOMPARE(route->objectName(), QStringLiteral("pane-dialog"));
        QCOMPARE(route->geometry(), m_window->rect()); // the barrier dims the whole window
        const QRect card = geometryInWindow(route->content());
        QCOMPARE(card.size(), QSize(300, 200));
        // QRectF gives the true centre. QRect counts its right edge as left + width - 1 and cuts
        // to whole numbers, so a 300 wide card at 697 would report 846 instead of 847.
        QCOMPARE(QRectF(card).center().x(), 847.0);
        // A toast from inside the dialog stays over the right pane.
        auto *inside = route->content()->findChild<QWidget *>(QStringLiteral("test-content"));
        // 430 is the pane's left edge at 414 plus the margin of 16 that is passed in.
        QCOMPARE(scopedSnackbarMargin(inside, QMarginsF(16, 16, 16, 16)).left(), 430.0 + 157.0);
        // A barrier tap answers nothing.
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
        // The tap at (5, 5) misses the card and closes the dialog at once; the result is then
        // ready but holds an invalid value, which tells a dismissal from a real answer.
        QVERIFY(result.isReady());
        QVERIFY(!result.result().isValid());
    }

    void pageContextCentresOnPage()
    {
        makeWindow(1280, 800);
        auto *page = new QWidget(m_rightPane);
        page->setGeometry(0, 100, 866, 400);
        // A child added to a window that is already visible stays hidden until it is shown.
        page->show();
        showPaneDialog(page, [](OverlayRoute &) { return box(200, 100); });
        const QRect card = geometryInWindow(topRoute(m_window.get())->content());
        // The page is lower than its pane, which tells the two apart: the page's centre is at y
        // 300, the pane's at y 400.
        QCOMPARE(QRectF(card).center(), QRectF(414, 100, 866, 400).center());
    }

    void compactDialogCentresInWindow()
    {
        makeWindow(900, 700);
        showPaneDialog(m_button, [](OverlayRoute &) { return box(300, 200); });
        const QRect card = geometryInWindow(topRoute(m_window.get())->content());
        // The button is still in the right pane, whose centre is at x 657 here, but at this width
        // the card is centred on the whole window at (450, 350).
        QCOMPARE(QRectF(card).center(), QRectF(0, 0, 900, 700).center());
    }

    void contentPopsValue()
    {
        makeWindow(1280, 800);
        const auto result = showPaneDialog(m_button, [](OverlayRoute &route) {
            auto *b = new QPushButton(QStringLiteral("pick"));
            b->setObjectName(QStringLiteral("pick"));
            // The route is looked up from the button at click time, when the button already sits
            // inside the dialog. Naming the button as context ends the connection when it is
            // destroyed.
            QObject::connect(b, &QPushButton::clicked, b, [b] { OverlayRoute::of(b)->pop(42); });
            Q_UNUSED(route);
            return b;
        });
        auto *b = topRoute(m_window.get())->findChild<QPushButton *>(QStringLiteral("pick"));
        QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(result.isReady());
        QCOMPARE(result.result().toInt(), 42);
    }

    void nonDismissibleBarrier()
    {
        makeWindow(1280, 800);
        const auto result = showPaneDialog(
            m_button, [](OverlayRoute &) { return box(100, 100); }, PaneDialogOptions{false});
        OverlayRoute *route = topRoute(m_window.get());
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(route, Qt::Key_Escape);
        // Neither the tap outside the card nor Escape may answer; the dialog stays open until
        // something pops the route, as the next step does.
        QVERIFY(!result.isReady());
        route->pop(QStringLiteral("done"));
        QCOMPARE(result.result().toString(), QStringLiteral("done"));
    }

    void confirmDialog_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("answer");
        QTest::newRow("confirm") << "confirm-dialog-confirm" << true;
        QTest::newRow("cancel") << "confirm-dialog-cancel" << false;
        // An empty press stands for a tap outside the card. It answers false, the same as the
        // cancel button, whereas a plain pane dialog gives an invalid value.
        QTest::newRow("barrier") << "" << false;
    }
    void confirmDialog()
    {
        QFETCH(QString, press);
        QFETCH(bool, answer);
        makeWindow(1280, 800);
        const auto result =
            showConfirmDialog(m_button, QStringLiteral("Delete"), QStringLiteral("<b>Sure?</b>"),
                              ConfirmDialogOptions{QStringLiteral("Title"), std::nullopt, true});
        OverlayRoute *route = topRoute(m_window.get());
        auto *cancel = route->findChild<QPushButton *>(QStringLiteral("confirm-dialog-cancel"));
        // The test passes no cancel text, so this is the dialog's own, in the English started by
        // initTestCase.
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        // The message is given with tags in it; plain text format means they are displayed
        // literally instead of being rendered as bold.
        QCOMPARE(route->findChild<QLabel *>(QStringLiteral("confirm-dialog-message"))->textFormat(),
                 Qt::PlainText);
        if (press.isEmpty())
            QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
        else
            QTest::mouseClick(route->findChild<QPushButton *>(press), Qt::LeftButton);
        QVERIFY(result.isReady());
        QCOMPARE(result.result(), answer);
    }

    void popoverAboveLowerRightButton()
    {
        makeWindow(1280, 800);
        // Button centred at (1200, 700).
        m_button->setGeometry(1200 - 414 - 20, 680, 40, 40);
        showAdaptivePopover(
            m_button, [](OverlayRoute &) { return box(380, 150); }, 380);
        OverlayRoute *route = topRoute(m_window.get());
        QCOMPARE(route->content()->objectName(), QStringLiteral("adaptive-popover"));
        const QRect card = geometryInWindow(route->content());
        // Centred on the button at x 1200, a 380 wide card would span 1010 to 1390 and leave the
        // window. It is moved left until its right edge is at 884 + 380 = 1264, which is 16 short
        // of the window's edge.
        QCOMPARE(card.left(), 884);
        QCOMPARE(card.width(), 380);
        // QRect::bottom is top + height - 1, so 1 is added to get the real edge: 668, a gap of 12
        // above the button's top at 680.
        QCOMPARE(card.bottom() + 1, 680 - 12);
    }

    void popoverInCompactLayout_data()
    {
        QTest::addColumn<bool>("alwaysAnchor");
        QTest::addColumn<QString>("key");
        QTest::newRow("bottom sheet") << false << "adaptive-popover-sheet";
        QTest::newRow("always anchored") << true << "adaptive-popover";
    }
    void popoverInCompactLayout()
    {
        QFETCH(bool, alwaysAnchor);
        QFETCH(QString, key);
        makeWindow(900, 700);
        AdaptivePopoverOptions options;
        options.alwaysAnchor = alwaysAnchor;
        showAdaptivePopover(
            m_button, [](OverlayRoute &) { return box(300, 120); }, 300, options);
        QWidget *card = topRoute(m_window.get())->content();
        QCOMPARE(card->objectName(), key);
        // Only the bottom sheet has to touch the window's lower edge; the anchored card is placed
        // by the button.
        if (!alwaysAnchor)
            QCOMPARE(geometryInWindow(card).bottom() + 1, 700);
    }

    void sheetWithoutDismiss_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("key");
        QTest::newRow("compact") << 900 << "adaptive-sheet-sheet";
        QTest::newRow("wide") << 1280 << "adaptive-form-sheet";
    }
    void sheetWithoutDismiss()
    {
        QFETCH(int, width);
        QFETCH(QString, key);
        makeWindow(width, 800);
        const auto result = showAdaptiveSheet(
            m_button, QColor(Qt::white), [](OverlayRoute &) { return box(300, 200); },
            AdaptiveSheetOptions{false, false});
        OverlayRoute *route = topRoute(m_window.get());
        QWidget *card = route->content();
        QCOMPARE(card->objectName(), key);
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
        // A drag down on the sheet does not close it either.
        QTest::mousePress(card, Qt::LeftButton, {}, QPoint(50, 5));
        // Together with the press this is a pull of 185 down, almost the full height of the 200
        // high content.
        QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(50, 190));
        QVERIFY(!result.isReady());
        // The limit just separates the two rows, 900 and 1280. The wide card is also a snackbar
        // scope of its own.
        if (width > 1024) {
            QCOMPARE(card->width(), 560);
            QVERIFY(SnackbarPaneScope::isScope(card));
        }
    }

    // The wide card keeps its width of 560 while its height follows the window only in part: 200
    // more window height gives 80 more card height. In the compact case the card fills the window.
    void modalFrame_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("card");
        QTest::newRow("wide 800 high") << QSize(1280, 800) << QSize(560, 680);
        QTest::newRow("wide 1000 high") << QSize(1280, 1000) << QSize(560, 760);
        QTest::newRow("compact") << QSize(900, 700) << QSize(900, 700);
    }
    void modalFrame()
    {
        QFETCH(QSize, window);
        QFETCH(QSize, card);
        QWidget w;
        w.resize(window);
        auto *frame = new AdaptiveModalFrame(box(10, 10), &w);
        // No layout manages the frame, so it is given the window's size by hand.
        frame->setGeometry(w.rect());
        w.show();
        QCOMPARE(frame->card()->size(), card);
        QCOMPARE(frame->objectName(), frame->isWide() ? QStringLiteral("adaptive-modal-frame")
                                                      : QStringLiteral("adaptive-modal-frame-compact"));
    }
};

// Unlike the guiless variant, this creates a full application object, which widgets need before
// they can be built.
QTEST_MAIN(TestAdaptiveDialogs)
#include "tst_adaptive_dialogs.moc"
