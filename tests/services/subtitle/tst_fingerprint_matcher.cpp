/*
 * Lays out fingerprint pairs and a reference by hand, runs the alignment matcher on them and
 * compares offsets, coverage and ad ranges with worked-out values. Chained calls on a Votes object
 * add client pairs and, for a hit, the reference entry that makes the pair vote for a chosen
 * offset; match() then sorts the pairs, parses the built reference and calls matchAlignment. The
 * tables place layouts on both sides of a threshold, so a changed limit fails a row. The last test
 * goes through matchFingerprint with byte blobs instead and waits for its future. Layout offsets
 * are in frames of 64 ms, results in milliseconds.
 */
#include "services/subtitle/fingerprint_matcher.h"

#include "support/qkfp_builder.h"

#include <QCoroTask>
#include <QtTest>

#include <algorithm>

using qktest::QkfpBuilder;

namespace {

using OptMs = std::optional<qint64>;
using OffsetVotes = QList<QPair<qint64, int>>; // offset in frames, votes

// Pairs and a reference laid out so that each pair casts exactly the votes asked for.
class Votes
{
public:
    // n pairs in client segment `segment`, each hitting one reference frame at `offset` frames.
    Votes &inSegment(std::uint32_t segment, qint64 offset, int n)
    {
        // The modulo keeps the pairs inside the segment when n exceeds its frame count. Frames
        // then repeat, but the hashes still differ, so the vote count stays n.
        for (int i = 0; i < n; ++i)
            vote(segment * kMatchSegmentFrames + std::uint32_t(i % kMatchSegmentFrames), offset);
        return *this;
    }
    // One vote in every second of [from, to).
    Votes &seconds(qint64 from, qint64 to, qint64 offset)
    {
        for (qint64 s = from; s < to; ++s)
            vote(frameOfSecond(s), offset);
        return *this;
    }
    // A pair whose hash the reference lacks.
    Votes &miss(std::uint32_t frame)
    {
        // vote() counts its hashes up from 1, so a value near the top of the 32-bit range stays
        // clear of them.
        m_pairs.push_back({frame, 0xFFFFFFF0u});
        return *this;
    }
    // Seconds with audio that matches nothing, unlike seconds left out of a layout, which hold no
    // pairs. The post-roll rows need these pairs to show that audio goes on after the last match.
    Votes &missSeconds(qint64 from, qint64 to)
    {
        for (qint64 s = from; s < to; ++s)
            miss(frameOfSecond(s));
        return *this;
    }

    // Leaves the layout unchanged, so one layout can be matched several times with different
    // durations.
    FingerprintAlignment match(bool completeAudio, OptMs playerMs = {}, OptMs transcriptMs = {}) const
    {
        std::vector<PeakPair> pairs = m_pairs;
        // Layout calls may add frames in any order. The sort has to be stable: pairs on one frame
        // keep the order of the calls, which decides the offset that gets the first vote in
        // acceptsSegments.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const PeakPair &a, const PeakPair &b) { return a.frame < b.frame; });
        const auto reference = ReferenceFingerprint::parse(m_reference.build());
        Q_ASSERT(reference);
        return matchAlignment(pairs, *reference, completeAudio, playerMs, transcriptMs);
    }

private:
    // Rounds up to the first frame that starts inside second s. For s = 1 this is 1063 / 64 = 16,
    // at 1024 ms; rounding down would give frame 15 at 960 ms, still in second 0.
    static std::uint32_t frameOfSecond(qint64 s) { return std::uint32_t((s * 1000 + 63) / 64); }
    // A fresh hash per vote ties the pair to a single reference entry. The sum of frame and offset
    // must not be negative because it becomes an unsigned frame: frame 63 with offset -62 gives
    // reference frame 1.
    void vote(std::uint32_t frame, qint64 offset)
    {
        const std::uint32_t hash = m_nextHash++;
        m_pairs.push_back({frame, hash});
        m_reference.add(hash, std::uint32_t(qint64(frame) + offset));
    }

    std::vector<PeakPair> m_pairs;
    QkfpBuilder m_reference;
    std::uint32_t m_nextHash = 1;
};

// Runs an event loop until the future is done. The future is passed as a parameter, not captured,
// so the coroutine frame holds its own copy.
template<typename T>
T await(const qk::Future<T> &future)
{
    return QCoro::waitFor([](qk::Future<T> f) -> QCoro::Task<T> { co_return co_await f; }(future));
}

} // namespace

class TestFingerprintMatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // An offset wins its segment with at least 15 votes and at least twice the votes of its
    // strongest rival: 15 against 7 passes since 14 <= 15, 15 against 8 fails since 16 > 15.
    void acceptsSegments_data()
    {
        QTest::addColumn<OffsetVotes>("offsetVotes"); // in first-vote order
        QTest::addColumn<OptMs>("acceptedOffsetMs");
        QTest::newRow("14 votes") << OffsetVotes{{100, 14}} << OptMs();
        QTest::newRow("15 votes") << OffsetVotes{{100, 15}} << OptMs(6400);
        QTest::newRow("15 against 7") << OffsetVotes{{100, 15}, {300, 7}} << OptMs(6400);
        QTest::newRow("runner-up first") << OffsetVotes{{300, 7}, {100, 15}} << OptMs(6400);
        QTest::newRow("exactly twice the runner-up") << OffsetVotes{{100, 16}, {300, 8}} << OptMs(6400);
        QTest::newRow("15 against 8") << OffsetVotes{{100, 15}, {300, 8}} << OptMs();
        // The equal rival comes after a weaker one, so the runner-up has to move from 7 to 15
        // votes for the segment to be refused.
        QTest::newRow("tie far apart") << OffsetVotes{{100, 15}, {300, 7}, {-40, 15}} << OptMs();
        // The true offset lies half-way between two frames: its votes split over neighbours.
        QTest::newRow("split over neighbours") << OffsetVotes{{-937, 20}, {-938, 20}} << OptMs(-937 * 64);
        // Offsets one frame from the winner are no rivals; otherwise 19 votes against 20 would
        // refuse the segment.
        QTest::newRow("split, both neighbours") << OffsetVotes{{99, 19}, {100, 20}, {101, 19}} << OptMs(6400);
        // The winner's 20 votes count alone: twice 12 is 24, too many. Pooled with the 12 of its
        // neighbour they would make 32 and pass.
        QTest::newRow("split, far runner-up still counts")
            << OffsetVotes{{100, 20}, {101, 12}, {150, 12}} << OptMs();
        QTest::newRow("two frames away is a rival") << OffsetVotes{{100, 20}, {102, 20}} << OptMs();
    }
    void acceptsSegments()
    {
        QFETCH(OffsetVotes, offsetVotes);
        QFETCH(OptMs, acceptedOffsetMs);
        Votes votes;
        for (const auto &[offset, n] : offsetVotes)
            votes.inSegment(3, offset, n);
        const FingerprintAlignment alignment = votes.match(false);
        if (!acceptedOffsetMs) {
            QVERIFY(alignment.segments.isEmpty());
            QCOMPARE(alignment.coverage, 0.0);
            return;
        }
        QCOMPARE(alignment.segments,
                 (QList<AlignmentSegment>{{*acceptedOffsetMs, 3 * kMatchSegmentStartStepMs}}));
        QCOMPARE(alignment.coverage, 1.0);
    }

    void dropsImplausibleOffsets()
    {
        // d = -60 000: offsets below -240 000 ms or above +180 000 ms are coincidences.
        Votes votes;
        // In milliseconds these are -240064, -240000, 179968 and 180032, so the first and last
        // fall just outside the limits and the lower limit itself is still allowed.
        votes.inSegment(10, -3751, 20)
            .inSegment(11, -3750, 20)
            .inSegment(12, 2812, 20)
            .inSegment(13, 2813, 20);
        const FingerprintAlignment bounded = votes.match(false, 3600000, 3540000);
        QCOMPARE(bounded.segments, (QList<AlignmentSegment>{{-240000, 330000}, {179968, 360000}}));
        // Dropped segments still count in the total: two of four are left.
        QCOMPARE(bounded.coverage, 0.5);
        // Without both durations nothing is dropped.
        QCOMPARE(votes.match(false, 3600000, std::nullopt).coverage, 1.0);
    }

    void mergesNeighbouringOffsets()
    {
        Votes votes;
        // Offsets 100, 101 and 100 become one entry that keeps the first offset, 6400 ms. Offset
        // 103 is too far away and opens a new entry at 3 * 30000 ms.
        votes.inSegment(0, 100, 20).inSegment(1, 101, 20).inSegment(2, 100, 20).inSegment(3, 103, 20);
        votes.miss(4 * kMatchSegmentFrames + 10); // a segment with pairs but no hits
        const FingerprintAlignment alignment = votes.match(false);
        QCOMPARE(alignment.segments, (QList<AlignmentSegment>{{6400, 0}, {6592, 90000}}));
        // Four accepted segments out of five that hold pairs.
        QCOMPARE(alignment.coverage, 0.8);
    }

    // The layouts are wrapped in std::function because a data column needs one exact type, while
    // each lambda has its own.
    void findsAdRanges_data()
    {
        QTest::addColumn<std::function<void(Votes &)>>("layout");
        QTest::addColumn<bool>("completeAudio");
        QTest::addColumn<QList<AdRange>>("expected");

        QTest::newRow("matches from the 40th second")
            << std::function<void(Votes &)>([](Votes &v) { v.missSeconds(0, 40).seconds(40, 300, 0); })
            << false << QList<AdRange>{{0, 40000, OptMs(), OptMs(0)}};
        QTest::newRow("a pre-roll under 5 s is none")
            << std::function<void(Votes &)>([](Votes &v) { v.missSeconds(0, 4).seconds(4, 300, -62); })
            << true << QList<AdRange>{};
        // The offset falls by 736 * 64 = 47104 ms across the gap. Range edges are whole seconds:
        // the last vote before it lies in second 316, the first one after it in second 365.
        QTest::newRow("mid-roll ad: offset jump") << std::function<void(Votes &)>([](Votes &v) {
            v.seconds(0, 317, 0).missSeconds(317, 365).seconds(365, 600, -736);
        }) << false << QList<AdRange>{{317000, 365000, OptMs(0), OptMs(-47104)}};
        QTest::newRow("8 silent seconds join")
            << std::function<void(Votes &)>([](Votes &v) { v.seconds(0, 300, 0).seconds(308, 700, 0); })
            << false << QList<AdRange>{};
        // Same offset on both sides, far from the start, and the audio is not complete, so the gap
        // alone is no ad.
        QTest::newRow("9 silent seconds split, no rule applies")
            << std::function<void(Votes &)>([](Votes &v) { v.seconds(0, 300, 0).seconds(309, 700, 0); })
            << false << QList<AdRange>{};
        QTest::newRow("split within the first 3 minutes")
            << std::function<void(Votes &)>([](Votes &v) { v.seconds(0, 100, 0).seconds(109, 700, 0); })
            << false << QList<AdRange>{{100000, 109000, OptMs(0), OptMs(0)}};
        QTest::newRow("split within the last 3 minutes, complete")
            << std::function<void(Votes &)>([](Votes &v) { v.seconds(0, 600, 0).seconds(609, 700, 0); })
            << true << QList<AdRange>{{600000, 609000, OptMs(0), OptMs(0)}};
        QTest::newRow("split within the last 3 minutes, partial")
            << std::function<void(Votes &)>([](Votes &v) { v.seconds(0, 600, 0).seconds(609, 700, 0); })
            << false << QList<AdRange>{};
        QTest::newRow("post-roll, complete")
            << std::function<void(Votes &)>([](Votes &v) { v.seconds(0, 300, 0).missSeconds(300, 400); })
            << true << QList<AdRange>{{300000, kAdRangeToEndMs, OptMs(0), OptMs()}};
        QTest::newRow("post-roll, partial audio")
            << std::function<void(Votes &)>([](Votes &v) { v.seconds(0, 300, 0).missSeconds(300, 400); })
            << false << QList<AdRange>{};
        // The short run at 320 s is discarded, so the range starts at 300 s and runs on to the end
        // instead of being cut in two.
        QTest::newRow("a two-second run is noise") << std::function<void(Votes &)>([](Votes &v) {
            v.seconds(0, 300, 0).missSeconds(300, 320).seconds(320, 322, 0).missSeconds(322, 330);
        }) << true << QList<AdRange>{{300000, kAdRangeToEndMs, OptMs(0), OptMs()}};
    }
    void findsAdRanges()
    {
        QFETCH(std::function<void(Votes &)>, layout);
        QFETCH(bool, completeAudio);
        Votes votes;
        layout(votes);
        QTEST(votes.match(completeAudio).adRanges, "expected");
    }

    void emptyInputs()
    {
        QCOMPARE(Votes().match(true), FingerprintAlignment());
        // Pairs that hit nothing: no segment, no range.
        const FingerprintAlignment misses = Votes().missSeconds(0, 100).match(true);
        // With no match anywhere there is nothing to measure an ad against, so even complete audio
        // yields no range.
        QVERIFY(misses.segments.isEmpty());
        QVERIFY(misses.adRanges.isEmpty());
        QCOMPARE(misses.coverage, 0.0);
    }

    void matchesInWorker_data()
    {
        QTest::addColumn<QByteArray>("peaks");
        QTest::addColumn<QByteArray>("reference");
        QTest::addColumn<bool>("hasResult");
        // The two peaks are 2 frames apart at bins 20 and 30, which gives this hash at client
        // frame 5. Reference frame 105 makes it one vote for offset 100.
        const QByteArray reference = QkfpBuilder().add(peakPairHash(20, 30, 2), 105).build();
        const QByteArray twoPeaks = qktest::peaksBlob({{5, 20}, {7, 30}});
        QTest::newRow("valid") << twoPeaks << reference << true;
        // A readable blob without pairs still gives a result, an empty alignment; a blob without
        // peaks gives none.
        QTest::newRow("one peak: no pairs") << qktest::peaksBlob({{5, 20}}) << reference << true;
        QTest::newRow("no peaks") << qktest::peaksBlob({}) << reference << false;
        QTest::newRow("bad peaks") << twoPeaks.chopped(1) << reference << false;
        QTest::newRow("bad reference") << twoPeaks << reference.left(10) << false;
    }
    void matchesInWorker()
    {
        QFETCH(QByteArray, peaks);
        QFETCH(QByteArray, reference);
        const auto result = await(matchFingerprint(peaks, reference, 1000, 1000, true));
        QTEST(result.has_value(), "hasResult");
        if (result) // one vote is far below acceptance
            QCOMPARE(*result, FingerprintAlignment());
    }
};

// Creates the QCoreApplication that the event loop in await() needs.
QTEST_GUILESS_MAIN(TestFingerprintMatcher)
#include "tst_fingerprint_matcher.moc"
