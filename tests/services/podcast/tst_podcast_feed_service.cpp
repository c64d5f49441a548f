/*
 * Drives the podcast feed service against a real loopback server and checks parsing, limits,
 * cached reads and timeouts. A test registers a reply under a path of its own, starts a load and
 * waits with waitFor(), whose event loop also serves the reply, since the server lives on the test
 * thread; a wait without a loop would get none. Cached reads go through readWith(), which notes
 * the callbacks in a Recorder so that their order and number can be compared. Date, duration and
 * address rules are checked on the parsing functions directly.
 */
#include "feed_test_server.h"
#include "feed_test_support.h"

#include "services/logger/app_logger.h"
#include "services/podcast/feed_stall_watch.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"

#include "models/civil_date.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The data tables pass these types through QVariant, so each must be a known metatype before
// addColumn and QFETCH use it.
Q_DECLARE_METATYPE(QList<RssEpisode>)
Q_DECLARE_METATYPE(std::optional<QDateTime>)
Q_DECLARE_METATYPE(std::optional<int64_t>)

class TestPodcastFeedService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parsesItems_data();
    void parsesItems();
    void channelDescription_data();
    void channelDescription();
    void dates_data();
    void dates();
    void webAddresses_data();
    void webAddresses();
    void datesAgreeWithThePattern();
    void datesKeepMicrosecondsThroughTheCache_data();
    void datesKeepMicrosecondsThroughTheCache();
    void durations_data();
    void durations();
    void failures_data();
    void failures();
    void externalEntityIsNotResolved();
    void followsRedirectsWithinLimit();
    void capsBodySize_data();
    void capsBodySize();
    void sendsUserAgent();

    void firstVisitWritesThenUpdates();
    void unchangedFeedSkipsWriteAndUpdate();
    void changedFeedReportsWholeList();
    void failureKeepsCachedList();
    void emptyShowIdReportsButCachesNothing();
    void throwingCallbackFailsRevalidate();

    void stalledServerFailsAfterTimeout();
    void theStallLimitIsAPreciseDeadline();
    void slowButSteadyServerSucceeds();
    void defaultTimeoutKeepsEventLoopResponsive();

private:
    // One server for the whole run: routes, hit counts and request heads pile up from test to
    // test, so a path used twice answers with the latest reply registered, and closeAll() ends
    // every connection.
    FeedTestServer m_server;
};

namespace {

QByteArray item(const QByteArray &inner)
{
    return "<item>" + inner + "</item>";
}

// The address goes in as given: outer spaces are kept, which some rows rely on, and a caller must
// escape ampersands and quotes itself.
QByteArray enclosure(const QByteArray &url)
{
    return "<enclosure url=\"" + url + "\" type=\"audio/mpeg\" length=\"1\"/>";
}

// A store that counts writes and otherwise is the real file store.
class CountingStore final : public RssFeedCacheStore
{
public:
    explicit CountingStore(const QString &dir)
        : m_files(dir)
    {}
    QList<RssEpisode> read(const QString &id) override { return m_files.read(id); }
    qk::Future<void> write(const QString &id, const QList<RssEpisode> &e) override
    {
        ++writes;
        return m_files.write(id, e);
    }
    qk::Future<int64_t> diskBytes() override { return m_files.diskBytes(); }
    qk::Future<int64_t> clear() override { return m_files.clear(); }
    int writes = 0;

private:
    FileRssFeedCacheStore m_files;
};

// events keeps the order across the kinds of callback, while the other lists hold what each call
// brought. A test that compares the whole of events also catches calls it did not expect.
struct Recorder
{
    QStringList events;
    QList<QList<RssEpisode>> updates;
    QList<PodcastFeedException> errors;
    QStringList descriptions;
};

SwrFeedRead readWith(CachedRssFeedService &service, Recorder &rec, const QString &showId, const QString &url,
                     RssFeedCacheStore *cacheToCheck = nullptr)
{
    // The callbacks hold rec by reference and may run until revalidate is done, so rec and the
    // store to check must outlive that.
    return service.readEpisodes(
        showId, url,
        [&rec, cacheToCheck, showId](const QList<RssEpisode> &list) {
            // Noted first, so a cache that does not yet hold the list adds a second event after
            // it, and the exact comparison of events in the test fails.
            rec.events << QStringLiteral("update");
            // The cache is written before the caller sees the new list.
            if (cacheToCheck && cacheToCheck->read(showId) != list)
                rec.events << QStringLiteral("update-before-write");
            rec.updates << list;
        },
        [&rec](const QString &d) {
            rec.events << QStringLiteral("description");
            rec.descriptions << d;
        },
        [&rec](const PodcastFeedException &e) {
            rec.events << QStringLiteral("error");
            rec.errors << e;
        });
}

bool logged(const QString &prefix)
{
    const auto records = AppLogger::instance().records();
    for (const auto &r : records) {
        if (r.text().contains(prefix))
            return true;
    }
    return false;
}

// The RFC 822 reader as a regular expression, the form the hand-written reader must agree with.
std::optional<qint64> rfcByPattern(const QString &input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (auto iso = RssEpisode::parseIsoUtcMicros(text))
        return iso;
    // Anchored at the start but not at the end, so trailing text is ignored. The weekday is three
    // letters with a comma or is absent, the month needs three letters and may run on, and seconds
    // and zone are optional. Static, so that tens of thousands of calls compile it once.
    static const QRegularExpression re(
        QStringLiteral("^(?:[A-Za-z]{3},\\s*)?([0-9]{1,2})\\s+([A-Za-z]{3})[A-Za-z]*\\s+([0-9]{2,4})\\s+"
                       "([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?(?:\\s+([+-][0-9]{4}|[A-Za-z]{1,5}))?"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    // indexOf gives -1 for an unknown name, which becomes 0 here and stands for no month.
    const int month = int(months.indexOf(m.captured(2).toLower())) + 1;
    if (month == 0)
        return std::nullopt;
    int64_t year = m.captured(3).toLongLong();
    // Years below 70 fall in the 2000s and 70 to 99 in the 1900s: 24 gives 2024, 69 gives 2069, 99
    // gives 1999. From 100 on the year stands.
    year += year < 70 ? 2000 : (year < 100 ? 1900 : 0);
    int64_t seconds =
        ((civil::daysFromCivil(year, month, m.captured(1).toLongLong()) * 24 + m.captured(4).toLongLong()) *
             60 +
         m.captured(5).toLongLong()) *
            60 +
        (m.capturedLength(6) ? m.captured(6).toLongLong() : 0);
    // The offset is how far local time is ahead of UTC, so it is taken away: 10:00 at +0800 is
    // 02:00 UTC. A missing zone goes in as no value.
    seconds -= int64_t(zoneOffsetMinutes(m.capturedLength(7) ? std::optional<QString>(m.captured(7))
                                                             : std::nullopt)) *
               60;
    return seconds * 1'000'000;
}

} // namespace

void TestPodcastFeedService::parsesItems_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QList<RssEpisode>>("expected");

    const QString a1 = QStringLiteral("https://cdn.example/a1.mp3");
    const QString a2 = QStringLiteral("http://cdn.example/a2.mp3");

    // The duration is 1 * 3600 + 2 * 60 + 3 = 3723 seconds, given in milliseconds. Guid, title and
    // addresses are trimmed, but the description keeps the spaces around its paragraph.
    QTest::newRow("full item")
        << rssDocument(item(
               "<guid isPermaLink=\"false\"> g-1 </guid><title>  First  </title>"
               "<pubDate>Tue, 05 Mar 2024 10:00:00 GMT</pubDate><itunes:duration>1:02:03</itunes:duration>"
               "<description> <p>Notes</p> </description><itunes:image href=\" https://img.example/1.jpg \"/>"
               "<itunes:explicit>Yes</itunes:explicit>" +
               enclosure(" https://cdn.example/a1.mp3 ")))
        << QList<RssEpisode>{makeEpisode("g-1", a1, "First", utc(2024, 3, 5, 10), 3723000, " Notes ",
                                         QStringLiteral("https://img.example/1.jpg"), true)};

    // A missing, blank, ftp or file enclosure drops the whole item; plain http is enough to keep
    // one.
    QTest::newRow("items without a usable enclosure are dropped")
        << rssDocument(item("<guid>no-enclosure</guid>") + item("<guid>empty</guid>" + enclosure("  ")) +
                       item("<guid>ftp</guid>" + enclosure("ftp://cdn.example/x.mp3")) +
                       item("<guid>file</guid>" + enclosure("file:///etc/passwd")) +
                       item("<guid>kept</guid>" + enclosure(a2.toUtf8())))
        << QList<RssEpisode>{makeEpisode("kept", a2)};

    // A guid that is absent and one of spaces alone are treated alike. The last argument marks the
    // guid as a fallback.
    QTest::newRow("guid falls back to the audio address")
        << rssDocument(item(enclosure(a1.toUtf8())) + item("<guid>   </guid>" + enclosure(a2.toUtf8())))
        << QList<RssEpisode>{makeEpisode(a1, a1, {}, {}, {}, {}, {}, false, true),
                             makeEpisode(a2, a2, {}, {}, {}, {}, {}, false, true)};

    // CDATA is taken literally, so this description keeps its paragraph tags and its undecoded
    // entity, while in the first row the paragraph is real markup and leaves just its text. In the
    // title the hexadecimal and decimal character references become the two Chinese characters,
    // and the bold element leaves its text.
    QTest::newRow("CDATA, entities and markup in text")
        << rssDocument(
               item("<guid>c</guid><title><![CDATA[Tom & Jerry]]> &amp; &#x4E2D;&#25991; <b>bold</b></title>"
                    "<description><![CDATA[<p>Hi &amp; bye</p>]]></description>" +
                    enclosure(a1.toUtf8())))
        << QList<RssEpisode>{makeEpisode("c", a1, QStringLiteral("Tom & Jerry & 中文 bold"), {}, {},
                                         "<p>Hi &amp; bye</p>")};

    QTest::newRow("internal entity of the document type")
        << ("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY host \"Ann\">]><rss><channel>" +
            item("<guid>d</guid><title>&host; talks</title>" + enclosure(a1.toUtf8())) + "</channel></rss>")
        << QList<RssEpisode>{makeEpisode("d", a1, "Ann talks")};

    // The itunes prefix counts even when bound to another namespace, so 90 gives 90000 ms. The
    // podcast namespace under a different prefix is ignored, and the explicit flag stays false.
    QTest::newRow("prefixes are matched as written")
        << rssDocument(
               item("<guid>n</guid><itunes:duration>90</itunes:duration><it:explicit>yes</it:explicit>" +
                    enclosure(a1.toUtf8())),
               "",
               "xmlns:itunes=\"urn:something-else\" xmlns:it=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"")
        << QList<RssEpisode>{makeEpisode("n", a1, {}, {}, 90000)};

    QTest::newRow("undeclared prefix")
        << rssDocument(item("<guid>u</guid><itunes:duration>5</itunes:duration>" + enclosure(a1.toUtf8())),
                       "", "")
        << QList<RssEpisode>{makeEpisode("u", a1, {}, {}, 5000)};

    // The search follows document order through nested elements, so the enclosure and title inside
    // the group beat the direct ones that come later. With no guid, the nested address serves as
    // the guid as well.
    QTest::newRow("first element of a name at any depth wins")
        << rssDocument(item("<media:group><enclosure url=\"https://cdn.example/nested.mp3\"/>"
                            "<title>Nested</title></media:group><title>Direct</title>" +
                            enclosure(a1.toUtf8())),
                       "", "")
        << QList<RssEpisode>{makeEpisode("https://cdn.example/nested.mp3", "https://cdn.example/nested.mp3",
                                         "Nested", {}, {}, {}, {}, false, true)};

    // An item wrapped in another element is not an episode, and 2 stays ahead of 1 because nothing
    // sorts the list.
    QTest::newRow("items are direct children of the channel, in feed order")
        << rssDocument(item("<guid>2</guid>" + enclosure(a2.toUtf8())) + "<extra>" +
                       item("<guid>hidden</guid>" + enclosure(a1.toUtf8())) + "</extra>" +
                       item("<guid>1</guid>" + enclosure(a1.toUtf8())))
        << QList<RssEpisode>{makeEpisode("2", a2), makeEpisode("1", a1)};

    // Case and outer spaces do not matter. The words yes, true and explicit set the flag; clean
    // and no leave it off.
    QTest::newRow("explicit flag")
        << rssDocument(
               item("<guid>y</guid><itunes:explicit> TRUE </itunes:explicit>" + enclosure(a1.toUtf8())) +
               item("<guid>e</guid><itunes:explicit>explicit</itunes:explicit>" + enclosure(a1.toUtf8())) +
               item("<guid>c</guid><itunes:explicit>clean</itunes:explicit>" + enclosure(a1.toUtf8())) +
               item("<guid>n</guid><itunes:explicit>no</itunes:explicit>" + enclosure(a1.toUtf8())))
        << QList<RssEpisode>{makeEpisode("y", a1, {}, {}, {}, {}, {}, true),
                             makeEpisode("e", a1, {}, {}, {}, {}, {}, true), makeEpisode("c", a1),
                             makeEpisode("n", a1)};

    // An empty duration element gives 0, unlike a missing one, which gives no value, as the rows
    // without it show. A bad date or image leaves the field unset and keeps the item.
    QTest::newRow("empty duration is zero, unreadable image and date are none")
        << rssDocument(item("<guid>z</guid><itunes:duration></itunes:duration><pubDate>soon</pubDate>"
                            "<itunes:image href=\"javascript:alert(1)\"/>" +
                            enclosure(a1.toUtf8())))
        << QList<RssEpisode>{makeEpisode("z", a1, {}, {}, 0)};

    // The bytes C3 A9 are one letter in UTF-8 but two in the declared Latin-1, so the title shows
    // that the declaration is passed over. FF cannot occur in UTF-8 and becomes the replacement
    // character.
    QTest::newRow("body is UTF-8 whatever it declares")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel>" +
                      item("<guid>u</guid><title>Caf\xc3\xa9 \xff!</title>" + enclosure(a1.toUtf8())) +
                      "</channel></rss>")
        << QList<RssEpisode>{makeEpisode("u", a1, QStringLiteral("Café \uFFFD!"))};
}

void TestPodcastFeedService::parsesItems()
{
    QFETCH(QByteArray, xml);
    QFETCH(QList<RssEpisode>, expected);
    const QString path =
        QStringLiteral("/parse/") + QString::fromLatin1(QTest::currentDataTag()).toHtmlEscaped();
    // Row names hold spaces and commas, so the path uses a hash of the name, which needs no
    // escaping.
    const QString safePath = QStringLiteral("/parse/%1").arg(qHash(path));
    m_server.serveFeed(safePath, xml);
    CachedRssFeedService service(nullptr);
    const QList<RssEpisode> episodes = waitFor(service.loadEpisodes(m_server.url(safePath)));
    // Compared as text first, since that failure prints the fields; the second comparison holds
    // the type's own equality.
    QCOMPARE(describeEpisodes(episodes), describeEpisodes(expected));
    QCOMPARE(episodes, expected);
}

void TestPodcastFeedService::channelDescription_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("expected");
    // Each block gives one trimmed line, and a line break starts another. The blank list item
    // gives no line, and the script is dropped with its content.
    QTest::newRow("html blocks to lines")
        << rssDocument("", "<description><![CDATA[<p> One </p><p>Two &amp; more</p><ul><li>a</li><li> </li>"
                           "</ul>tail<br>end<script>x()</script>]]></description>")
        << QStringLiteral("One\nTwo & more\na\ntail\nend");
    QTest::newRow("channel without its own takes the first item's")
        << rssDocument(item("<description>From item</description>" + enclosure("https://a/1.mp3")), "")
        << QStringLiteral("From item");
    QTest::newRow("blank description falls back to the summary")
        << rssDocument("", "<description>   </description><itunes:summary>Summary text</itunes:summary>")
        << QStringLiteral("Summary text");
    QTest::newRow("none") << rssDocument("", "<title>t</title>") << QString();
}

void TestPodcastFeedService::channelDescription()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, expected);
    const QString path = QStringLiteral("/desc/%1").arg(qHash(QString::fromLatin1(QTest::currentDataTag())));
    m_server.serveFeed(path, xml);
    FeedRequest request;
    request.feedUrl = m_server.url(path);
    // Loaded without the service, whose loadEpisodes returns just the episodes and not the channel
    // description.
    const ParsedFeed parsed = waitFor(loadAndParseFeed(request));
    QCOMPARE(parsed.channelDescription, expected);
}

void TestPodcastFeedService::dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QDateTime>>("expected");
    using O = std::optional<QDateTime>;
    QTest::newRow("gmt") << "Tue, 05 Mar 2024 10:00:00 GMT" << O(utc(2024, 3, 5, 10));
    QTest::newRow("two-digit year and offset") << "5 Mar 24 10:00 +0800" << O(utc(2024, 3, 5, 2));
    QTest::newRow("year 99 and est") << "Fri, 01 Jan 99 00:00:00 EST" << O(utc(1999, 1, 1, 5));
    QTest::newRow("long month and half-hour offset")
        << "Wed, 13 Sept 2023 08:30:15 -0230" << O(utc(2023, 9, 13, 11, 0, 15));
    // Here 69 is read as 2069, and a zone name that is not known counts as UTC.
    QTest::newRow("year 69 and unknown zone") << "01 Jan 69 00:00 XYZ" << O(utc(2069, 1, 1));
    QTest::newRow("iso") << "2024-03-05T10:00:00Z" << O(utc(2024, 3, 5, 10));
    QTest::newRow("iso with offset and fraction")
        << "2024-03-05 12:00:00.250+02:00" << O(utc(2024, 3, 5, 10).addMSecs(250));
    // The weekday has to be three letters and a comma, so Tues is not skipped and no day number is
    // found.
    QTest::newRow("four-letter weekday") << "Tues, 05 Mar 2024 10:00:00 GMT" << O();
    QTest::newRow("no such month") << "05 Foo 2024 10:00:00 GMT" << O();
    QTest::newRow("german month") << "05 Mrz 2024 10:00:00 GMT" << O();
    // April has 30 days, so day 31 counts on to 1 May instead of failing.
    QTest::newRow("day rolls over") << "31 Apr 2024 10:00:00 GMT" << O(utc(2024, 5, 1, 10));
    QTest::newRow("trailing text ignored")
        << "05 Mar 2024 10:00:00 +0000 (UTC) extra" << O(utc(2024, 3, 5, 10));
    QTest::newRow("pdt lower case") << "05 mar 2024 10:00 pdt" << O(utc(2024, 3, 5, 17));
    // The two-digit rule goes by the value, not by the digits written: 0100 is 100 and is left
    // alone.
    QTest::newRow("four-digit year 0100 stands")
        << "01 Jan 0100 00:00 GMT" << O(QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC));
    QTest::newRow("blank") << "   " << O();
    // Seconds need two digits, so the reading ends before :5. A zone has to follow the time after
    // white space, so +0100 is not reached and 10:00 counts as UTC.
    QTest::newRow("seconds of one digit are left out, and the zone with them")
        << "05 Mar 2024 10:00:5 +0100" << O(utc(2024, 3, 5, 10));
    QTest::newRow("three-digit day") << "105 Mar 2024 10:00 GMT" << O();
    QTest::newRow("five-digit year") << "05 Mar 20245 10:00 GMT" << O();
    QTest::newRow("hour of three digits") << "05 Mar 2024 100:00 GMT" << O();
    QTest::newRow("short offset is no zone") << "05 Mar 2024 10:00 +01" << O(utc(2024, 3, 5, 10));
    // The five letters ESTAB are taken as the zone name, not the EST at their start, and an
    // unknown name counts as UTC.
    QTest::newRow("zone read to five letters") << "05 Mar 2024 10:00 ESTABC" << O(utc(2024, 3, 5, 10));
    QTest::newRow("weekday without a space") << "Tue,05 Mar 2024 10:00 GMT" << O(utc(2024, 3, 5, 10));
    QTest::newRow("tabs between fields") << "05\tMar\t2024\t10:00\tEST" << O(utc(2024, 3, 5, 15));
}

void TestPodcastFeedService::datesAgreeWithThePattern()
{
    // Texts put together from the pattern's own pieces, most of them nearly right.
    const QStringList pieces = {"Tue,", "Tues",  "5",     "05",  "105",  " ",      "  ", "\t",
                                "Mar",  "March", "Foo",   "24",  "2024", "20245",  "10", ":",
                                "00",   "3",     "+0530", "-01", "GMT",  "ESTABC", "z",  "(UTC)"};
    // A fixed seed gives the same texts on every run, so a failure can be repeated.
    QRandomGenerator random(20241219);
    int matched = 0;
    for (int i = 0; i < 40000; ++i) {
        QString text;
        const int count = 3 + int(random.bounded(12));
        for (int k = 0; k < count; ++k)
            text += pieces[int(random.bounded(pieces.size()))];
        const auto expected = rfcByPattern(text);
        matched += expected.has_value();
        QVERIFY2(parseRfc822DateMicros(text) == expected, qPrintable(text));
    }
    // Texts with no reading agree as two empty values; this makes sure that real dates were
    // compared as well.
    QVERIFY2(matched > 100, qPrintable(QString::number(matched)));
}

void TestPodcastFeedService::webAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("web");
    QTest::newRow("http") << "http://example.com/a.mp3" << true;
    QTest::newRow("https in capitals, spaces before") << "  HTTPS://example.com" << true;
    QTest::newRow("ideographic space before") << QString::fromUtf16(u"\u3000https://x") << true;
    QTest::newRow("scheme alone") << "http:" << true;
    QTest::newRow("not a valid address, still a web scheme") << "http://a b/" << true;
    QTest::newRow("ftp") << "ftp://example.com" << false;
    QTest::newRow("longer scheme") << "httpx://example.com" << false;
    QTest::newRow("space inside the scheme") << "h ttp://x" << false;
    QTest::newRow("path first") << "/http://x" << false;
    QTest::newRow("no colon") << "https//x" << false;
    // U+017F folds to a plain s when case is ignored, so a comparison by case folding would take
    // this for https.
    QTest::newRow("long s folds to s, but is no scheme letter")
        << QString::fromUtf16(u"http\u017f://x") << false;
    QTest::newRow("relative") << "episode.mp3" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPodcastFeedService::webAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, web);
    QCOMPARE(isWebAddress(url), web);
    // The rule is the scheme QUrl reads.
    const QString scheme = QUrl(url.trimmed()).scheme().toLower();
    // Holds the table itself to QUrl, so a wrong expectation in a row fails here even if
    // isWebAddress agrees with it.
    QCOMPARE(scheme == u"http" || scheme == u"https", web);
}

void TestPodcastFeedService::dates()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QDateTime>, expected);
    const auto parsed = parseRfc822Date(text);
    // QCOMPARE leaves the function on a mismatch, so parsed holds a value wherever it is read
    // below.
    QCOMPARE(parsed.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(parsed->toMSecsSinceEpoch(), expected->toMSecsSinceEpoch());
        // Equal milliseconds say nothing about how the date is kept; a local time for the same
        // instant would pass the line above.
        QCOMPARE(parsed->timeSpec(), Qt::UTC);
    }
    QVERIFY(!parseRfc822Date(std::nullopt));
}

void TestPodcastFeedService::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int64_t>("expected"); // -1: unknown
    QTest::newRow("seconds") << "3600" << int64_t(3600000);
    QTest::newRow("minutes") << "45:30" << int64_t(2730000);
    QTest::newRow("hours") << " 1:02:03 " << int64_t(3723000);
    // Only the last three pieces count: 1:02:03 is 3723 seconds and the 9 is dropped.
    QTest::newRow("extra leading pieces ignored") << "9:1:02:03" << int64_t(3723000);
    QTest::newRow("fraction") << "12.5" << int64_t(0);
    QTest::newRow("empty") << "" << int64_t(0);
    QTest::newRow("bad piece counts zero") << "x:30" << int64_t(30000);
    // The number fits 64 bits as seconds, but times 1000 it is about 10^20, past the limit of
    // about 9.2 * 10^18; the result is 0, not an unknown duration.
    QTest::newRow("overflow") << "99999999999999999" << int64_t(0);
    // The sign is judged on the total: -60 seconds is unknown, while 60 - 30 in the last row gives
    // 30 seconds.
    QTest::newRow("negative minutes are unknown") << "-1:00" << int64_t(-1);
    QTest::newRow("negative seconds are unknown") << "-30" << int64_t(-1);
    QTest::newRow("negative piece in a positive total") << "1:-30" << int64_t(30000);
}

void TestPodcastFeedService::durations()
{
    QFETCH(QString, text);
    QFETCH(int64_t, expected);
    QCOMPARE(parseDurationMs(text), expected < 0 ? std::nullopt : std::optional<int64_t>(expected));
}

void TestPodcastFeedService::datesKeepMicrosecondsThroughTheCache_data()
{
    QTest::addColumn<QString>("pubDate");
    QTest::addColumn<QString>("cached"); // published_at as the cache file holds it
    QTest::newRow("six digits") << "2024-03-05T10:00:00.123456Z"
                                << "2024-03-05T10:00:00.123456Z";
    QTest::newRow("one microsecond") << "2024-03-05T10:00:00.000001Z"
                                     << "2024-03-05T10:00:00.000001Z";
    // The seventh digit is cut, not rounded; rounding would carry into 10:00:01.
    QTest::newRow("offset and seven digits") << "2024-03-05 12:00:00.9999999+02:00"
                                             << "2024-03-05T10:00:00.999999Z";
    QTest::newRow("milliseconds stay three digits") << "2024-03-05T10:00:00.250Z"
                                                    << "2024-03-05T10:00:00.250Z";
    // This instant is -999999 microseconds from 1970, so splitting it into seconds and a rest must
    // round down, to -1 and 1.
    QTest::newRow("before 1970") << "1969-12-31T23:59:59.000001Z"
                                 << "1969-12-31T23:59:59.000001Z";
    QTest::newRow("rfc date") << "Tue, 05 Mar 2024 10:00:00 GMT"
                              << "2024-03-05T10:00:00.000Z";
}

void TestPodcastFeedService::datesKeepMicrosecondsThroughTheCache()
{
    QFETCH(QString, pubDate);
    QFETCH(QString, cached);
    const ParsedFeed parsed = parseFeed(QString::fromUtf8(rssDocument(
        item("<guid>g</guid><pubDate>" + pubDate.toUtf8() + "</pubDate>" + enclosure("https://a/1.mp3")))));
    QCOMPARE(parsed.episodes.size(), 1);
    const QByteArray file = FileRssFeedCacheStore::encode(parsed.episodes);
    QVERIFY2(file.contains(QByteArray("\"published_at\":\"" + cached.toUtf8() + "\"")), file.constData());
    const QList<RssEpisode> back = FileRssFeedCacheStore::decode(file);
    QCOMPARE(back, parsed.episodes);
    // A second encoding must give the same bytes, so reading the cache and writing it back changes
    // nothing.
    QCOMPARE(FileRssFeedCacheStore::encode(back), file);
}

void TestPodcastFeedService::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("cause");

    // The body is a valid feed, so just the status can make this fail.
    m_server.route("/missing-status", [] {
        CannedReply r;
        r.status = 404;
        r.body = rssDocument("");
        return r;
    }());
    QTest::newRow("http 404") << "/missing-status"
                              << "HTTP status 404";
    m_server.serveFeed("/no-channel", "<rss><notachannel/></rss>");
    QTest::newRow("no channel") << "/no-channel"
                                << "channel not found";
    m_server.serveFeed("/broken", "<rss><channel><item></channel></rss>");
    QTest::newRow("not well-formed") << "/broken"
                                     << "XML error";
    // The channel is complete before the stray tag, so the parser has to read on to the end of the
    // document to fail.
    m_server.serveFeed("/broken-after", rssDocument("") + "<oops>");
    QTest::newRow("not well-formed after the channel") << "/broken-after"
                                                       << "XML error";
    // Each level repeats the one below ten times, so less than a kilobyte would grow into a title
    // of 3 * 10^9 characters. The load has to end in an XML error instead of building that text.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" +
                  QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    laughs += "]><rss><channel><title>&l9;</title></channel></rss>";
    m_server.serveFeed("/laughs", laughs);
    QTest::newRow("entity expansion bomb") << "/laughs"
                                           << "XML error";
    // None of these entities is used and each is tiny: the count alone is refused, while the
    // single one in parsesItems_data passes.
    QByteArray many = "<?xml version=\"1.0\"?><!DOCTYPE rss [";
    for (int i = 0; i < 300; ++i)
        many += "<!ENTITY e" + QByteArray::number(i) + " \"x\">";
    many += "]><rss><channel/></rss>";
    m_server.serveFeed("/many-entities", many);
    QTest::newRow("too many declared entities") << "/many-entities"
                                                << "too many entities";
    // /hop0 starts a chain of seven redirects, the last to a path with no reply. The sixth already
    // passes the limit, so the failure names the limit and not a 404.
    for (int i = 0; i < 7; ++i)
        m_server.redirect(QStringLiteral("/hop%1").arg(i), m_server.url(QStringLiteral("/hop%1").arg(i + 1)));
    QTest::newRow("too many redirects") << "/hop0"
                                        << "more than 5 redirects";
    m_server.redirect("/to-ftp", "ftp://127.0.0.1/feed.xml");
    QTest::newRow("redirect to a non-web address") << "/to-ftp"
                                                   << "redirect";
    QTest::newRow("non-web feed address") << "file:///etc/hostname"
                                          << "only http and https";
}

void TestPodcastFeedService::failures()
{
    QFETCH(QString, path);
    QFETCH(QString, cause);
    const QString url = path.startsWith(u'/') ? m_server.url(path) : path;
    CachedRssFeedService service(nullptr);
    // Without this a record left by an earlier row or test could satisfy the log check at the end.
    AppLogger::instance().clearRecords();
    try {
        waitFor(service.loadEpisodes(url));
        QFAIL("the load succeeded");
    } catch (const PodcastFeedException &e) {
        // The exception names the address asked for, even where the failure came after redirects.
        QCOMPARE(e.feedUrl, url);
        QVERIFY2(e.cause.contains(cause), qPrintable(e.cause));
        QVERIFY(
            e.toString().startsWith(QStringLiteral("PodcastFeedException(") + url + QStringLiteral(", ")));
    }
    QVERIFY(logged(QStringLiteral("RSS feed load failed: ") + url));
}

void TestPodcastFeedService::externalEntityIsNotResolved()
{
    QTemporaryDir dir;
    QFile secret(dir.filePath("secret.txt"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("SECRET-MARKER");
    secret.close();
    // A system identifier is a URI, so the path is encoded; a temporary path with odd characters
    // could otherwise break the document instead of testing the entity.
    const QByteArray url = QUrl::fromLocalFile(secret.fileName()).toEncoded();
    m_server.serveFeed(
        "/external",
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY ext SYSTEM \"" + url + "\">]><rss><channel>" +
            item("<guid>x</guid><title>a&ext;b</title>" + enclosure("https://a/x.mp3")) + "</channel></rss>");
    CachedRssFeedService service(nullptr);
    QList<RssEpisode> episodes;
    try {
        episodes = waitFor(service.loadEpisodes(m_server.url("/external")));
    } catch (const PodcastFeedException &) {
        return; // refusing the document is as safe as leaving the entity out
    }
    QCOMPARE(episodes.size(), 1);
    QVERIFY(!episodes[0].title.contains("SECRET"));
}

void TestPodcastFeedService::followsRedirectsWithinLimit()
{
    m_server.serveFeed("/final", rssDocument(item("<guid>r</guid>" + enclosure("https://a/r.mp3"))));
    m_server.redirect("/r2", m_server.url("/final"), 301);
    // This target is a bare path, which has to be resolved against the address that sent it. Two
    // redirects stay under the limit that the /hop0 chain exceeds.
    m_server.redirect("/r1", "/r2", 307);
    CachedRssFeedService service(nullptr);
    const auto episodes = waitFor(service.loadEpisodes(m_server.url("/r1")));
    QCOMPARE(episodes.size(), 1);
    QCOMPARE(episodes[0].guid, QStringLiteral("r"));
}

void TestPodcastFeedService::capsBodySize_data()
{
    // With a declared length the size is known from the headers; a streamed body shows its size
    // only as chunks arrive, so the limit has to hold on both ways.
    QTest::addColumn<bool>("declaresLength");
    QTest::newRow("declared length") << true;
    QTest::newRow("streamed body") << false;
}

void TestPodcastFeedService::capsBodySize()
{
    QFETCH(bool, declaresLength);
    CannedReply big;
    big.body = rssDocument(item("<guid>big</guid>" + enclosure("https://a/b.mp3")).repeated(100));
    big.sendContentLength = declaresLength;
    // At 512 bytes a chunk, the streamed body passes 2000 bytes with its fourth.
    big.chunkBytes = declaresLength ? 0 : 512;
    big.chunkIntervalMs = 1;
    const QString path = QStringLiteral("/big-%1").arg(declaresLength);
    m_server.route(path, big);
    FeedRequest request;
    request.feedUrl = m_server.url(path);
    request.maxBodyBytes = 2000;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitFor(loadAndParseFeed(request)));
    // The limit is inclusive: a body of exactly that size is accepted, and 100 episodes show that
    // it arrived whole.
    request.maxBodyBytes = big.body.size();
    QCOMPARE(waitFor(loadAndParseFeed(request)).episodes.size(), 100);
}

void TestPodcastFeedService::sendsUserAgent()
{
    m_server.serveFeed("/ua", rssDocument(""));
    CachedRssFeedService service(nullptr, std::chrono::seconds(20), QStringLiteral("quokka/1.0"));
    waitFor(service.loadEpisodes(m_server.url("/ua")));
    // The server stores a head without its closing blank line, so the last header has no line end;
    // this match needs User-Agent to be followed by another header.
    QVERIFY(m_server.requests().last().contains("\r\nUser-Agent: quokka/1.0\r\n"));
    QVERIFY(m_server.requests().last().startsWith("GET /ua HTTP/1.1"));
}

void TestPodcastFeedService::firstVisitWritesThenUpdates()
{
    QTemporaryDir dir;
    CountingStore store(dir.path());
    CachedRssFeedService service(&store);
    m_server.serveFeed("/first", rssDocument(item("<guid>1</guid>" + enclosure("https://a/1.mp3")),
                                             "<description>Show notes</description>"));
    Recorder rec;
    SwrFeedRead read = readWith(service, rec, "show-1", m_server.url("/first"), &store);
    QVERIFY(rec.events.isEmpty()); // nothing is called before readEpisodes returns
    QVERIFY(waitFor(read.cached).isEmpty());
    waitFor(read.revalidate);
    // The store was passed to readWith(), so an update that ran ahead of the write would add a
    // third event here.
    QCOMPARE(rec.events, (QStringList{"description", "update"}));
    QCOMPARE(rec.descriptions, QStringList{"Show notes"});
    QCOMPARE(rec.updates.size(), 1);
    QCOMPARE(rec.updates[0].size(), 1);
    QCOMPARE(store.writes, 1);
    QCOMPARE(store.read("show-1"), rec.updates[0]);
}

void TestPodcastFeedService::unchangedFeedSkipsWriteAndUpdate()
{
    QTemporaryDir dir;
    CountingStore store(dir.path());
    CachedRssFeedService service(&store);
    m_server.serveFeed("/same", rssDocument(item("<guid>1</guid>" + enclosure("https://a/1.mp3")),
                                            "<description>Notes</description>"));
    Recorder first;
    waitFor(readWith(service, first, "show-2", m_server.url("/same")).revalidate);
    QCOMPARE(store.writes, 1);

    Recorder rec;
    SwrFeedRead read = readWith(service, rec, "show-2", m_server.url("/same"));
    QCOMPARE(waitFor(read.cached).size(), 1);
    waitFor(read.revalidate);
    // The store holds episodes and no description, so the description is reported again although
    // the list is unchanged.
    QCOMPARE(rec.events, QStringList{"description"});
    QCOMPARE(store.writes, 1);
}

void TestPodcastFeedService::changedFeedReportsWholeList()
{
    QTemporaryDir dir;
    CountingStore store(dir.path());
    CachedRssFeedService service(&store);
    const QByteArray old = item("<guid>1</guid>" + enclosure("https://a/1.mp3"));
    m_server.serveFeed("/changing", rssDocument(old));
    Recorder first;
    waitFor(readWith(service, first, "show-3", m_server.url("/changing")).revalidate);

    // The same path now answers with a new item ahead of the old one; route() replaces the earlier
    // reply.
    m_server.serveFeed("/changing", rssDocument(item("<guid>2</guid>" + enclosure("https://a/2.mp3")) + old));
    Recorder rec;
    SwrFeedRead read = readWith(service, rec, "show-3", m_server.url("/changing"), &store);
    QCOMPARE(waitFor(read.cached).size(), 1);
    waitFor(read.revalidate);
    // There is no description event, as neither the channel nor its items have one. The update
    // carries the old episode too, not just the new one.
    QCOMPARE(rec.events, QStringList{"update"});
    QCOMPARE(rec.updates[0].size(), 2);
    QCOMPARE(rec.updates[0][0].guid, QStringLiteral("2"));
    QCOMPARE(rec.updates[0][1].guid, QStringLiteral("1"));
}

void TestPodcastFeedService::failureKeepsCachedList()
{
    QTemporaryDir dir;
    CountingStore store(dir.path());
    const QList<RssEpisode> cached{makeEpisode("c", "https://a/c.mp3", "Cached")};
    waitFor(store.write("show-4", cached));
    // Seeding the cache counted as a write, so the counter starts again.
    store.writes = 0;
    CachedRssFeedService service(&store);
    Recorder rec;
    // The path has no route, so the server answers 404. The fetch error goes to the callback, and
    // revalidate itself still ends without one.
    SwrFeedRead read = readWith(service, rec, "show-4", m_server.url("/nothing-here"));
    QCOMPARE(waitFor(read.cached), cached);
    waitFor(read.revalidate); // completes normally
    QCOMPARE(rec.events, QStringList{"error"});
    QCOMPARE(rec.errors[0].feedUrl, m_server.url("/nothing-here"));
    QCOMPARE(store.writes, 0);
    QCOMPARE(store.read("show-4"), cached);
}

void TestPodcastFeedService::emptyShowIdReportsButCachesNothing()
{
    QTemporaryDir dir;
    CountingStore store(dir.path());
    CachedRssFeedService service(&store);
    m_server.serveFeed("/anon", rssDocument(item("<guid>1</guid>" + enclosure("https://a/1.mp3"))));
    Recorder rec;
    // An id of spaces alone counts as empty: the list is still fetched and reported, but no file
    // is written for it.
    SwrFeedRead read = readWith(service, rec, "  ", m_server.url("/anon"));
    QVERIFY(waitFor(read.cached).isEmpty());
    waitFor(read.revalidate);
    QCOMPARE(rec.updates.size(), 1);
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void TestPodcastFeedService::throwingCallbackFailsRevalidate()
{
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    CachedRssFeedService service(&store);
    m_server.serveFeed("/throw", rssDocument(item("<guid>1</guid>" + enclosure("https://a/1.mp3"))));
    // The callbacks for the description and for errors are left at their defaults. A fetch failure
    // is reported through a callback, but an exception thrown by the caller's own callback comes
    // out of revalidate.
    SwrFeedRead read = service.readEpisodes("show-5", m_server.url("/throw"), [](const QList<RssEpisode> &) {
        throw std::runtime_error("caller bug");
    });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitFor(read.revalidate));
}

void TestPodcastFeedService::stalledServerFailsAfterTimeout()
{
    CannedReply stall;
    stall.body = rssDocument(item("<guid>1</guid>" + enclosure("https://a/1.mp3")));
    // The headers promise the full length, so after 40 bytes the client is left waiting for the
    // rest on an open connection.
    stall.stallAfter = 40;
    m_server.route("/stall", stall);
    QTemporaryDir dir;
    FileRssFeedCacheStore store(dir.path());
    const QList<RssEpisode> cached{makeEpisode("c", "https://a/c.mp3")};
    waitFor(store.write("show-6", cached));
    CachedRssFeedService service(&store, std::chrono::milliseconds(300));
    Recorder rec;
    SwrFeedRead read = readWith(service, rec, "show-6", m_server.url("/stall"));
    waitFor(read.revalidate);
    QCOMPARE(rec.events, QStringList{"error"});
    QVERIFY2(rec.errors[0].cause.contains("no data received for 300 ms"), qPrintable(rec.errors[0].cause));
    QCOMPARE(store.read("show-6"), cached);
    // Leaves no stalled connection on the shared server for the tests that follow.
    m_server.closeAll();
}

// A coarse timer may fire up to 5% early; the limit is kept by a precise single shot that every sign
// of the exchange starts again.
void TestPodcastFeedService::theStallLimitIsAPreciseDeadline()
{
    int stalls = 0;
    // Checked by its settings, without waiting 20 seconds: no timer runs before the first touch(),
    // and stop() ends it without calling back.
    FeedStallWatch watch(std::chrono::milliseconds(20000), [&stalls] { ++stalls; });
    QVERIFY(!watch.timer().isActive());
    watch.touch();
    QCOMPARE(watch.timer().timerType(), Qt::PreciseTimer);
    QVERIFY(watch.timer().isSingleShot());
    QCOMPARE(watch.timer().interval(), 20000);
    QVERIFY(watch.timer().isActive());
    watch.stop();
    QVERIFY(!watch.timer().isActive());
    QCOMPARE(stalls, 0);
}

void TestPodcastFeedService::slowButSteadyServerSucceeds()
{
    // Each chunk arrives well within the stall limit, the whole body takes longer than it.
    CannedReply slow;
    slow.body = rssDocument(item("<guid>1</guid>" + enclosure("https://a/1.mp3")));
    // Rounded up so that eight chunks are enough; at one every 100 ms the body needs about 800 ms,
    // while the gaps stay well below the limit of 400.
    slow.chunkBytes = slow.body.size() / 8 + 1;
    slow.chunkIntervalMs = 100;
    m_server.route("/slow", slow);
    CachedRssFeedService service(nullptr, std::chrono::milliseconds(400));
    QElapsedTimer took;
    took.start();
    const auto episodes = waitFor(service.loadEpisodes(m_server.url("/slow")));
    QCOMPARE(episodes.size(), 1);
    // Longer than the limit and still a success, which shows that the limit counts from the last
    // data and not from the start.
    QVERIFY(took.elapsed() > 400);
}

void TestPodcastFeedService::defaultTimeoutKeepsEventLoopResponsive()
{
    CannedReply stall;
    stall.body = rssDocument(item("<guid>1</guid>" + enclosure("https://a/1.mp3")));
    stall.stallAfter = 40;
    m_server.route("/stall-default", stall);
    CachedRssFeedService service(nullptr);
    QCOMPARE(service.timeout(), std::chrono::milliseconds(20000));
    auto load = service.loadEpisodes(m_server.url("/stall-default"));
    // The UI thread keeps running timers while the worker waits on the stalled server.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(10);
    // Twenty ticks of 10 ms take about 200 ms, and the hit shows that the request has arrived;
    // together they put the load in its stalled phase while this thread still runs.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 20 && m_server.hits("/stall-default") == 1, 5000);
    QVERIFY(!load.isReady());
    // Rather than wait out the 20 s, end the stalled connection: the fetch fails at once.
    m_server.closeAll();
    QTRY_VERIFY_WITH_TIMEOUT(load.isReady(), 5000);
    QVERIFY(load.hasError());
}

QTEST_MAIN(TestPodcastFeedService)
#include "tst_podcast_feed_service.moc"
