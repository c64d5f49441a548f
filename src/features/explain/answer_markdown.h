// The small Markdown dialect the explanation assistant answers in: headings, paragraphs, list items,
// quotes and fenced code, with bold, italic and code inside a line. Answers are outside text, so the
// parser is deliberately forgiving and never nests: a line that matches no rule is paragraph text.
//
// No CommonMark library (cmark, md4c) is used: CommonMark reads these answers differently from what
// the assistant means ("---" would be a rule, indented lines code, entities and backslashes would be
// decoded, links would be links), so one pass over the lines with three patterns does the job.
#pragma once

#include <QList>
#include <QString>

#include <variant>

namespace AnswerMarkdown {

struct Heading
{
    int level = 1; // the number of leading "#", 1 to 6
    QString text;
    bool operator==(const Heading &) const = default;
};

struct Paragraph
{
    QString text; // its lines joined with "\n"
    bool operator==(const Paragraph &) const = default;
};

struct ListItem
{
    QString marker; // "•", or the number followed by "."
    QString text;
    int indent = 0; // nesting level: leading white space / 2
    bool operator==(const ListItem &) const = default;
};

struct Quote
{
    QString text;
    bool operator==(const Quote &) const = default;
};

struct Code
{
    QString text; // its lines joined with "\n", unchanged
    bool operator==(const Code &) const = default;
};

using Block = std::variant<Heading, Paragraph, ListItem, Quote, Code>;

// The longest answer kept or shown, in UTF-16 code units (256 KiB of ASCII text): real answers stay
// far below it, and one past it would only cost memory and time on every frame.
inline constexpr qsizetype kAnswerLimit = 256 * 1024;

// Where the text can be parsed on from: the start of a line before which no code fence is open and
// no paragraph is under way. The blocks before it stay as they are whatever text follows, and the
// text from there parses to the blocks after it.
struct Settled
{
    qsizetype chars = 0;
    qsizetype blocks = 0;
};

// settled, when given, gets the last such point.
QList<Block> parseBlocks(QStringView text, Settled *settled = nullptr);

enum class SpanStyle
{
    plain,
    bold,
    italic,
    code
};

struct Span
{
    QString text;
    SpanStyle style = SpanStyle::plain;
    bool operator==(const Span &) const = default;
};

// The line's text cut into plain and formatted runs; markers of a match are dropped, everything
// else (unmatched markers, markers inside a match) stays as written.
QList<Span> inlineMarkdownSpan(const QString &text);

} // namespace AnswerMarkdown
