#include "features/detail_lookup/detail_lookup_rules.h"

#include <QRegularExpression>

namespace {

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

bool isApostrophe(QChar c)
{
    return c == QLatin1Char('\'') || c == QChar(0x2019);
}

bool isStripped(char32_t cp)
{
    // Punctuation (any P category) and white space.
    switch (QChar::category(cp)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return QChar::isSpace(cp);
    }
}

// Ends of the text without the leading and trailing punctuation and white space. The leading run
// is found scanning forward and the trailing run scanning backward, so a long run of punctuation
// inside the text costs one pass, not one pass per starting point.
QStringView stripEnds(QStringView s)
{
    qsizetype begin = 0;
    while (begin < s.size()) {
        const bool pair = begin + 1 < s.size() && s[begin].isHighSurrogate() && s[begin + 1].isLowSurrogate();
        const char32_t cp = pair ? QChar::surrogateToUcs4(s[begin], s[begin + 1]) : s[begin].unicode();
        if (!isStripped(cp))
            break;
        begin += pair ? 2 : 1;
    }
    qsizetype end = s.size();
    while (end > begin) {
        const bool pair = end - 2 >= begin && s[end - 1].isLowSurrogate() && s[end - 2].isHighSurrogate();
        const char32_t cp = pair ? QChar::surrogateToUcs4(s[end - 2], s[end - 1]) : s[end - 1].unicode();
        if (!isStripped(cp))
            break;
        end -= pair ? 2 : 1;
    }
    return s.sliced(begin, end - begin);
}

// ASCII letters in groups joined by runs of apostrophes, spaces or hyphens.
bool isEnglishPhrase(QStringView s)
{
    if (s.isEmpty() || !isAsciiLetter(s.front()) || !isAsciiLetter(s.back()))
        return false;
    for (QChar c : s)
        if (!isAsciiLetter(c) && !isApostrophe(c) && c != QLatin1Char(' ') && c != QLatin1Char('-'))
            return false;
    return true;
}

// The end of the English word starting at a letter: letters, with apostrophes only between letters.
int wordEnd(const QString &text, int start)
{
    int i = start;
    while (i < text.size() && isAsciiLetter(text[i]))
        ++i;
    while (i + 1 < text.size() && isApostrophe(text[i]) && isAsciiLetter(text[i + 1])) {
        i += 1;
        while (i < text.size() && isAsciiLetter(text[i]))
            ++i;
    }
    return i;
}

// Calls visit(start, end) for each English word in order until it answers false.
template<typename Visit>
void forEachWord(const QString &text, Visit visit)
{
    int i = 0;
    while (i < text.size()) {
        if (!isAsciiLetter(text[i])) {
            ++i;
            continue;
        }
        const int end = wordEnd(text, i);
        if (!visit(i, end))
            return;
        i = end;
    }
}

} // namespace

DetailQuery normalizeDetailQuery(const QString &text)
{
    const QString collapsed = text.simplified();
    const QStringView word = stripEnds(collapsed);
    if (!isEnglishPhrase(word))
        return {DetailQueryStatus::invalid, {}};
    // The phrase is ASCII, so its code points are its UTF-16 units.
    if (word.size() > kDetailQueryMaxCodePoints)
        return {DetailQueryStatus::tooLong, {}};
    return {DetailQueryStatus::ok, word.toString()};
}

std::optional<DetailWordHit> englishWordAt(const QString &text, int offset)
{
    std::optional<DetailWordHit> found;
    std::optional<DetailWordHit> endingHere;
    forEachWord(text, [&](int start, int end) {
        if (start > offset)
            return false;
        if (offset < end) {
            found = DetailWordHit{text.mid(start, end - start), start, end};
            return false;
        }
        if (end == offset)
            endingHere = DetailWordHit{text.mid(start, end - start), start, end};
        return true;
    });
    return found ? found : endingHere;
}

int englishWordStartBefore(const QString &text, int offset)
{
    int result = offset;
    forEachWord(text, [&](int start, int end) {
        if (start >= offset)
            return false;
        if (offset < end) {
            result = start;
            return false;
        }
        return true;
    });
    return result;
}

QList<LookupSegment> splitBareUrls(const QList<LookupSegment> &segments)
{
    static const QRegularExpression bareUrl(QStringLiteral("https?://[^\\s<>()]+"));
    QList<LookupSegment> out;
    for (const LookupSegment &segment : segments) {
        if (segment.isUrl) {
            out.append(segment);
            continue;
        }
        qsizetype at = 0;
        for (auto it = bareUrl.globalMatch(segment.text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedStart() > at)
                out.append({segment.text.mid(at, m.capturedStart() - at), segment.link, false});
            out.append({m.captured(), segment.link, true});
            at = m.capturedEnd();
        }
        if (at < segment.text.size())
            out.append({segment.text.mid(at), segment.link, false});
    }
    return out;
}

QStringList splitSummaryParagraphs(const QString &text)
{
    QStringList out;
    for (const QString &piece : text.split(QLatin1Char('\n'))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}
