/*
 * Converts times between the player's clock and the transcript's clock through a list of offset
 * segments, where an empty list means that both clocks agree. Player to transcript takes the last
 * segment that has started. The way back can have several answers, because a negative change of
 * offset makes transcript spans overlap, so it searches from the last segment and uses the ad
 * ranges to choose.
 */
#include "services/subtitle/subtitle_time_mapper.h"

#include <algorithm>

const SubtitleTimeMapper &SubtitleTimeMapper::identity()
{
    static const SubtitleTimeMapper none;
    return none;
}

SubtitleTimeMapper SubtitleTimeMapper::piecewise(const QList<AlignmentSegment> &segments,
                                                 const QList<AdRange> &adRanges)
{
    if (segments.isEmpty())
        return identity();
    // Detached copies, so that later changes to the caller's lists cannot reach the mapper.
    QList<AlignmentSegment> copy(segments.cbegin(), segments.cend());
    QList<AdRange> ads(adRanges.cbegin(), adRanges.cend());
    return SubtitleTimeMapper(std::move(copy), std::move(ads));
}

SubtitleTimeMapper SubtitleTimeMapper::single(qint64 offsetMs)
{
    // An offset of 0 still makes one segment, so isIdentity() is false for it although times come
    // out unchanged.
    return SubtitleTimeMapper(QList<AlignmentSegment>{{offsetMs, 0}});
}

qint64 SubtitleTimeMapper::offsetAtPlayer(qint64 playerMs) const
{
    if (m_segments.isEmpty())
        return 0;
    // Before the first segment its offset extends backwards.
    qint64 offset = m_segments.first().offsetMs;
    // The early break relies on ascending starts. With offset 0 from 0 and -30000 from 60000,
    // player time 59999 gets 0 and 60000 gets -30000.
    for (const AlignmentSegment &segment : m_segments) {
        if (playerMs < segment.playerStartMs)
            break;
        offset = segment.offsetMs;
    }
    return offset;
}

bool SubtitleTimeMapper::insideAd(qint64 playerMs) const
{
    return std::any_of(m_adRanges.cbegin(), m_adRanges.cend(),
                       [playerMs](const AdRange &r) { return playerMs >= r.startMs && playerMs < r.endMs; });
}

qint64 SubtitleTimeMapper::transcriptToPlayer(qint64 transcriptMs) const
{
    if (m_segments.isEmpty())
        return transcriptMs;
    std::optional<qint64> later;
    // Example: offset 0 from 0, -30000 from 80000, and an ad at 60000-90000. Transcript 55000
    // first gives 85000, inside the ad; the earlier segment gives 55000, before 80000 and outside
    // the ad, and wins.
    for (qsizetype i = m_segments.size() - 1; i >= 0; --i) {
        const AlignmentSegment &segment = m_segments[i];
        if (transcriptMs < segment.playerStartMs + segment.offsetMs)
            continue;
        const qint64 player = transcriptMs - segment.offsetMs;
        if (!later) {
            // The later segment's answer, kept unless an earlier one lands outside every ad.
            later = player;
            if (!insideAd(player))
                return player;
            continue;
        }
        const bool withinSpan = i + 1 >= m_segments.size() || player < m_segments[i + 1].playerStartMs;
        if (withinSpan && !insideAd(player))
            return player;
    }
    if (later)
        return *later;
    // The time lies before every segment's transcript start, so the first offset extends
    // backwards, as in offsetAtPlayer().
    return transcriptMs - m_segments.first().offsetMs;
}
