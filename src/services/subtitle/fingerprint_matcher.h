// Matching the client peaks of the audio the player plays against the reference fingerprint of the
// audio the transcript was made from: an accepted offset per half-minute stretch of player audio,
// runs of equal offsets as time-mapper segments, and inserted ads as ranges.
#pragma once

#include "platform/future.h"
#include "services/subtitle/fingerprint_data.h"
#include "services/subtitle/subtitle_time_mapper.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <vector>

// Client frames per matching segment (29.952 s); a segment's start is counted as 30 000 ms.
inline constexpr int kMatchSegmentFrames = 468;
inline constexpr qint64 kMatchSegmentStartStepMs = 30000;
inline constexpr int kMinSegmentVotes = 15;

struct FingerprintAlignment
{
    QList<AlignmentSegment> segments; // ascending playerStartMs
    double coverage = 0.0;            // share of client segments with an accepted offset
    QList<AdRange> adRanges;

    bool operator==(const FingerprintAlignment &) const = default;
};

struct SegmentOffset
{
    qint64 offsetFrames = 0; // reference frame - client frame
    qint64 segment = 0;

    bool operator==(const SegmentOffset &) const = default;
};

struct FingerprintMatchArgs
{
    QByteArray clientPeaks; // client peaks blob
    QByteArray reference;   // "QKFP" file
    std::optional<qint64> playerMs;
    std::optional<qint64> transcriptMs;
    bool completeAudio = false; // the peaks cover the whole file
};

// Matches in a background worker. The result is none when either blob is invalid or the client has
// no peaks; it never fails.
qk::Future<std::optional<FingerprintAlignment>> matchFingerprint(QByteArray clientPeaks, QByteArray reference,
                                                                 std::optional<qint64> playerMs,
                                                                 std::optional<qint64> transcriptMs,
                                                                 bool completeAudio);

// The worker's body, blocking; usable directly off the UI thread (tools, benchmarks).
std::optional<FingerprintAlignment> matchInIsolate(const FingerprintMatchArgs &args);

FingerprintAlignment matchAlignment(const std::vector<PeakPair> &pairs, const ReferenceFingerprint &reference,
                                    bool completeAudio, std::optional<qint64> playerMs,
                                    std::optional<qint64> transcriptMs);
