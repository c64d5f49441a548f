/*
 * Checks how Sentence reads one transcript line from parsed JSON and how it copies itself with
 * changes. A table of lines drives the first test: a line survives only if its index, start and
 * end can be read as whole numbers, while its text may be missing or of another type. Two further
 * tests cover the nested word list, where the rules are looser, and the last one covers copyWith
 * and equality. The tests share no state, so they can run in any order.
 */
#include "models/sentence.h"

#include <QtTest>

#include <nlohmann/json.hpp>

using nlohmann::json;

class TestSentence : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before readsLine and then calls that once per row. Column names and types
    // must match what the test fetches. Rows with kept false carry zeros and an empty text only to
    // fill the columns; they are not compared.
    void readsLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("idx");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<QString>("text");

        QTest::newRow("plain") << R"({"idx":3,"start_ms":1200,"end_ms":2500,"text":"Hi there"})" << true << 3
                               << qint64(1200) << qint64(2500) << "Hi there";
        QTest::newRow("start as text") << R"({"idx":0,"start_ms":"1200","end_ms":2000})" << true << 0
                                       << qint64(1200) << qint64(2000) << "";
        QTest::newRow("text with blanks and sign")
            << R"({"idx":" +7 ","start_ms":" -5","end_ms":9})" << true << 7 << qint64(-5) << qint64(9) << "";
        // The prefix selects base 16: 1 * 16 + 15 = 31.
        QTest::newRow("hexadecimal text")
            << R"({"idx":"0x1F","start_ms":0,"end_ms":1})" << true << 31 << qint64(0) << qint64(1) << "";
        // A JSON real is rounded, not refused: 1200.5 becomes 1201 and -3.5 becomes -4, so ties
        // move away from zero on both sides.
        QTest::newRow("real rounds half away from zero") << R"({"idx":1,"start_ms":1200.5,"end_ms":-3.5})"
                                                         << true << 1 << qint64(1201) << qint64(-4) << "";
        QTest::newRow("real below half") << R"({"idx":1,"start_ms":1200.49,"end_ms":2000})" << true << 1
                                         << qint64(1200) << qint64(2000) << "";
        // 5000000000 is above 2^32 (4294967296); cut to 32 bits it would come out as 705032704.
        QTest::newRow("beyond 32 bits") << R"({"idx":1,"start_ms":5000000000,"end_ms":5000000001})" << true
                                        << 1 << qint64(5000000000) << qint64(5000000001) << "";
        QTest::newRow("integer text form") << R"({"idx":1,"start_ms":0,"end_ms":1,"text":42})" << true << 1
                                           << qint64(0) << qint64(1) << "42";
        // The real keeps its ".0", so 12.0 and 12 give different texts.
        QTest::newRow("whole real text form") << R"({"idx":1,"start_ms":0,"end_ms":1,"text":12.0})" << true
                                              << 1 << qint64(0) << qint64(1) << "12.0";
        QTest::newRow("real text form") << R"({"idx":1,"start_ms":0,"end_ms":1,"text":1.5})" << true << 1
                                        << qint64(0) << qint64(1) << "1.5";
        QTest::newRow("boolean text form") << R"({"idx":1,"start_ms":0,"end_ms":1,"text":false})" << true << 1
                                           << qint64(0) << qint64(1) << "false";
        QTest::newRow("null text") << R"({"idx":1,"start_ms":0,"end_ms":1,"text":null})" << true << 1
                                   << qint64(0) << qint64(1) << "";

        // From here on the line is refused as a whole: one unreadable index or time leaves no
        // sentence.
        QTest::newRow("no end") << R"({"idx":1,"start_ms":0})" << false << 0 << qint64(0) << qint64(0) << "";
        QTest::newRow("no idx") << R"({"start_ms":0,"end_ms":1})" << false << 0 << qint64(0) << qint64(0)
                                << "";
        QTest::newRow("null start") << R"({"idx":1,"start_ms":null,"end_ms":1})" << false << 0 << qint64(0)
                                    << qint64(0) << "";
        QTest::newRow("boolean start")
            << R"({"idx":1,"start_ms":true,"end_ms":1})" << false << 0 << qint64(0) << qint64(0) << "";
        // Text must spell an integer. The same fraction as a JSON number would have been rounded.
        QTest::newRow("decimal text start")
            << R"({"idx":1,"start_ms":"12.5","end_ms":1})" << false << 0 << qint64(0) << qint64(0) << "";
        QTest::newRow("words in text")
            << R"({"idx":1,"start_ms":"twelve","end_ms":1})" << false << 0 << qint64(0) << qint64(0) << "";
        QTest::newRow("decimal digits after 0x")
            << R"({"idx":1,"start_ms":"0xZZ","end_ms":1})" << false << 0 << qint64(0) << qint64(0) << "";
        // About 1e20, beyond the 64-bit maximum of roughly 9.22e18; it is refused, not clamped.
        QTest::newRow("overflowing text") << R"({"idx":1,"start_ms":"99999999999999999999","end_ms":1})"
                                          << false << 0 << qint64(0) << qint64(0) << "";
        QTest::newRow("not an object") << R"([1,2,3])" << false << 0 << qint64(0) << qint64(0) << "";
    }
    void readsLine()
    {
        QFETCH(QString, line);
        QFETCH(bool, kept);
        const auto sentence = Sentence::fromTranscriptJson(json::parse(line.toStdString()));
        QCOMPARE(sentence.has_value(), kept);
        // A refused line leaves the optional empty, so the test has to stop before dereferencing
        // it.
        if (!kept)
            return;
        QTEST(sentence->idx, "idx");
        QTEST(sentence->startMs, "startMs");
        QTEST(sentence->endMs, "endMs");
        QTEST(sentence->text, "text");
        QVERIFY(!sentence->translation);
        QVERIFY(sentence->words.isEmpty());
    }

    void readsWords()
    {
        // Inside a word a missing or unreadable time becomes 0 and the word stays, unlike on the
        // line itself. Only the entry that is no object is dropped, so four entries give three
        // words.
        const auto sentence = Sentence::fromTranscriptJson(json::parse(R"({
            "idx": 2, "start_ms": 100, "end_ms": 900, "text": "one two", "extra": "ignored",
            "words": [
                {"text": "one", "start_ms": 100, "end_ms": 400},
                "not an object",
                {"text": "two"},
                {"start_ms": "500", "end_ms": "oops"}
            ]})"));
        QVERIFY(sentence);
        const QList<SubtitleWord> expected{
            {"one", 100, 400, false}, {"two", 0, 0, false}, {"", 500, 0, false}};
        QCOMPARE(sentence->words, expected);
    }

    void wordsThatAreNotAListAreIgnored()
    {
        // An object in place of the list costs the words but not the line.
        const auto sentence =
            Sentence::fromTranscriptJson(json::parse(R"({"idx":1,"start_ms":0,"end_ms":1,"words":{"a":1}})"));
        QVERIFY(sentence);
        QVERIFY(sentence->words.isEmpty());
    }

    void copyWithKeepsOmittedFields()
    {
        const Sentence original{4, 10, 20, "old", QStringLiteral("vieux"), {{"old", 10, 20, false}}};
        // nullopt means "keep the original's value"; it stands in the middle here so that the
        // third argument can be given.
        const Sentence retexted = original.copyWith(QStringLiteral("new"), std::nullopt,
                                                    QList<SubtitleWord>{{"new", 10, 20, true}});
        QCOMPARE(retexted.text, QStringLiteral("new"));
        QCOMPARE(retexted.translation, std::optional<QString>(QStringLiteral("vieux")));
        QCOMPARE(retexted.words.first().corrected, true);
        QCOMPARE(retexted.idx, 4);

        const Sentence translated = original.copyWith(std::nullopt, QStringLiteral("neu"));
        QCOMPARE(translated.text, QStringLiteral("old"));
        QCOMPARE(translated.translation, std::optional<QString>(QStringLiteral("neu")));
        // Changing the translation leaves the words as they were.
        QCOMPARE(translated.words, original.words);

        QVERIFY(original.copyWith() == original);
        QVERIFY(translated != original);
    }
};

QTEST_GUILESS_MAIN(TestSentence)
#include "tst_sentence.moc"
