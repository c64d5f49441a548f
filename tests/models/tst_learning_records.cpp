// Wire rules of the records whose reading has traps: strict number types, lenient lists, and the
// keys a request leaves out.
#include "models/correction_records.h"
#include "models/dict_entry.h"
#include "models/note_records.h"
#include "services/api/podcast_fave_api.h"
#include "services/api/podcast_queue_api.h"

#include <QTest>

using nlohmann::json;

namespace {
#ifndef Q_MOC_RUN // moc cannot read raw string literals
// The kept row: the change time 10.9 is cut to 10, and "played" given as text does not count as
// true.
const char *const kJson0 =
    R"({"show_id":"s","rss_guid":"g","client_updated_at_ms":10.9,"deleted":true,"sort_key":2.5,"played":"true"})";
const char *const kJson1 = R"({"show_id":"s","rss_guid":"g","position_ms":"x"})";
// Both faults at once show the order of reading: a change time of the wrong type throws before the
// absent guid can drop the row.
const char *const kJson2 = R"({"show_id":"s","client_updated_at_ms":"1"})";
const char *const kJson3 = R"({"show_id":"s","rss_guid":"g","client_updated_at_ms":1,"position_ms":"1000"})";
// The counterpart of the row above: the absent guid drops the row before the position is read, so
// its wrong type never throws.
const char *const kJson4 = R"({"show_id":"s","client_updated_at_ms":1,"position_ms":"1000"})";
// Only the first item survives, with seg_idx 3.9 cut to 3. The others carry the scope "line", a
// seg_idx given as text, and an empty k.
const char *const kJson5 =
    R"([{"scope":"show","seg_idx":3.9,"lang":"zh","source":2,"k":"a"},{"scope":"line","seg_idx":1,"lang":"o","source":0,"k":"b"},{"scope":"episode","seg_idx":"3","lang":"o","source":0,"k":"c"},{"scope":"episode","seg_idx":1,"lang":"o","source":0,"k":""}])";
const char *const kJson6 =
    R"({"scope":"show","seg_idx":3,"lang":"zh","source":2,"k":"a","v":"","mine_pending":false})";
const char *const kJson7 = R"({"count":"2"})";
const char *const kJson8 = R"({"scope":"paragraph"})";
// Nearly every field has a trap: a base form that differs from the word only in case and a
// trailing blank, tags and senses of mixed types, and numbers and flags given as text.
const char *const kJson9 =
    R"({"word":"Run","source":"ecdict","content":{"base_form":"run ","tags":["cet4"," ",null,5],"senses":["x",{"definition":"d"}],"collins":"3","oxford":"true","origin":"ecdict","meadow_id":"m1","phonetics":[{"uk":"/r/"}]}})";
const char *const kJson10 = R"({"source":"llm2"})";
const char *const kJson11 = R"({"target_type":"show","show_id":"s"})";
const char *const kJson12 =
    R"({"target_type":"episode","show_id":"s","rss_guid":"g","snapshot":{"title":"t","audio_url":"a"}})";
// The flag and the list contradict each other here; the list wins, so the note does have a
// snapshot.
const char *const kJson13 =
    R"({"has_snapshot":false,"snapshot":[{"content":"c"}],"start_ms":"1200","target_type":"para"})";
#endif
json parse(const char *text)
{
    return json::parse(text);
}
} // namespace

// Bad input ends in one of three ways here, and each test pins which: the record is dropped,
// std::invalid_argument is thrown, or a default takes the value's place. Changing one into another
// changes what a caller sees.
class TstLearningRecords : public QObject
{
    Q_OBJECT

private slots:
    void queueRowsLeaveOutWhatTheRecordLacks()
    {
        PlaybackRecord r;
        r.showId = QStringLiteral("s");
        r.rssGuid = QStringLiteral("g");
        r.positionMs = 5;
        r.updatedAtMs = 9;
        // Compared as text, so the order of the keys counts as well. Title and audio address are
        // written even when empty, while unset optional values and false flags leave no key.
        QCOMPARE(
            PodcastQueueApi::toWire(r).dump(),
            std::string(
                "{\"show_id\":\"s\",\"rss_guid\":\"g\",\"title\":\"\",\"audio_url\":\"\",\"position_ms\":5,"
                "\"client_updated_at_ms\":9}"));
        r.isExplicit = r.played = r.deleted = true;
        r.sortKey = 1.5;
        r.playedAtMs = 7;
        const auto wire = PodcastQueueApi::toWire(r);
        QVERIFY(wire["explicit"] == true && wire["played"] == true && wire["deleted"] == true);
        QCOMPARE(wire["sort_key"].get<double>(), 1.5);
    }

    void queueRowsReadStrictly_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("kept") << QString::fromUtf8(kJson0) << "kept deleted sort=2.5 updated=10 played=0";
        QTest::newRow("no change time") << QString::fromUtf8(kJson1) << "dropped";
        QTest::newRow("no guid, bad change time") << QString::fromUtf8(kJson2) << "fails";
        QTest::newRow("position as text") << QString::fromUtf8(kJson3) << "fails";
        QTest::newRow("no guid, bad position") << QString::fromUtf8(kJson4) << "dropped";
    }

    void queueRowsReadStrictly()
    {
        QFETCH(QString, row);
        QFETCH(QString, outcome);
        QString got;
        // Only std::invalid_argument counts as "fails". The JSON library's own exceptions are not
        // derived from it, so one that slipped out of the reader would fail the test instead.
        try {
            const auto r = PodcastQueueApi::fromWire(json::parse(row.toStdString()));
            // The "deleted" mark appears only when the flag is set on the row and not on the
            // record inside it, so the text also proves where the flag is kept. The sort key is
            // read without a check, which a kept row must therefore supply.
            got = !r ? QStringLiteral("dropped")
                     : QStringLiteral("kept%1 sort=%2 updated=%3 played=%4")
                           .arg(r->deleted && !r->record.deleted ? QStringLiteral(" deleted") : QString())
                           .arg(*r->record.sortKey)
                           .arg(r->record.updatedAtMs)
                           .arg(int(r->record.played));
        } catch (const std::invalid_argument &) {
            got = QStringLiteral("fails");
        }
        QCOMPARE(got, outcome);
        // An answer without any keys falls back to the time passed in, so the next request starts
        // from 1234 and not from 0.
        const auto result = PodcastQueueApi::readResult(json::object(), 1234);
        QCOMPARE(result.nextSinceMs, 1234);
    }

    void correctionsRoundTrip()
    {
        const auto list = SubtitleCorrection::listFromJson(parse(kJson5));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].segIdx, 3);
        QCOMPARE(list[0].toJson().dump(), std::string(kJson6));
        // The list goes through real text and back, so a value that changes its JSON type on the
        // way would show up.
        QCOMPARE(SubtitleCorrection::listFromJson(json::parse(SubtitleCorrection::listToJson(list).dump())),
                 list);
        // A count given as text throws, while an absent count, in the next line, is read as 1.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SubtitleCorrectionGroup::fromJson(parse(kJson7)));
        QCOMPARE(SubtitleCorrectionGroup::fromJson(parse(kJson8)).count, 1);
    }

    void dictEntriesReadLeniently()
    {
        const DictEntry e = DictEntry::fromJson(parse(kJson9));
        QCOMPARE(e.source, DictSource::ecdictOnline);
        // The blank and the null are left out, and the number 5 becomes the text "5".
        QCOMPARE(e.tags, QStringList({"cet4", "5"}));
        QCOMPARE(e.senses.size(), 1);
        // "run " counts as the word "Run" itself, so there is no separate base form. The text "3"
        // and "true" set neither collins nor oxford, and the meadow_id in the input is not taken
        // over for this entry.
        QVERIFY(!e.collins && !e.oxford && !e.meadowId && e.isPlainEcdict() && !e.hasBaseForm());
        QCOMPARE(e.primaryPhonetic(), std::optional<QString>(QStringLiteral("/r/")));
        QCOMPARE(DictEntry::fromJson(parse(kJson10)).source, DictSource::llm);
    }

    void favouriteBodies()
    {
        const EpisodeSnapshot snap{QStringLiteral("t"), QStringLiteral("a"), std::nullopt, std::nullopt,
                                   false};
        // The guid and the snapshot are passed for a show too, but the body must leave them out;
        // only an episode's body carries them.
        QCOMPARE(
            PodcastFaveApi::body(QStringLiteral("s"), FaveTargetType::show, QStringLiteral("g"), snap).dump(),
            std::string(kJson11));
        QCOMPARE(PodcastFaveApi::body(QStringLiteral("s"), FaveTargetType::episode, QStringLiteral("g"), snap)
                     .dump(),
                 std::string(kJson12));
        // This reader is lenient where the queue is strict: start_ms given as text becomes 1200, a
        // missing role becomes "assistant", and the target type "para" becomes none.
        const PodcastNote n = PodcastNote::fromJson(parse(kJson13));
        QVERIFY(n.hasSnapshot);
        QCOMPARE(n.snapshot[0].role, QStringLiteral("assistant"));
        QCOMPARE(n.startMs, 1200);
        QCOMPARE(n.targetType, ExplainTarget::none);
    }
};

QTEST_GUILESS_MAIN(TstLearningRecords)
#include "tst_learning_records.moc"
