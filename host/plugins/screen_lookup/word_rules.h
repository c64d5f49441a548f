// What counts as a word on screen: Latin letters, with an apostrophe or hyphen allowed only between
// two letters, at most 64 units. Shared by the accessibility and the OCR paths, so both cut the
// same word out of the same text.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace WordRules {

struct Span
{
    qsizetype start = 0;
    qsizetype end = 0; // exclusive
    bool operator==(const Span &) const = default;
};

constexpr qsizetype kLongestWord = 64;

bool isLetter(QChar c);
bool isJoiner(QChar c);

// The word containing position `index`, or none when the unit there belongs to no word.
std::optional<Span> spanAt(const QString &text, qsizetype index);
std::optional<QString> wordAt(const QString &text, qsizetype index);
// Every word of the text, in order.
QList<Span> allSpans(const QString &text);
// The whole string as one word once blanks are trimmed (a button's name such as " OK "), or none.
std::optional<QString> wholeStringWord(const QString &text);
// The application's own word unit wins only inside a run of letters: "don't" stays whole even when
// the application's word is "don".
QString preferWordUnitWord(const QString &word, const QString &wordUnitText);

} // namespace WordRules
