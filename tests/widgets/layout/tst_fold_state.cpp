/*
 * Checks how a hinge's status and bounds turn into a posture, a crease span and a wide-layout
 * decision, and how a FoldScope placed on a widget serves that state to the widgets below it. The
 * posture and crease tests come in pairs: the _data function fills a table, and the function of
 * the same name runs once per row. Real widgets appear only in the scope tests; the others work on
 * plain values.
 */
#include "widgets/layout/adaptive_layout.h"
#include "widgets/layout/fold_state.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

// QTest::addColumn and QFETCH pass both enums through Qt's metatype system, hence the
// declarations.
Q_DECLARE_METATYPE(HingeStatus)
Q_DECLARE_METATYPE(FoldPosture)

class TestFoldState : public QObject
{
    Q_OBJECT
private slots:
    void noScopeGivesInitialState()
    {
        QWidget w;
        const FoldState s = FoldScope::of(&w);
        QCOMPARE(s.status(), HingeStatus::unknown);
        QVERIFY(!s.bounds());
        QCOMPARE(s.posture(), FoldPosture::none);
        QVERIFY(!FoldScope::angleOf(&w).value());
        QVERIFY(!FoldScope::angleOf(nullptr).value());
        QCOMPARE(s.toString(), QStringLiteral("FoldState(unknown, null, none)"));
    }

    void scopeAboveStartsInitialAndIsFound()
    {
        QWidget root;
        auto *child = new QWidget(&root);
        FoldScope scope(&root);
        QCOMPARE(FoldScope::nearest(child), &scope);
        QCOMPARE(FoldScope::of(child), FoldState());
        QVERIFY(!FoldScope::angleOf(child).value());
    }

    void notifiesOnlyOnChange()
    {
        QWidget root;
        FoldScope scope(&root);
        int calls = 0;
        scope.stateRx().listen(&root, [&calls] { ++calls; });
        // This equals the initial state, so a count of 0 shows that neither subscribing nor
        // setting an equal value calls the listener.
        scope.setState(FoldState());
        QCOMPARE(calls, 0);
        scope.setState(FoldState(HingeStatus::partiallyOpen, QRectF(590, 0, 20, 800)));
        QCOMPARE(calls, 1);
        scope.setState(FoldState(HingeStatus::partiallyOpen, QRectF(590, 0, 20, 800)));
        QCOMPARE(calls, 1);
    }

    void posture_data()
    {
        QTest::addColumn<HingeStatus>("status");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<FoldPosture>("posture");
        // Bounds 20 wide and 800 high make a vertical hinge. The tabletop row has the long side
        // across, and the flat row keeps these bounds and changes only the status.
        QTest::newRow("vertical hinge half open")
            << HingeStatus::partiallyOpen << QRectF(590, 0, 20, 800) << FoldPosture::book;
        QTest::newRow("horizontal hinge half open")
            << HingeStatus::partiallyOpen << QRectF(0, 390, 1200, 20) << FoldPosture::tabletop;
        QTest::newRow("fully open") << HingeStatus::fullyOpen << QRectF(590, 0, 20, 800) << FoldPosture::flat;
        QTest::newRow("no bounds") << HingeStatus::partiallyOpen << QRectF() << FoldPosture::none;
    }
    void posture()
    {
        QFETCH(HingeStatus, status);
        QFETCH(QRectF, bounds);
        QFETCH(FoldPosture, posture);
        // A null QRectF in the table stands for missing bounds, because the column holds plain
        // rectangles.
        const FoldState s(status, bounds.isNull() ? std::nullopt : std::optional<QRectF>(bounds));
        QCOMPARE(s.posture(), posture);
    }

    void creaseSpan_data()
    {
        QTest::addColumn<QRectF>("box");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        // The span is measured from the box's own left edge: 590 - 100 = 490 and 610 - 100 = 510.
        QTest::newRow("strictly inside") << QRectF(100, 0, 1000, 800) << true << 490.0 << 510.0;
        // The box begins at 600, within the hinge's 590 to 610, so the hinge is not strictly
        // inside and gives no span.
        QTest::newRow("starts at the hinge") << QRectF(600, 0, 1000, 800) << false << 0.0 << 0.0;
        QTest::newRow("ends before the hinge") << QRectF(0, 0, 500, 800) << false << 0.0 << 0.0;
    }
    void creaseSpan()
    {
        QFETCH(QRectF, box);
        QFETCH(bool, present);
        QFETCH(double, start);
        QFETCH(double, end);
        const FoldState s(HingeStatus::partiallyOpen, QRectF(590, 0, 20, 800));
        const auto span = creaseSpanFor(Qt::Horizontal, s, box);
        QCOMPARE(span.has_value(), present);
        if (span) {
            QCOMPARE(span->start, start);
            QCOMPARE(span->end, end);
        }
        // A vertical hinge never crosses a column.
        QVERIFY(!creaseSpanFor(Qt::Vertical, s, box));
        // On this desktop there are no bounds, so there is never a span.
        QVERIFY(!creaseSpanFor(Qt::Horizontal, FoldState(), box));
    }

    void creaseSpanEqualityIgnoresSubPixelMoves()
    {
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QVERIFY((CreaseSpan{490.0, 510.0} == CreaseSpan{490.3, 510.3}));
        QVERIFY(!(CreaseSpan{490.0, 510.0} == CreaseSpan{491.0, 511.0}));
    }

    void wideLayoutCountsOpenLandscapeFoldable()
    {
        const FoldState open(HingeStatus::partiallyOpen, std::nullopt);
        // A width of 900 is not wide by itself, so the open fold decides here. The same fold in
        // portrait, or an unknown status in landscape, is not enough.
        QVERIFY(AdaptiveLayoutContext::isWideLayoutFor(QSizeF(900, 600), [&] { return open; }));
        QVERIFY(!AdaptiveLayoutContext::isWideLayoutFor(QSizeF(600, 900), [&] { return open; }));
        QVERIFY(!AdaptiveLayoutContext::isWideLayoutFor(QSizeF(900, 600), [] { return FoldState(); }));
        // Width alone decides without reading the fold state.
        bool read = false;
        QVERIFY(AdaptiveLayoutContext::isWideLayoutFor(QSizeF(1024, 600), [&] {
            read = true;
            return FoldState();
        }));
        QVERIFY(!read);
    }
};

QTEST_MAIN(TestFoldState)
#include "tst_fold_state.moc"
