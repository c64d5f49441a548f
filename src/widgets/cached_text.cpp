/*
 * Draws elided one-line and two-line texts from a cache of prepared lines. Each draw compares
 * width, text and font with those of the last call and shapes again only on a difference, so an
 * object pays off when it stays with one row or card.
 */
#include "widgets/cached_text.h"

#include <QFontMetrics>
#include <QPainter>

namespace CachedText {

std::pair<QString, QString> twoLines(const QString &text, const QFontMetrics &fm, int width)
{
    if (fm.horizontalAdvance(text) <= width)
        return {text, QString()};
    int cut = int(text.size());
    while (cut > 0 && fm.horizontalAdvance(text.left(cut)) > width)
        --cut;
    const int space = int(text.left(cut).lastIndexOf(u' '));
    // A space at index 0 is passed over, since cutting there would leave the first line empty.
    if (space > 0)
        cut = space;
    // Trimming drops the space at the cut, so the second line starts with a word.
    return {text.left(cut), fm.elidedText(text.mid(cut).trimmed(), Qt::ElideRight, width)};
}

QStaticText prepared(const QString &text, const QFont &font)
{
    QStaticText line(text);
    // Markup in a title is shown literally, not interpreted.
    line.setTextFormat(Qt::PlainText);
    line.prepare(QTransform(), font);
    return line;
}

void Line::draw(QPainter &p, const QRect &box, const QFont &font, const QString &text)
{
    if (m_width != box.width() || m_text != text || m_font != font) {
        const QFontMetrics fm(font);
        m_width = box.width();
        m_text = text;
        m_font = font;
        m_height = fm.height();
        m_line = prepared(fm.elidedText(text, Qt::ElideRight, std::max(0, box.width())), font);
    }
    // The painter needs the font the line was prepared with, or QStaticText lays it out again.
    p.setFont(m_font);
    p.drawStaticText(QPointF(box.left(), box.top() + (box.height() - m_height) / 2), m_line);
}

int TwoLines::draw(QPainter &p, const QPoint &topLeft, int width, const QFont &font, const QString &text)
{
    if (m_width != width || m_text != text || m_font != font) {
        const QFontMetrics fm(font);
        m_width = width;
        m_text = text;
        m_font = font;
        m_spacing = fm.lineSpacing();
        const auto [first, second] = twoLines(text, fm, std::max(0, width));
        m_first = prepared(first, font);
        m_second = prepared(second, font);
        m_two = !second.isEmpty();
    }
    p.setFont(m_font);
    p.drawStaticText(QPointF(topLeft), m_first);
    if (m_two)
        p.drawStaticText(QPointF(topLeft.x(), topLeft.y() + m_spacing), m_second);
    return m_two ? 2 : 1;
}

} // namespace CachedText
