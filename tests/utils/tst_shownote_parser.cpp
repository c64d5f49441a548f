/*
 * Feeds HTML snippets to the shownote parser and compares the resulting blocks with a short text
 * notation. The describe helper turns the list of blocks into that notation, so a row in the table
 * can state block breaks, span borders, list flags and link targets in one string. The rows cover
 * whitespace, block splitting, anchors and bare links in running text. A separate case checks that
 * a block's plain text is its spans put together.
 */
#include "utils/shownote_parser.h"

#include <QTest>

namespace {

// A compact text form of the blocks: one line per block, "*" for list items, links as [text|url].
QString describe(const QList<ShownoteBlock> &blocks)
{
    // Braces and brackets mark where a span starts and ends, so edge spaces and unmerged
    // neighbours show up: "Hello " followed by bold "bold" becomes {Hello }{bold}. An empty block
    // list gives an empty string.
    QStringList lines;
    for (const ShownoteBlock &b : blocks) {
        QString line = b.isListItem() ? QStringLiteral("* ") : QString();
        QStringList parts;
        // The two-argument form of arg fills both places in one pass, so a "%2" inside the span's
        // text is not taken for a placeholder.
        for (const ShownoteSpan &s : b.spans())
            parts << (s.linkUrl() ? QStringLiteral("[%1|%2]").arg(s.text(), *s.linkUrl())
                                  : QStringLiteral("{%1}").arg(s.text()));
        lines << line + parts.join(QString());
    }
    return lines.join(u'\n');
}

} // namespace

class TestShownoteParser : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("blocks");
        QTest::newRow("empty") << ""
                               << "";
        // Whitespace alone makes no block here, yet a lone space between two spans of the same
        // block is kept, as the "space span" row shows.
        QTest::newRow("only whitespace and empty tags") << "  <p> <b></b> </p>\n<div></div>"
                                                        << "";
        QTest::newRow("plain text") << "Hello  \n world"
                                    << "{Hello world}";
        QTest::newRow("br splits") << "line one<br>line two"
                                   << "{line one}\n{line two}";
        QTest::newRow("entities decoded") << "Tom &amp; Jerry &lt;3"
                                          << "{Tom & Jerry <3}";
        QTest::newRow("spans never merged") << "<p>Hello <b>bold</b> world</p>"
                                            << "{Hello }{bold}{ world}";
        QTest::newRow("space span between two kept") << "<p><b>a</b> <i>b</i></p>"
                                                     << "{a}{ }{b}";
        QTest::newRow("trimmed bare word") << " <p>  word  </p> "
                                           << "{word}";
        QTest::newRow("list items") << "<ul><li>one</li><li>two</li></ul>after"
                                    << "* {one}\n* {two}\n{after}";
        // The text "c" follows the inner list but is still inside the outer item, so it starts a
        // new block that is again a list item.
        QTest::newRow("nested list keeps flag") << "<ol><li>a<ul><li>b</li></ul>c</li></ol>"
                                                << "* {a}\n* {b}\n* {c}";
        // The skipped elements still separate two pieces of text, so "a" and "b" stay two spans of
        // one block.
        QTest::newRow("script and style skipped") << "<p>a<script>alert(1)</script><style>p{}</style>b</p>"
                                                  << "{a}{b}";
        QTest::newRow("headings and quotes are blocks") << "<h2>Title</h2><blockquote>q</blockquote>x"
                                                        << "{Title}\n{q}\n{x}";
        QTest::newRow("anchor") << "see <a href=' https://a.example/x '>here</a>."
                                << "{see }[here|https://a.example/x]{.}";
        // The svg wrapper is what lets one anchor sit inside another: HTML parsing rules close an
        // open anchor when a second one starts, but not within svg content. The inner href is
        // blank, so "y" falls back to the outer address.
        QTest::newRow("empty inner href keeps outer")
            << "<a href='https://o.example'>x <svg><a href='  '>y</a></svg></a>"
            << "[x |https://o.example][y|https://o.example]";
        QTest::newRow("inner href replaces outer")
            << "<a href='https://o.example'><svg><a href='https://i.example'>y</a></svg></a>"
            << "[y|https://i.example]";
        // Without svg the second anchor ends the first, so "y" has no outer link to fall back on
        // and comes out plain.
        QTest::newRow("html parser closes a nested anchor")
            << "<a href='https://o.example'>x<a href=''>y</a></a>"
            << "[x|https://o.example]{y}";
        QTest::newRow("javascript href is not a link") << "<a href='javascript:alert(1)'>x</a>"
                                                       << "{x}";
        QTest::newRow("relative href is not a link") << "<a href='/page'>x</a>"
                                                     << "{x}";
        // A bare link runs on to the next space, so the full stop becomes part of both the text
        // and the address. A closing parenthesis does end it, as the next row shows.
        QTest::newRow("bare link with full stop")
            << "Visit https://example.com/a. Now"
            << "{Visit }[https://example.com/a.|https://example.com/a.]{ Now}";
        QTest::newRow("bare link ends at parenthesis") << "(http://x.example/p)"
                                                       << "{(}[http://x.example/p|http://x.example/p]{)}";
        // The scheme is matched case-sensitively in running text, and the row after this one shows
        // that something must follow the slashes.
        QTest::newRow("upper-case scheme stays plain") << "HTTPS://example.com"
                                                       << "{HTTPS://example.com}";
        QTest::newRow("scheme alone is not a link") << "https:// x"
                                                    << "{https:// x}";
        QTest::newRow("two bare links")
            << "http://a.example http://b.example"
            << "[http://a.example|http://a.example]{ }[http://b.example|http://b.example]";
        QTest::newRow("trim keeps link of trimmed span") << "<p><a href='https://l.example'>  go  </a></p>"
                                                         << "[go|https://l.example]";
        QTest::newRow("unicode spaces") << QString::fromUtf8("<p>\u3000a\u00a0\u00a0b\u2003</p>") << "{a b}";
        QTest::newRow("comment ignored") << "a<!-- hidden -->b"
                                         << "{a}{b}";
    }
    void parse()
    {
        QFETCH(QString, html);
        QFETCH(QString, blocks);
        QCOMPARE(describe(parseShownote(html)), blocks);
    }

    void plainTextJoinsSpans()
    {
        const auto blocks = parseShownote(QStringLiteral("<p>Hello <b>bold</b> world</p>"));
        // The size is checked first because indexing an empty list is not allowed.
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(blocks[0].plainText(), QStringLiteral("Hello bold world"));
    }
};

// Starts a QCoreApplication only, which is enough while the cases here create no widgets.
QTEST_GUILESS_MAIN(TestShownoteParser)
#include "tst_shownote_parser.moc"
