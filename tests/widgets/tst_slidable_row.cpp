// The slidable row's gestures: a drag towards the start opens the pane, a tap on an action runs it
// and closes the pane, the keyboard opens and runs actions, press-and-hold and the context-menu
// gesture run the long-press action without a tap.
#include "widgets/slidable_row.h"

#include <QContextMenuEvent>
#include <QTest>

// Each callback adds one word to m_log, so a test can tell which gestures ran and in what order.
// The log is cleared before each test function.
class TestSlidableRow : public QObject
{
    Q_OBJECT

    QStringList m_log;

    // The callbacks capture this and write to m_log, so a row must not outlive the test object.
    // The width of 400 matters: the x positions in the tests are chosen for it.
    std::unique_ptr<SlidableRow> makeRow()
    {
        auto *content = new QWidget;
        QList<SlidableAction> actions{
            {MediaGlyph::playNext, QStringLiteral("Next"), Qt::blue, Qt::white, [this] { m_log << "next"; }},
            {MediaGlyph::heart, QStringLiteral("Save"), Qt::red, Qt::white, [this] { m_log << "save"; }}};
        auto row = std::make_unique<SlidableRow>(content, actions, 0.52);
        row->setOnTap([this] { m_log << "tap"; });
        row->setOnLongPress([this](QPoint) { m_log << "menu"; });
        row->resize(400, 80);
        row->show();
        return row;
    }
    // Presses at from, moves in five equal steps and releases at to. From x 350 to x 150 the moves
    // land on 310, 270, 230, 190 and 150, so the row sees a gradual drag and not one jump.
    void drag(QWidget *w, QPoint from, QPoint to)
    {
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 5; ++i) {
            // A move changes no button, hence NoButton, but the left button must be listed as held
            // or the event would read as plain hovering.
            QMouseEvent move(QEvent::MouseMove, from + (to - from) * i / 5,
                             w->mapToGlobal(from + (to - from) * i / 5), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(w, &move);
        }
        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
    }

private Q_SLOTS:
    void init() { m_log.clear(); }

    void dragOpensAndAnActionCloses()
    {
        auto row = makeRow();
        drag(row.get(), QPoint(350, 40), QPoint(150, 40));
        QVERIFY(row->isOpen());
        // The row counts as open right after the release, while the offset may still be sliding,
        // so only the offset is polled.
        QTRY_COMPARE(row->offset(), row->paneWidth());
        QVERIFY(m_log.isEmpty());
        // The second action sits in the right half of the pane.
        QTest::mouseClick(row.get(), Qt::LeftButton, {}, QPoint(390, 40));
        QCOMPARE(m_log, QStringList{"save"});
        QVERIFY(!row->isOpen());
        QTRY_COMPARE(row->offset(), 0.0);
    }

    void aShortDragSnapsBackAndATapTaps()
    {
        auto row = makeRow();
        drag(row.get(), QPoint(350, 40), QPoint(320, 40));
        QVERIFY(!row->isOpen());
        QTest::mouseClick(row.get(), Qt::LeftButton, {}, QPoint(100, 40));
        // The log holds exactly one tap, the click's. The 30 pixel drag before it neither opened
        // the row nor counted as a tap.
        QCOMPARE(m_log, QStringList{"tap"});
    }

    void keyboard()
    {
        auto row = makeRow();
        row->setFocus();
        QTest::keyClick(row.get(), Qt::Key_Return);
        QTest::keyClick(row.get(), Qt::Key_Left);
        QVERIFY(row->isOpen());
        QTest::keyClick(row.get(), Qt::Key_Right);
        QTest::keyClick(row.get(), Qt::Key_Return);
        // The first Return meets a closed row and runs the tap. Left opens the pane, Right moves
        // on to the second action, and the second Return runs that one, hence save and not next.
        QCOMPARE(m_log, (QStringList{"tap", "save"}));
        QVERIFY(!row->isOpen());
        QTest::keyClick(row.get(), Qt::Key_Left);
        QTest::keyClick(row.get(), Qt::Key_Escape);
        QVERIFY(!row->isOpen());
    }

    void longPressAndContextMenu()
    {
        auto row = makeRow();
        QTest::mousePress(row.get(), Qt::LeftButton, {}, QPoint(100, 40));
        // The button stays down while this polls, so the long press fires from holding alone. The
        // release comes only afterwards and must not add a tap.
        QTRY_COMPARE(m_log, QStringList{"menu"});
        QTest::mouseRelease(row.get(), Qt::LeftButton, {}, QPoint(100, 40));
        QCOMPARE(m_log, QStringList{"menu"});
        QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(50, 40), row->mapToGlobal(QPoint(50, 40)));
        QApplication::sendEvent(row.get(), &right);
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0));
        QApplication::sendEvent(row.get(), &key);
        QCOMPARE(m_log, (QStringList{"menu", "menu", "menu"}));
    }

    void scrollingClosesOpenRows()
    {
        QWidget list;
        auto row = makeRow();
        // Setting a parent hides the row, and the list is never shown, so this test checks the
        // open state and not the slide.
        row->setParent(&list);
        row->open();
        QVERIFY(row->isOpen());
        SlidableRow::closeAllIn(&list);
        QVERIFY(!row->isOpen());
        // The list is now the row's parent and deletes it when it goes out of scope, so the
        // unique_ptr gives up its ownership.
        row.release();
    }
};

QTEST_MAIN(TestSlidableRow)
#include "tst_slidable_row.moc"
