/*
 * Checks the conversion between player time, which includes inserted ads, and transcript time,
 * which does not. Alignment segments hold an offset that is added to player time from a given
 * player position on; going back, a transcript time may fit several segments, and the ad ranges
 * help to choose. The same ranges, with the sentence midpoints, give the breaks and the sentences
 * they hide. The last cases join these parts: breaks are computed from a sentence list and then
 * used with the mapper to find the current break or sentence.
 */
#include "services/subtitle/subtitle_ad_breaks.h"
#include "services/subtitle/subtitle_time_mapper.h"

#include <QtTest>

namespace {

// The sentence reaches 1000 ms to either side of its midpoint: 5000 gives 4000-6000. Break tests
// depend on the midpoint, position tests on the span.
Sentence sentenceWithMidpoint(qint64 mid)
{
    Sentence s;
    s.startMs = mid - 1000;
    s.endMs = mid + 1000;
    return s;
}

QList<Sentence> sentencesWithMidpoints(std::initializer_list<qint64> mids)
{
    QList<Sentence> list;
    for (const qint64 mid : mids)
        list << sentenceWithMidpoint(mid);
    return list;
}

using OptMs = std::optional<qint64>;

} // namespace

class TestSubtitleTimeMapper : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void maps_data()
    {
        QTest::addColumn<QList<AlignmentSegment>>("segments");
        QTest::addColumn<qint64>("player");
        QTest::addColumn<qint64>("transcript");
        QTest::addColumn<qint64>("backToPlayer"); // transcriptToPlayer(transcript)

        QTest::newRow("identity") << QList<AlignmentSegment>{} << qint64(12345) << qint64(12345)
                                  << qint64(12345);
        QTest::newRow("single offset")
            << QList<AlignmentSegment>{{5000, 0}} << qint64(0) << qint64(5000) << qint64(0);
        // From player time 360000 on, 60000 is subtracted, as after an ad that plays from 300000
        // to 360000. So 400000 maps to 340000, and adding 60000 leads back.
        const QList<AlignmentSegment> midAd{{0, 0}, {-60000, 360000}};
        QTest::newRow("after a mid-roll ad") << midAd << qint64(400000) << qint64(340000) << qint64(400000);
        // Transcript times below 300000 would come out before 360000 in the second segment, where
        // it does not yet apply, so the first one answers.
        QTest::newRow("before a mid-roll ad") << midAd << qint64(100) << qint64(100) << qint64(100);
        QTest::newRow("just before the ad in transcript time")
            << midAd << qint64(299999) << qint64(299999) << qint64(299999);
        // Transcript 300 000 is reached by both segments; the later one wins.
        QTest::newRow("overlap at the boundary")
            << midAd << qint64(300000) << qint64(300000) << qint64(360000);
        // 10000 lies before the first segment's start at 30000, yet its offset of 2000 is used,
        // giving 12000. On the way back the second segment would give 8000, before its own start,
        // and is passed over.
        QTest::newRow("first offset extends backwards")
            << QList<AlignmentSegment>{{2000, 30000}, {4000, 90000}} << qint64(10000) << qint64(12000)
            << qint64(10000);
        // The times are 2^35 and 2^36 ms; passing through a 32-bit integer anywhere would lose
        // them.
        QTest::newRow("beyond 32 bits") << QList<AlignmentSegment>{{0, 0}, {-1000, qint64(1) << 35}}
                                        << (qint64(1) << 36) << (qint64(1) << 36) - 1000 << (qint64(1) << 36);
    }
    void maps()
    {
        QFETCH(QList<AlignmentSegment>, segments);
        QFETCH(qint64, player);
        QFETCH(qint64, transcript);
        const SubtitleTimeMapper mapper = SubtitleTimeMapper::piecewise(segments);
        QCOMPARE(mapper.playerToTranscript(player), transcript);
        // The expected value has its own column because the round trip need not return the player
        // time: 300000 comes back as 360000.
        QTEST(mapper.transcriptToPlayer(transcript), "backToPlayer");
    }

    // A segment whose start the matcher put inside an ad: the lines spoken before the ad stay
    // before it, in both directions of the mapping.
    void keepsTranscriptTimesOutOfAds_data()
    {
        QTest::addColumn<QList<AlignmentSegment>>("segments");
        QTest::addColumn<QList<AdRange>>("ads");
        QTest::addColumn<qint64>("transcript");
        QTest::addColumn<qint64>("player");

        // The stand-in's ad episode: 47.5 s of ad from 2:30, the second segment found at 3:00.
        const QList<AlignmentSegment> late{{0, 0}, {-47488, 180000}};
        // The range holds start, end, and the offsets before and after the ad. The second segment
        // starts at 180000, inside the ad, so transcript times from 132512 on fit both segments.
        const QList<AdRange> ad{{150000, 198000, OptMs(0), OptMs(-47488)}};
        QTest::newRow("where the late segment starts") << late << ad << qint64(132512) << qint64(132512);
        // The later segment gives 140000 + 47488 = 187488, inside the ad; the first gives 140000,
        // outside it, and is taken.
        QTest::newRow("a line before the ad") << late << ad << qint64(140000) << qint64(140000);
        QTest::newRow("just before the ad") << late << ad << qint64(149999) << qint64(149999);
        // The later segment would give 147488, before its start at 180000, so the ad plays no part
        // in the choice.
        QTest::newRow("well before the overlap") << late << ad << qint64(100000) << qint64(100000);
        // 150600 + 47488 = 198088, just past the end of the ad, so the later segment keeps its
        // precedence.
        QTest::newRow("a line after the ad") << late << ad << qint64(150600) << qint64(198088);
        QTest::newRow("far after the ad") << late << ad << qint64(300000) << qint64(347488);
        // Both segments put it inside the ad: the later one still wins.
        QTest::newRow("inside the ad either way") << late << ad << qint64(150200) << qint64(197688);
        // The same time as in the row of the line before the ad: without ranges nothing speaks
        // against the later segment.
        QTest::newRow("no ad ranges, the later segment wins")
            << late << QList<AdRange>{} << qint64(140000) << qint64(187488);
        // The result, 20000, equals the end of the ad, which no longer counts as inside it.
        QTest::newRow("a pre-roll") << QList<AlignmentSegment>{{-20000, 20000}}
                                    << QList<AdRange>{{0, 20000, OptMs(), OptMs(-20000)}} << qint64(0)
                                    << qint64(20000);
        // The first segment would answer outside the ads, but beyond its own span.
        QTest::newRow("an earlier segment answers only within its span")
            << QList<AlignmentSegment>{{0, 0}, {-10000, 100000}, {-20000, 200000}}
            << QList<AdRange>{{185000, 205000, OptMs(-10000), OptMs(-20000)}} << qint64(182000)
            << qint64(202000);
    }
    void keepsTranscriptTimesOutOfAds()
    {
        QFETCH(QList<AlignmentSegment>, segments);
        QFETCH(QList<AdRange>, ads);
        QFETCH(qint64, transcript);
        QTEST(SubtitleTimeMapper::piecewise(segments, ads).transcriptToPlayer(transcript), "player");
    }

    void constructors()
    {
        QVERIFY(SubtitleTimeMapper::piecewise({}).isIdentity());
        // The same object comes back on repeated calls, so holding a reference to it is fine.
        QVERIFY(&SubtitleTimeMapper::identity() == &SubtitleTimeMapper::identity());
        // Before its start, the single mapper gives negative player times; callers clamp seeks.
        QCOMPARE(SubtitleTimeMapper::single(5000).transcriptToPlayer(3000), qint64(-2000));

        QList<AlignmentSegment> segments{{100, 0}};
        const SubtitleTimeMapper mapper = SubtitleTimeMapper::piecewise(segments);
        // Changing the caller's list afterwards must not reach the mapper, which still answers
        // with the offset of 100.
        segments[0].offsetMs = 999;
        QCOMPARE(mapper.offsetAtPlayer(0), qint64(100));
    }

    void computesAdBreaks_data()
    {
        // The last two numbers of an expected break are the first hidden sentence and the one
        // after the last, so equal numbers mean that nothing is hidden.
        QTest::addColumn<QList<Sentence>>("sentences");
        QTest::addColumn<QList<AdRange>>("ranges");
        QTest::addColumn<QList<SubtitleAdBreak>>("expected");

        const auto three = sentencesWithMidpoints({5000, 15000, 25000});
        // Without an offset before the ad, hiding starts at sentence 0. The end maps to transcript
        // 20000, and the midpoints 5000 and 15000 lie below it.
        QTest::newRow("pre-roll") << three << QList<AdRange>{{0, 20000, OptMs(), OptMs(0)}}
                                  << QList<SubtitleAdBreak>{{0, 20000, 0, 2}};
        // There is no offset after the ad, so hiding runs to the size of the list, 3.
        QTest::newRow("to the end") << three << QList<AdRange>{{12000, kAdRangeToEndMs, OptMs(0), OptMs()}}
                                    << QList<SubtitleAdBreak>{{12000, kAdRangeToEndMs, 1, 3}};
        // The content resumes 20 s later in player time: transcript 10 000 resumes at player 30 000.
        QTest::newRow("mid-roll with a jump")
            << sentencesWithMidpoints({5000, 9000, 11000, 14000}) << QList<AdRange>{{10000, 30000, 0, -20000}}
            << QList<SubtitleAdBreak>{{10000, 30000, 2, 2}};
        // The offset is 0 on both sides, so transcript 10000 to 15000 is covered by the ad; the
        // midpoints 11000 and 14000 fall in it, giving sentences 2 and 3.
        QTest::newRow("mid-roll over content the transcript lacks")
            << sentencesWithMidpoints({5000, 9000, 11000, 14000, 20000})
            << QList<AdRange>{{10000, 15000, 0, 0}} << QList<SubtitleAdBreak>{{10000, 15000, 2, 4}};
        QTest::newRow("nothing after the range start")
            << three << QList<AdRange>{{40000, 50000, 0, 0}} << QList<SubtitleAdBreak>{{40000, 50000, 3, 3}};
        // The offsets turn the bounds into 1000 + 10000 = 11000 and 3000 + 20000 = 23000, and only
        // the midpoint 15000 lies between them.
        QTest::newRow("offsets move the bounds")
            << three << QList<AdRange>{{1000, 3000, OptMs(10000), OptMs(20000)}}
            << QList<SubtitleAdBreak>{{1000, 3000, 1, 2}};
        QTest::newRow("no ranges") << three << QList<AdRange>{} << QList<SubtitleAdBreak>{};
        QTest::newRow("no sentences") << QList<Sentence>{} << QList<AdRange>{{0, 5000, OptMs(), OptMs(0)}}
                                      << QList<SubtitleAdBreak>{{0, 5000, 0, 0}};
    }
    void computesAdBreaks()
    {
        QFETCH(QList<Sentence>, sentences);
        QFETCH(QList<AdRange>, ranges);
        QTEST(computeSubtitleAdBreaks(sentences, ranges), "expected");
    }

    void locatesAroundBreaks_data()
    {
        QTest::addColumn<QList<AdRange>>("ranges");
        QTest::addColumn<QList<AlignmentSegment>>("segments");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<std::optional<int>>("adBreak");
        QTest::addColumn<std::optional<int>>("sentence");
        // This break hides sentences 0 and 1, with midpoints 5000 and 15000, and leaves sentence 2
        // visible.
        const QList<AdRange> preRoll{{0, 20000, OptMs(), OptMs(0)}};
        QTest::newRow("inside a pre-roll") << preRoll << QList<AlignmentSegment>{} << qint64(10000)
                                           << std::optional<int>(0) << std::optional<int>();
        // The end is exclusive, so no break is current. 20000 is 4000 ms from both sentence 1 and
        // sentence 2; the earlier one is taken, and as it is hidden there is no current sentence
        // either.
        QTest::newRow("at the break end") << preRoll << QList<AlignmentSegment>{} << qint64(20000)
                                          << std::optional<int>() << std::optional<int>();
        QTest::newRow("after the break") << preRoll << QList<AlignmentSegment>{} << qint64(25000)
                                         << std::optional<int>() << std::optional<int>(2);
        QTest::newRow("no breaks") << QList<AdRange>{} << QList<AlignmentSegment>{} << qint64(15000)
                                   << std::optional<int>() << std::optional<int>(1);
        // Player time 5000 becomes transcript time 10000 + 5000 = 15000, the middle of sentence 1.
        QTest::newRow("mapped through the offset")
            << QList<AdRange>{} << QList<AlignmentSegment>{{10000, 0}} << qint64(5000) << std::optional<int>()
            << std::optional<int>(1);
        const QList<AdRange> toEnd{{12000, kAdRangeToEndMs, OptMs(0), OptMs()}};
        QTest::newRow("never leaves a break to the end")
            << toEnd << QList<AlignmentSegment>{} << kAdRangeToEndMs - 1 << std::optional<int>(0)
            << std::optional<int>();
    }
    void locatesAroundBreaks()
    {
        QFETCH(QList<AdRange>, ranges);
        QFETCH(QList<AlignmentSegment>, segments);
        QFETCH(qint64, position);
        const auto sentences = sentencesWithMidpoints({5000, 15000, 25000});
        // Breaks refer to sentences by index, so both calls must get the same list.
        const auto breaks = computeSubtitleAdBreaks(sentences, ranges);
        const CurrentSubtitle current =
            locateCurrentSubtitle(sentences, breaks, SubtitleTimeMapper::piecewise(segments), position);
        QTEST(current.adBreak, "adBreak");
        QTEST(current.sentence, "sentence");
    }

    void hiddenSentenceIsNeverCurrent()
    {
        // The break hides sentences 2 and 3; just after it the position still falls on sentence 3,
        // which must not become current.
        const auto sentences = sentencesWithMidpoints({5000, 9000, 11000, 14000, 20000});
        const auto breaks = computeSubtitleAdBreaks(sentences, {{10000, 15000, 0, 0}});
        // 15500 is 500 ms past the end of sentence 3 and 3500 ms before sentence 4. The search
        // does not move on to the visible neighbour; the result stays empty.
        const auto hidden = locateCurrentSubtitle(sentences, breaks, SubtitleTimeMapper::identity(), 15500);
        QCOMPARE(hidden.adBreak, std::optional<int>());
        QCOMPARE(hidden.sentence, std::optional<int>());
        // 19500 lies within sentence 4, which spans 19000-21000 and is the first one after the
        // hidden pair.
        const auto shown = locateCurrentSubtitle(sentences, breaks, SubtitleTimeMapper::identity(), 19500);
        QCOMPARE(shown.sentence, std::optional<int>(4));
    }
};

QTEST_GUILESS_MAIN(TestSubtitleTimeMapper)
#include "tst_subtitle_time_mapper.moc"
