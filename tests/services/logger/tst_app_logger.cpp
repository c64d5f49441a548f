/*
 * Checks how log text is shaped and kept: long text is cut, colour codes are stripped, a message
 * becomes a boxed block, and finished blocks go into a bounded list of records. The static helpers
 * are tested directly on strings, and render() is given a fixed time so that its lines can be
 * compared. The calls i(), d() and capture() are then followed through recordCount(), records()
 * and revision. Tests that need a logger make their own, so records never carry over between them.
 * Stack traces are taken from two small functions whose return addresses must differ.
 */
#include "services/logger/app_logger.h"

#include <QRegularExpression>
#include <QtTest>

namespace {
// Two call sites of their own: each returns to a different address in its caller's frame.
__attribute__((noinline)) QString traceFromFirstSite()
{
    // Kept in a local so that the asm statement can stand between the call and the return.
    // Together with noinline this gives the trace a frame for this function, which the test
    // expects at index 1.
    QString trace = AppLogger::currentStackTrace();
    asm volatile("" ::: "memory"); // no tail call: this frame stays on the stack
    return trace;
}
__attribute__((noinline)) QString traceFromSecondSite()
{
    QString trace = AppLogger::currentStackTrace();
    asm volatile("nop" ::: "memory"); // a body of its own, never folded into the first
    return trace;
}
} // namespace

class TestAppLogger : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The limit of 3000 includes the marker. "...<truncated>" has 14 characters, so a cut message
    // keeps its first 2986. At exactly 3000 nothing is cut.
    void boundsMessages_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << 10 << 10 << false;
        QTest::newRow("exactly 3000") << 3000 << 3000 << false;
        QTest::newRow("3001") << 3001 << 3000 << true;
        QTest::newRow("huge") << 100000 << 3000 << true;
    }
    void boundsMessages()
    {
        QFETCH(int, length);
        QFETCH(int, expected);
        QFETCH(bool, cut);
        const QString bounded = AppLogger::boundMessage(QString(length, u'a'));
        QCOMPARE(bounded.size(), expected);
        QCOMPARE(bounded.endsWith(QStringLiteral("...<truncated>")), cut);
        if (cut)
            QCOMPARE(bounded.left(2986), QString(2986, u'a'));
    }

    // The emoji takes two UTF-16 units, at 2985 and 2986. Keeping 2986 units would end on its
    // first half, so the cut steps back to 2985 and the result is 2999 long. Lines follow the same
    // rule with a limit of 1200: 1200 - 14 = 1186 would split the pair at 1185, so 1185 units
    // stay. The text after each emoji is what pushes the length over the limit.
    void cutsNeverSplitASurrogatePair()
    {
        // A pair sits across the cut point of both limits.
        QString message = QString(2985, u'a') + QStringLiteral("😀") + QString(100, u'b');
        const QString bounded = AppLogger::boundMessage(message);
        QVERIFY(!bounded.at(bounded.size() - 15).isHighSurrogate());
        QCOMPARE(bounded, QString(2985, u'a') + QStringLiteral("...<truncated>"));
        QString line = QString(1185, u'x') + QStringLiteral("😀") + QString(50, u'y');
        QCOMPARE(AppLogger::cutLine(line), QString(1185, u'x') + QStringLiteral("...<truncated>"));
        QCOMPARE(AppLogger::cutLine(QString(1200, u'x')).size(), 1200);
        QCOMPARE(AppLogger::cutLine(QString(1201, u'x')).size(), 1200);
    }

    void stripsAnsiColours_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("plain") << "hello"
                               << "hello";
        QTest::newRow("colour") << "\x1b[31mred\x1b[0m"
                                << "red";
        QTest::newRow("params") << "a\x1b[1;38;5;196mb"
                                << "ab";
        // The sequence opens like a colour but ends in K, not m, so it is left alone.
        QTest::newRow("not a colour") << "a\x1b[2Kb"
                                      << "a\x1b[2Kb";
        // A sequence with no final letter is kept as it is; the match must not run past the end of
        // the text.
        QTest::newRow("dangling") << "end\x1b["
                                  << "end\x1b[";
    }
    void stripsAnsiColours()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(AppLogger::stripAnsi(in), out);
    }

    void rendersTheBoxedBlock()
    {
        AppLogger logger(false);
        const QStringList lines = logger.render(LogLevel::Info, QStringLiteral("first\nsecond"), std::nullopt,
                                                {}, QTime(9, 5, 7, 42));
        // The six lines are the top edge, the time, a divider, one line for each of the two
        // message lines, and the bottom edge. Each edge is a corner plus 79 strokes, 80 characters
        // in all.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QStringLiteral("┌") + QString(79, QChar(0x2500)));
        QVERIFY(QRegularExpression(QStringLiteral("^│ 09:05:07\\.042 \\(\\+0:\\d\\d:\\d\\d\\.\\d{6}\\)$"))
                    .match(lines[1])
                    .hasMatch());
        QCOMPARE(lines[2], QStringLiteral("├") + QString(79, QChar(0x2504)));
        QCOMPARE(lines[3], QStringLiteral("│ 💡 first"));
        QCOMPARE(lines[4], QStringLiteral("│ 💡 second"));
        QCOMPARE(lines[5], QStringLiteral("└") + QString(79, QChar(0x2500)));
    }

    void warningsCarryErrorAndFiveFrames()
    {
        AppLogger logger(false);
        const QString trace =
            QStringLiteral("#0 frame0\n#1 frame1\n\n#2 libc.so.6(+0x1)\n#3 frame3\n#4 frame4\n#5 "
                           "frame5\n#6 frame6");
        const QStringList lines = logger.render(LogLevel::Warning, QStringLiteral("Load failed"),
                                                QStringLiteral("boom\nmore"), trace, QTime(1, 2, 3));
        QCOMPARE(lines[1], QStringLiteral("│ boom"));
        QCOMPARE(lines[2], QStringLiteral("│ more"));
        QCOMPARE(lines[3].left(1), QStringLiteral("├"));
        // The empty line and the libc frame are dropped before counting, and the rest are numbered
        // anew: the input's #3 is shown as #2. Five frames are then taken, so frame6 is left out.
        QCOMPARE(lines.mid(4, 5), (QStringList{"│ #0   frame0", "│ #1   frame1", "│ #2   frame3",
                                               "│ #3   frame4", "│ #4   frame5"}));
        QCOMPARE(lines[9].left(1), QStringLiteral("├"));
        QCOMPARE(lines[12], QStringLiteral("│ ⚠️ Load failed"));
        // Info never shows an error block.
        QCOMPARE(logger.render(LogLevel::Info, "x", QStringLiteral("err"), trace, QTime()).size(), 5);
    }

    // Frame names are kept between traces: every trace still names its own frames, whichever
    // trace named an address first.
    void stackTracesNameTheirOwnFrames()
    {
        const QStringList first = traceFromFirstSite().split(u'\n');
        const QStringList second = traceFromSecondSite().split(u'\n');
        const QStringList again = traceFromFirstSite().split(u'\n');
        QVERIFY(first.size() > 3);
        // Every line must carry its index and, at the end, its address in hex. The loop below also
        // checks that the indexes run from 0 without gaps.
        static const QRegularExpression frame(QStringLiteral("^#(\\d+) .*\\[(0x[0-9a-f]+)\\]$"));
        for (int i = 0; i < first.size(); ++i) {
            const auto match = frame.match(first[i]);
            QVERIFY2(match.hasMatch(), qPrintable(first[i]));
            QCOMPARE(match.captured(1).toInt(), i);
        }
        // Frame 0 is inside the logger, frame 1 in the site that asked.
        QVERIFY2(first[0].contains(u"AppLogger"), qPrintable(first[0]));
        // Only two frames are compared, because frame 2 lies in this test, where the two calls
        // return to different addresses.
        QCOMPARE(again.mid(0, 2), first.mid(0, 2));
        QCOMPARE(second[0], first[0]);
        // Both traces share frame 0, so a name kept under the wrong address would show up here as
        // equal lines.
        QVERIFY2(second[1] != first[1], qPrintable(second[1]));
        QCOMPARE(frame.match(second[1]).captured(2).isEmpty(), false);
    }

    // Messages 0 to 5000 are 5001 in number, so exactly one, message 0, is pushed out. The line
    // break in the searched text keeps "1" from matching "10" or "1000".
    void ringKeepsTheNewest5000()
    {
        AppLogger logger(false);
        QCOMPARE(logger.revision.value(), 0);
        for (int i = 0; i < 5001; ++i)
            logger.i(QString::number(i));
        QCOMPARE(logger.recordCount(), 5000);
        const auto records = logger.records();
        QVERIFY(records.first().text().contains(QStringLiteral("💡 1\n")));
        QVERIFY(records.last().text().contains(QStringLiteral("💡 5000\n")));
        // revision counts changes and not records: it goes on rising while recordCount() stays at
        // 5000, and clearing adds one more.
        QCOMPARE(logger.revision.value(), 5001);
        logger.clearRecords();
        QCOMPARE(logger.recordCount(), 0);
        QCOMPARE(logger.revision.value(), 5002);
    }

    // d() makes a record even from bare line breaks, while capture() skips input that has no text.
    // Its second line is only a colour code and is empty once stripped.
    void emptyMessagesStillMakeARecord()
    {
        AppLogger logger(false);
        logger.d(QStringLiteral("\n\n"));
        QCOMPARE(logger.recordCount(), 1);
        QCOMPARE(logger.records().first().level, LogLevel::Debug);
        // A capture of nothing but empty lines makes no record.
        logger.capture(LogLevel::Info, {QString(), QStringLiteral("\x1b[0m")});
        QCOMPARE(logger.recordCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAppLogger)
#include "tst_app_logger.moc"
