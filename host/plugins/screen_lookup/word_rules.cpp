/*
 * Cuts Latin words out of text with one rule about letters and joiners. spanAt holds the core of
 * it, growing a span both ways from a position; wordAt and allSpans build on it, and
 * preferWordUnitWord uses allSpans to judge an application's own word unit. wholeStringWord
 * applies the same rule in a single forward pass. Nothing here keeps state.
 */
#include "host/plugins/screen_lookup/word_rules.h"

namespace WordRules {

bool isLetter(QChar c)
{
    // The gaps between the ranges leave out 0xD7 and 0xF7, the multiplication and division signs
    // that sit among the accented letters.
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= 0xC0 && u <= 0xD6) ||
           (u >= 0xD8 && u <= 0xF6) || (u >= 0xF8 && u <= 0x24F);
}

bool isJoiner(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\'' || u == u'-' || u == 0x2010 || u == 0x2019;
}

namespace {

bool letterAt(const QString &text, qsizetype i)
{
    return i >= 0 && i < text.size() && isLetter(text.at(i));
}

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\t' || u == u'\n' || u == u'\r' || u == u' ' || u == 0xA0 || u == 0x3000;
}

} // namespace

std::optional<Span> spanAt(const QString &text, qsizetype index)
{
    if (index < 0 || index >= text.size())
        return std::nullopt;
    const QChar c = text.at(index);
    // A joiner is a valid starting point only between two letters: index 3 of "don't" gives the
    // whole word, index 4 of "dogs' " gives none.
    if (!isLetter(c) && !(isJoiner(c) && letterAt(text, index - 1) && letterAt(text, index + 1)))
        return std::nullopt;
    qsizetype start = index;
    while (start > 0) {
        const QChar before = text.at(start - 1);
        // A joiner is crossed only when a letter lies beyond it, so the span always begins with a
        // letter; "a--b" is split at the doubled hyphen.
        if (isLetter(before) || (isJoiner(before) && letterAt(text, start - 2)))
            --start;
        else
            break;
    }
    qsizetype end = index + 1;
    while (end < text.size()) {
        const QChar after = text.at(end);
        if (isLetter(after) || (isJoiner(after) && letterAt(text, end + 1)))
            ++end;
        else
            break;
    }
    // An overlong run gives no word at all, not its first 64 units.
    if (end - start > kLongestWord)
        return std::nullopt;
    return Span{start, end};
}

std::optional<QString> wordAt(const QString &text, qsizetype index)
{
    const auto span = spanAt(text, index);
    if (!span)
        return std::nullopt;
    return text.mid(span->start, span->end - span->start);
}

QList<Span> allSpans(const QString &text)
{
    QList<Span> spans;
    qsizetype i = 0;
    while (i < text.size()) {
        const auto span = isLetter(text.at(i)) ? spanAt(text, i) : std::nullopt;
        if (span) {
            spans.append(*span);
            i = span->end;
        } else {
            // Also steps through an overlong run: spanAt fails at each of its letters, so the run
            // adds no span.
            ++i;
        }
    }
    return spans;
}

std::optional<QString> wholeStringWord(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    if (start == end || !isLetter(text.at(start)))
        return std::nullopt;
    qsizetype i = start + 1;
    while (i < end &&
           (isLetter(text.at(i)) || (isJoiner(text.at(i)) && i + 1 < end && isLetter(text.at(i + 1)))))
        ++i;
    // Stopping early means something other than a word follows, as in "OK now", where i stops at
    // the inner blank.
    if (i != end || end - start > kLongestWord)
        return std::nullopt;
    return text.mid(start, end - start);
}

QString preferWordUnitWord(const QString &word, const QString &wordUnitText)
{
    const QList<Span> spans = allSpans(wordUnitText);
    // A unit holding no word, or several, says nothing about which part is meant.
    if (spans.size() != 1)
        return word;
    const QString unit = wordUnitText.mid(spans.first().start, spans.first().end - spans.first().start);
    const bool hasJoiner = std::any_of(word.begin(), word.end(), isJoiner);
    // For the word "helloworld" the unit "hello" wins; a single-letter unit, or one that is not a
    // shorter part of the word, does not.
    if (unit.size() >= 2 && unit.size() < word.size() && word.contains(unit) && !hasJoiner)
        return unit;
    return word;
}

} // namespace WordRules
