/*
 * Checks how a window placement is read from and written to text, how it is fitted to the screens
 * present, and which window title goes with a language. The text carries edges while the code
 * works with position and size, so reading and writing must undo each other. Screens are passed in
 * as plain rectangles and no window is built, so the cases need no display. The tests share no
 * state and can run in any order.
 */
#include "host/app_window.h"
#include "host/platform/window_placement.h"

#include <QtTest>

class TestWindowPlacement : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("maximised");
        // The four numbers are left, top, right and bottom, with right and bottom exclusive: 1400
        // - 120 gives the width 1280 and 880 - 80 the height 800.
        QTest::newRow("normal") << "v1 120 80 1400 880 0" << true << QRect(120, 80, 1280, 800) << false;
        // The last number need not be exactly 1 for a maximised window; 5 counts too.
        QTest::newRow("flag 5 is maximised") << "v1 0 0 10 10 5" << true << QRect(0, 0, 10, 10) << true;
        QTest::newRow("negative origin")
            << "v1 -1920 0 -100 900 1" << true << QRect(-1920, 0, 1820, 900) << true;
        // Equal edges would give a width of 0, so the text is refused rather than read as an empty
        // rectangle.
        QTest::newRow("left equals right") << "v1 100 100 100 500 0" << false << QRect() << false;
        QTest::newRow("top after bottom") << "v1 0 500 10 100 0" << false << QRect() << false;
        QTest::newRow("other tag") << "v2 120 80 1400 880 0" << false << QRect() << false;
        QTest::newRow("four numbers") << "v1 120 80 1400 880" << false << QRect() << false;
        QTest::newRow("not numbers") << "v1 a b c d e" << false << QRect() << false;
        QTest::newRow("empty") << "" << false << QRect() << false;
        // The right edge does not fit in 32 bits; it has to be refused, not wrapped to some other
        // number.
        QTest::newRow("overflow") << "v1 0 0 99999999999 10 0" << false << QRect() << false;
        QTest::newRow("too long") << "v1 1 1 2 2 0 " + QString(200, u'9') << false << QRect() << false;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        auto placement = WindowPlacement::parse(text);
        QCOMPARE(placement.has_value(), valid);
        // A refused text leaves the optional empty, so the reads through placement below must not
        // be reached.
        if (!valid)
            return;
        QFETCH(QRect, rect);
        QFETCH(bool, maximised);
        QCOMPARE(placement->normal, rect);
        QCOMPARE(placement->maximised, maximised);
        QCOMPARE(WindowPlacement::parse(WindowPlacement::format(*placement))->normal, rect);
    }

    void formatsTheStoredText()
    {
        QCOMPARE(WindowPlacement::format({QRect(120, 80, 1280, 800), false}),
                 QStringLiteral("v1 120 80 1400 880 0"));
        QCOMPARE(WindowPlacement::format({QRect(0, 0, 10, 10), true}), QStringLiteral("v1 0 0 10 10 1"));
    }

    void offScreenRectanglesComeBack_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("on screen stays") << QRect(100, 100, 800, 600) << QRect(100, 100, 800, 600);
        // The window covers 120 pixels of the left screen's width and 680 of the right one's, so
        // it goes to the right screen: x rises to 1920 and y drops to 1080 - 600 = 480.
        QTest::newRow("partly off screen moves in")
            << QRect(1800, 1000, 800, 600) << QRect(1920, 480, 800, 600);
        QTest::newRow("over the bottom edge moves up")
            << QRect(100, 700, 800, 600) << QRect(100, 480, 800, 600);
        QTest::newRow("taller than the room below moves up")
            << QRect(100, 100, 1650, 1050) << QRect(100, 30, 1650, 1050);
        // With no overlap at all the window is centred on the nearest screen: x = 1920 + (2560 -
        // 800) / 2 = 2800, y = (1080 - 600) / 2 = 240.
        QTest::newRow("far right moves") << QRect(5000, 100, 800, 600) << QRect(2800, 240, 800, 600);
        QTest::newRow("far left moves") << QRect(-5000, 100, 800, 600) << QRect(560, 240, 800, 600);
        QTest::newRow("right screen is nearer") << QRect(4000, 2000, 400, 300) << QRect(3000, 390, 400, 300);
        QTest::newRow("too big shrinks") << QRect(-9000, -9000, 4000, 3000) << QRect(0, 0, 1920, 1080);
    }
    void offScreenRectanglesComeBack()
    {
        QFETCH(QRect, rect);
        QFETCH(QRect, expected);
        const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1080)};
        QCOMPARE(WindowPlacement::ontoScreens(rect, screens), expected);
    }

    // A placement saved at another scale is larger than the screen: it shrinks to the available
    // area, then moves inside it.
    void largerThanTheScreenShrinksThenMoves()
    {
        const QList<QRect> screens{QRect(0, 0, 1400, 900)};
        QCOMPARE(WindowPlacement::ontoScreens(QRect(120, 80, 1650, 1050), screens), QRect(0, 0, 1400, 900));
        // Each axis is fitted by itself: the width shrinks to 1400 and pulls x to 0, while 200 +
        // 600 still fits in 900, so y and the height stay.
        QCOMPARE(WindowPlacement::ontoScreens(QRect(300, 200, 1650, 600), screens), QRect(0, 200, 1400, 600));
        // A panel at the top: the available area starts below it.
        QCOMPARE(WindowPlacement::ontoScreens(QRect(0, 0, 800, 600), {QRect(0, 32, 1400, 868)}),
                 QRect(0, 32, 800, 600));
    }

    void titleFollowsTheUiLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("title");
        QTest::newRow("simplified") << "zh_CN"
                                    << "夸卡电台";
        QTest::newRow("traditional") << "zh_TW"
                                     << "夸卡电台";
        QTest::newRow("hong kong") << "zh_Hant_HK"
                                   << "夸卡电台";
        QTest::newRow("english") << "en_US"
                                 << "Quokka";
        QTest::newRow("japanese") << "ja_JP"
                                  << "Quokka";
    }
    void titleFollowsTheUiLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, title);
        QCOMPARE(AppWindow::titleForUiLanguage(QLocale(locale)), title);
    }
};

QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
