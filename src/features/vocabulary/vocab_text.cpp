/*
 * Turns stored vocabulary values into display strings and lays out mixed-style text in a limited
 * number of lines. The string helpers keep no state; the review label falls back on the date
 * helper, and the highlighter asks the word test about each token. WrappedText measures everything
 * in its constructor: runs are cut into chunks, chunks are assigned to lines, and neighbours are
 * merged into pieces with fixed positions. Drawing then walks those pieces, so the height and the
 * painted result come from one layout.
 */
#include "features/vocabulary/vocab_text.h"

#include "app/localization/translator.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>

namespace VocabText {

QString phonetic(const std::optional<QString> &stored)
{
    if (!stored)
        return {};
    const QString &s = *stored;
    // Both ends move inward past spaces and slashes: " /abc/ " gives from 2 and to 5, hence
    // "/abc/". For "//" the two meet and the result is empty; slashes inside the text stay.
    qsizetype from = 0, to = s.size();
    auto trimmed = [](QChar c) { return c.isSpace() || c == u'/'; };
    while (from < to && trimmed(s[from]))
        ++from;
    while (to > from && trimmed(s[to - 1]))
        --to;
    return from == to ? QString() : u'/' + s.mid(from, to - from) + u'/';
}

QString clock(qint64 ms)
{
    // Part seconds are dropped: 3725999 ms is 3725 s, shown as "1:02:05".
    const qint64 total = std::max<qint64>(ms, 0) / 1000;
    const qint64 h = total / 3600, m = total / 60 % 60, s = total % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar(u'0')).arg(s, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar(u'0'));
}

QString localDate(const QDateTime &at)
{
    return at.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString nextReviewLabel(const std::optional<QDateTime> &nextReviewAt, const QDateTime &now)
{
    if (!nextReviewAt)
        return QStringLiteral("—");
    // Counts calendar dates, not 24-hour spans: at 23:50, a review at 00:10 is already one day
    // away.
    const qint64 days = now.toLocalTime().date().daysTo(nextReviewAt->toLocalTime().date());
    if (days <= 0)
        return trKey(QStringLiteral("vocabulary.detail.reviewToday"));
    if (days == 1)
        return trKey(QStringLiteral("vocabulary.detail.reviewTomorrow"));
    if (days < 30)
        return trParams(QStringLiteral("vocabulary.detail.reviewInDays"),
                        {{QStringLiteral("count"), QString::number(days)}});
    return localDate(*nextReviewAt);
}

bool isSavedWord(const SubtitleToken &token, const QString &savedWord)
{
    // Compares whole tokens, so a saved "run" does not mark "running".
    return token.isWord && token.text.toLower() == savedWord.trimmed().toLower();
}

QString highlightedHtml(const QString &sentence, const QString &savedWord, const QColor &accent)
{
    QString html;
    for (const SubtitleToken &token : tokenizeSentence(sentence)) {
        // The word test below uses the raw token; this escaped copy goes into the HTML, so "<" or
        // "&" in a sentence shows as text.
        const QString text = token.text.toHtmlEscaped();
        html += isSavedWord(token, savedWord)
                    ? QStringLiteral("<b style=\"color:%1\">%2</b>").arg(accent.name(), text)
                    : text;
    }
    return html;
}

} // namespace VocabText

WrappedText::WrappedText(const QList<TextRun> &runs, double width, int maxLines)
{
    struct Chunk
    {
        QString text;
        qsizetype run = 0;
        double x = 0;
    };
    struct Line
    {
        QList<Chunk> chunks;
        double x = 0;
        double ascent = 0;
        double descent = 0;
    };
    // Starts with one empty line so that lines.last() is valid from the first chunk on.
    QList<Line> lines{Line{}};
    bool overflow = false;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const TextRun &run = runs[r];
        const QFontMetricsF fm(run.font);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, run.text);
        qsizetype start = 0;
        while (!overflow && finder.toNextBoundary() != -1) {
            const qsizetype end = finder.position();
            if (end <= start)
                continue;
            QString chunk = run.text.mid(start, end - start);
            start = end;
            double w = fm.horizontalAdvance(chunk);
            // With width 100 and x at 70, a chunk of 40 moves to a new line. A chunk on an empty
            // line stays there however wide it is, since a break would gain nothing.
            if (lines.last().x + w > width && lines.last().x > 0) {
                if (lines.size() == maxLines) {
                    overflow = true;
                    break;
                }
                lines.append(Line{});
                // White space that would open a new line is dropped, so wrapped lines start flush.
                chunk = chunk.trimmed().isEmpty() ? QString() : chunk;
                w = fm.horizontalAdvance(chunk);
            }
            // A chunk wider than a whole line is cut with an ellipsis; its remainder is not
            // carried over.
            if (w > width) {
                chunk = fm.elidedText(chunk, Qt::ElideRight, width);
                w = fm.horizontalAdvance(chunk);
            }
            Line &line = lines.last();
            line.chunks.append({chunk, r, line.x});
            line.x += w;
            line.ascent = std::max(line.ascent, fm.ascent());
            line.descent = std::max(line.descent, fm.descent());
        }
        if (overflow)
            break;
    }
    if (overflow && !lines.last().chunks.isEmpty()) {
        // End the last line with an ellipsis, shortening its last piece to make room.
        Chunk &last = lines.last().chunks.last();
        const QFontMetricsF fm(runs[last.run].font);
        // Room is counted from where this chunk starts: width 200 and x 150 leave 50.
        const double room = width - last.x;
        last.text = fm.elidedText(last.text + QStringLiteral("…………"), Qt::ElideRight, room);
    }
    // The chunks of one run that follow each other on a line become one piece.
    auto addPiece = [this](const TextRun &run, const QString &text, QPointF baselineStart) {
        if (text.isEmpty())
            return;
        // Shaped when first drawn (a row measured for its height may never be), then kept.
        QStaticText shaped(text);
        shaped.setTextFormat(Qt::PlainText);
        const double ascent = QFontMetricsF(run.font).ascent();
        // Static text is placed by its top left, so the run's own ascent is taken off the
        // baseline. With a line ascent of 20 and a run ascent of 12 the piece starts 8 lower, and
        // mixed sizes share one baseline.
        m_lines.append({shaped, run.font, run.color, baselineStart - QPointF(0, ascent)});
    };
    double y = 0;
    for (const Line &line : std::as_const(lines)) {
        if (line.chunks.isEmpty())
            continue;
        const double baseline = y + line.ascent;
        QString text;
        qsizetype run = -1;
        double x = 0;
        for (const Chunk &c : line.chunks) {
            if (c.run != run) {
                if (run >= 0)
                    addPiece(runs[run], text, QPointF(x, baseline));
                run = c.run;
                text = c.text;
                x = c.x;
            } else {
                text += c.text;
            }
        }
        addPiece(runs[run], text, QPointF(x, baseline));
        // One extra unit follows each line, the last included, and counts in the height.
        y = baseline + line.descent + 1;
    }
    m_height = y;
}

void WrappedText::draw(QPainter &p, const QPointF &topLeft) const
{
    for (const Piece &piece : m_lines) {
        p.setFont(piece.font);
        p.setPen(piece.color);
        p.drawStaticText(topLeft + piece.pos, piece.text);
    }
}
