/*
 * Checks a podcast episode as a value, as a JSON cache record and as a holder of ISO times. Where
 * the code has a fast hand-written path, the test sets it against a slower one: the direct JSON
 * writer against the dumped tree, and the time reader against a regular expression. The remaining
 * cases pin exact text, since the order of keys and the keys left out are part of the record.
 * Times are compared as microseconds since 1970 in UTC, with an empty optional for text that is no
 * time.
 */
#include "models/civil_date.h"
#include "models/rss_episode.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

class TestRssEpisode : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void equalityCoversEveryField();
    void roundTripsThroughItsCacheRecord();
    void cacheRecordKeyOrderAndOmissions();
    void directWriterMatchesTheTree_data();
    void directWriterMatchesTheTree();
    void readsLenientRecords_data();
    void readsLenientRecords();
    void isoTimes_data();
    void isoTimes();
    void isoReaderAgreesWithThePattern();
};

namespace {

// The ISO reader as a regular expression, the form the hand-written reader must agree with.
std::optional<qint64> isoByPattern(const QString &text)
{
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction, 8 the whole zone, 9 the sign of
    // an offset and 10 and 11 its hours and minutes. The code below relies on these numbers, so a
    // new capturing group would shift them. The final $ also matches before a trailing line break,
    // which the other reader has to accept as well.
    static const QRegularExpression re(
        QStringLiteral("^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
                       "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
                       "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // A part that is absent from the text counts as 0, so a bare date means midnight.
    auto num = [&](int group) -> int64_t {
        return m.capturedLength(group) ? m.captured(group).toLongLong() : 0;
    };
    int64_t micros = 0;
    if (m.capturedLength(7)) {
        // Cut or padded to six digits, never rounded: "5" becomes 500000 and "123456789" becomes
        // 123456.
        QString fraction = m.captured(7).left(6);
        while (fraction.size() < 6)
            fraction.append(u'0');
        micros = fraction.toLongLong();
    }
    // No field is checked against its range; too large a value carries over, as 30 February 2024
    // becomes 1 March.
    int64_t seconds =
        ((civil::daysFromCivil(num(1), num(2), num(3)) * 24 + num(4)) * 60 + num(5)) * 60 + num(6);
    // No zone at all: the sum is turned back into a date and time first, so that carried values
    // are settled, and those fields are then read as local time.
    if (!m.capturedLength(8)) {
        const QDateTime naive = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        const QDateTime local(naive.date(), naive.time(), Qt::LocalTime);
        if (!local.isValid())
            return std::nullopt;
        seconds = local.toSecsSinceEpoch();
    } else if (m.capturedLength(9)) {
        // An offset is taken away to reach UTC: 05:30 at -04:30 adds 270 minutes and gives 10:00.
        // A plain Z has no sign group and shifts nothing.
        seconds -= (m.captured(9) == u"-" ? -1 : 1) * (num(10) * 60 + num(11)) * 60;
    }
    if (!QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).isValid())
        return std::nullopt;
    int64_t total = 0;
    // Six-digit years reach this check: the year 999999 is about 3.15e13 seconds, and a million
    // times that is beyond 64 bits. The fraction is added forwards before 1970 too.
    if (__builtin_mul_overflow(seconds, int64_t(1'000'000), &total) ||
        __builtin_add_overflow(total, micros, &total))
        return std::nullopt;
    return total;
}

// Sets each optional value and keeps the milliseconds non-zero, so that a field lost in copying,
// comparing or writing shows.
RssEpisode sample()
{
    return RssEpisode("g", false, "T", QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0, 250), Qt::UTC), 90000,
                      "https://a/1.mp3", "<p>d</p>", QStringLiteral("https://i/1.jpg"), true);
}

} // namespace

void TestRssEpisode::equalityCoversEveryField()
{
    const RssEpisode base = sample();
    QList<RssEpisode> variants;
    // One copy for each of the nine constructor arguments. A new field needs a higher bound here
    // and its own changed copy below, or equality could ignore it unnoticed.
    for (int i = 0; i < 9; ++i)
        variants << base;
    variants[0].guid = "h";
    variants[1].guidIsFallback = true;
    variants[2].title = "U";
    variants[3].publishedAt.reset();
    variants[4].durationMs = 0;
    variants[5].audioUrl = "https://a/2.mp3";
    variants[6].description.clear();
    variants[7].imageUrl.reset();
    variants[8].isExplicit = false;
    for (const RssEpisode &v : variants)
        QVERIFY(v != base);
    // Same instant written with another zone offset is not the same value.
    RssEpisode local = base;
    // QDateTime's own comparison treats the same instant in two zones as equal, so the episode has
    // to compare more than that.
    local.publishedAt = base.publishedAt->toLocalTime();
    QVERIFY(local != base);
    // Equal values hash alike, so sets and hashes work.
    RssEpisode copy = base;
    QCOMPARE(qHash(copy), qHash(base));
    QSet<RssEpisode> set{base, copy, variants[1]};
    // The first two are equal and collapse into one; the third differs only in its fallback flag
    // and must stay.
    QCOMPARE(set.size(), 2);
}

void TestRssEpisode::roundTripsThroughItsCacheRecord()
{
    const RssEpisode e = sample();
    const std::string text = e.toCacheJson().dump();
    QCOMPARE(RssEpisode::fromCacheJson(nlohmann::json::parse(text)), e);
    // The opposite of the sample: no time, duration or image, and the fallback flag set, which
    // must survive the trip.
    const RssEpisode bare("https://a/x.mp3", true, "", std::nullopt, std::nullopt, "https://a/x.mp3", "",
                          std::nullopt, false);
    QCOMPARE(RssEpisode::fromCacheJson(nlohmann::json::parse(bare.toCacheJson().dump())), bare);
}

void TestRssEpisode::cacheRecordKeyOrderAndOmissions()
{
    // The false fallback flag leaves no key, and whole milliseconds are written with three
    // decimals.
    QCOMPARE(
        QString::fromStdString(sample().toCacheJson().dump()),
        QStringLiteral("{\"guid\":\"g\",\"title\":\"T\",\"published_at\":\"2024-03-05T10:00:00.250Z\","
                       "\"duration_ms\":90000,\"audio_url\":\"https://a/1.mp3\",\"description\":\"<p>d</p>\","
                       "\"image_url\":\"https://i/1.jpg\",\"explicit\":true}"));
    RssEpisode far = sample();
    far.publishedAt = QDateTime(QDate(12345, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // Years above 9999 get a sign and six digits, the form the reader also takes; the year 999 is
    // padded to four.
    QCOMPARE(RssEpisode::formatIsoUtc(*far.publishedAt), QStringLiteral("+012345-01-02T03:04:05.000Z"));
    QCOMPARE(RssEpisode::formatIsoUtc(QDateTime(QDate(999, 1, 2), QTime(0, 0), Qt::UTC)),
             QStringLiteral("0999-01-02T00:00:00.000Z"));
}

void TestRssEpisode::directWriterMatchesTheTree_data()
{
    QTest::addColumn<QString>("text");  // put in every text field
    QTest::addColumn<qint64>("micros"); // published_at; -1: none
    // The last three digits are below a millisecond, so a writer that rounds to milliseconds would
    // differ.
    QTest::newRow("plain") << "hello" << qint64(1709632800123456);
    QTest::newRow("marks and controls") << QString::fromUtf8("a\"b\\c\n\r\t\b\f\x01\x1f\x7f/") << qint64(-1);
    QTest::newRow("non-ascii and emoji") << QString::fromUtf8("café 中文 😀 \u2028") << qint64(0);
    // Half a surrogate pair has no valid UTF-8 form, so both writers must settle on the same
    // replacement.
    QTest::newRow("lone surrogates") << (QString(QChar(0xD800)) + u'x' + QChar(0xDC00)) << qint64(-1);
    QTest::newRow("empty, before 1970") << QString() << qint64(-1);
    // Plain text is copied eight characters at a time: marks and controls at and around the edges.
    QTest::newRow("seven plain") << "abcdefg" << qint64(-1);
    // The quote is the last character of the first block of eight; in the next row the backslash
    // opens the block after it.
    QTest::newRow("mark eighth") << "abcdefg\"" << qint64(-1);
    QTest::newRow("mark ninth") << "abcdefgh\\" << qint64(-1);
    QTest::newRow("control after sixteen") << QString::fromUtf8("abcdefghijklmnop\x1fq") << qint64(-1);
    // Blank and tilde are the lowest and highest printable ASCII characters. Delete lies just
    // above them, and JSON does not demand an escape for it.
    QTest::newRow("space, tilde and delete in a run")
        << QString::fromUtf8(" ~\x7f ~\x7f ~\x7f ~") << qint64(-1);
    QTest::newRow("non-ascii seventh of eight") << QString::fromUtf8("abcdefé") + "hijklmno" << qint64(-1);
}

void TestRssEpisode::directWriterMatchesTheTree()
{
    QFETCH(QString, text);
    QFETCH(qint64, micros);
    // The prefixes move the text by one character in the guid and by ten in the address, so each
    // row tests several positions within a block. The duration of -5 covers the minus sign.
    RssEpisode e("g" + text, true, text, std::nullopt, -5, "https://a/" + text, text, text, true);
    if (micros >= 0)
        e.setPublishedAtUtcMicros(micros);
    QByteArray direct;
    e.appendCacheJson(direct);
    // Compact, with non-ASCII characters left as they are. The replace handler keeps invalid UTF-8
    // from throwing.
    QCOMPARE(direct, QByteArray::fromStdString(e.toCacheJson().dump(
                         -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
    // Here -1 is a real time, one microsecond before 1970, not the table's mark for none. It needs
    // six decimals and a borrow from the second before.
    e.setPublishedAtUtcMicros(-1);
    // The writer appends to what is there, so the first record has to go.
    direct.clear();
    e.appendCacheJson(direct);
    QVERIFY2(direct.contains("\"published_at\":\"1969-12-31T23:59:59.999999Z\""), direct.constData());
    QCOMPARE(RssEpisode::fromCacheJson(nlohmann::json::parse(direct.toStdString())).publishedAtUtcMicros(),
             std::optional<qint64>(-1));
}

void TestRssEpisode::readsLenientRecords_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected"); // the record written back
    QTest::newRow("text duration, blank image, no time")
        << QByteArray("{\"guid\":\"g\",\"duration_ms\":\"90000\",\"image_url\":\"   \"}")
        << "{\"guid\":\"g\",\"title\":\"\",\"duration_ms\":90000,\"audio_url\":\"\",\"description\":\"\"}";
    // Unlike a change time in the queue, a duration with a fraction is not cut: it is left out,
    // and so is a time that cannot be read.
    QTest::newRow("real duration and unreadable time are absent")
        << QByteArray("{\"guid\":\"g\",\"duration_ms\":1234.5,\"published_at\":\"yesterday\"}")
        << "{\"guid\":\"g\",\"title\":\"\",\"audio_url\":\"\",\"description\":\"\"}";
    QTest::newRow("flags only for the boolean true")
        << QByteArray("{\"guid\":\"g\",\"explicit\":\"true\",\"guid_is_fallback\":1}")
        << "{\"guid\":\"g\",\"title\":\"\",\"audio_url\":\"\",\"description\":\"\"}";
    // Numbers and booleans become their text, null becomes empty text, and the image address loses
    // its outer blanks.
    QTest::newRow("text forms of other values")
        << QByteArray(
               "{\"guid\":12,\"title\":1.5,\"audio_url\":true,\"description\":null,\"image_url\":\" x \"}")
        << "{\"guid\":\"12\",\"title\":\"1.5\",\"audio_url\":\"true\",\"description\":\"\",\"image_url\":"
           "\"x\"}";
    // 12:00 at +02:00 is 10:00 in UTC, and " 0x10 " is trimmed and read as hexadecimal 16.
    QTest::newRow("offset time to UTC")
        << QByteArray(
               "{\"guid\":\"g\",\"published_at\":\"2024-03-05T12:00:00+02:00\",\"duration_ms\":\" 0x10 \"}")
        << "{\"guid\":\"g\",\"title\":\"\",\"published_at\":\"2024-03-05T10:00:00.000Z\",\"duration_ms\":16,"
           "\"audio_url\":\"\",\"description\":\"\"}";
}

void TestRssEpisode::readsLenientRecords()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    const RssEpisode e = RssEpisode::fromCacheJson(nlohmann::json::parse(json.toStdString()));
    QCOMPARE(QString::fromStdString(e.toCacheJson().dump()), expected);
    // The written text would look the same for another zone, so the stored value is checked as
    // well.
    if (e.publishedAt)
        QCOMPARE(e.publishedAt->timeSpec(), Qt::UTC);
}

void TestRssEpisode::isoTimes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("utcMs"); // -1: not a time
    const qint64 base = QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("zulu") << "2024-03-05T10:00:00Z" << base;
    QTest::newRow("blank separator, fraction") << "2024-03-05 10:00:00.5Z" << base + 500;
    // The 456 microseconds are lost only in the conversion to milliseconds, which cuts 123.456 to
    // 123.
    QTest::newRow("microseconds cut to milliseconds") << "2024-03-05T10:00:00.123456Z" << base + 123;
    QTest::newRow("negative offset") << "2024-03-05T05:30:00-04:30" << base;
    QTest::newRow("compact") << "20240305T100000Z" << base;
    QTest::newRow("rolls over") << "2024-02-30T10:00:00Z"
                                << QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("words") << "March 5" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void TestRssEpisode::isoTimes()
{
    QFETCH(QString, text);
    QFETCH(qint64, utcMs);
    const auto t = RssEpisode::parseIsoDateTime(text);
    QCOMPARE(t ? t->toMSecsSinceEpoch() : qint64(-1), utcMs);
    // Without a zone the text is local time.
    const auto local = RssEpisode::parseIsoDateTime("2024-03-05");
    QVERIFY(local);
    QCOMPARE(*local, QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime).toUTC());
}

void TestRssEpisode::isoReaderAgreesWithThePattern()
{
    // Texts put together from the pattern's own pieces, most of them nearly right.
    const QStringList pieces = {"2024",      "20240", "202403", "-",  "+",    "03", "05", "3",
                                "T",         " ",     "10",     ":",  "15",   "30", ".",  ",",
                                "123456789", "Z",     "z",      "05", "0530", "\n", "x"};
    // A fixed seed gives the same texts in each run, so a mismatch can be repeated.
    QRandomGenerator random(20241219);
    int matched = 0;
    for (int i = 0; i < 40000; ++i) {
        QString text;
        // Between 3 and 12 pieces: a compact date needs at least three, and a full time with a
        // zone many more.
        const int count = 3 + int(random.bounded(10));
        for (int k = 0; k < count; ++k)
            text += pieces[int(random.bounded(pieces.size()))];
        const auto expected = isoByPattern(text);
        matched += expected.has_value();
        // Equal means both refuse the text or both give the same microsecond, so accepting too
        // much fails just as reading wrongly does.
        QVERIFY2(RssEpisode::parseIsoUtcMicros(text) == expected, qPrintable(text));
    }
    // Forms that chance may not hit. These must also match the pattern, or two refusals would pass
    // for agreement.
    for (const QString &text :
         {QStringLiteral("2024-03-05"), QStringLiteral("20240305T101530Z"),
          QStringLiteral("+002024-03-05 10:15:30.5 +05:30"), QStringLiteral("2024-03-05T10Z\n"),
          QStringLiteral("2024-03-05T10:15 -0530"), QStringLiteral("2024-03-05 10:15:30,123456789z")})
        QVERIFY2(RssEpisode::parseIsoUtcMicros(text) == isoByPattern(text) && isoByPattern(text),
                 qPrintable(text));
    // Guards the loop above: if hardly any text were valid, it would only compare refusals.
    QVERIFY2(matched > 100, qPrintable(QString::number(matched)));
}

QTEST_MAIN(TestRssEpisode)
#include "tst_rss_episode.moc"
