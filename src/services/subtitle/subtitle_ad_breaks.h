// Ad ranges as the subtitle views see them: which sentences a break hides, and which sentence is
// current while the position may be inside a break.
#pragma once

#include "models/sentence.h"
#include "services/subtitle/subtitle_time_mapper.h"

#include <QList>

#include <optional>

struct SubtitleAdBreak
{
    qint64 startMs = 0; // player time
    qint64 endMs = 0;   // player time
    int firstHiddenIndex = 0;
    int resumeIndex = 0; // hidden sentences: firstHiddenIndex <= i < resumeIndex

    bool operator==(const SubtitleAdBreak &) const = default;
};

// One break per range, in range order; a break may hide no sentence.
QList<SubtitleAdBreak> computeSubtitleAdBreaks(const QList<Sentence> &sentences,
                                               const QList<AdRange> &adRanges);

// The first break holding the player position (start inclusive, end exclusive), or none.
std::optional<int> adBreakIndexAt(const QList<SubtitleAdBreak> &breaks, qint64 positionMs);

struct CurrentSubtitle
{
    std::optional<int> adBreak;
    std::optional<int> sentence;

    bool operator==(const CurrentSubtitle &) const = default;
};

// The current break and sentence for a player position: no sentence while an ad plays, and a
// sentence that a break hides is never current.
CurrentSubtitle locateCurrentSubtitle(const QList<Sentence> &sentences, const QList<SubtitleAdBreak> &breaks,
                                      const SubtitleTimeMapper &mapper, qint64 positionMs);
