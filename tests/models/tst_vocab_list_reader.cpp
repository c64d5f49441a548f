// The word list reader against the document it replaces: for every body, reading the bytes as they
// stream must give what parsing them and reading the document's members gives — the same records,
// the same refusal, the same nothing for a body that is no JSON.
#include "models/json_read.h"
#include "models/vocab_list_reader.h"
#include "services/api/api_client.h"

#include <QTest>

using nlohmann::json;

namespace {

// The refusal an envelope's code and message make, as the client reports it; empty when none.
QString refusalOf(const json *code, const json *message)
{
    // Both readers' results pass through this one function, so they can be compared as plain text:
    // code 7 with the message "refused" gives "7 refused". A missing code would show as 0.
    try {
        throwIfRefused(code, message, 200);
    } catch (const ApiException &e) {
        return QStringLiteral("%1 %2").arg(e.code.value_or(0)).arg(e.message);
    }
    return {};
}

// What the reference reading yields: the refusal text and one list per requested key, in the order
// of the keys.
struct DocumentReading
{
    QString refusal;
    QList<QList<PodcastVocabItem>> lists;
};

// What the client read before: the whole document, then its members.
DocumentReading readDocument(const QByteArray &body, const QStringList &keys)
{
    DocumentReading out;
    // Sized before the early returns, so that even a body that is no JSON has one empty list per
    // key; the test indexes these lists by key.
    out.lists.resize(keys.size());
    // With exceptions switched off, a syntax error gives a discarded value instead of throwing.
    const json doc = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return out;
    // Taken before data is looked at, so a refusal survives a data member that is null or missing.
    out.refusal = refusalOf(wire::member(doc, "code"), wire::member(doc, "message"));
    const json *data = wire::member(doc, "data");
    if (!data || !data->is_object())
        return out;
    for (qsizetype k = 0; k < keys.size(); ++k) {
        const json *list = wire::member(*data, keys[k].toUtf8().constData());
        // A missing group, or one that is no list, leaves its own list empty and does not disturb
        // the others.
        if (!list || !list->is_array())
            continue;
        for (const json &item : *list) {
            // Entries that are no objects are skipped, and lists nested in the list are not
            // opened.
            if (item.is_object())
                out.lists[k].append(PodcastVocabItem::fromJson(item));
        }
    }
    return out;
}

// The fields a failure message shows; the records themselves are compared whole.
QString describe(const PodcastVocabItem &i)
{
    // An absent text shows as "-" and an absent timestamp as -1, so a real "-" or -1 looks the
    // same here. The whole-record comparison in the test tells them apart.
    const auto opt = [](const std::optional<QString> &t) { return t.value_or(QStringLiteral("-")); };
    QStringList senses;
    for (const DictSense &s : i.senses)
        senses << QStringList{s.partOfSpeech, s.definition, opt(s.definitionEn), opt(s.example),
                              opt(s.exampleTranslation)}
                      .join(u'|');
    return QStringList{i.id,
                       i.word,
                       opt(i.phonetic),
                       opt(i.definition),
                       u'[' + senses.join(u';') + u']',
                       QString::number(i.timestampMs.value_or(-1)),
                       opt(i.wordStatus),
                       i.nextReviewAt ? i.nextReviewAt->toString(Qt::ISODateWithMs) : QStringLiteral("-"),
                       QString::number(i.meadowMedia)}
        .join(u' ');
}

} // namespace

// One table-driven test: each row is a body, the keys to ask for, and the outcome expected of both
// readers.
class TstVocabListReader : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatTheDocumentReads_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("keys");
        // How many records the body holds, so that a case never passes by both readers reading
        // nothing; and the refusal it makes.
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("refusal");
        const QStringList groups{u"new"_qs, u"learning"_qs, u"mastered"_qs};
        const QStringList due{u"items"_qs};
#ifndef Q_MOC_RUN // moc cannot read raw string literals
        const auto row = [&](const char *name, const char *body, const QStringList &keys, int records,
                             const char *refusal = "") {
            QTest::newRow(name) << QByteArray(body) << keys << records << QString::fromUtf8(refusal);
        };
        // The body names mastered first, but the lists must come out in the order of the keys:
        // new, learning, mastered.
        row("groups in the order of the names",
            R"({"code":0,"message":"ok","data":{"mastered":[{"id":"m","word":"c"}],"new":[{"id":"n","word":"a",
                "phonetic":" /a/ ","senses":[{"part_of_speech":"n.","definition":"词","example":"  "}],
                "next_review_at":"2026-03-01T10:00:00.250Z","timestamp_ms":1500,"word_status":"new"}],
                "learning":[{"id":"l","word":"b","created_at":"2026-03-01 10:00:00"}]}})",
            groups, 3);
        // The "new" list was not asked for, so its record does not count.
        row("due items", R"({"code":0,"data":{"items":[{"id":"1"},{"id":"2"}],"new":[{"id":"x"}]}})", due, 2);
        // Nearly every field has an unexpected type. The row fixes only that the record is kept;
        // what the fields become is whatever the document reader makes of them.
        row("members of other types read by the fields' own rules",
            R"({"data":{"new":[{"id":7,"word":{"b":[1,2.5],"a":null},"phonetic":[" x "],"definition":12.0,
                "timestamp_ms":"0x10","episode_duration_ms":2.5,"meadow_media":true,"word_status":5,
                "next_review_at":{"at":1},"created_at":"  ","show_title":false,"audio_url":-3,
                "senses":[{"part_of_speech":{"x":[{}]},"definition":[],"definition_en":1e2}]}]}})",
            groups, 1);
        // Values around the 64-bit limits: 18446744073709551615 is 2^64 - 1, -9223372036854775808
        // is the signed minimum, and the text in the last record is one above the signed maximum.
        // None of them may cost its record, hence six.
        row("numbers at the edges",
            R"({"data":{"new":[{"timestamp_ms":-0.5},{"timestamp_ms":9.3e18},{"timestamp_ms":18446744073709551615},
                {"timestamp_ms":-9223372036854775808},{"timestamp_ms":" +12 "},{"meadow_media":"9223372036854775808"}]}})",
            groups, 6);
        // The second "new" replaces the first whole, so "first" is gone and one record remains
        // there, plus one in learning. A streaming reader must therefore drop what it has already
        // collected when a key comes again, in records and senses too.
        row("later duplicates win",
            R"({"data":{"new":[{"id":"first"}],"new":[{"id":"a","id":"b","senses":[{"definition":"x"}],
                "senses":"none","word":"w","word":null}],"learning":[{"id":"c","senses":[{"definition":"y",
                "definition":"z"}]}]}})",
            groups, 2);
        row("a later data that is no object empties the lists",
            R"({"data":{"new":[{"id":"a"}]},"data":[{"new":[{"id":"b"}]}]})", groups, 0);
        // Replaced, not merged: the learning record of the first data disappears.
        row("a later data object replaces the earlier",
            R"({"data":{"learning":[{"id":"a"}]},"data":{"new":[{"id":"b"}]}})", groups, 1);
        // Five entries in "new", but only the one object becomes a record.
        row("records only where the lists hold objects",
            R"({"data":{"new":[3,"x",null,[{"id":"nested"}],{"id":"a","senses":[1,[{"definition":"n"}],
                {"definition":"kept"}]}],"learning":{"0":{"id":"b"}},"mastered":"x","other":[{"id":"c"}]}})",
            groups, 1);
        // Position decides, not the name: only lists directly inside the root's own data count,
        // which leaves the record "c".
        row("names inside other members are not the lists",
            R"({"extra":{"data":{"new":[{"id":"a"}]}},"data":{"x":{"new":[{"id":"b"}]},"new":[{"id":"c",
                "extra":{"senses":[{"definition":"no"}],"word":"no"}}]}})",
            groups, 1);
        // Keys must be unescaped before they are matched: these spell "data", "new" and "word".
        row("escapes in keys and texts",
            R"({"d\u0061ta":{"n\u0065w":[{"w\u006frd":"\u4e2d\u6587 \ud83d\ude00 \"q\" \\ \/","id":"\t"}]}})",
            groups, 1);
        row("byte order mark", "\xEF\xBB\xBF{\"data\":{\"items\":[{\"id\":\"a\"}]}}", due, 1);
        // A refusal does not stop the reading; the record is still delivered beside it.
        row("refused with a message", R"({"code":7,"message":"refused","data":{"items":[{"id":"a"}]}})", due,
            1, "7 refused");
        // A message that is no text is shown as compact JSON with its keys sorted, so "a" comes
        // before "b" although the body has them the other way round. It also arrives before the
        // code.
        row("refused with a message that is an object", R"({"message":{"b":2,"a":[1]},"code":9,"data":null})",
            due, 0, R"(9 {"a":[1],"b":2})");
        row("refused without a message", R"({"code":-1,"message":null})", due, 0, "-1 Request failed");
        // 2^64 - 1 turned into a signed 64-bit number is -1.
        row("an unsigned code wraps as the client always read it", R"({"code":18446744073709551615})", due, 0,
            "-1 Request failed");
        row("codes that are no integers refuse nothing",
            R"({"code":7.0,"message":"no","data":{"items":[{"id":"a"}]}})", due, 1);
        row("a later code counts", R"({"code":7,"code":"7","data":{"items":[{"id":"a"}]}})", due, 1);
        // The 7 inside the list must not be mistaken for the code itself.
        row("a later code that is a list counts", R"({"code":7,"code":[7],"data":{"items":[]}})", due, 0);
        row("root list", R"([{"code":7,"data":{"items":[{"id":"a"}]}}])", due, 0);
        row("root text", R"("x")", due, 0);
        row("empty body", "", due, 0);
        // The fault comes after a complete envelope, yet the code 7 and the record must both be
        // forgotten: a body counts only once it has proved valid to its last byte.
        row("trailing bytes", R"({"code":7,"data":{"items":[{"id":"a"}]}} x)", due, 0);
        row("cut short", R"({"code":0,"data":{"items":[{"id":"a"},{"id":"b")", due, 0);
        // C3 opens a two-byte sequence, but 28 is no continuation byte.
        row("invalid UTF-8 in a text", "{\"code\":7,\"data\":{\"items\":[{\"id\":\"\xC3\x28\"}]}}", due, 0);
        row("lone surrogate", R"({"data":{"items":[{"id":"\ud800"}]}})", due, 0);
        // 1e999 does not fit a double, and the parser treats that as an error of the whole body.
        row("number out of range", R"({"code":7,"data":{"items":[{"timestamp_ms":1e999}]}})", due, 0);
        row("comment", R"({"data":{"items":[{"id":"a"}]} /* c */})", due, 0);
        // The texts and numbers of a reply as servers write them, and their invalid neighbours.
        row("blanks everywhere", " \r\n\t{ \"data\" :\n{ \"items\" : [ { \"id\" : \"a\" } , { } ] } }\t", due,
            2);
        row("empty containers as values", R"({"data":{"items":[{"id":{},"word":[],"senses":[{}]}]}})", due,
            1);
        // Eighteen and nineteen digits, one below the signed 64-bit minimum, and a value that fits
        // only the unsigned range; each still makes a record.
        row("integers of every length",
            R"({"data":{"items":[{"timestamp_ms":-0},{"timestamp_ms":0},{"timestamp_ms":999999999999999999},
                {"timestamp_ms":1000000000000000000},{"timestamp_ms":-9223372036854775809},{"id":12345678901234567890}]}})",
            due, 6);
        row("fractions and exponents", R"({"data":{"items":[{"timestamp_ms":1.5e3,"id":-2E-2,"word":0.1}]}})",
            due, 1);
        row("leading zero", R"({"data":{"items":[{"timestamp_ms":01}]}})", due, 0);
        row("minus alone", R"({"data":{"items":[{"timestamp_ms":-}]}})", due, 0);
        row("escapes of every kind",
            R"({"data":{"items":[{"id":"\b\f\n\r\t\u0000\u001F\u00e9\u00E9\u20AC\uD83D\uDE00\uffff","word":"\u007f"}]}})",
            due, 1);
        row("unknown escape", R"({"data":{"items":[{"id":"\x41"}]}})", due, 0);
        // The second escape is valid by itself, but a low surrogate must lie in DC00 to DFFF.
        row("high surrogate without its low one", R"({"data":{"items":[{"id":"\ud83d\u0041"}]}})", due, 0);
        row("high surrogate at the end of the text", R"({"data":{"items":[{"id":"\ud83d"}]}})", due, 0);
        row("short escape", R"({"data":{"items":[{"id":"\u00e"}]}})", due, 0);
        row("UTF-8 of every length",
            "{\"data\":{\"items\":[{\"id\":\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\x7F\"}]}}", due, 1);
        // C0 80 spells U+0000 in two bytes where one would do, which UTF-8 forbids.
        row("overlong UTF-8", "{\"data\":{\"items\":[{\"id\":\"\xC0\x80\"}]}}", due, 0);
        // These bytes would decode to U+D800, half of a surrogate pair.
        row("UTF-8 of a surrogate", "{\"data\":{\"items\":[{\"id\":\"\xED\xA0\x80\"}]}}", due, 0);
        // This would be U+110000, one past the last code point U+10FFFF.
        row("UTF-8 beyond the last code point", "{\"data\":{\"items\":[{\"id\":\"\xF4\x90\x80\x80\"}]}}", due,
            0);
        row("UTF-8 cut short", "{\"data\":{\"items\":[{\"id\":\"\xE4\xB8\"}]}}", due, 0);
        // In an ordinary literal the compiler turns \t into a real tab, and JSON allows control
        // characters only as escapes.
        row("raw control character in a text", "{\"data\":{\"items\":[{\"id\":\"a\tb\"}]}}", due, 0);
        row("comma before the end of a list", R"({"data":{"items":[{"id":"a"},]}})", due, 0);
        row("comma before the end of an object", R"({"data":{"items":[{"id":"a",}]}})", due, 0);
        row("cut literal", R"({"data":{"items":[{"id":tru}]}})", due, 0);
        row("literal run on", R"({"data":{"items":[{"id":nullx}]}})", due, 0);
        row("missing colon", R"({"data":{"items":[{"id" "a"}]}})", due, 0);
        row("two roots", R"({"data":{}}{"data":{}})", due, 0);
#endif
    }

    void readsWhatTheDocumentReads()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, keys);
        QFETCH(int, records);
        QFETCH(QString, refusal);

        const DocumentReading expected = readDocument(body, keys);
        std::vector<std::string> names;
        for (const QString &k : keys)
            names.push_back(k.toStdString());
        // A braced list has its length fixed in the source, so the call is written once per key
        // count. Rows must therefore use exactly one key or three.
        const VocabListReply got = keys.size() == 1
                                       ? readVocabListReply(body, {names[0]})
                                       : readVocabListReply(body, {names[0], names[1], names[2]});

        QCOMPARE(refusalOf(&got.code, &got.message), expected.refusal);
        // Agreement alone could hide an error both readers share, so the refusal is also held
        // against the text written in the row.
        QCOMPARE(expected.refusal, refusal);
        QCOMPARE(qsizetype(got.lists.size()), keys.size());
        int total = 0;
        for (qsizetype k = 0; k < keys.size(); ++k) {
            QStringList gotItems, expectedItems;
            for (const PodcastVocabItem &i : got.lists[size_t(k)])
                gotItems << describe(i);
            for (const PodcastVocabItem &i : expected.lists[k])
                expectedItems << describe(i);
            // The descriptions come first because they show readably which field differs; the
            // comparison of whole records after them also covers fields the descriptions leave
            // out.
            QCOMPARE(gotItems, expectedItems);
            QVERIFY(got.lists[size_t(k)] == expected.lists[k]);
            total += int(got.lists[size_t(k)].size());
        }
        QCOMPARE(total, records);
    }
};

QTEST_GUILESS_MAIN(TstVocabListReader)
#include "tst_vocab_list_reader.moc"
