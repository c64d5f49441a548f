// qk-fuzz-seeds DIR: writes one folder of seed inputs per fuzz target (DIR/<target>/), made with
// the builders and fixtures of the tests, so that fuzzing starts from well-formed files.
#include "models/rss_episode.h"
#include "platform/standard_codec.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "support/mdict_writer.h"
#include "support/qkfp_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

// Root of all output; main sets it before the first seeding function runs, and seed() builds each
// path from it.
QString g_root;

// Creates the target's folder as needed and replaces a file of the same name, so names must differ
// within a target. An open failure or a short write ends the process through qFatal, which is why
// no caller checks a result.
void seed(const QString &target, const QString &name, const QByteArray &bytes)
{
    // The result is not looked at: if the folder cannot be made, opening the file below fails and
    // reports it.
    QDir().mkpath(g_root + u'/' + target);
    QFile file(g_root + u'/' + target + u'/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write seed %s/%s", qPrintable(target), qPrintable(name));
}

void channelCodec()
{
    using qk::ChannelValue;
    // The casts pick the encoded type, so int32 and int64 each get a seed. The shift binds before
    // the OR: (1 << 53) | 7 is 9007199254740999, past the range where a double holds every
    // integer. The bytes entry gives its length because it starts with a NUL.
    const QList<QPair<QString, ChannelValue>> values = {
        {"null", ChannelValue()},
        {"int", ChannelValue(int32_t(-7))},
        {"long", ChannelValue(int64_t(1) << 53 | 7)},
        {"double", ChannelValue(3.25)},
        {"text", ChannelValue(QStringLiteral("夸卡电台 😀 é"))},
        {"bytes", ChannelValue(QByteArray("\x00\x01\xff", 3))},
        {"int-list", ChannelValue(QVector<int32_t>{1, -2, 3})},
        {"long-list", ChannelValue(QVector<int64_t>{int64_t(1) << 40, -1})},
        {"double-list", ChannelValue(QVector<double>{0.5, -1e300})},
        {"list", ChannelValue(qk::ChannelList{ChannelValue(true), ChannelValue("x"), ChannelValue()})},
        {"map", ChannelValue(qk::ChannelMap{{"path", ChannelValue("/tmp/a.mp3")},
                                            {"rate", ChannelValue(int32_t(8000))},
                                            {"nested", ChannelValue(qk::ChannelList{ChannelValue(1.5)})}})},
    };
    for (const auto &[name, value] : values)
        seed("fuzz_channel_codec", name, qk::StandardCodec::encode(value));
    // The three envelopes follow the bare values: a call with its argument map, a success and an
    // error with code, message and details.
    seed("fuzz_channel_codec", "call",
         qk::MethodCodec::encodeCall(
             {QStringLiteral("decodeToPcm"), ChannelValue(qk::ChannelMap{{"url", ChannelValue("a")}})}));
    seed("fuzz_channel_codec", "result-ok",
         qk::MethodCodec::encodeResult(qk::MethodResult::success(ChannelValue(42))));
    seed("fuzz_channel_codec", "result-error",
         qk::MethodCodec::encodeResult(
             qk::MethodResult::error("E_IO", "cannot read", ChannelValue("details"))));
}

void fingerprint()
{
    std::vector<qktest::Peak> peaks;
    // The second value wraps at 500 and so fits 16 bits: f = 13 gives 481, f = 14 gives 518 % 500
    // = 18. Since 37 and 500 share no factor, the 40 values all differ.
    for (std::uint32_t f = 0; f < 40; ++f)
        peaks.push_back({f, std::uint16_t((f * 37) % 500)});
    seed("fuzz_fingerprint", "reference", qktest::QkfpBuilder().addPeaks(peaks).build());
    // Two entries with the same first argument, plus two bytes handed to trailing().
    seed("fuzz_fingerprint", "reference-trailing",
         qktest::QkfpBuilder().add(1, 2).add(1, 9).trailing("xx").build());
    seed("fuzz_fingerprint", "peaks", qktest::peaksBlob(peaks));
    // The same 40 peaks, with 1000 as second argument, far more than there are.
    seed("fuzz_fingerprint", "peaks-short", qktest::peaksBlob(peaks, 1000));
}

// Only the leading bytes of each format are written. Lengths are explicit because a QByteArray
// made from a plain literal ends at its first NUL.
void audioSniff()
{
    // A ten-byte ID3v2 header whose last four bytes give a tag size of 10. The ten zeros added
    // next fill that tag, so the MPEG frame header starts at offset 20.
    QByteArray id3("ID3\x04\x00\x00\x00\x00\x00\x0a", 10);
    id3 += QByteArray(10, '\0') + QByteArray("\xff\xfb\x90\x64", 4);
    seed("fuzz_audio_sniff", "mp3-id3", id3);
    seed("fuzz_audio_sniff", "mp3", QByteArray("\xff\xfb\x90\x64\x00\x00", 6));
    seed("fuzz_audio_sniff", "wav", QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    // The signature and the header of a 34-byte (0x22) metadata block, without the block itself.
    seed("fuzz_audio_sniff", "flac", QByteArray("fLaC\x00\x00\x00\x22", 8));
    seed("fuzz_audio_sniff", "ogg", QByteArray("OggS\x00\x02", 6));
    // The box size says 32 bytes but 16 are present. The literal is split after \x20 because the f
    // of ftyp would otherwise be read as another hex digit.
    seed("fuzz_audio_sniff", "mp4",
         QByteArray("\x00\x00\x00\x20"
                    "ftypM4A \x00\x00\x00\x00",
                    16));
    seed("fuzz_audio_sniff", "aac", QByteArray("\xff\xf1\x50\x80\x02\x1f\xfc", 7));
    // A path instead of audio bytes: an upper-case extension followed by a second one.
    seed("fuzz_audio_sniff", "name", "/home/u/Downloads/episode.M4A.part");
}

// The session seed mixes LF, CRLF and bare CR line ends, has a comment line between events, and
// ends its last event without the blank line that closes an event.
void explainSse()
{
    // The first byte sets the piece size the body is cut into.
    seed("fuzz_explain_sse", "session-delta-done",
         "\x03"
         "event: session\ndata: {\"session_id\":\"s1\",\"rounds_left\":2}\n\n"
         "event: delta\r\ndata: {\"text\":\"Hel\"}\r\n\r\n"
         ": keep-alive\n\n"
         "event: delta\rdata: {\"text\":\"lo \xe4\xb8\xad\"}\r\r"
         "event: done\ndata: {\"suggestion\":\"more\"}\n");
    seed("fuzz_explain_sse", "error",
         "\x00"
         "event: error\ndata: {\"code\":429,\n"
         "data: \"message\":\"slow down\"}\n\n");
}

// The three items go from complete to bare: one with all fields, one with an ISO date, a negative
// duration and no guid, and one without an enclosure. The title comes from an entity declared in
// the DOCTYPE, whose text holds a further entity.
QByteArray feedDocument()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE rss [<!ENTITY show \"Quokka &amp; Co\">]>\n"
           "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"><channel>"
           "<title>&show;</title><description><![CDATA[<p>Learn <b>English</b></p><ul><li>one</li></ul>]]>"
           "</description><itunes:summary>Summary</itunes:summary>"
           "<item><title> First &#233;pisode </title><guid>g1</guid>"
           "<pubDate>Tue, 05 Mar 2024 10:00:00 GMT</pubDate><itunes:duration>1:02:03</itunes:duration>"
           "<description><![CDATA[<p>Notes &amp; <a href=\"https://x\">links</a></p>]]></description>"
           "<enclosure url=\"https://a/1.mp3\" type=\"audio/mpeg\" length=\"1\"/>"
           "<itunes:image href=\"https://i/1.jpg\"/><itunes:explicit>Yes</itunes:explicit></item>"
           "<item><pubDate>2024-03-05T10:00:00.123456Z</pubDate><itunes:duration>-1:00</itunes:duration>"
           "<enclosure url=\"https://a/2.mp3\"/></item>"
           "<item><guid>no audio</guid></item>"
           "</channel></rss>\n";
}

void feed()
{
    seed("fuzz_feed", "feed", feedDocument());
    seed("fuzz_feed", "no-channel", "<rss><item/></rss>");
    // Date forms beside the usual one: no weekday, two-digit year and no seconds; a four-letter
    // month with a half-hour zone (08:30:15 -0230 is 11:00:15 UTC); and a space in place of the T.
    seed("fuzz_feed", "dates",
         "<rss><channel><item><pubDate>5 Mar 24 10:00 +0800</pubDate><enclosure url=\"http://a/b\"/></item>"
         "<item><pubDate>Wed, 13 Sept 2023 08:30:15 -0230</pubDate><enclosure url=\"http://a/c\"/></item>"
         "<item><pubDate>2024-03-05 12:00:00.250+02:00</pubDate><enclosure url=\"http://a/d\"/></item>"
         "</channel></rss>");
    // 3723000 ms is 1:02:03, the duration of the first item in feedDocument(). The second episode
    // leaves out the optional values and has its audio URL as first argument too.
    const QList<RssEpisode> episodes = {
        RssEpisode("g1", false, "T\xc3\xabst \"q\"",
                   QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0, 250), Qt::UTC), 3723000, "https://a/1.mp3",
                   "<p>x</p>\n", QStringLiteral("https://i/1.jpg"), true),
        RssEpisode("https://a/2.mp3", true, "", std::nullopt, std::nullopt, "https://a/2.mp3", "",
                   std::nullopt, false)};
    // Encoding through the store itself keeps this seed in step with the cache format.
    seed("fuzz_feed_cache", "cache", FileRssFeedCacheStore::encode(episodes));
    // Valid JSON with unexpected types: numbers for guid and title, a padded hex string as
    // duration, a bare 3 among the objects and a blank image URL.
    seed("fuzz_feed_cache", "lenient",
         "[{\"guid\":12,\"title\":1.5,\"published_at\":\"2024-03-05T12:00:00+02:00\",\"duration_ms\":\" 0x10 "
         "\"},"
         "3,{\"guid\":\"g\",\"explicit\":\"true\",\"image_url\":\"  \"}]");
}

void showNotes()
{
    // Covers nested inline tags, both list kinds, a script element, and a bare link and an entity
    // outside any tag.
    seed("fuzz_show_notes", "notes",
         "<p>Intro <b>bold</b> <i>it</i> <a href=\"https://example.com/x\">link</a></p>"
         "<ul><li>one</li><li>two <br> lines</li></ul><ol><li>first</li></ol>"
         "<blockquote>quote</blockquote><h2>Head</h2><script>x()</script>https://bare.example/link &amp; "
         "more");
    seed("fuzz_show_notes", "plain", "Just text\n\nwith  gaps and https://a.b/c?d=e");
}

void transcript()
{
    // Two JSON arrays joined by one NUL byte, with matching idx values 0 and 1. The NUL is added
    // as its own QByteArray because inside the literal it would end the text. The second segment
    // has a string, a fraction and a number where the first has integers and text.
    seed("fuzz_transcript", "with-translation",
         "[{\"idx\":0,\"start_ms\":0,\"end_ms\":1200,\"text\":\"Hi there\","
         "\"words\":[{\"text\":\"Hi\",\"start_ms\":0,\"end_ms\":400},{\"text\":\"there\",\"start_ms\":400,"
         "\"end_ms\":1200}]},"
         "{\"idx\":1,\"start_ms\":\"1200\",\"end_ms\":2500.5,\"text\":42}]" +
             QByteArray(1, '\0') + "[{\"idx\":0,\"text\":\"Bonjour\"},{\"idx\":1,\"text\":\"x\"}]");
    // One array without the NUL separator; its times exceed 32 bits and its idx is a hex string.
    seed("fuzz_transcript", "only", "[{\"idx\":\"0x1F\",\"start_ms\":5000000000,\"end_ms\":5000000001}]");
}

void vocabList()
{
    seed(
        "fuzz_vocab_list", "list",
        R"({"code":0,"message":"ok","data":{"new":[{"id":"v-1","word":"lighthouse","phonetic":"/ˈlaɪt.haʊs/",)"
        R"("senses":[{"part_of_speech":"n.","definition":"灯塔","example":"\u4e2d \ud83d\ude00"}],)"
        R"("next_review_at":"2026-03-01T10:00:00.250Z","timestamp_ms":1500,"meadow_media":3}],)"
        R"("items":[{"id":"v-2","word":{"b":[1,2.5e3]},"timestamp_ms":"0x10"},7]}})");
    // A non-zero code with null data, and an object where the other seed has a message string.
    seed("fuzz_vocab_list", "refused", R"({"code":9050,"message":{"text":"Word not found"},"data":null})");
}

void mdictFiles()
{
    // The first byte: bit 0 picks .mdx (set) or .mdd, the rest the encodings of the direct steps.
    QList<QPair<QString, QString>> words;
    // Every third key gets the accent: w0é, w1, w2, w3é and so on, which puts non-ASCII text among
    // plain keys.
    for (int i = 0; i < 12; ++i)
        words.append({QStringLiteral("w%1%2").arg(i).arg(QString::fromUtf8(i % 3 ? "" : "é")),
                      QStringLiteral("`1`record %1 text\n").arg(i)});
    // Puts the selector byte in front of the dictionary, so the file proper starts at offset 1.
    auto add = [](const QString &name, char selector, const QByteArray &file) {
        seed("fuzz_mdict", name, QByteArray(1, selector) + file);
    };
    MdictWriterOptions v1;
    v1.engineVersion = "1.2";
    // Twelve words at five per block make key blocks of 5, 5 and 2.
    v1.keysPerBlock = 5;
    v1.recordBlockSize = 64;
    add("v1", 1, buildMdict(mdictTextEntries(words), v1));
    MdictWriterOptions scrambled;
    scrambled.encrypted = "2";
    scrambled.scrambleKeyIndex = true;
    scrambled.keysPerBlock = 4;
    scrambled.recordBlockSize = 50;
    // Defines style 1 with its opening and closing tags, which the 1 between backquotes at the
    // start of each record refers to. The tags are escaped because the header is XML.
    scrambled.extraAttributes = {{"StyleSheet", "1\n&lt;b&gt;\n&lt;/b&gt;\n"}};
    add("v2-scrambled", 1 | 8 | 16, buildMdict(mdictTextEntries(words), scrambled));
    MdictWriterOptions junk;
    // Size fields of 2^40 bytes on a tiny file. The cast comes before the shift because 40 is too
    // far for a 32-bit int.
    junk.keyIndexDecodedSizeField = quint64(1) << 40;
    junk.keyBlockDecodedSizeField = quint64(1) << 40;
    add("v2-junk-sizes", 1 | 8, buildMdict(mdictTextEntries(words), junk));
    MdictWriterOptions resources;
    resources.encoding = std::nullopt;
    resources.keysPerBlock = 4;
    resources.recordBlockCompression = 0;
    QList<MdictWriterEntry> files;
    // Sizes run 1, 8, 15, 22, 29, 36, each file filled with its own index. Its selector below, 2 |
    // 8, leaves bit 0 clear for .mdd.
    for (int i = 0; i < 6; ++i)
        files.append({QStringLiteral("\\res\\f%1.png").arg(i), QByteArray(i * 7 + 1, char(i))});
    add("mdd-utf16", 2 | 8, buildMdict(files, resources));
    MdictWriterOptions gbk;
    gbk.encoding = "GBK";
    gbk.keyBlockCompression = 0;
    // GBK is named for the entries as well as in the options; the two must agree, or the records
    // would not be in the encoding the options give.
    add("gbk", 1 | 4 | 8,
        buildMdict(
            mdictTextEntries({{QString::fromUtf8("中文"), QString::fromUtf8("释义")}, {"abc", "y"}}, "GBK"),
            gbk));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The program name counts as an argument, so two means exactly one DIR.
    if (app.arguments().size() != 2) {
        QTextStream(stderr) << "usage: qk-fuzz-seeds DIR\n";
        return 2;
    }
    g_root = app.arguments()[1];
    channelCodec();
    fingerprint();
    audioSniff();
    explainSse();
    feed();
    showNotes();
    transcript();
    vocabList();
    mdictFiles();
    return 0;
}
