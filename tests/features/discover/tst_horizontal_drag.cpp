// The drag the discover page's pager and episode strips share: when a press becomes a drag, what a
// move and a release report, and that a press that never became a drag is left to the tap.
#include "features/discover/discover_drag.h"

#include <QMouseEvent>
#include <QTest>

namespace {

QMouseEvent mouse(QEvent::Type type, QPointF global, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    return QMouseEvent(type, global, global, type == QEvent::MouseMove ? Qt::NoButton : button, held, {});
}

} // namespace

class TestHorizontalDrag : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aDragBeginsPastTheThresholdAndMostlySideways_data()
    {
        QTest::addColumn<QPointF>("move");
        QTest::addColumn<bool>("drags");
        QTest::newRow("short of the threshold") << QPointF(-9.5, 0) << false;
        QTest::newRow("at the threshold") << QPointF(-10, 0) << true;
        QTest::newRow("rightwards") << QPointF(14, 3) << true;
        QTest::newRow("more down than sideways") << QPointF(12, 13) << false;
        QTest::newRow("diagonal") << QPointF(-12, 12) << true;
    }
    void aDragBeginsPastTheThresholdAndMostlySideways()
    {
        QFETCH(QPointF, move);
        QFETCH(bool, drags);
        const QPointF press(200, 100);
        HorizontalDrag drag;
        const QMouseEvent pressed = mouse(QEvent::MouseButtonPress, press);
        QVERIFY(drag.press(&pressed));
        int begun = 0;
        const QMouseEvent moved = mouse(QEvent::MouseMove, press + move);
        const std::optional<QPointF> delta = drag.move(&moved, [&] { ++begun; });
        QCOMPARE(delta.has_value(), drags);
        QCOMPARE(begun, drags ? 1 : 0);
        if (drags)
            QCOMPARE(*delta, move);
        // A press that never became a drag stays a tap: the release is not taken.
        QCOMPARE(drag.release(), drags);
    }

    void theDragBeginsOnceAndReportsTheOffsetFromThePress()
    {
        HorizontalDrag drag;
        const QMouseEvent pressed = mouse(QEvent::MouseButtonPress, QPointF(300, 50));
        QVERIFY(drag.press(&pressed));
        int begun = 0;
        for (const QPointF at : {QPointF(285, 52), QPointF(270, 80), QPointF(260, 120)}) {
            const QMouseEvent moved = mouse(QEvent::MouseMove, at);
            // Once running, the drag follows even a move that is mostly vertical.
            const std::optional<QPointF> delta = drag.move(&moved, [&] { ++begun; });
            QVERIFY(delta);
            QCOMPARE(*delta, at - QPointF(300, 50));
        }
        QCOMPARE(begun, 1);
        QVERIFY(drag.release());
        // Released: moves report nothing until the next press.
        const QMouseEvent after = mouse(QEvent::MouseMove, QPointF(100, 50));
        QVERIFY(!drag.move(&after, [] {}));
        QVERIFY(!drag.release());
    }

    void onlyTheLeftButtonArmsADrag()
    {
        HorizontalDrag drag;
        const QMouseEvent right = mouse(QEvent::MouseButtonPress, QPointF(10, 10), Qt::RightButton);
        QVERIFY(!drag.press(&right));
        const QMouseEvent moved = mouse(QEvent::MouseMove, QPointF(100, 10));
        QVERIFY(!drag.move(&moved, [] { QFAIL("no drag was armed"); }));
        QVERIFY(!drag.release());
    }

    void trackGivesTheStepSinceTheLastSampleAndTheVelocityItsDirection()
    {
        HorizontalDrag drag;
        const QMouseEvent pressed = mouse(QEvent::MouseButtonPress, QPointF(100, 0));
        QVERIFY(drag.press(&pressed));
        QCOMPARE(drag.velocity(), 0.0);
        // The first step counts from the press.
        QCOMPARE(drag.track(88), -12.0);
        QTest::qWait(20);
        QCOMPARE(drag.track(70), -18.0);
        QTest::qWait(20);
        QCOMPARE(drag.track(55), -15.0);
        QVERIFY(drag.velocity() < 0);
        // A new press forgets the old samples.
        const QMouseEvent again = mouse(QEvent::MouseButtonPress, QPointF(10, 0));
        QVERIFY(drag.press(&again));
        QCOMPARE(drag.velocity(), 0.0);
        QCOMPARE(drag.track(30), 20.0);
    }
};

QTEST_MAIN(TestHorizontalDrag)
#include "tst_horizontal_drag.moc"
