#include "services/subtitle/subtitle_time_mapper.h"

const SubtitleTimeMapper &SubtitleTimeMapper::identity()
{
    static const SubtitleTimeMapper none;
    return none;
}

SubtitleTimeMapper SubtitleTimeMapper::piecewise(const QList<AlignmentSegment> &segments)
{
    if (segments.isEmpty())
        return identity();
    // A detached copy, so that later changes to the caller's list cannot reach the mapper.
    QList<AlignmentSegment> copy(segments.cbegin(), segments.cend());
    return SubtitleTimeMapper(std::move(copy));
}

SubtitleTimeMapper SubtitleTimeMapper::single(qint64 offsetMs)
{
    return SubtitleTimeMapper(QList<AlignmentSegment>{{offsetMs, 0}});
}

qint64 SubtitleTimeMapper::offsetAtPlayer(qint64 playerMs) const
{
    if (m_segments.isEmpty())
        return 0;
    // Before the first segment its offset extends backwards.
    qint64 offset = m_segments.first().offsetMs;
    for (const AlignmentSegment &segment : m_segments) {
        if (playerMs < segment.playerStartMs)
            break;
        offset = segment.offsetMs;
    }
    return offset;
}

qint64 SubtitleTimeMapper::transcriptToPlayer(qint64 transcriptMs) const
{
    if (m_segments.isEmpty())
        return transcriptMs;
    for (auto it = m_segments.crbegin(); it != m_segments.crend(); ++it) {
        if (transcriptMs >= it->playerStartMs + it->offsetMs)
            return transcriptMs - it->offsetMs;
    }
    return transcriptMs - m_segments.first().offsetMs;
}
