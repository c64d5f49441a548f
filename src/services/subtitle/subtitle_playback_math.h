// Locating the current sentence and word for a transcript time. The controller maps player time to
// transcript time first; these run on every position update, so they are binary searches.
#pragma once

#include "models/sentence.h"

#include <QList>

#include <optional>

// Index of the current sentence; none only for an empty list. Before the first sentence it is 0; in a
// gap it is the strictly nearer neighbour (a tie keeps the earlier one).
std::optional<int> locateSentenceIndex(const QList<Sentence> &sentences, qint64 t);

// Index of the last word that has started by t; none for an empty list or before the first word.
std::optional<int> locateWordIndex(const QList<SubtitleWord> &words, qint64 t);

// Start of the sentence before the current one (the current one's own start on the first sentence);
// none for an empty list or before the first sentence.
std::optional<qint64> prevSentenceStartMs(const QList<Sentence> &sentences, qint64 t);

// Start of the sentence after the current one (the first start before the first sentence); none on
// the last sentence or for an empty list.
std::optional<qint64> nextSentenceStartMs(const QList<Sentence> &sentences, qint64 t);
