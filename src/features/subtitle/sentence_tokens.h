// The words of a subtitle line as the views see them: word tokens and the gaps between them, and
// which transcript word each token word belongs to, so that the word being spoken lights up and a
// tap looks up the right text even when the line was corrected.
#pragma once

#include "models/sentence.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

struct SubtitleToken
{
    QString text;
    bool isWord = false;
    int start = 0; // offset in the line, UTF-16 units

    bool operator==(const SubtitleToken &) const = default;
};

// Letters (Unicode L) optionally joined by inner apostrophes; compiled once. A run of CJK characters
// or kana is one word, so token words keep mapping onto transcript words.
const QRegularExpression &subtitleWordPattern();

// Concatenating the tokens' texts gives the text back; an empty text gives no tokens.
QList<SubtitleToken> tokenizeSentence(const QString &text);

// For each token word the transcript's words would produce, the index of that transcript word.
QList<int> mapTokenWordsToTranscript(const QStringList &wordTexts);
QList<int> mapTokenWordsToTranscript(const QList<SubtitleWord> &words);

// The text to look up for the k-th token word: the token itself, or for a word rebuilt by a
// correction the corrected text from its first letter to its last.
QString lookupWordFor(const SubtitleToken &token, int k, const QList<int> &wordMap,
                      const QList<SubtitleWord> &words);

// The transcript word index that lights the k-th token word (its own position beyond the mapping).
int transcriptIndexOfToken(int k, const QList<int> &wordMap);
