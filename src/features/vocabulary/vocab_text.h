// Texts of the vocabulary views: phonetics, sense lines, clocks and review labels, the saved
// sentence split into words and gaps, and a small wrapped-text block with mixed styles cut to a
// number of lines, which rows measure and paint with the same layout.
#pragma once

#include "features/subtitle/sentence_tokens.h"
#include "models/dict_entry.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QPainter>
#include <QStaticText>
#include <QString>

#include <optional>

namespace VocabText {

// The phonetic without surrounding white space and slashes, between one pair of slashes; empty
// when nothing is left.
QString phonetic(const std::optional<QString> &stored);
// "m:ss" under an hour, "h:mm:ss" from an hour on; a negative time counts as 0.
QString clock(qint64 ms);
// "yyyy-MM-dd" of the local date.
QString localDate(const QDateTime &at);
// "Today" for 0 days or less, "Tomorrow", "In @count days" up to 29, else the date.
QString nextReviewLabel(const std::optional<QDateTime> &nextReviewAt, const QDateTime &now);

// Whether a token is the saved word (case-insensitive, the word trimmed).
bool isSavedWord(const SubtitleToken &token, const QString &savedWord);
// The sentence as rich text, split into words as the subtitle lines split it, every piece escaped,
// the saved word bold in the colour.
QString highlightedHtml(const QString &sentence, const QString &savedWord, const QColor &accent);

} // namespace VocabText

struct TextRun
{
    QString text;
    QFont font;
    QColor color;
};

// Runs laid out at a width, at most maxLines lines, the last one ending with an ellipsis when the
// text goes on. Each piece is shaped once, when first drawn: drawing it again only places glyphs.
class WrappedText
{
public:
    WrappedText(const QList<TextRun> &runs, double width, int maxLines);
    double height() const { return m_height; }
    void draw(QPainter &p, const QPointF &topLeft) const;

private:
    struct Piece
    {
        QStaticText text;
        QFont font;
        QColor color;
        QPointF pos; // top left
    };
    QList<Piece> m_lines;
    double m_height = 0;
};
