/*
 * Checks the readers that turn loosely typed JSON into the program's records. The first tests
 * cover the shared pieces: integers and texts out of any JSON value, and ISO 8601 times to and
 * from microseconds since the epoch. The later ones feed small documents to the record types and
 * compare the fields that come out. Field rules differ between the records: a fraction may be
 * rounded, cut off or refused, and a number written as text may be read or ignored, so a rule seen
 * in one test must not be carried over to another.
 */
#include "models/episode_transcript_status.h"
#include "models/iso_time.h"
#include "models/json_read.h"
#include "models/podcast_records.h"
#include "models/sentence_list.h"

#include <QTest>

using nlohmann::json;

class TstWireRecords : public QObject
{
    Q_OBJECT

private slots:
    // Values are written as JSON source, so a text row needs its quotes inside the raw string.
    void asInt_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("present");
        QTest::newRow("integer") << QByteArray("12") << qint64(12) << true;
        // Ties move away from zero, so -2.5 gives -3 and not -2.
        QTest::newRow("half rounds away") << QByteArray("-2.5") << qint64(-3) << true;
        QTest::newRow("text") << QByteArray(R"(" +1200 ")") << qint64(1200) << true;
        QTest::newRow("hex text") << QByteArray(R"("0x1F")") << qint64(31) << true;
        // A fraction is rounded only when it is a JSON number; inside a text it makes the value
        // absent.
        QTest::newRow("real text") << QByteArray(R"("12.5")") << qint64(0) << false;
        QTest::newRow("overflowing text") << QByteArray(R"("99999999999999999999")") << qint64(0) << false;
        QTest::newRow("null") << QByteArray("null") << qint64(0) << false;
    }

    void asInt()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        QFETCH(bool, present);
        const auto v = wire::asInt(json::parse(value.toStdString()));
        QCOMPARE(v.has_value(), present);
        if (present)
            QCOMPARE(*v, expected);
    }

    void textForm()
    {
        QCOMPARE(wire::textForm(json(12.0)), QStringLiteral("12.0"));
        QCOMPARE(wire::textForm(json(1.5)), QStringLiteral("1.5"));
        QCOMPARE(wire::textForm(json(7)), QStringLiteral("7"));
        QCOMPARE(wire::textForm(json(false)), QStringLiteral("false"));
        // A null has no text form at all; it does not become the word "null".
        QVERIFY(!wire::textForm(json(nullptr)));
    }

    void isoRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros");
        QTest::newRow("utc with micros") << "2024-03-01T08:00:00.123456Z" << qint64(1709280000123456);
        // The offset is subtracted: 10:00 at +02:00 is 08:00 UTC, the same instant as in the next
        // row.
        QTest::newRow("offset") << "2024-03-01T10:00:00+02:00" << qint64(1709280000000000);
        QTest::newRow("blank separator") << "2024-03-01 08:00:00Z" << qint64(1709280000000000);
        // Seconds may be left out. One day is 86400 s, or 86400000000 microseconds.
        QTest::newRow("date only utc day") << "1970-01-02T00:00Z" << qint64(86400000000);
        // The seventh digit is cut, not rounded: 1.9 microseconds give 1.
        QTest::newRow("extra digits dropped") << "1970-01-01T00:00:00.0000019Z" << qint64(1);
        // The fraction runs forward in time even before the epoch: -1 s + 0.5 s = -500000
        // microseconds.
        QTest::newRow("before epoch") << "1969-12-31T23:59:59.5Z" << qint64(-500000);
    }

    void isoRead()
    {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        QCOMPARE(iso8601::parseToUtcMicros(text), micros);
    }

    void isoRejects()
    {
        // February 2024 has 29 days, so the 30th is refused and does not roll over into March. The
        // last text shows that the whole input must be used up, not just a valid start.
        for (const char *bad : {"", "yesterday", "2024-13-01", "2024-02-30T00:00:00Z", "2024-03-01T25:00:00Z",
                                "2024-03-01T08:00:00Zjunk"})
            QVERIFY2(!iso8601::parseToUtcMicros(QString::fromLatin1(bad)), bad);
        // A bare date is accepted; the instant it stands for is not pinned down here.
        QVERIFY(iso8601::parseToUtcMicros(u"2024-03-01"));
    }

    void isoWrite_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        // Three decimals are written when the value is a whole number of milliseconds, six
        // otherwise.
        QTest::newRow("millis only") << qint64(1709280000123000) << "2024-03-01T08:00:00.123Z";
        QTest::newRow("micros") << qint64(1709280000123456) << "2024-03-01T08:00:00.123456Z";
        QTest::newRow("before epoch") << qint64(-500000) << "1969-12-31T23:59:59.500Z";
        // Years outside 0 to 9999 are written with a sign and six digits.
        QTest::newRow("year 10000") << qint64(253402300800000000) << "+010000-01-01T00:00:00.000Z";
        QTest::newRow("negative year") << qint64(-62198755200000000) << "-000001-01-01T00:00:00.000Z";
        // Seven microseconds after the start of the year, on a negative count. The split into
        // seconds and fraction must round down, so that the fraction stays +7; rounding towards
        // zero would leave a negative remainder.
        QTest::newRow("year 42, seven microseconds")
            << qint64(-60841756799999993) << "0042-01-01T00:00:00.000007Z";
        QTest::newRow("one microsecond") << qint64(1709280000000001) << "2024-03-01T08:00:00.000001Z";
    }

    void isoWrite()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(iso8601::formatUtcMicros(micros), text);
        // Reading the text back must give the same count, so the parser has to accept the signed
        // six-digit years too.
        QCOMPARE(iso8601::parseToUtcMicros(text), micros);
    }

    void transcriptStatus()
    {
        const auto s = EpisodeTranscriptStatus::fromJson(json::parse(R"({
            "show_id": 7, "rss_guid": "g", "status": "READY", "dai_state": "maybe",
            "transcript_audio_duration_ms": "1000", "episode_id": "  ", "transcript_url": " u ",
            "translation_urls": {"fr": "f", "": "x", "de": ""},
            "translations": {"zh": [{"source": 2, "url": "a"}, {"source": 3, "url": "b"}, {"source": 1.9, "url": "c"},
                                    {"source": "3", "url": "d"}, {"source": 3, "url": ""}],
                             "ja": [{"source": "1", "url": "x"}], "ko": "no"}})"));
        QCOMPARE(s.showId, QStringLiteral("7"));
        // "READY" in capitals is not recognised, and the unknown dai_state likewise falls back to
        // a default instead of failing the record.
        QCOMPARE(s.status, TranscriptStatus::none);
        QCOMPARE(s.daiState, ShowDaiState::unknown);
        // This duration is read only from a JSON number; the text "1000" counts as 0.
        QCOMPARE(s.transcriptAudioDurationMs, 0);
        QVERIFY(!s.episodeId);
        QCOMPARE(s.transcriptUrl, QStringLiteral("u"));
        // Source 3 comes first, then 1, then 2. The 1.9 of "c" is cut to 1, which puts it ahead of
        // "a"; "d" drops out because its source is a text, and the last entry because its URL is
        // empty.
        QCOMPARE(s.translationCandidates("zh"), QStringList({"b", "c", "a"}));
        // Languages come from both members, but only where a usable URL remains: "ja" has only a
        // text source, "ko" is no list, "de" has an empty URL and one key is empty.
        QCOMPARE(s.translationLangs(), QStringList({"zh", "fr"}));
        // A URL from the plain translation_urls map counts as source 1.
        QCOMPARE(s.translationSourcesOf("fr"), QList<TranslationSourceUrl>({{1, "f"}}));
        QVERIFY(s.translationSourcesOf("ja").isEmpty());
        // Cut off, not rounded: 1000.7 gives 1000.
        QCOMPARE(EpisodeTranscriptStatus::fromJson(json{{"transcript_audio_duration_ms", 1000.7}})
                     .transcriptAudioDurationMs,
                 1000);
        // Both values fit source + 3, which ranks sources other than 1 to 3 behind those three.
        QCOMPARE(TranslationSourceUrl::rankOf(0), 3);
        QCOMPARE(TranslationSourceUrl::rankOf(4), 7);
    }

    void sentences()
    {
        const QByteArray transcript = R"([
            {"idx": 2, "start_ms": "1200", "end_ms": 1900, "text": "second", "words": [{"text": "w"}, 5]},
            {"idx": 1, "start_ms": 100.5, "end_ms": 900, "text": "first", "words": "none"},
            {"idx": 3, "start_ms": 2000},
            "skip me",
            {"idx": 4, "start_ms": 50, "end_ms": 60}])";
        // For a repeated index the later entry wins, so "premier" replaces "un", and the text "1"
        // matches the number 1. 4.4 rounds to 4, while an empty text counts as no translation.
        const QByteArray translation = R"([{"idx": 1, "text": "un"}, {"idx": "1", "text": "premier"},
                                           {"idx": 2.0, "text": ""}, {"idx": 4.4, "text": "quatre"}])";
        const auto lines = parseSentences(transcript, translation);
        // Of five entries, the one without an end and the bare string are dropped. The rest are
        // ordered by start and not by index: 50, 101, 1200.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0].idx, 4);
        QCOMPARE(lines[0].translation, QStringLiteral("quatre"));
        QCOMPARE(lines[1].startMs, 101);
        QCOMPARE(lines[1].translation, QStringLiteral("premier"));
        QVERIFY(lines[1].words.isEmpty());
        QCOMPARE(lines[2].startMs, 1200);
        QVERIFY(!lines[2].translation);
        QCOMPARE(lines[2].words.size(), 1);
        QCOMPARE(lines[2].words[0].startMs, 0);

        // A root that is no list and a body that is no JSON both give an empty result instead of
        // an exception.
        QVERIFY(parseSentences("{\"idx\": 1}").isEmpty());
        QVERIFY(parseSentences("not json").isEmpty());
        // A broken translation costs only the translations; the transcript lines remain.
        QCOMPARE(parseSentences(transcript, QByteArray("broken")).size(), 3);
    }

    void takedownRoundTrip()
    {
        const auto list =
            TakedownList::fromJson(json::parse(R"({"version": "v9", "show_ids": [42, "a", null, ""],
            "apple_collection_ids": [1, "2", 3.5], "episodes": [{"show_id": "s", "rss_guid": "g"}, {"rss_guid": 5}, 1]})"));
        // Number 42 becomes the text "42"; the null and the empty id are dropped.
        QCOMPARE(list.showIds, QSet<QString>({"42", "a"}));
        // Stricter than the show ids: only the JSON integer is taken, neither "2" nor 3.5.
        QCOMPARE(list.appleCollectionIds, QSet<qint64>({1}));
        // An episode without a show id is kept under an empty one, and its numeric guid becomes
        // text.
        QCOMPARE(list.episodeKeys,
                 QSet<QString>({TakedownList::episodeKey("s", "g"), TakedownList::episodeKey("", "5")}));
        // Goes through dumped text, so the written form itself must be readable again.
        QCOMPARE(TakedownList::fromJson(nlohmann::json::parse(list.toJson().dump())), list);
        // A member of the wrong type throws, whereas a null one, checked below, reads like an
        // empty list.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 TakedownList::fromJson(json{{"apple_collection_ids", "1"}}));
        QCOMPARE(TakedownList::fromJson(json{{"show_ids", nullptr}}), TakedownList());
    }

    void appleResults_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("cover");
        // With both sizes present the 60 artwork is taken over the 30 one.
        QTest::newRow("complete")
            << QByteArray(
                   R"({"collectionId": 9, "feedUrl": "f", "artworkUrl60": "s60", "artworkUrl30": "s30"})")
            << true << "s60";
        QTest::newRow("zero id") << QByteArray(R"({"collectionId": 0, "feedUrl": "f"})") << false << "";
        QTest::newRow("text id") << QByteArray(R"({"collectionId": "9", "feedUrl": "f"})") << false << "";
        QTest::newRow("blank feed") << QByteArray(R"({"collectionId": 9, "feedUrl": "  "})") << false << "";
    }

    void appleResults()
    {
        QFETCH(QByteArray, result);
        QFETCH(bool, kept);
        QFETCH(QString, cover);
        const auto item = SearchShowItem::fromApple(json::parse(result.toStdString()), "jp");
        QCOMPARE(item.has_value(), kept);
        if (kept) {
            QCOMPARE(item->coverUrl, cover);
            // The country comes from the caller's argument, as the result itself holds none.
            QCOMPARE(item->country, QStringLiteral("jp"));
            QVERIFY(item->showId.isEmpty());
        }
    }

    void categoriesAndSearchSource()
    {
        const json extras = json::parse(R"({"podcast": {"search_source": "Server", "categories": [
            {"genre_id": 1301, "name": {"zh-Hans": "", "en": "Arts"}}, {"genre_id": "", "name": {"en": "x"}},
            {"genre_id": "9", "name": {"en": null}}]}})");
        // One entry without a genre or without any name rejects the whole list.
        QVERIFY(!PodcastCategory::parseRemote(extras));
        const auto categories = PodcastCategory::parseRemote(json::parse(
            R"({"podcast": {"categories": [{"genre_id": 1301, "name": {"zh-Hans": "", "en": "Arts"}}]}})"));
        QVERIFY(categories);
        QCOMPARE(categories->size(), 1);
        QCOMPARE(categories->first().genreId, QStringLiteral("1301"));
        // The "zh-Hans" name is empty, so the lookup falls back to the English one.
        QCOMPARE(categories->first().localizedName("zh"), QStringLiteral("Arts"));
        // An empty list is refused as well, so a successful result holds at least one category.
        QVERIFY(!PodcastCategory::parseRemote(json{{"podcast", {{"categories", json::array()}}}}));
        // The match is case-sensitive: "Server" is not recognised and falls back to apple.
        QCOMPARE(PodcastSearchSources::fromRuntimeExtras(extras), PodcastSearchSource::apple);
        QCOMPARE(PodcastSearchSources::fromRuntimeExtras(json{{"podcast", {{"search_source", "server"}}}}),
                 PodcastSearchSource::server);
        QCOMPARE(PodcastSearchSources::current(std::nullopt), PodcastSearchSource::apple);
    }

    void categoryEpisodeNumbers()
    {
        const auto e =
            CategoryEpisodeItem::fromJson(json{{"duration_ms", "90000"}, {"published_at", "garbage"}});
        QCOMPARE(e.durationMs, 90000);
        QVERIFY(!e.publishedAt);
        // Unlike wire::asInt, which would round this to 1235, the field refuses a fraction,
        // although it does accept the text "90000".
        QVERIFY(!CategoryEpisodeItem::fromJson(json{{"duration_ms", 1234.5}}).durationMs);
    }
};

// Unlike QTEST_GUILESS_MAIN, this creates the application object that fits the linked Qt modules,
// which can be a GUI one.
QTEST_MAIN(TstWireRecords)
#include "tst_wire_records.moc"
