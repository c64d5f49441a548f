// Recognised text as the OCR engine gives it (lines of words with their boxes, in image pixels)
// and the word under a point of that image.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

struct OcrWord
{
    QString text;
    QRectF box;
};

struct OcrLine
{
    QList<OcrWord> words;
};

namespace OcrText {

// Chinese, Japanese and Korean lines are read without spaces between their words.
bool isSpacedLanguage(const QString &tesseractLanguage);

enum class Hit
{
    outside,
    noWord,
    word,
};
struct LineHit
{
    Hit hit = Hit::outside;
    QString word;
};

// The word of this line under the point; the line is rebuilt as text with each unit's share of
// its word's box, a space standing in every gap of a spaced language (or a wide gap otherwise).
LineHit lineWordAt(const OcrLine &line, QPointF point, bool spaced);
// The first line that takes the point decides; none gives noWord.
LineHit wordAt(const QList<OcrLine> &lines, QPointF point, bool spaced);

} // namespace OcrText
