/*
 * Finds by how many frames the transcript's audio is shifted against the player's, and where ads
 * were inserted. matchFingerprint hands both blobs to a worker running matchInIsolate, which
 * parses them, pairs the client peaks and calls matchAlignment. There each hash hit votes for an
 * offset within its stretch of client audio, and the clear winners become segments. Their distinct
 * offsets then go to detectAdRanges, which reads the same pairs again second by second. Offsets
 * stay in frames throughout and become milliseconds only for the plausibility check and the
 * results.
 */
#include "services/subtitle/fingerprint_matcher.h"

#include "platform/worker.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace {

// Beyond these offsets from the duration difference, a match is taken for a coincidence.
constexpr qint64 kPlausibleSlackMs = 180000;
// detectAdRanges: a second's vote joins the previous run across at most this many silent seconds;
// shorter runs are noise.
constexpr qint64 kRunJoinGapSeconds = 8;
// Compared with the seconds that voted, not with the run's length: votes at seconds 10, 14 and 18
// make a run of 3, which is kept.
constexpr qint64 kMinRunSeconds = 3;
constexpr qint64 kMinEdgeAdMs = 5000;
// Falls between 15 frames (960 ms) and 16 frames (1024 ms), so 16 is the smallest frame jump that
// reaches it.
constexpr qint64 kMinOffsetJumpMs = 1000;
// Near the edges of the audio a break between two runs is reported however small its offset jump
// is.
constexpr qint64 kEdgeWindowMs = 180000;

struct Vote
{
    // Index into matchAlignment's list of segments, in order of first appearance; not the segment
    // number itself.
    std::uint32_t segmentRank;
    qint64 offset;
    std::uint32_t count;
};

// Adding 2^32 makes a negative offset non-negative and keeps the sum below 2^33, clear of the
// segment bits: segment 2 with offset -5 gives 2 * 2^34 + 4294967291. A 32-bit frame divided by
// 468 stays near 9.2 million at most, which keeps the segment within its bound.
std::uint64_t voteKey(std::uint32_t segment, qint64 offset)
{
    // Offsets lie within +-2^32 frames and segments below 2^24, so both fit side by side.
    return std::uint64_t(segment) << 34 | std::uint64_t(offset + (qint64(1) << 32));
}

struct Run
{
    std::size_t offset; // index into the accepted offsets
    qint64 start;       // first second
    qint64 end;         // last second + 1
    // Can be less than end - start, because joined runs span silent seconds.
    qint64 count;       // seconds that voted for the offset
};

// Each second of client audio goes to the accepted offset with the most hits, neighbouring seconds
// of equal offset form runs, and the gaps before, between and after the runs that last become the
// ranges.
QList<AdRange> detectAdRanges(const std::vector<PeakPair> &pairs, const ReferenceFingerprint &reference,
                              const std::vector<qint64> &offsets, bool completeAudio)
{
    if (offsets.empty() || pairs.empty())
        return {};
    std::uint32_t maxFrame = 0;
    for (const PeakPair &pair : pairs)
        maxFrame = std::max(maxFrame, pair.frame);
    // The length is estimated from the last anchor frame, not from the file: frame 1000 lies at
    // 64000 ms, which gives 65 seconds.
    const qint64 nSeconds = qint64(maxFrame) * kFingerprintFrameMs / 1000 + 1;
    const qint64 totalMs = nSeconds * 1000;
    const std::size_t k = offsets.size();

    // Votes per second and offset. Only seconds that got a vote get a row: runs skip the others, and
    // a stray huge frame then cannot make the table huge.
    std::unordered_map<qint64, std::size_t> rowOfSecond;
    std::vector<qint64> secondOfRow;
    std::vector<std::int32_t> table;
    for (const PeakPair &pair : pairs) {
        const auto frames = reference.framesOf(pair.hash);
        if (frames.empty())
            continue;
        const qint64 second = qint64(pair.frame) * kFingerprintFrameMs / 1000;
        for (const std::uint32_t r : frames) {
            const qint64 diff = qint64(r) - qint64(pair.frame);
            for (std::size_t i = 0; i < k; ++i) {
                // The same tolerance of one frame as in matchAlignment. The loop goes on after a
                // hit, so with offsets 100 and 102 a difference of 101 votes for both.
                if (std::llabs(diff - offsets[i]) > 1)
                    continue;
                // The new row's number is the current row count, so secondOfRow and table must
                // grow together here. With k = 3, row 2 and offset 1 use cell 7.
                auto [it, added] = rowOfSecond.try_emplace(second, secondOfRow.size());
                if (added) {
                    secondOfRow.push_back(second);
                    table.resize(table.size() + k, 0);
                }
                ++table[it->second * k + i];
            }
        }
    }
    std::vector<std::size_t> rows(secondOfRow.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = i;
    // Rows arose in order of their first hit, while the run building below needs ascending
    // seconds. Sorting indices leaves the table in place.
    std::sort(rows.begin(), rows.end(),
              [&](std::size_t a, std::size_t b) { return secondOfRow[a] < secondOfRow[b]; });

    std::vector<Run> runs;
    for (const std::size_t row : rows) {
        const qint64 s = secondOfRow[row];
        std::size_t best = k;
        std::int32_t bestCount = 0;
        for (std::size_t i = 0; i < k; ++i) {
            // The strict comparison gives a tie to the lower index, the offset accepted for the
            // earlier segment.
            if (table[row * k + i] > bestCount) {
                bestCount = table[row * k + i];
                best = i;
            }
        }
        if (best == k)
            continue;
        // Only the latest run can be extended, so a second won by another offset ends it. A run
        // whose last second is 10 has end 11: a vote at 19 still joins, one at 20 opens a new run.
        if (!runs.empty() && runs.back().offset == best && s - runs.back().end <= kRunJoinGapSeconds) {
            runs.back().end = s + 1;
            ++runs.back().count;
        } else {
            runs.push_back({best, s, s + 1, 1});
        }
    }

    // Dropping a short run can leave two runs of one offset side by side, for instance A, one
    // stray second of B, then A again. They are joined here under the same gap limit, otherwise
    // the stray second would split A.
    std::vector<Run> kept;
    for (const Run &run : runs) {
        if (run.count < kMinRunSeconds)
            continue;
        if (!kept.empty() && kept.back().offset == run.offset &&
            run.start - kept.back().end <= kRunJoinGapSeconds) {
            kept.back().end = run.end;
            kept.back().count += run.count;
        } else {
            kept.push_back(run);
        }
    }
    if (kept.empty())
        return {};

    auto offsetMsOf = [&](const Run &run) { return offsets[run.offset] * kFingerprintFrameMs; };
    QList<AdRange> ranges;
    const Run &first = kept.front();
    // No offset is known before the first run, so that side of the range stays empty. A start at
    // second 4 is ignored, one at second 5 gives the range 0 to 5000.
    if (first.start * 1000 >= kMinEdgeAdMs)
        ranges.append({0, first.start * 1000, std::nullopt, offsetMsOf(first)});
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const Run &a = kept[i - 1];
        const Run &b = kept[i];
        const qint64 jump = std::llabs(offsetMsOf(b) - offsetMsOf(a));
        // Away from the edges only a real jump counts, so a long silent gap between two runs of
        // the same offset yields no range. The end window applies only to complete audio, since
        // otherwise totalMs is not the end of the file.
        if (jump >= kMinOffsetJumpMs || a.end * 1000 < kEdgeWindowMs ||
            (completeAudio && b.start * 1000 > totalMs - kEdgeWindowMs))
            ranges.append({a.end * 1000, b.start * 1000, offsetMsOf(a), offsetMsOf(b)});
    }
    const Run &last = kept.back();
    if (completeAudio && totalMs - last.end * 1000 >= kMinEdgeAdMs)
        ranges.append({last.end * 1000, kAdRangeToEndMs, offsetMsOf(last), std::nullopt});
    return ranges;
}

} // namespace

FingerprintAlignment matchAlignment(const std::vector<PeakPair> &pairs, const ReferenceFingerprint &reference,
                                    bool completeAudio, std::optional<qint64> playerMs,
                                    std::optional<qint64> transcriptMs)
{
    if (pairs.empty())
        return {};

    // Voting: one vote per (segment, reference frame - client frame) for every hash hit. Segments and
    // the offsets within a segment keep the order of their first vote.
    std::unordered_map<std::uint32_t, std::uint32_t> segmentRank;
    std::vector<std::uint32_t> segments;
    std::unordered_map<std::uint64_t, std::uint32_t> voteIndex;
    std::vector<Vote> votes;
    voteIndex.reserve(pairs.size());
    votes.reserve(pairs.size());
    for (const PeakPair &pair : pairs) {
        // Frames 0 to 467 are segment 0, frame 468 begins segment 1.
        const std::uint32_t segment = pair.frame / kMatchSegmentFrames;
        const auto [rankIt, newSegment] = segmentRank.try_emplace(segment, std::uint32_t(segments.size()));
        // Registered before the hash lookup, so a segment without a single hit still counts in the
        // divisor of the coverage.
        if (newSegment)
            segments.push_back(segment);
        for (const std::uint32_t r : reference.framesOf(pair.hash)) {
            const qint64 offset = qint64(r) - qint64(pair.frame);
            const auto [it, added] =
                voteIndex.try_emplace(voteKey(segment, offset), std::uint32_t(votes.size()));
            if (added)
                votes.push_back({rankIt->second, offset, 1});
            else
                ++votes[it->second].count;
        }
    }

    // Group the votes by segment, keeping their order within each segment.
    std::vector<std::uint32_t> groupStart(segments.size() + 1, 0);
    // A counting sort: sizes are stored one place up, and the running sum turns them into start
    // positions. Sizes 3, 0, 2 become 0, 3, 3, 5, so an empty group has equal begin and end.
    for (const Vote &vote : votes)
        ++groupStart[vote.segmentRank + 1];
    for (std::size_t i = 1; i < groupStart.size(); ++i)
        groupStart[i] += groupStart[i - 1];
    std::vector<std::uint32_t> grouped(votes.size());
    {
        std::vector<std::uint32_t> next(groupStart.begin(), groupStart.end() - 1);
        for (std::uint32_t i = 0; i < votes.size(); ++i)
            grouped[next[votes[i].segmentRank]++] = i;
    }

    // Acceptance: enough votes and clearly ahead of any other offset. When the true offset lies
    // between two frames its votes split over two neighbouring offsets, so the runner-up is taken
    // only from offsets more than one frame away from the best.
    std::vector<SegmentOffset> accepted;
    for (std::size_t rank = 0; rank < segments.size(); ++rank) {
        const std::uint32_t begin = groupStart[rank];
        const std::uint32_t end = groupStart[rank + 1];
        if (begin == end)
            continue;
        std::uint32_t best = 0;
        qint64 bestOffset = 0;
        for (std::uint32_t i = begin; i < end; ++i) {
            const Vote &vote = votes[grouped[i]];
            if (vote.count > best) {
                best = vote.count;
                bestOffset = vote.offset;
            }
        }
        std::uint32_t runnerUp = 0;
        // Needs a second pass, because which offsets count as neighbours is known only once the
        // best is final.
        for (std::uint32_t i = begin; i < end; ++i) {
            const Vote &vote = votes[grouped[i]];
            if (std::llabs(vote.offset - bestOffset) > 1)
                runnerUp = std::max(runnerUp, vote.count);
        }
        // 20 votes against 10 are accepted, 20 against 11 are not. The 64-bit factor keeps the
        // doubling from wrapping.
        if (best >= kMinSegmentVotes && (runnerUp == 0 || best >= 2 * std::uint64_t(runnerUp)))
            accepted.push_back({bestOffset, qint64(segments[rank])});
    }

    if (playerMs && transcriptMs) {
        // Same sign as the offsets, reference minus client. With 600000 ms in the player and
        // 540000 in the transcript, d is -60000 and offsets from -240000 to 180000 ms stay. An
        // offset of zero passes for every d.
        const qint64 d = *transcriptMs - *playerMs;
        const qint64 low = std::min<qint64>(d, 0) - kPlausibleSlackMs;
        const qint64 high = std::max<qint64>(d, 0) + kPlausibleSlackMs;
        std::erase_if(accepted, [&](const SegmentOffset &item) {
            const qint64 ms = item.offsetFrames * kFingerprintFrameMs;
            return ms < low || ms > high;
        });
    }
    // The merging below compares each offset with the one before it in time, so it needs ascending
    // segments.
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const SegmentOffset &a, const SegmentOffset &b) { return a.segment < b.segment; });

    FingerprintAlignment alignment;
    std::vector<qint64> offsets;
    std::optional<qint64> last;
    for (const SegmentOffset &item : accepted) {
        // An offset within one frame of the current one continues it.
        if (last && std::llabs(item.offsetFrames - *last) <= 1)
            continue;
        // Stays at the offset that opened the stretch: after 100, an offset of 101 is skipped, but
        // 102 is two away from 100 and opens a new one.
        last = item.offsetFrames;
        alignment.segments.append(
            {item.offsetFrames * kFingerprintFrameMs, item.segment * kMatchSegmentStartStepMs});
        // An offset that returns after another one gets a new segment but no second column in the
        // vote table.
        if (std::find(offsets.begin(), offsets.end(), item.offsetFrames) == offsets.end())
            offsets.push_back(item.offsetFrames);
    }
    // Taken after the plausibility filter, so offsets dropped there lower the coverage.
    alignment.coverage = segments.empty() ? 0.0 : double(accepted.size()) / double(segments.size());
    alignment.adRanges = detectAdRanges(pairs, reference, offsets, completeAudio);
    return alignment;
}

std::optional<FingerprintAlignment> matchInIsolate(const FingerprintMatchArgs &args)
{
    const auto peaks = ClientPeaks::parse(args.clientPeaks);
    const auto reference = ReferenceFingerprint::parse(args.reference);
    // Both blobs must parse before any matching. Peaks that form no pairs are not an error: they
    // give an empty alignment rather than none.
    if (!peaks || !reference || peaks->size() == 0)
        return std::nullopt;
    return matchAlignment(pairPeaks(*peaks), *reference, args.completeAudio, args.playerMs,
                          args.transcriptMs);
}

qk::Future<std::optional<FingerprintAlignment>> matchFingerprint(QByteArray clientPeaks, QByteArray reference,
                                                                 std::optional<qint64> playerMs,
                                                                 std::optional<qint64> transcriptMs,
                                                                 bool completeAudio)
{
    // The blobs are moved into the closure, which keeps them alive for the worker after this call
    // has returned.
    FingerprintMatchArgs args{std::move(clientPeaks), std::move(reference), playerMs, transcriptMs,
                              completeAudio};
    return qk::runInWorker([args = std::move(args)] { return matchInIsolate(args); });
}
