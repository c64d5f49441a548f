// Crowd corrections applied to an episode's lines: each replaces a piece of text in the transcript
// ("origin") or in one translation, for one line, the episode or the whole show. Levels apply in the
// order show, episode, line; every output character remembers where in the uncorrected line it came
// from, so that a corrected line's words can be re-timed. Pure functions.
#pragma once

#include "models/correction_records.h"
#include "models/sentence.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

using CorrectionPair = QPair<QString, QString>; // key, value
using CorrectionLevel = QList<CorrectionPair>;

// The corrections of one target (the transcript or the shown translation), split by scope, each
// list in arrival order.
struct CorrectionSet
{
    CorrectionLevel showList;
    CorrectionLevel episodeList;
    QHash<qint64, CorrectionLevel> sentenceMap;

    static CorrectionSet of(const QList<SubtitleCorrection> &corrections);

    // The non-empty levels for line idx: show, episode, line.
    QList<CorrectionLevel> levelsFor(qint64 idx) const;
    bool isEmpty() const { return showList.isEmpty() && episodeList.isEmpty() && sentenceMap.isEmpty(); }
};

// Where one output character came from: a half-open range of the uncorrected line, and whether a
// replacement wrote it. Positions count UTF-16 code units.
struct CorrectionOrigin
{
    int start = 0;
    int end = 0;
    bool replaced = false;

    bool operator==(const CorrectionOrigin &) const = default;
};

struct CorrectedText
{
    QString text;
    QList<CorrectionOrigin> origins; // one per code unit of text
    bool changed = false;            // some key matched, even one whose value equals it
};

// The lines to show: the very list given when nothing applies, else one line per input line.
// Translation corrections count only for the given language and source.
QList<Sentence> applySubtitleCorrections(const QList<Sentence> &sentences,
                                         const QList<SubtitleCorrection> &corrections,
                                         const std::optional<QString> &translationLang,
                                         const std::optional<qint64> &translationSource);

Sentence applyToSentence(const Sentence &sentence, const CorrectionSet &originSet,
                         const CorrectionSet &translationSet);

// Within a level: leftmost first, the longest key wins at a position (then code-unit order), no
// overlaps, and text a replacement wrote is not searched again in that level.
CorrectedText applyCorrectionLevels(const QString &text, const QList<CorrectionLevel> &levels);

// The word list of a corrected line; empty when the words can no longer be placed.
QList<SubtitleWord> mergeWords(const QString &uncorrected, const QList<SubtitleWord> &words,
                               const CorrectedText &corrected);
