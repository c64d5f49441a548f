/*
 * Turns ad ranges into index ranges of hidden sentences, then uses these to tell what is current
 * at a player position. The indices refer to the sentence list they were computed from, so the
 * lookup must be given that same list. The lookup tests for an ad in player time first and maps to
 * transcript time only outside one.
 */
#include "services/subtitle/subtitle_ad_breaks.h"

#include "services/subtitle/subtitle_playback_math.h"

namespace {

qint64 midpoint(const Sentence &s)
{
    return (s.startMs + s.endMs) / 2;
}

// The smallest i >= from whose midpoint reaches t, or n. Midpoints need not be monotonic (a long
// sentence may end after the next one), so this scans.
int firstMidpointAtOrAfter(const QList<Sentence> &sentences, int from, qint64 t)
{
    const int n = int(sentences.size());
    for (int i = from; i < n; ++i) {
        if (midpoint(sentences[i]) >= t)
            return i;
    }
    return n;
}

} // namespace

QList<SubtitleAdBreak> computeSubtitleAdBreaks(const QList<Sentence> &sentences,
                                               const QList<AdRange> &adRanges)
{
    const int n = int(sentences.size());
    QList<SubtitleAdBreak> breaks;
    breaks.reserve(adRanges.size());
    for (const AdRange &range : adRanges) {
        // The offset turns player time into transcript time; without one, hiding starts at
        // sentence 0. For an ad from 60000 to 90000 with offsets 0 and -20000, the targets are
        // 60000 and 70000, and sentences with midpoints between them are hidden.
        const int firstHidden =
            range.offsetBeforeMs ? firstMidpointAtOrAfter(sentences, 0, range.startMs + *range.offsetBeforeMs)
                                 : 0;
        // Scanning on from firstHidden keeps resume from falling below it, so the range may be
        // empty but never reversed.
        const int resume = range.offsetAfterMs ? firstMidpointAtOrAfter(sentences, firstHidden,
                                                                        range.endMs + *range.offsetAfterMs)
                                               : n;
        breaks.append({range.startMs, range.endMs, firstHidden, resume});
    }
    return breaks;
}

std::optional<int> adBreakIndexAt(const QList<SubtitleAdBreak> &breaks, qint64 positionMs)
{
    for (int i = 0; i < breaks.size(); ++i) {
        if (breaks[i].startMs <= positionMs && positionMs < breaks[i].endMs)
            return i;
    }
    return std::nullopt;
}

CurrentSubtitle locateCurrentSubtitle(const QList<Sentence> &sentences, const QList<SubtitleAdBreak> &breaks,
                                      const SubtitleTimeMapper &mapper, qint64 positionMs)
{
    CurrentSubtitle current;
    current.adBreak = adBreakIndexAt(breaks, positionMs);
    if (current.adBreak)
        return current;
    const auto i = locateSentenceIndex(sentences, mapper.playerToTranscript(positionMs));
    if (!i)
        return current;
    // A position outside the ad can still map into a hidden sentence; both fields then stay empty.
    for (const SubtitleAdBreak &b : breaks) {
        if (b.firstHiddenIndex <= *i && *i < b.resumeIndex)
            return current;
    }
    current.sentence = i;
    return current;
}
