// The virtual list's row reuse: rows that leave the viewport wait hidden and show the rows that come
// in; a row its rebind refuses is not used for that index (a new one is built), and a new set of
// rows drops the waiting ones with the functions that knew them.
#include "widgets/virtual_row_list.h"

#include <QLabel>
#include <QtTest>

namespace {
// Rows of two kinds, told apart by their class: labels for even rows, plain widgets for odd ones.
QWidget *buildRow(int index, int *built)
{
    ++*built;
    QWidget *row = index % 2 == 0 ? new QLabel : new QWidget;
    row->setObjectName(QStringLiteral("row-%1").arg(index));
    return row;
}

bool rebindRow(QWidget *row, int index)
{
    if ((qobject_cast<QLabel *>(row) != nullptr) != (index % 2 == 0))
        return false;
    row->setObjectName(QStringLiteral("row-%1").arg(index));
    return true;
}
} // namespace

class TstVirtualRowList : public QObject
{
    Q_OBJECT

private slots:
    void rowsLeavingShowTheRowsComing()
    {
        VirtualRowList list;
        list.resize(300, 400);
        int built = 0;
        QList<QWidget *> parked;
        list.setRows(
            200, [](int, int) { return 50; }, [&](int index) { return buildRow(index, &built); });
        list.setRowReuse(rebindRow, [&](QWidget *row) {
            parked << row;
            row->setObjectName(QString());
        });
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QVERIFY(built > 0);
        // Once both kinds wait, scrolling on builds no row: each is shown again by a row of its kind.
        for (int step = 0; step < 40; ++step)
            list.setScrollOffset(list.scrollOffset() + 30);
        QVERIFY(!parked.isEmpty());
        const int warm = built;
        for (int step = 0; step < 60; ++step)
            list.setScrollOffset(list.scrollOffset() + 30);
        QCOMPARE(built, warm);
        QList<QWidget *> live;
        for (int index : list.liveIndexes()) {
            QWidget *row = list.liveRow(index);
            QCOMPARE(row->objectName(), QStringLiteral("row-%1").arg(index));
            QCOMPARE(qobject_cast<QLabel *>(row) != nullptr, index % 2 == 0);
            QVERIFY(row->isVisible());
            live << row;
        }
        // The waiting rows are hidden and answer to no name.
        for (QWidget *row : list.viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!live.contains(row)) {
                QVERIFY(!row->isVisible());
                QVERIFY(row->objectName().isEmpty());
            }
        }

        // Another set of rows: the waiting ones go with the old functions.
        const int kept = list.keptRowCount();
        QVERIFY(kept > 0);
        QPointer<QWidget> waiting = parked.last();
        int rebuilt = 0;
        list.setRows(
            10, [](int, int) { return 50; }, [&](int index) { return buildRow(index, &rebuilt); });
        QCOMPARE(list.keptRowCount(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!waiting);
        list.setScrollOffset(0);
        QCOMPARE(rebuilt, list.liveRowCount());
    }
};

QTEST_MAIN(TstVirtualRowList)
#include "tst_virtual_row_list.moc"
