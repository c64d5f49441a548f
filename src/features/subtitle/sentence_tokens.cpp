/*
 * Splits a sentence into words and the text between them, and ties each word to a transcript word.
 * One pattern cuts both the sentence and the transcript words, so word token k matches entry k of
 * the map as long as both hold the same words. The lookups take that k, counted over word tokens
 * only.
 */
#include "features/subtitle/sentence_tokens.h"

const QRegularExpression &subtitleWordPattern()
{
    // An apostrophe counts only between letters: "don't" is one word, "well-known" is two.
    static const QRegularExpression pattern(QStringLiteral("[\\p{L}]+(?:['\\x{2019}][\\p{L}]+)*"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// The tokens joined give the text back: "Don't go!" becomes "Don't" at 0, " " at 5, "go" at 6 and
// "!" at 8.
QList<SubtitleToken> tokenizeSentence(const QString &text)
{
    QList<SubtitleToken> tokens;
    if (text.isEmpty())
        return tokens;
    qsizetype at = 0;
    auto it = subtitleWordPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() > at)
            tokens.append({text.mid(at, m.capturedStart() - at), false, int(at)});
        tokens.append({m.captured(), true, int(m.capturedStart())});
        at = m.capturedEnd();
    }
    if (at < text.size())
        tokens.append({text.mid(at), false, int(at)});
    return tokens;
}

// One entry per match: "well-known", "1984", "fact" give 0, 0, 2.
QList<int> mapTokenWordsToTranscript(const QStringList &wordTexts)
{
    QList<int> map;
    for (int i = 0; i < wordTexts.size(); ++i) {
        auto it = subtitleWordPattern().globalMatch(wordTexts[i]);
        while (it.hasNext()) {
            it.next();
            map.append(i);
        }
    }
    return map;
}

QList<int> mapTokenWordsToTranscript(const QList<SubtitleWord> &words)
{
    QStringList texts;
    texts.reserve(words.size());
    for (const SubtitleWord &w : words)
        texts.append(w.text);
    return mapTokenWordsToTranscript(texts);
}

QString lookupWordFor(const SubtitleToken &token, int k, const QList<int> &wordMap,
                      const QList<SubtitleWord> &words)
{
    if (k < 0 || k >= wordMap.size() || wordMap[k] >= words.size())
        return token.text;
    const SubtitleWord &w = words[wordMap[k]];
    if (!w.corrected)
        return token.text;
    // Runs from the first letter to the last: "(co-op)," gives "co-op".
    static const QRegularExpression letters(QStringLiteral("[\\p{L}].*[\\p{L}]|[\\p{L}]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = letters.match(w.text);
    return m.hasMatch() ? m.captured() : token.text;
}

// Past the end of the map k itself serves as the index; k must not be negative.
int transcriptIndexOfToken(int k, const QList<int> &wordMap)
{
    return k < wordMap.size() ? wordMap[k] : k;
}
