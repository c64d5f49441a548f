// The answer renderer: the block and inline rules on small texts, an answer re-parsed at every
// piece of its stream, and the text document the view builds (plain spans only, no links).
#include "features/explain/answer_markdown.h"
#include "features/explain/simple_markdown.h"
#include "support/view_renders.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace AnswerMarkdown;

namespace {

// Flattens one parsed block into a short tagged string, so the tables below can compare plain
// string lists and a failure prints readably. The checks run through the variant's alternatives
// and the last one is taken as Code: std::get throws for an alternative that has no branch here,
// so a new block type needs its own line.
QString describe(const Block &block)
{
    if (const auto *h = std::get_if<Heading>(&block))
        return QStringLiteral("H%1[%2]").arg(h->level).arg(h->text);
    // Line breaks inside a paragraph or code block are shown as a bar: a paragraph of the lines
    // one and two reads P[one|two].
    if (const auto *p = std::get_if<Paragraph>(&block))
        return QStringLiteral("P[%1]").arg(QString(p->text).replace(u'\n', u'|'));
    // The marker and text go in through one two-argument arg call, which replaces both places in a
    // single pass, so a percent sign with a digit in the marker is not taken for the next place.
    if (const auto *l = std::get_if<ListItem>(&block))
        return QStringLiteral("L%1 %2[%3]").arg(l->indent).arg(l->marker, l->text);
    if (const auto *q = std::get_if<Quote>(&block))
        return QStringLiteral("Q[%1]").arg(q->text);
    const auto &c = std::get<Code>(block);
    return QStringLiteral("C[%1]").arg(QString(c.text).replace(u'\n', u'|'));
}

QStringList describeAll(const QString &text)
{
    QStringList out;
    for (const Block &b : parseBlocks(text))
        out << describe(b);
    return out;
}

// Joins the spans with a slash, each with the tag of its style and plain ones with none. Since a
// slash marks each border, an expected string also pins where the text is split: 3 * 4 * 5 without
// a slash means the unmatched asterisks left one single plain span.
QString describeSpans(const QString &text)
{
    QStringList out;
    for (const Span &s : inlineMarkdownSpan(text)) {
        // Indexed by the numeric value of the style, so the order here must follow the enum, and a
        // new style needs a tag at its place.
        static const char *const kTags[] = {"", "b:", "i:", "c:"};
        out << QString::fromLatin1(kTags[int(s.style)]) + s.text;
    }
    return out.join(u'/');
}

// The stand-in's whole first answer, cut as the stream cuts it.
const char *const kStreamedAnswer =
    "“joey” 是「袋鼠」的意思 🦘 — a marsupial.\nヨシ, done.\n\n"
    "## 词义\n\n"
    "- **袋鼠**：一种*有袋类*动物\n"
    "- 常见搭配：`kangaroo court`\n"
    "    - 意为“私设公堂”\n\n"
    "1. 先看句子结构\n"
    "2) 再看语气\n\n"
    "> 澳大利亚的国家象征之一。\n\n"
    "```\nThe kangaroo jumped.\n**not bold** in code\n```\n\n"
    "更多参见 [词典](http://dict.example/kangaroo) 或 <b>粗体</b>。\n"
    "3 * 4 * 5 = 60";

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once for each row and reads its
// columns with QFETCH.
class TstAnswerMarkdown : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ViewRenders::applyCoralTheme(false); }

    // Each row holds a text and its expected blocks as describeAll writes them. The table also
    // feeds grownTextParsesOnFromItsSettledLine, so a row added here must hold there too, at every
    // cut of its text.
    void blocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("blocks");
        auto row = [](const char *name, const char *text, QStringList blocks) {
            QTest::newRow(name) << QString::fromUtf8(text) << blocks;
        };
        row("empty", "", {});
        row("blank lines only", "\n  \n\t\n", {});
        row("heading levels", "# One\n###### Six", {"H1[One]", "H6[Six]"});
        row("seven hashes are text", "####### seven", {"P[####### seven]"});
        // A hash needs white space and then text to make a heading. Both lines here fail that, so
        // they join as one paragraph.
        row("a hash alone is text", "#\n#nospace", {"P[#|#nospace]"});
        row("indented heading", "   ## Hi  ", {"H2[Hi]"});
        row("lines join into one paragraph", "one\ntwo\n\nthree", {"P[one|two]", "P[three]"});
        row("crlf", "one\r\ntwo\r\n\r\nthree", {"P[one|two]", "P[three]"});
        row("paragraph keeps leading space", "a\n  b", {"P[a|  b]"});
        row("bullets by marker", "- a\n* b\n+ c", {"L0 •[a]", "L0 •[b]", "L0 •[c]"});
        // The level is the count of leading white space characters divided by two: 4 gives 2, 3
        // gives 1, and a single tab gives 0.
        row("indent halves, rounded down", "    - four\n   - three\n\t- tab",
            {"L2 •[four]", "L1 •[three]", "L0 •[tab]"});
        // The number is kept as written, without renumbering, and a closing parenthesis is shown
        // as a full stop.
        row("numbered with paren", "1. a\n3) b\n10. c", {"L0 1.[a]", "L0 3.[b]", "L0 10.[c]"});
        row("numbered ends a paragraph", "text\n2. item", {"P[text]", "L0 2.[item]"});
        row("three hyphens are text", "---", {"P[---]"});
        row("marker without space is text", "-a\n1.b", {"P[-a|1.b]"});
        row("every quote line is a block", "> one\n>two\n  >   three", {"Q[one]", "Q[two]", "Q[three]"});
        // A quote covers its own line only: the b after it starts a new paragraph instead of
        // continuing the quote.
        row("quote ends a paragraph", "a\n> q\nb", {"P[a]", "Q[q]", "P[b]"});
        // The word after the opening fence is dropped, and lines inside are not tested for
        // headings or bullets, so their indentation and markers survive.
        row("fenced code kept as written", "```cpp\n  # not a heading\n- **x**\n```",
            {"C[  # not a heading|- **x**]"});
        row("closed empty fence", "```\n```", {"C[]"});
        // An open fence becomes a block as soon as it holds a line, and the blank line inside
        // stays, seen as the double bar. With nothing after it, as in the next row, it gives no
        // block, while the closed pair above gives an empty one.
        row("unclosed fence shows its code", "intro\n```\nlet x\n\nlet y", {"P[intro]", "C[let x||let y]"});
        row("unclosed empty fence shows nothing", "```", {});
        row("indentation never makes code", "    indented", {"P[    indented]"});
        row("fence ends a paragraph", "a\n  ```\nb\n```\nc", {"P[a]", "C[b]", "P[c]"});
        row("entities and backslashes as written", "&amp; \\*x\\*", {"P[&amp; \\*x\\*]"});
        row("ideographic space is white space", "#\u3000标题\n-\u3000项", {"H1[标题]", "L0 •[项]"});
    }
    void blocks()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, blocks);
        QCOMPARE(describeAll(text), blocks);
    }

    void inlineSpans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("spans");
        auto row = [](const char *name, const char *text, const char *spans) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(spans);
        };
        row("plain", "just text", "just text");
        row("bold, code and italic", "a **b** `c` *d* e", "a /b:b/ /c:c/ /i:d/ e");
        row("underscore bold", "__x__y", "b:x/y");
        row("spaced asterisks stay plain", "3 * 4 * 5", "3 * 4 * 5");
        // The content of a match is not searched again, so the inner underscores and backticks
        // stay as text of the bold span.
        row("no nesting", "**a __b__ `c`**", "b:a __b__ `c`");
        // Bold is refused because of the asterisk inside. The first asterisk then stays plain, the
        // second opens an italic that closes before b, and the rest has no further match.
        row("bold cannot hold an asterisk", "**a *b* c**", "*/i:a /b* c**");
        row("markers inside code stay", "`**x**`", "c:**x**");
        row("unmatched markers stay", "**open and `tick", "**open and `tick");
        row("no match across a line break", "**a\nb**", "**a\nb**");
        // The first asterisk closes at the next one, giving an italic of a and a space. The second
        // of that pair then opens an italic b, and the last piece stays plain because a space
        // follows its asterisk.
        row("leftmost match wins", "*a **b** c*", "i:a /i:b/* c*");
        row("links and tags are text", "[词典](http://x.example) <b>粗</b>",
            "[词典](http://x.example) <b>粗</b>");
        row("empty markers", "x **** y ``", "x **** y ``");
        row("japanese", "「**袋**」は*ふくろ*", "「/b:袋/」は/i:ふくろ");
    }
    void inlineSpans()
    {
        QFETCH(QString, text);
        QFETCH(QString, spans);
        QCOMPARE(describeSpans(text), spans);
    }

    // Parsed again at every piece of the stream: the blocks before the last one never change.
    void streamReparsedAtEveryDelta()
    {
        const QString full = QString::fromUtf8(kStreamedAnswer);
        const QStringList final = describeAll(full);
        QCOMPARE(final,
                 (QStringList{
                     "P[“joey” 是「袋鼠」的意思 🦘 — a marsupial.|ヨシ, done.]", "H2[词义]",
                     "L0 •[**袋鼠**：一种*有袋类*动物]", "L0 •[常见搭配：`kangaroo court`]",
                     "L2 •[意为“私设公堂”]", "L0 1.[先看句子结构]", "L0 2.[再看语气]",
                     "Q[澳大利亚的国家象征之一。]", "C[The kangaroo jumped.|**not bold** in code]",
                     "P[更多参见 [词典](http://dict.example/kangaroo) 或 <b>粗体</b>。|3 * 4 * 5 = 60]"}));
        // One view takes each longer text in turn, so it goes through the updates a live answer
        // causes, while describeAll parses each prefix from scratch as the reference.
        SimpleMarkdown view;
        view.resize(360, 10);
        // Cutting by code point keeps the two UTF-16 halves of the emoji together, so no prefix
        // ends in half a character.
        const QList<uint> points = full.toUcs4();
        QString prefix;
        for (uint p : points) {
            prefix += QString::fromUcs4(reinterpret_cast<const char32_t *>(&p), 1);
            const QStringList now = describeAll(prefix);
            QVERIFY2(now.size() <= final.size(), qPrintable(prefix));
            // The last block is left out because it may still change kind: a lone hash reads as a
            // paragraph until the heading's text arrives.
            for (qsizetype i = 0; i + 1 < now.size(); ++i)
                QCOMPARE(now[i], final[i]);
            view.setAnswerText(prefix);
            QCOMPARE(view.blockCount(), int(now.size()));
        }
        QCOMPARE(view.document()->blockCount(), int(final.size()));
    }

    // Text that grew is parsed on from its last settled line: at every cut, the blocks settled
    // before it and those of the rest are the blocks of the whole, and the view built piece by
    // piece shows what one built at once shows.
    void grownTextParsesOnFromItsSettledLine_data() { blocks_data(); }
    void grownTextParsesOnFromItsSettledLine()
    {
        QFETCH(QString, text);
        // The tail adds a paragraph and a bullet after the row's own text. In the rows with an
        // unclosed fence it falls inside the fence and becomes code instead.
        const QString full = text + QStringLiteral("\n\nand *after* it\n- one more\n");
        const QList<AnswerMarkdown::Block> whole = AnswerMarkdown::parseBlocks(full);
        SimpleMarkdown grown;
        grown.resize(360, 10);
        // Cuts run from the empty text to the whole one, one UTF-16 unit at a time, so in the crlf
        // row some fall between the carriage return and the line feed.
        for (qsizetype cut = 0; cut <= full.size(); ++cut) {
            AnswerMarkdown::Settled settled;
            const QList<AnswerMarkdown::Block> head = AnswerMarkdown::parseBlocks(full.left(cut), &settled);
            // These bounds must hold before the next lines, since first and sliced require a
            // position within the list and the text.
            QVERIFY(settled.chars <= cut && settled.blocks <= head.size());
            // Blocks after the settled ones are provisional. They are dropped here because parsing
            // from settled.chars produces them again, and keeping them would double them.
            QList<AnswerMarkdown::Block> joined = head.first(settled.blocks);
            joined.append(AnswerMarkdown::parseBlocks(QStringView(full).sliced(settled.chars)));
            QVERIFY2(joined == whole, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            grown.setAnswerText(full.left(cut));
        }
        const SimpleMarkdown once(full);
        QCOMPARE(grown.blockCount(), once.blockCount());
        QCOMPARE(grown.document()->toPlainText(), once.document()->toPlainText());
        // The loop goes on while either document has blocks, so a longer one fails the validity
        // check instead of ending the comparison early. Formats are compared because plain text
        // does not show a wrong margin or line height.
        for (QTextBlock a = grown.document()->begin(), b = once.document()->begin();
             a.isValid() || b.isValid(); a = a.next(), b = b.next()) {
            QVERIFY(a.isValid() && b.isValid());
            QCOMPARE(a.blockFormat(), b.blockFormat());
        }
    }

    // An answer past the bound shows only the bound's worth, marked as cut; more text changes
    // nothing, other text starts again.
    void answersAreShownUpToTheBound()
    {
        const QString line = QStringLiteral("A kangaroo **jumps** over the fence.\n\n");
        // The division rounds down and can lose almost one line, so the ten extra lines put the
        // text more than nine lines past the limit.
        const QString huge = line.repeated(AnswerMarkdown::kAnswerLimit / line.size() + 10);
        SimpleMarkdown view(huge);
        // The limit's worth of text plus one character for the ellipsis.
        QCOMPARE(view.answerText().size(), AnswerMarkdown::kAnswerLimit + 1);
        QVERIFY(view.answerText().endsWith(QStringLiteral("…")));
        const int blocks = view.blockCount();
        view.setAnswerText(huge + line);
        QCOMPARE(view.blockCount(), blocks);
        view.setAnswerText(line);
        QCOMPARE(view.blockCount(), 1);
    }

    // The document holds plain spans: markers gone, nothing a link, the formats the rules give.
    void documentFromBlocks()
    {
        SimpleMarkdown view(
            QString::fromUtf8("# Title\n\npara **b** *i* `c`\n    - deep\n10. ten\n> q\n```\nx\n```\n"
                              "[l](http://a.example) <img src=x>"));
        view.resize(400, 10);
        QTextDocument *doc = view.document();
        QStringList texts;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            texts << b.text().replace(QChar::LineSeparator, u'|');
            QCOMPARE(b.blockFormat().lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
            // A link or image taken from the last line of the text would show up as an anchor or
            // image format on a fragment, even where the visible text looked right.
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                QVERIFY(!it.fragment().charFormat().isAnchor());
                QVERIFY(!it.fragment().charFormat().isImageFormat());
            }
        }
        // A list item is its marker, a tab and its text. The tab carries the first line from the
        // marker to the column where wrapped lines start.
        QCOMPARE(texts, (QStringList{"Title", "para b i c", "•\tdeep", "10.\tten", "q", "x",
                                     "[l](http://a.example) <img src=x>"}));
        const QTextBlock title = doc->begin();
        QCOMPARE(title.blockFormat().topMargin(), 0.0);
        QCOMPARE(title.blockFormat().lineHeight(), 140.0);
        QCOMPARE(title.charFormat().font().pixelSize(), 17);
        const QTextBlock para = title.next();
        QCOMPARE(para.blockFormat().lineHeight(), 155.0);
        QCOMPARE(para.blockFormat().topMargin(), 8.0);
        const QTextBlock deep = para.next();
        QCOMPARE(deep.blockFormat().topMargin(), 4.0);
        // The text indent is negative, so the left margin is where the text stands and the sum is
        // where the marker starts: 52 - 16 = 36 for this item of level 2.
        QCOMPARE(deep.blockFormat().leftMargin() + deep.blockFormat().textIndent(), 36.0);
        QCOMPARE(-deep.blockFormat().textIndent(), 16.0);
        // A marker of three characters takes the wider box.
        QCOMPARE(-deep.next().blockFormat().textIndent(), 26.0);
        // Inline code and code blocks are set in fontconfig's monospace face.
        for (auto it = para.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.text() == u"c")
                QVERIFY(QFontInfo(f.charFormat().font()).fixedPitch());
            if (f.text() == u"b")
                QCOMPARE(f.charFormat().fontWeight(), 700);
            if (f.text() == u"i")
                QVERIFY(f.charFormat().fontItalic());
        }
        // Steps from the deep item over the numbered item and the quote to the code block.
        const QTextBlock code = deep.next().next().next();
        QCOMPARE(code.text(), QStringLiteral("x"));
        const QTextCharFormat codeFormat = code.begin().fragment().charFormat();
        // QFontInfo reports the font really used, so the machine running this must have DejaVu
        // Sans Mono and resolve monospace to it.
        QCOMPARE(QFontInfo(codeFormat.font()).family(), QStringLiteral("DejaVu Sans Mono"));
        QCOMPARE(codeFormat.font().pixelSize(), 13);
        // The code box (10 px of padding round its text) stands 8 px from the blocks around it.
        auto top = [](const QTextBlock &b) { return b.layout()->position().y(); };
        // The bottom of a block's last line with its proportional leading.
        auto bottom = [](const QTextBlock &b) {
            const QTextLine last = b.layout()->lineAt(b.layout()->lineCount() - 1);
            return b.layout()->position().y() + last.y() +
                   last.height() * b.blockFormat().lineHeight() / 100.0;
        };
        // The 18 is the 10 px of padding plus the 8 px gap, measured from text to text; half a
        // pixel is allowed for rounding.
        QVERIFY(qAbs(top(code) - bottom(code.previous()) - 18) < 0.5);
        QVERIFY(qAbs(top(code.next()) - bottom(code) - 18) < 0.5);
        QVERIFY2(view.height() > 0, qPrintable(QStringLiteral("%1 %2 %3")
                                                   .arg(view.height())
                                                   .arg(doc->size().height())
                                                   .arg(view.blockCount())));
    }

    void emptyTextRendersNothing()
    {
        // The braces matter: with parentheses this line would declare a function. An empty
        // QTextDocument still has one block, so the view's count of 0 is about blocks of the
        // answer, and the height of 0 replaces the 10 set by resize.
        SimpleMarkdown view{QString()};
        view.resize(300, 10);
        QCOMPARE(view.blockCount(), 0);
        QCOMPARE(view.height(), 0);
    }
};

// Because the Q_OBJECT class is defined in this source file, the moc output has to be included
// after it.
QTEST_MAIN(TstAnswerMarkdown)
#include "tst_answer_markdown.moc"
