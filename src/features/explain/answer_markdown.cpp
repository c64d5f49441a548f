/*
 * Turns answer text into blocks, and the text of a block into styled runs. parseBlocks walks the
 * lines once, gathering paragraph and code lines until something ends them. It leaves inline
 * markers in the text, so a caller passes that text to inlineMarkdownSpan separately. For a
 * growing answer, the settled point tells the caller where the next parse can start.
 */
#include "features/explain/answer_markdown.h"

#include <QRegularExpression>

namespace AnswerMarkdown {
namespace {

// Makes \s and \d follow Unicode, so the patterns treat a no-break space as white space just as
// QChar::isSpace does below.
constexpr auto kOptions = QRegularExpression::UseUnicodePropertiesOption;

// Compiled once: the streamed answer is parsed again on every piece that arrives.
const QRegularExpression &headingPattern()
{
    // White space must follow the marks, so "#tag" and seven "#" in a row stay paragraph text.
    static const QRegularExpression re(QStringLiteral(R"(^(#{1,6})\s+(.*)$)"), kOptions);
    return re;
}
const QRegularExpression &bulletPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(^(\s*)[-*+]\s+(.*)$)"), kOptions);
    return re;
}
const QRegularExpression &numberedPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(^(\s*)(\d+)[.)]\s+(.*)$)"), kOptions);
    return re;
}
const QRegularExpression &inlinePattern()
{
    // An italic run may not start with white space, which leaves "2 * 3 * 4" plain. No alternative
    // crosses a line break, so a marker left open cannot format the next line of a paragraph.
    static const QRegularExpression re(
        QStringLiteral(R"(\*\*([^*\n]+?)\*\*|__([^_\n]+?)__|`([^`\n]+?)`|\*([^*\s][^*\n]*?)\*)"), kOptions);
    return re;
}

QStringView withoutLeadingSpace(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    return s.sliced(i);
}

QStringView withoutTrailingSpace(QStringView s)
{
    qsizetype n = s.size();
    while (n > 0 && s[n - 1].isSpace())
        --n;
    return s.first(n);
}

} // namespace

QList<Block> parseBlocks(QStringView text, Settled *settled)
{
    QList<Block> blocks;
    QStringList paragraph;
    QStringList code;
    bool inCode = false;
    auto flush = [&] {
        if (paragraph.isEmpty())
            return;
        blocks.append(Paragraph{paragraph.join(u'\n')});
        paragraph.clear();
    };

    // Line by line; a line ended by "\r\n" loses its "\r".
    qsizetype at = 0;
    // The "<=" gives a last, possibly empty line: "a\n" yields "a" and then "", and at ends on 3,
    // past the size of 2.
    while (at <= text.size()) {
        const qsizetype end = text.indexOf(u'\n', at);
        const bool ended = end >= 0;
        QStringView line = text.sliced(at, (ended ? end : text.size()) - at);
        if (ended && line.endsWith(u'\r'))
            line.chop(1);
        at = ended ? end + 1 : text.size() + 1;

        const QStringView lead = withoutLeadingSpace(line);
        // Whatever follows the backticks, such as a language name, is dropped.
        if (lead.startsWith(u"```")) {
            if (inCode) {
                blocks.append(Code{code.join(u'\n')});
                code.clear();
                inCode = false;
            } else {
                flush();
                inCode = true;
            }
        } else if (inCode) {
            // Tested before the blank line case, so empty lines and indentation inside a fence
            // survive.
            code.append(line.toString());
        } else if (const QStringView trimmedEnd = withoutTrailingSpace(line); trimmedEnd.isEmpty()) {
            flush();
        } else {
            // kept still has its leading space, from which list items get their indent; both lacks
            // it, so headings and quotes may be indented.
            const QString kept = trimmedEnd.toString();
            const QString both = withoutLeadingSpace(kept).toString();
            if (const auto m = headingPattern().match(both); m.hasMatch()) {
                flush();
                blocks.append(Heading{int(m.capturedLength(1)), m.captured(2)});
            } else if (const auto b = bulletPattern().match(kept); b.hasMatch()) {
                flush();
                blocks.append(ListItem{QStringLiteral("•"), b.captured(2), int(b.capturedLength(1) / 2)});
            } else if (const auto n = numberedPattern().match(kept); n.hasMatch()) {
                flush();
                // "  3) Go" becomes marker "3.", text "Go" and indent 1.
                blocks.append(
                    ListItem{n.captured(2) + QLatin1Char('.'), n.captured(3), int(n.capturedLength(1) / 2)});
            } else if (both.startsWith(u'>')) {
                flush();
                blocks.append(Quote{withoutLeadingSpace(QStringView(both).sliced(1)).toString()});
            } else {
                paragraph.append(kept);
            }
        }
        // A line without its line break may still grow, so it never settles. "# A\nbc" gives chars
        // 4 and blocks 1. If no line qualifies, the caller's value is left untouched.
        if (settled && ended && !inCode && paragraph.isEmpty())
            *settled = Settled{at, blocks.size()};
    }
    // An unclosed fence still shows its code; an unclosed empty one shows nothing.
    if (inCode && !code.isEmpty())
        blocks.append(Code{code.join(u'\n')});
    flush();
    return blocks;
}

QList<Span> inlineMarkdownSpan(const QString &text)
{
    QList<Span> spans;
    qsizetype at = 0;
    auto it = inlinePattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() > at)
            spans.append(Span{text.mid(at, m.capturedStart() - at), SpanStyle::plain});
        static constexpr SpanStyle kStyles[] = {SpanStyle::bold, SpanStyle::bold, SpanStyle::code,
                                                SpanStyle::italic};
        for (int group = 1; group <= 4; ++group) {
            // A group that took no part in the match starts at -1. For "a **b** c" group 1 gives
            // bold "b", and the scan goes on from 7, past the closing marker.
            if (m.capturedStart(group) >= 0) {
                spans.append(Span{m.captured(group), kStyles[group - 1]});
                break;
            }
        }
        at = m.capturedEnd();
    }
    if (at < text.size())
        spans.append(Span{text.mid(at), SpanStyle::plain});
    return spans;
}

} // namespace AnswerMarkdown
