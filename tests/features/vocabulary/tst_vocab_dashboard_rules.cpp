// The dashboard's geometry and texts as tables: ring arcs, percentages, calendar columns, cell
// dates, month labels (English, Chinese, Japanese), levels, the bubble's place and text, the
// calendar grid's taps, the word row's texts, review labels, clocks and the hinge rule.
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/vocabulary/review_page.h"
#include "features/vocabulary/vocab_dashboard.h"
#include "features/vocabulary/vocab_dashboard_rules.h"
#include "features/vocabulary/vocab_row.h"
#include "features/vocabulary/vocab_text.h"

#include <QtTest>

#include <numbers>

using namespace VocabDashboardRules;

namespace {
QString S(const char *t)
{
    // The literals hold Chinese text, phonetic signs and middle dots, so the bytes are decoded as
    // UTF-8; a Latin-1 reading would turn each such character into several wrong ones.
    return QString::fromUtf8(t);
}
QDate D(const char *iso)
{
    // Text that is not a real ISO date gives an invalid QDate and no error, so a mistyped literal
    // shows up only as a failed comparison later on.
    return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate);
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the slot of the same name without that ending then runs once per row, reading its
// columns with QFETCH by name and type. Most checks call free functions with plain values;
// gridTaps, hinge and bubble also build small objects.
class TstVocabDashboardRules : public QObject
{
    Q_OBJECT

    void useLanguage(QLocale::Language language)
    {
        // The translator is one shared instance, so the language set here stays in force for the
        // tests that follow. A test that switches it has to switch back, because the expected
        // texts elsewhere are English.
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(language));
    }

private slots:
    void initTestCase() { useLanguage(QLocale::English); }

    void ringArcs_data()
    {
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QString>("shape"); // segment:kind per arc
        // With all counts at zero there is no share to divide by, and the result is an empty arc
        // list, not arcs of zero length.
        QTest::newRow("no words: track only") << QList<int>{0, 0, 0} << S("");
        QTest::newRow("one group: closed circle") << QList<int>{5, 0, 0} << S("0:full");
        // One word of 101 has a share of 2π/101, about 0.062 radians, while the gap at radius 49.5
        // is 16/49.5, about 0.323. Nothing would be left after taking off the gap, so a dot stands
        // for the share.
        QTest::newRow("slim share is a dot") << QList<int>{100, 1, 0} << S("0:arc 1:dot");
        // One of eight is 2π/8, about 0.785 radians, which is wider than the gap of 0.323, so even
        // the two small groups remain real arcs.
        QTest::newRow("three arcs") << QList<int>{1, 1, 6} << S("0:arc 1:arc 2:arc");
    }
    void ringArcs()
    {
        QFETCH(QList<int>, counts);
        QFETCH(QString, shape);
        // The arcs depend on the radius because the gap is a fixed length along the circle: the
        // smaller the ring, the larger the angle the gap takes.
        const double r = ringRadius(112, 112);
        QCOMPARE(r, 49.5);
        QStringList got;
        const QList<RingArc> arcs = VocabDashboardRules::ringArcs(counts, r);
        // Each arc becomes "segment:kind" so that a row can state the whole ring in one string. A
        // full circle is tested first, and a dot is recognised by its sweep being exactly
        // kDotSweep.
        for (const RingArc &a : arcs)
            got << QStringLiteral("%1:%2").arg(a.segment).arg(a.fullCircle           ? S("full")
                                                              : a.sweep == kDotSweep ? S("dot")
                                                                                     : S("arc"));
        QCOMPARE(got.join(u' '), shape);
        if (shape == S("0:arc 1:dot")) {
            // The gap is shared between neighbours, half at each end of an arc. The first arc
            // therefore starts half a gap after -π/2 and its sweep is its share less one whole
            // gap: about 6.221 - 0.323 = 5.898 radians.
            const double gap = 16 / r, total = 2 * std::numbers::pi;
            const double first = 100.0 / 101 * total;
            QVERIFY(qFuzzyCompare(arcs[0].start, -std::numbers::pi / 2 + gap / 2));
            QVERIFY(qFuzzyCompare(arcs[0].sweep, first - gap));
            // The dot sits in the middle of its share.
            QVERIFY(qFuzzyCompare(arcs[1].start, -std::numbers::pi / 2 + first + total / 101 / 2));
        }
    }

    void percent_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("text");
        // 1/8 is 12.5 percent and must become 13; cutting off the fraction, or rounding halves to
        // the even number, would give 12.
        QTest::newRow("1 of 8 rounds half up") << 1 << 8 << S("13%");
        QTest::newRow("6 of 8") << 6 << 8 << S("75%");
        QTest::newRow("1 of 3") << 1 << 3 << S("33%");
        // A total of zero must be caught before the division and read as "0%".
        QTest::newRow("no total") << 0 << 0 << S("0%");
    }
    void percent()
    {
        QFETCH(int, count);
        QFETCH(int, total);
        QFETCH(QString, text);
        QCOMPARE(percentText(count, total), text);
    }

    void columns_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("no room still one") << 0.0 << 1;
        QTest::newRow("one cell") << 30.0 << 1;
        // A column takes 15 and the fixed part of the width another 15, so n columns need 15n +
        // 15. Two columns need exactly 45, and 44.9 therefore still gives one.
        QTest::newRow("two cells") << 45.0 << 2;
        QTest::newRow("just short of two") << 44.9 << 1;
        // By width alone, 2000 would hold 132 columns; the cap of 53 decides here.
        QTest::newRow("wide caps at 53") << 2000.0 << 53;
    }
    void columns()
    {
        QFETCH(double, width);
        QFETCH(int, columns);
        QCOMPARE(calendarColumns(width), columns);
    }

    void levels()
    {
        // The pairs sit on both sides of each step: a level begins at 1, 5, 10 and 20, and the
        // last one has no upper end.
        const QList<std::pair<qint64, int>> cases = {{0, 0},  {1, 1},  {4, 1},  {5, 2},  {9, 2},
                                                     {10, 3}, {19, 3}, {20, 4}, {300, 4}};
        for (const auto &[total, level] : cases)
            QCOMPARE(activityLevel(total), level);
    }

    void cellDates()
    {
        // A Wednesday: the last column runs Monday to Sunday of this week.
        const QDate today = D("2026-03-04");
        // The arguments are today, the number of columns, the column and the row. Row 0 is Monday
        // and the last column is the current week, so column 2 of 3, row 0, is Monday 2 March.
        QCOMPARE(cellDate(today, 3, 2, 0), D("2026-03-02"));
        QCOMPARE(cellDate(today, 3, 2, 2), today);
        // Cells after today still get a real date; it is left to the caller to treat them as
        // future.
        QVERIFY(cellDate(today, 3, 2, 3) > today);
        QCOMPARE(cellDate(today, 3, 0, 0), D("2026-02-16"));
        // Across a year end and a leap day, on the calendar.
        QCOMPARE(cellDate(D("2024-03-01"), 2, 0, 3), D("2024-02-22"));
        // 1 January 2026 belongs to the week of Monday 29 December 2025. Column 0 of 53 lies 52
        // weeks, or 364 days, before that, which is 30 December 2024.
        QCOMPARE(cellDate(D("2026-01-01"), 53, 0, 0), D("2025-01-06").addDays(-7));
    }

    void monthLabels_data()
    {
        QTest::addColumn<QString>("today");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("month");                                                   // 0: none
        // 25 March 2026 falls in the week of Monday 23 March. Column 1 of 6 starts four weeks
        // earlier and runs from 23 February to 1 March, so it carries the label of March.
        QTest::newRow("column holding the 1st") << S("2026-03-25") << 6 << 1 << 3;        // week of 2 Mar
        QTest::newRow("first column, Monday the 21st") << S("2026-10-21") << 5 << 0 << 9; // Mon 21 Sep
        // The first column takes the month of its Monday only up to the 21st. From the 22nd on it
        // stays blank, as the next month's label would follow too closely.
        QTest::newRow("first column, Monday the 22nd") << S("2026-07-22") << 5 << 0 << 0; // Mon 22 Jun
        QTest::newRow("first column, Monday the 16th") << S("2026-03-25") << 6 << 0 << 2; // Mon 16 Feb
        QTest::newRow("later column without a 1st") << S("2026-03-25") << 6 << 2 << 0;    // week of 9 Mar
        // Column 4 of 6 contains 1 April, yet it is one of the two newest columns, and that rule
        // wins over holding a 1st.
        QTest::newRow("two newest never") << S("2026-04-08") << 6 << 4 << 0;              // week of 30 Mar
    }
    void monthLabels()
    {
        QFETCH(QString, today);
        QFETCH(int, columns);
        QFETCH(int, column);
        QFETCH(int, month);
        const std::optional<int> got = monthLabel(QDate::fromString(today, Qt::ISODate), columns, column);
        QCOMPARE(got.value_or(0), month);
    }

    void monthNamesByLanguage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("march");
        QTest::newRow("English") << int(QLocale::English) << S("Mar");
        QTest::newRow("Chinese") << int(QLocale::Chinese) << S("3月");
        QTest::newRow("Japanese") << int(QLocale::Japanese) << S("3月");
    }
    void monthNamesByLanguage()
    {
        QFETCH(int, language);
        QFETCH(QString, march);
        useLanguage(QLocale::Language(language));
        const QStringList names = monthNames();
        // English comes back before the comparisons, because a failing QCOMPARE leaves the
        // function at once and would otherwise hand the row's language on to later tests.
        useLanguage(QLocale::English);
        QCOMPARE(names.size(), 12);
        QCOMPARE(names[2], march);
    }

    void bubble()
    {
        // The arguments are the cell's centre, the bubble's width and the band's width. Centring
        // gives 24 - 50 = -26, held at 0; the next line gives 294 - 50 = 244, held at 300 - 100 =
        // 200.
        QCOMPARE(bubbleLeft(24, 100, 300), 0.0);    // first column: held at the start
        QCOMPARE(bubbleLeft(294, 100, 300), 200.0); // last column: held at the end
        QCOMPARE(bubbleLeft(150, 100, 300), 100.0);
        QCOMPARE(bubbleLeft(150, 400, 300), 0.0); // wider than the band
        VocabActivity a;
        a.days.insert(D("2026-03-05"), VocabActivityDay{3, 0});
        // A day that is present with both counts at zero must read like a day that is absent, so
        // the text depends on the counts and not on the entry alone.
        a.days.insert(D("2026-03-07"), VocabActivityDay{0, 0});
        QCOMPARE(bubbleText(D("2026-03-05"), a), S("Mar 5 · 3 added · 0 reviewed"));
        QCOMPARE(bubbleText(D("2026-03-06"), a), S("Mar 6 · No study"));
        QCOMPARE(bubbleText(D("2026-03-07"), a), S("Mar 7 · No study"));
    }

    void gridTaps()
    {
        CalendarGrid grid;
        // Qt holds back a hidden widget's resize event until it is shown; showing the grid first
        // lets the later resizes reach it at once.
        grid.show();
        grid.resize(18 + 15 * 4 - 3, kGridHeight); // four columns
        grid.setActivity(VocabActivity{}, D("2026-03-04"));
        QCOMPARE(grid.columns(), 4);
        QSignalSpy changed(&grid, &CalendarGrid::selectionChanged);
        // With 15 to a cell, x = 47 is column 3 and y = 92 is row 6, which is Sunday 8 March.
        // Today is Wednesday 4 March, so the tap selects nothing and sends no signal.
        grid.tapCells(QPointF(3 * 15 + 2, 6 * 15 + 2)); // Sunday of this week: future
        QVERIFY(!grid.selected());
        QCOMPARE(changed.count(), 0);
        grid.tapCells(QPointF(2, 2));
        QCOMPARE(grid.selected(), std::make_optional(std::pair(0, 0)));
        grid.tapCells(QPointF(9999, -5)); // held inside: the last column, row 0
        QCOMPARE(grid.selected(), std::make_optional(std::pair(3, 0)));
        // This point lies in the cell that is already selected, column 3, row 0, and a second tap
        // on the same cell clears the selection.
        grid.tapCells(QPointF(3 * 15 + 1, 1));
        QVERIFY(!grid.selected());
        grid.tapCells(QPointF(2, 2));
        grid.setActivity(VocabActivity{}, D("2026-03-04"));
        QVERIFY(grid.selected()); // same today and columns: kept
        // A fifth column shifts the date behind every column index, so a kept pair would point to
        // another day. A new today clears the selection below in the same way.
        grid.resize(18 + 15 * 5 - 3, kGridHeight);
        QVERIFY(!grid.selected());
        grid.tapCells(QPointF(2, 2));
        grid.setActivity(VocabActivity{}, D("2026-03-05"));
        QVERIFY(!grid.selected());
    }

    void rowTexts_data()
    {
        QTest::addColumn<QString>("phonetic");
        QTest::addColumn<QString>("shown");
        // Spaces and slashes are stripped from both ends before one pair of slashes is put back,
        // so text that brings its own does not get them doubled; if nothing is left, no slashes
        // are added either.
        QTest::newRow("own slashes and a trailing space") << S("/ˈræn/ ") << S("/ˈræn/");
        QTest::newRow("bare") << S("rʌn") << S("/rʌn/");
        QTest::newRow("only slashes and spaces") << S(" // / ") << S("");
        QTest::newRow("empty") << S("") << S("");
    }
    void rowTexts()
    {
        QFETCH(QString, phonetic);
        QFETCH(QString, shown);
        QCOMPARE(VocabText::phonetic(phonetic), shown);
    }

    void sensesAndSource()
    {
        PodcastVocabItem item;
        // The second sense has no part of speech, and its text must then follow the separator
        // without a leading space.
        item.senses = {DictSense{S("v."), S("跑"), {}, {}, {}}, DictSense{S(""), S("运行"), {}, {}, {}}};
        QCOMPARE(VocabRow::sensesText(item), S("v. 跑；运行"));
        item.senses.clear();
        item.definition = S("stored");
        QCOMPARE(VocabRow::sensesText(item), S("stored"));
        // The width is the smallest of the room, the title's own width and, when the flag is set,
        // 120: min(500, 300, 120) = 120, and with only 80 of room it is 80.
        QCOMPARE(VocabRow::showTitleWidth(500, 300, true), 120.0);
        QCOMPARE(VocabRow::showTitleWidth(500, 300, false), 300.0);
        QCOMPARE(VocabRow::showTitleWidth(80, 300, true), 80.0);
    }

    void nextReview_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("label");
        QTest::newRow("yesterday") << -1 << S("Today");
        QTest::newRow("today") << 0 << S("Today");
        QTest::newRow("tomorrow") << 1 << S("Tomorrow");
        QTest::newRow("in 5 days") << 5 << S("In 5 days");
        QTest::newRow("in 29 days") << 29 << S("In 29 days");
        QTest::newRow("in 45 days") << 45 << S("2026-04-19");
    }
    void nextReview()
    {
        QFETCH(int, days);
        QFETCH(QString, label);
        // The label counts local calendar days and not hours. From 23:50 to 00:05 is a quarter of
        // an hour, yet the row with one day must say "Tomorrow"; the due time is passed in UTC to
        // make the conversion to local time part of the check.
        const QDateTime now(D("2026-03-05"), QTime(23, 50));
        // Late in the day: a word due ten minutes later is already tomorrow.
        const QDateTime due = QDateTime(D("2026-03-05").addDays(days), QTime(0, 5)).toUTC();
        QCOMPARE(VocabText::nextReviewLabel(due, now), label);
        QCOMPARE(VocabText::nextReviewLabel(std::nullopt, now), S("—"));
    }

    void clocks()
    {
        // A negative time is held at zero. The input is in milliseconds, and parts of a second are
        // cut off: 3,599,999 stays 59:59 and does not round up to an hour.
        QCOMPARE(VocabText::clock(-5), S("0:00"));
        QCOMPARE(VocabText::clock(65'000), S("1:05"));
        QCOMPARE(VocabText::clock(3'599'999), S("59:59"));
        QCOMPARE(VocabText::clock(3'600'000), S("1:00:00"));
        QCOMPARE(VocabText::clock(3'725'000), S("1:02:05"));
    }

    // The saved sentence is split as the subtitle lines split it: digits and hyphens are gaps, an
    // inner apostrophe joins, a run of CJK characters is one word.
    void savedWordHighlight_data()
    {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("html");
        // The word is trimmed and compared without regard to case, but only with whole words:
        // "run-away" holds the word "run" before its hyphen, while "runs" is a different word.
        QTest::newRow("every case, trimmed") << S("Run, Forrest! run-away runs.") << S(" run ")
                                             << S("<b>Run</b>, Forrest! <b>run</b>-away runs.");
        QTest::newRow("digits are gaps") << S("I saw 3D films") << S("d") << S("I saw 3<b>D</b> films");
        QTest::newRow("inner apostrophe joins")
            << S("It's five o\u2019clock") << S("o\u2019clock") << S("It's five <b>o\u2019clock</b>");
        QTest::newRow("CJK run is one word")
            << S("我喜欢学习。") << S("我喜欢学习") << S("<b>我喜欢学习</b>。");
        // The matching must work on the raw sentence and the escaping on each piece; otherwise the
        // added b tags would be escaped as well, or a word could match inside an entity such as
        // "amp".
        QTest::newRow("escaped") << S("a <tag> & a") << S("tag") << S("a &lt;<b>tag</b>&gt; &amp; a");
    }
    void savedWordHighlight()
    {
        QFETCH(QString, sentence);
        QFETCH(QString, word);
        QFETCH(QString, html);
        QString got = VocabText::highlightedHtml(sentence, word, QColor(Qt::red));
        // The colour is taken out so the table can show plain tags. A highlight with any other
        // style text is not replaced and fails the comparison.
        got.replace(S("<b style=\"color:#ff0000\">"), S("<b>"));
        QCOMPARE(got, html);
    }

    void hinge_data()
    {
        QTest::addColumn<QList<double>>("angles"); // -1: no hinge
        QTest::addColumn<QStringList>("results");  // "none" or the progress
        QTest::newRow("no hinge") << QList<double>{-1, -1} << QStringList{"none", "none"};
        QTest::newRow("opening from flat does nothing")
            << QList<double>{180, 150} << QStringList{"none", "none"};
        // An angle of 100 arms the turn. Progress then runs from 110 to 165 degrees: 120 gives
        // 10/55 = 0.181818 and 137.5 gives 27.5/55 = 0.5; below and above it is held at 0 and 1.
        QTest::newRow("fold then open turns")
            << QList<double>{100, 120, 137.5, 165, 190} << QStringList{"0", "0.181818", "0.5", "1", "1"};
        // After the hinge is lost, 130 gives nothing although it lies within the range, so the
        // device has to be folded again first.
        QTest::newRow("losing the hinge disarms")
            << QList<double>{100, -1, 130} << QStringList{"0", "none", "none"};
    }
    void hinge()
    {
        QFETCH(QList<double>, angles);
        QFETCH(QStringList, results);
        HingeFlip h;
        QStringList got;
        for (double a : angles) {
            // No value and a progress of 0 are different answers: an armed hinge below the range
            // reports 0, an unarmed one reports nothing.
            const auto p = h.update(a < 0 ? std::nullopt : std::optional<double>(a));
            got << (p ? QString::number(*p, 'g', 6) : S("none"));
        }
        QCOMPARE(got, results);
        h.reset();
        QVERIFY(!h.armed());
        QVERIFY(!h.update(140));
    }

    void turnTransform()
    {
        // Half way the card stands edge-on; the back, at the end, reads unmirrored.
        const QTransform mid = FlipCard::turnTransform(0.5, 200, 300, false);
        // The left edge at x = 0 lands on x = 100, the middle of a card 200 wide, so the card has
        // no visible width at this point.
        QVERIFY(std::abs(mid.map(QPointF(0, 150)).x() - 100) < 0.5);
        const QTransform end = FlipCard::turnTransform(1.0, 200, 300, true);
        QVERIFY(qFuzzyCompare(end.map(QPointF(10, 20)).x(), 10.0));
        const QTransform quarter = FlipCard::turnTransform(0.25, 200, 300, false);
        QVERIFY(quarter.isAffine() == false); // perspective
    }
};

// A GUI application object is needed here because gridTaps shows a CalendarGrid. The moc output is
// included below since the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TstVocabDashboardRules)
#include "tst_vocab_dashboard_rules.moc"
