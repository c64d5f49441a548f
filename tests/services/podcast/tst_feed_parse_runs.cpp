/*
 * Parses the same bytes with parseFeedBytes twice, in one pass and in runs, and requires equal
 * results. outcome() folds a parse into a string, either the description and episode count or the
 * error text, so one comparison covers success and failure. The _data slots build documents from
 * item(), items() and feed(), and Qt Test calls the slot of the same name once per row. The table
 * tests first check what the single pass gives, since two parses that go wrong alike would compare
 * equal.
 */
#include "services/podcast/podcast_feed_service.h"

#include <QTest>

#include <stdexcept>

// A large feed is parsed as runs of its items side by side. Whatever the document, that must give
// exactly what one pass gives: the same episodes in the same order, the same channel description,
// and for a broken document the same error.
namespace {

const FeedParseOptions kOnePass{1, 0};
const FeedParseOptions kInRuns{4, 0}; // on every size, so that small documents show it

QByteArray item(int i, const QByteArray &extra = {})
{
    // Only the last digit of i goes into the date and duration, which keeps them well formed: item
    // 13 has 10:00:03 and 1:03:30. Title, guid and address stay distinct, so an item lost or moved
    // shows.
    const QByteArray n = QByteArray::number(i);
    return "<item><title>Episode " + n + " &amp; more</title><guid>g" + n +
           "</guid><pubDate>Tue, 05 Mar 2024 10:00:0" + QByteArray::number(i % 10) +
           " GMT</pubDate><itunes:duration>1:0" + QByteArray::number(i % 10) +
           ":30</itunes:duration><enclosure url=\"https://cdn.example/e" + n +
           ".mp3\"/><description><![CDATA[<p>Notes " + n + "</p>]]></description>" + extra + "</item>\n";
}

QByteArray feed(const QByteArray &head, const QByteArray &items, const QByteArray &tail = {})
{
    // The itunes and content prefixes are used without a declaration, so the parser has to take
    // names as written.
    return "<?xml version=\"1.0\"?><rss><channel>" + head + items + tail + "</channel></rss>";
}

QByteArray items(int count, int from = 0)
{
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += item(i);
    return out;
}

// The result as one value, or the error's text.
QString outcome(const QByteArray &body, const FeedParseOptions &options, ParsedFeed *parsed = nullptr)
{
    try {
        ParsedFeed result = parseFeedBytes(body, options);
        // Read before the move below, which may leave result empty. On an error *parsed stays as
        // the caller made it.
        QString summary =
            result.channelDescription + QLatin1Char('|') + QString::number(result.episodes.size());
        if (parsed)
            *parsed = std::move(result);
        return summary;
    } catch (const std::exception &e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}

} // namespace

class TestFeedParseRuns : public QObject
{
    Q_OBJECT

private slots:
    void sameAsOnePass_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("episodes");
        const QByteArray desc = "<description>The show.</description>";
        QTest::newRow("plain") << feed(desc, items(40)) << 40;
        // Markup that looks like an item where the scan must not cut.
        QTest::newRow("items in comments, CDATA, instructions and attributes")
            << feed(desc, items(10) + "<!-- <item><enclosure url=\"https://x.example/c.mp3\"/></item> -->" +
                              item(10, "<content><![CDATA[</item><item>]]></content>") + "<?note <item> ?>" +
                              items(10, 11) + "<link rel=\"a>b\" href='/item>x'/>" + items(10, 21))
            << 31;
        // Items 0 to 10 make 11 episodes: neither the item nested in number 5 nor the empty one
        // adds to the count.
        QTest::newRow("item inside an item, empty item")
            << feed(desc, items(5) + item(5, "<item><title>inner</title></item>") + "<item/>" + items(5, 6))
            << 11;
        // With no description of its own the channel takes one from an item, and that must be the
        // first of the feed, not the first of a later run.
        QTest::newRow("description only in the first item") << feed({}, items(20)) << 20;
        QTest::newRow("description after the items") << feed({}, items(20), desc) << 20;
        QTest::newRow("summary only, late")
            << feed({}, items(8) + "<itunes:summary>Late summary</itunes:summary>" + items(8, 8)) << 16;
        QTest::newRow("a second channel is not read")
            << QByteArray("<rss><channel>" + desc + items(12) + "</channel><!-- --><channel>" +
                          items(3, 100) + "</channel></rss>")
            << 12;
        QTest::newRow("bad UTF-8 inside an item")
            << feed(desc, items(6) + item(6, "<x>caf\xC3 \xFF</x>") + items(6, 7)) << 13;
        // The entity is declared ahead of the channel; a piece of the document parsed without that
        // declaration could not resolve it.
        QTest::newRow("document type with an entity: one pass")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY show \"Show\">]><rss><channel>"
                          "<description>&show;</description>" +
                          items(10) + "</channel></rss>")
            << 10;
        QTest::newRow("one item") << feed(desc, items(1)) << 1;
        QTest::newRow("no item") << feed(desc, {}) << 0;
    }
    void sameAsOnePass()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, episodes);
        ParsedFeed once, runs;
        const QString expected = outcome(body, kOnePass, &once);
        QVERIFY2(!expected.startsWith(u"error"), qPrintable(expected));
        // Pins the single pass to the row's count, so that both ways cannot drop the same item
        // unseen.
        QCOMPARE(once.episodes.size(), episodes);
        QCOMPARE(outcome(body, kInRuns, &runs), expected);
        QCOMPARE(runs.channelDescription, once.channelDescription);
        // outcome() holds just the count; this compares the episodes themselves, in order.
        QVERIFY(runs.episodes == once.episodes);
    }

    void errorsAsOnePass_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QByteArray desc = "<description>The show.</description>";
        QTest::newRow("mismatched tag in a middle item")
            << feed(desc, items(10) + "<item><title>x</titel></item>" + items(10, 11));
        QTest::newRow("unclosed CDATA in an item")
            << feed(desc, items(10) + "<item><description><![CDATA[never closed</description></item>");
        QTest::newRow("undefined entity in an item")
            << feed(desc, items(10) + item(10, "&nbsp;") + items(5, 11));
        QTest::newRow("end tag with no start") << feed(desc, items(10) + "</item>" + items(5, 10));
        QTest::newRow("junk after the document") << feed(desc, items(10)) + "<rss/>";
        QTest::newRow("channel never closed") << QByteArray("<rss><channel>" + desc + items(10));
        QTest::newRow("no channel") << QByteArray("<rss>" + items(10) + "</rss>");
    }
    void errorsAsOnePass()
    {
        QFETCH(QByteArray, body);
        const QString expected = outcome(body, kOnePass);
        QVERIFY2(expected.startsWith(u"error"), qPrintable(expected));
        // The full message is compared, so any position or detail in it must match the single pass
        // too.
        QCOMPARE(outcome(body, kInRuns), expected);
    }

    void largeGeneratedFeed()
    {
        // Runs of realistic size, cut at item boundaries by byte share.
        QByteArray many;
        // Neighbouring items get different filler letters, 300 in each item, which makes about 900
        // KB of filler alone.
        for (int i = 0; i < 3000; ++i)
            many += item(i, "<content:encoded><![CDATA[" + QByteArray(300, 'a' + i % 26) +
                                "]]></content:encoded>");
        const QByteArray body = feed("<description>Big</description>", many);
        ParsedFeed once, runs;
        QCOMPARE(outcome(body, FeedParseOptions{8, 1}, &runs), outcome(body, kOnePass, &once));
        // Had both parses failed with the same message, the comparison above would pass; runs
        // would then be empty and fail here.
        QCOMPARE(runs.episodes.size(), 3000);
        QVERIFY(runs.episodes == once.episodes);
    }
};

QTEST_GUILESS_MAIN(TestFeedParseRuns)
#include "tst_feed_parse_runs.moc"
