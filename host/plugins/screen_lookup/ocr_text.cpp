/*
 * Finds the word under a point in recognised lines. Each line is first tested against its bounding
 * box, then rebuilt as a string with one horizontal extent per character, so that the point
 * becomes an index from which WordRules cuts the word. The first line that does not report outside
 * settles the answer, even when it has no word there.
 */
#include "host/plugins/screen_lookup/ocr_text.h"

#include "host/plugins/screen_lookup/word_rules.h"

#include <algorithm>

namespace OcrText {

bool isSpacedLanguage(const QString &tesseractLanguage)
{
    // "jpn+eng" reads as its first language.
    const QString first = tesseractLanguage.section(u'+', 0, 0);
    return !(first.startsWith(u"chi") || first.startsWith(u"jpn") || first.startsWith(u"kor"));
}

LineHit lineWordAt(const OcrLine &line, QPointF point, bool spaced)
{
    if (line.words.isEmpty())
        return {Hit::noWord, {}};
    qreal top = 1e9, bottom = -1e9, left = 1e9, right = -1e9;
    for (const OcrWord &word : line.words) {
        top = std::min(top, word.box.top());
        bottom = std::max(bottom, word.box.top() + word.box.height());
        left = std::min(left, word.box.left());
        right = std::max(right, word.box.left() + word.box.width());
    }
    const qreal height = bottom - top;
    const qreal margin = std::max(0.2 * height, 4.0);
    if (point.y() < top - margin || point.y() > bottom + margin || point.x() < left - 4 ||
        point.x() > right + 4)
        return {Hit::outside, {}};

    QString text;
    // Kept the same length as text, spaces included, so an extent's index is also a position in
    // text.
    QList<std::pair<qreal, qreal>> extents;
    qreal previousRight = 0;
    for (qsizetype w = 0; w < line.words.size(); ++w) {
        const OcrWord &word = line.words.at(w);
        if (w > 0 && (spaced || word.box.left() - previousRight > 0.25 * height)) {
            text.append(u' ');
            extents.append({previousRight, word.box.left()});
        }
        const qsizetype n = word.text.size();
        // The box is divided evenly: four characters in a box at 100, 40 wide, take 100 to 110,
        // 110 to 120 and so on. An empty word skips the loop and the division.
        for (qsizetype u = 0; u < n; ++u) {
            text.append(word.text.at(u));
            extents.append({word.box.left() + u * word.box.width() / n,
                            word.box.left() + (u + 1) * word.box.width() / n});
        }
        previousRight = word.box.left() + word.box.width();
    }
    // Extents overlap by the tolerance and the first match wins: 110.5 falls to the character
    // ending at 110.
    const auto unit = std::find_if(extents.cbegin(), extents.cend(), [&](const auto &extent) {
        return point.x() >= extent.first - 1 && point.x() <= extent.second + 1;
    });
    if (unit == extents.cend())
        return {Hit::noWord, {}};
    const auto word = WordRules::wordAt(text, unit - extents.cbegin());
    if (!word)
        return {Hit::noWord, {}};
    return {Hit::word, *word};
}

LineHit wordAt(const QList<OcrLine> &lines, QPointF point, bool spaced)
{
    for (const OcrLine &line : lines) {
        LineHit hit = lineWordAt(line, point, spaced);
        if (hit.hit != Hit::outside)
            return hit;
    }
    return {Hit::noWord, {}};
}

} // namespace OcrText
