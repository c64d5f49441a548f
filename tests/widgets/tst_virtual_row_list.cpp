// The virtual list's row reuse: rows that leave the viewport wait hidden and show the rows that come
// in; a row its rebind refuses is not used for that index (a new one is built), and a new set of
// rows drops the waiting ones with the functions that knew them. Its heights: only rows near the
// viewport are measured, a corrected estimate above the viewport does not move what is on screen,
// and a new set of rows keeps the heights of rows whose key it saw at this width.
#include "widgets/virtual_row_list.h"

#include <QLabel>
#include <QScrollBar>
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
// Heights far from the first rows' (which set the estimate), so every measure corrects it.
int unevenHeight(int index)
{
    return index < 8 ? 30 : 30 + (index % 5) * 25;
}

// The live rows lie edge to edge at their measured heights, where rowTop says.
void verifyLiveRows(const VirtualRowList &list, const std::function<int(int)> &height)
{
    for (int index : list.liveIndexes()) {
        QWidget *row = list.liveRow(index);
        QCOMPARE(row->height(), height(index));
        QCOMPARE(row->y(), list.rowTop(index) - list.scrollOffset());
        QCOMPARE(list.rowTop(index + 1) - list.rowTop(index), height(index));
    }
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

    void rowsAreMeasuredAsTheyComeIntoView()
    {
        VirtualRowList list;
        list.resize(300, 400);
        int asked = 0;
        list.setRows(
            50000,
            [&](int index, int) {
                ++asked;
                return unevenHeight(index);
            },
            [](int) { return new QWidget; });
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // The first screen and its overscan, not the 50,000 rows.
        QVERIFY2(asked < 100, qPrintable(QString::number(asked)));
        QVERIFY(list.measuredRowCount() <= asked);
        verifyLiveRows(list, unevenHeight);
        // A jump far down measures the rows there; the rows skipped stay estimated.
        for (const double at : {0.5, 1.0}) {
            list.setScrollOffset(int(at * list.verticalScrollBar()->maximum()));
            verifyLiveRows(list, unevenHeight);
        }
        QVERIFY(list.measuredRowCount() < 300);
        // Measured rows taller than estimated grew the range (the row at the top stayed put); at its
        // new end the last row's measured bottom meets the viewport's.
        list.setScrollOffset(list.verticalScrollBar()->maximum());
        QVERIFY(list.liveIndexes().contains(49999));
        QCOMPARE(list.rowTop(49999) + unevenHeight(49999) - list.scrollOffset(), list.viewport()->height());
    }

    void correctedEstimatesKeepTheScreenStill()
    {
        VirtualRowList list;
        list.resize(300, 400);
        list.setRows(
            2000, [](int index, int) { return unevenHeight(index); }, [](int) { return new QWidget; });
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.setScrollOffset(list.verticalScrollBar()->maximum() / 2);
        // Scrolling up brings unmeasured rows in above: the rows on screen move by the step alone.
        for (int step = 0; step < 40; ++step) {
            const QList<int> before = list.liveIndexes();
            QMap<int, int> ys;
            for (int index : before)
                ys.insert(index, list.liveRow(index)->y());
            list.setScrollOffset(list.scrollOffset() - 37);
            for (int index : list.liveIndexes()) {
                if (ys.contains(index))
                    QCOMPARE(list.liveRow(index)->y(), ys.value(index) + 37);
            }
            verifyLiveRows(list, unevenHeight);
        }
    }

    void newRowsKeepTheHeightsOfKnownKeys_data()
    {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<bool>("changeOne"); // a shown row's content changes
        QTest::addColumn<bool>("narrower");
        QTest::addColumn<bool>("remeasured");
        QTest::newRow("same keys, first row gone") << true << false << false << false;
        QTest::newRow("one shown row changed") << true << true << false << true;
        QTest::newRow("no keys") << false << false << false << true;
        QTest::newRow("other width") << true << false << true << true;
    }
    void newRowsKeepTheHeightsOfKnownKeys()
    {
        QFETCH(bool, keyed);
        QFETCH(bool, changeOne);
        QFETCH(bool, narrower);
        QFETCH(bool, remeasured);
        // Keys name the content; the height is a function of the key.
        std::vector<quintptr> keys(3000);
        for (size_t i = 0; i < keys.size(); ++i)
            keys[i] = i;
        auto heightOfKey = [](quintptr key) { return unevenHeight(int(key % 5000)); };
        QSet<quintptr> asked;
        auto setRows = [&](VirtualRowList &list) {
            list.setRows(
                int(keys.size()),
                [&](int index, int) {
                    asked.insert(keys[size_t(index)]);
                    return heightOfKey(keys[size_t(index)]);
                },
                [](int) { return new QWidget; },
                keyed ? VirtualRowList::KeyFn([&](int index) { return keys[size_t(index)]; })
                      : VirtualRowList::KeyFn());
        };
        VirtualRowList list;
        list.resize(300, 400);
        setRows(list);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.setScrollOffset(list.rowTop(1000));
        const QList<int> shown = list.liveIndexes();

        // The first row leaves; the shown rows move up by one index.
        keys.erase(keys.begin());
        const int changed = shown[shown.size() / 2];
        if (changeOne)
            keys[size_t(changed) - 1] = 4001;
        if (narrower)
            list.resize(260, 400);
        asked.clear();
        setRows(list);
        list.setScrollOffset(list.rowTop(shown.first() - 1));
        verifyLiveRows(list, [&](int index) { return heightOfKey(keys[size_t(index)]); });
        bool anyShownAsked = false;
        for (int index : shown)
            anyShownAsked = anyShownAsked || (index > 0 && asked.contains(keys[size_t(index) - 1]));
        QCOMPARE(anyShownAsked, remeasured);
        if (changeOne) {
            QVERIFY(asked.contains(4001));
            QVERIFY(!asked.contains(keys[size_t(changed)]));
        }
    }
};

QTEST_MAIN(TstVirtualRowList)
#include "tst_virtual_row_list.moc"
