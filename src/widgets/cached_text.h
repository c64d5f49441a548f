// Text that rows and cards draw on every scroll or swipe frame, shaped once: the lines are elided
// (and a title wrapped) for a width and kept as QStaticText until the text, the font or the width
// changes, so a repaint is glyph blits only.
#pragma once

#include <QFont>
#include <QStaticText>
#include <QString>

#include <utility>

class QFontMetrics;
class QPainter;

namespace CachedText {

// A title in at most two lines of the width: the first as much as fits, cut at a word when there
// is one; the rest elided on the second (empty when all fits on the first).
std::pair<QString, QString> twoLines(const QString &text, const QFontMetrics &fm, int width);

// One line, elided at its right end to the box's width and centred vertically in the box.
class Line
{
public:
    void draw(QPainter &p, const QRect &box, const QFont &font, const QString &text);

private:
    QString m_text;
    QFont m_font;
    int m_width = -1;
    int m_height = 0;
    QStaticText m_line;
};

// A title in at most two lines (twoLines) from the top left; the second line starts one line
// spacing below the first.
class TwoLines
{
public:
    // Returns the number of lines drawn (1 or 2).
    int draw(QPainter &p, const QPoint &topLeft, int width, const QFont &font, const QString &text);

private:
    QString m_text;
    QFont m_font;
    int m_width = -1;
    int m_spacing = 0;
    QStaticText m_first, m_second;
    bool m_two = false;
};

// A QStaticText of plain text, prepared for the font.
QStaticText prepared(const QString &text, const QFont &font);

} // namespace CachedText
