/*
 * Checks the lookups that turn a playback time into a sentence, a word or a seek target. Sentences
 * are found by nearness, so a time in a gap still gives an index, whereas a word stays current
 * until the next one starts. Stepping looks up the start of a neighbouring sentence and gives no
 * value where there is none. Times are in milliseconds, and empty lists give empty results.
 */
#include "services/subtitle/subtitle_playback_math.h"

#include <QtTest>

namespace {

Sentence sentence(qint64 start, qint64 end)
{
    Sentence s;
    s.startMs = start;
    s.endMs = end;
    return s;
}

// The gap runs from 3000 to 5000, so its middle, 4000, is where the nearest sentence changes.
QList<Sentence> twoSentences()
{
    return {sentence(1000, 3000), sentence(5000, 8000)};
}

using OptInt = std::optional<int>;
using OptMs = std::optional<qint64>;

} // namespace

class TestSubtitlePlaybackMath : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void locatesSentence_data()
    {
        QTest::addColumn<QList<Sentence>>("sentences");
        QTest::addColumn<qint64>("t");
        QTest::addColumn<OptInt>("expected");
        const auto two = twoSentences();
        QTest::newRow("before the first") << two << qint64(0) << OptInt(0);
        QTest::newRow("at the first start") << two << qint64(1000) << OptInt(0);
        QTest::newRow("last ms of the first") << two << qint64(2999) << OptInt(0);
        // 3000 is already outside the first sentence, but 0 ms from its end and 2000 ms from the
        // next start.
        QTest::newRow("at the exclusive end") << two << qint64(3000) << OptInt(0);
        // 4000 is 1000 ms from both neighbours; one millisecond later the distances are 1001 and
        // 999, and the next sentence wins.
        QTest::newRow("gap tie keeps earlier") << two << qint64(4000) << OptInt(0);
        QTest::newRow("gap nearer to next") << two << qint64(4001) << OptInt(1);
        QTest::newRow("inside the last") << two << qint64(6000) << OptInt(1);
        QTest::newRow("after the last") << two << qint64(9000) << OptInt(1);
        QTest::newRow("single sentence, before")
            << QList<Sentence>{sentence(500, 700)} << qint64(-10) << OptInt(0);
        QTest::newRow("single sentence, after")
            << QList<Sentence>{sentence(500, 700)} << qint64(99999) << OptInt(0);
        QTest::newRow("empty") << QList<Sentence>{} << qint64(0) << OptInt();
        // Equal starts: the search lands on the last of them.
        QTest::newRow("equal starts")
            << QList<Sentence>{sentence(0, 100), sentence(100, 200), sentence(100, 300)} << qint64(150)
            << OptInt(2);
        // Sentences of 600 ms with gaps of 400 ms. Sentence 777 ends at 777600, so 777900 is 300
        // ms past it and 100 ms before 778, while 777700 is 100 ms past it and 300 ms before 778.
        QList<Sentence> many;
        for (int i = 0; i < 1001; ++i)
            many << sentence(i * 1000, i * 1000 + 600);
        QTest::newRow("large list, inside") << many << qint64(777300) << OptInt(777);
        QTest::newRow("large list, gap to next") << many << qint64(777900) << OptInt(778);
        QTest::newRow("large list, gap to previous") << many << qint64(777700) << OptInt(777);
    }
    void locatesSentence()
    {
        QFETCH(QList<Sentence>, sentences);
        QFETCH(qint64, t);
        QTEST(locateSentenceIndex(sentences, t), "expected");
    }

    void locatesWord_data()
    {
        QTest::addColumn<qint64>("t");
        QTest::addColumn<OptInt>("expected");
        QTest::newRow("before the first word") << qint64(99) << OptInt();
        QTest::newRow("first word starts") << qint64(100) << OptInt(0);
        // The second word ended at 500 but stays current through the pause until 900. Before the
        // first word there is none, unlike with sentences.
        QTest::newRow("just before the third") << qint64(899) << OptInt(1);
        QTest::newRow("long after the last") << qint64(5000) << OptInt(2);
    }
    void locatesWord()
    {
        QFETCH(qint64, t);
        const QList<SubtitleWord> words{
            {"a", 100, 200, false}, {"b", 400, 500, false}, {"c", 900, 950, false}};
        QTEST(locateWordIndex(words, t), "expected");
        QCOMPARE(locateWordIndex({}, t), OptInt());
    }

    void stepsBetweenSentences_data()
    {
        QTest::addColumn<QList<Sentence>>("sentences");
        QTest::addColumn<qint64>("t");
        QTest::addColumn<OptMs>("previous");
        QTest::addColumn<OptMs>("next");
        // Previous means the sentence before the current one, not a return to its start: at 6000
        // it gives 1000, not 5000. At 500 the nearest sentence is already the first, yet next must
        // give its start, 1000, rather than skip to 5000.
        const QList<Sentence> three{sentence(1000, 3000), sentence(5000, 8000), sentence(9000, 9500)};
        QTest::newRow("before the first") << three << qint64(500) << OptMs() << OptMs(1000);
        QTest::newRow("inside the first") << three << qint64(2000) << OptMs(1000) << OptMs(5000);
        QTest::newRow("inside the second") << three << qint64(6000) << OptMs(1000) << OptMs(9000);
        QTest::newRow("inside the last") << three << qint64(9100) << OptMs(5000) << OptMs();
        QTest::newRow("empty") << QList<Sentence>{} << qint64(0) << OptMs() << OptMs();
    }
    void stepsBetweenSentences()
    {
        QFETCH(QList<Sentence>, sentences);
        QFETCH(qint64, t);
        QTEST(prevSentenceStartMs(sentences, t), "previous");
        QTEST(nextSentenceStartMs(sentences, t), "next");
    }
};

QTEST_GUILESS_MAIN(TestSubtitlePlaybackMath)
#include "tst_subtitle_playback_math.moc"
