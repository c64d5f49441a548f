// Player time versus transcript time. The player may play another copy of the episode than the one
// the transcript was made from (inserted ads, another intro), so the two clocks differ by an offset
// that is constant piecewise: offset = transcript time - player time.
#pragma once

#include <QList>

#include <cstdint>
#include <optional>

// Player time that stands for "up to the end of the audio" in an ad range.
inline constexpr qint64 kAdRangeToEndMs = qint64(1) << 40;

// From player time playerStartMs on, the offset is offsetMs.
struct AlignmentSegment
{
    qint64 offsetMs = 0;
    qint64 playerStartMs = 0;

    bool operator==(const AlignmentSegment &) const = default;
};

// Player audio that the transcript lacks (an inserted ad), in player time.
struct AdRange
{
    qint64 startMs = 0;
    qint64 endMs = 0;                     // kAdRangeToEndMs: to the end
    std::optional<qint64> offsetBeforeMs; // none for a range at the very start
    std::optional<qint64> offsetAfterMs;  // none for a range that runs to the end

    bool operator==(const AdRange &) const = default;
};

class SubtitleTimeMapper
{
public:
    // The identity: no alignment.
    SubtitleTimeMapper() = default;

    static const SubtitleTimeMapper &identity();
    // Segments must be in ascending playerStartMs; they are taken as given. The ad ranges (player
    // time) keep transcript times out of the ads where the segments overlap.
    static SubtitleTimeMapper piecewise(const QList<AlignmentSegment> &segments,
                                        const QList<AdRange> &adRanges = {});
    static SubtitleTimeMapper single(qint64 offsetMs);

    const QList<AlignmentSegment> &segments() const { return m_segments; }
    const QList<AdRange> &adRanges() const { return m_adRanges; }
    bool isIdentity() const { return m_segments.isEmpty(); }

    qint64 offsetAtPlayer(qint64 playerMs) const;
    qint64 playerToTranscript(qint64 playerMs) const { return playerMs + offsetAtPlayer(playerMs); }
    // Where two segments' transcript spans overlap, the later segment wins, unless it puts the time
    // inside an ad range and an earlier segment puts it outside, within that segment's own span: a
    // segment that starts inside an ad (the matcher finds the offset change a little late) must
    // not move the lines spoken before the ad into it.
    qint64 transcriptToPlayer(qint64 transcriptMs) const;

    bool operator==(const SubtitleTimeMapper &) const = default;

private:
    explicit SubtitleTimeMapper(QList<AlignmentSegment> segments, QList<AdRange> adRanges = {})
        : m_segments(std::move(segments))
        , m_adRanges(std::move(adRanges))
    {}
    bool insideAd(qint64 playerMs) const;

    QList<AlignmentSegment> m_segments;
    QList<AdRange> m_adRanges;
};
