/*
 * Checks the stored description of a dictionary bundle and the functions that find audio
 * references in entry markup. A bundle goes from JSON to a value and back, first intact and then
 * with single fields removed or replaced, which separates the required fields from those with a
 * fallback. The reference tests cover the clean-up of resource paths, the choice of pronunciation
 * links by place, class and accent, and the test for Oxford entries. Tables drive most cases, and
 * each row starts from fresh input.
 */
#include "dict_reader/mdict_models.h"
#include "dict_reader/mdict_resource_refs.h"

#include <QtTest>

namespace {

// Drains the lazy sequence into a list so that a whole result can be compared at once. Without an
// accent no filtering by accent takes place.
QStringList audioOf(const QString &html, std::optional<QString> accent = std::nullopt)
{
    QStringList out;
    for (const QString &reference : mdictWordAudioReferences(html, accent))
        out << reference;
    return out;
}

// The valid bundle from which the field tests start. Each call parses anew, so a test may change
// its copy freely. The size is above 4294967296 and would not survive a 32-bit integer.
nlohmann::json bundleJson()
{
    return nlohmann::json::parse(
        "{\"id\":\"abc\",\"directory\":\"d1\",\"name\":\"Oxford\",\"mdx\":\"o.mdx\","
        "\"files\":[\"o.mdx\",\"o.MDD\",\"o.css\"],\"sizeBytes\":12345678901,\"oxford\":true,"
        "\"definitionLanguage\":\"target\"}");
}

} // namespace

// Makes the enumeration usable as a column type in the test tables. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(DefinitionLanguage)

class TestMdictModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bundleRoundTrip()
    {
        const MdictBundle bundle = MdictBundle::fromJson(bundleJson());
        QCOMPARE(bundle.sizeBytes, 12345678901LL);
        QVERIFY(bundle.oxford);
        QCOMPARE(bundle.definitionLanguage, DefinitionLanguage::target);
        QVERIFY(bundle.hasResources());
        const auto json = bundle.toJson();
        // Comparing the dumped text fixes the order of the keys as well as their values. A plain
        // nlohmann::json object sorts its keys and would start with definitionLanguage, so toJson
        // has to return a type that keeps insertion order.
        QCOMPARE(QString::fromStdString(json.dump()),
                 QStringLiteral(
                     "{\"id\":\"abc\",\"directory\":\"d1\",\"name\":\"Oxford\",\"mdx\":\"o.mdx\","
                     "\"files\":[\"o.mdx\",\"o.MDD\",\"o.css\"],\"sizeBytes\":12345678901,\"oxford\":true,"
                     "\"definitionLanguage\":\"target\"}"));
        QCOMPARE(MdictBundle::fromJson(json), bundle);
        const MdictBundle original = bundle.withLanguage(DefinitionLanguage::original);
        QCOMPARE(original.definitionLanguage, DefinitionLanguage::original);
        // withLanguage returns a changed copy. Switching back must give a value equal to bundle,
        // which shows that no other field is touched and that bundle itself stayed as it was.
        QCOMPARE(original.withLanguage(DefinitionLanguage::target), bundle);
    }

    // These two fields never make loading fail. A bad or missing value falls back to false for
    // oxford and to bilingual for the language, while the other field keeps the value from
    // bundleJson.
    void bundleLenientFields_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // JSON text; empty removes the key
        QTest::addColumn<bool>("oxford");
        QTest::addColumn<DefinitionLanguage>("language");
        // The value is JSON text, so the inner quotation marks make it a string. Only a real
        // boolean counts, and the word true in quotes is read as false.
        QTest::newRow("oxford as string") << "oxford"
                                          << "\"true\"" << false << DefinitionLanguage::target;
        QTest::newRow("oxford absent") << "oxford"
                                       << "" << false << DefinitionLanguage::target;
        QTest::newRow("unknown language") << "definitionLanguage"
                                          << "\"klingon\"" << true << DefinitionLanguage::bilingual;
        QTest::newRow("language absent") << "definitionLanguage"
                                         << "" << true << DefinitionLanguage::bilingual;
    }
    void bundleLenientFields()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, oxford);
        QFETCH(DefinitionLanguage, language);
        auto json = bundleJson();
        // An empty column removes the key, since empty text is not valid JSON and cannot stand for
        // a value.
        if (value.isEmpty())
            json.erase(key.toStdString());
        else
            json[key.toStdString()] = nlohmann::json::parse(value.toStdString());
        const auto bundle = MdictBundle::fromJson(json);
        QCOMPARE(bundle.oxford, oxford);
        QCOMPARE(bundle.definitionLanguage, language);
    }

    // A missing field and one of the wrong type must fail alike. The list is checked down to its
    // elements, and the size has to be an integer, so 1.5 is refused.
    void bundleRequiredFields_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("id missing") << "id"
                                    << "";
        QTest::newRow("name not a string") << "name"
                                           << "3";
        QTest::newRow("mdx null") << "mdx"
                                  << "null";
        QTest::newRow("files not a list") << "files"
                                          << "\"o.mdx\"";
        QTest::newRow("file not a string") << "files"
                                           << "[\"o.mdx\", 1]";
        QTest::newRow("sizeBytes real") << "sizeBytes"
                                        << "1.5";
        QTest::newRow("sizeBytes missing") << "sizeBytes"
                                           << "";
        QTest::newRow("directory missing") << "directory"
                                           << "";
    }
    void bundleRequiredFields()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        auto json = bundleJson();
        if (value.isEmpty())
            json.erase(key.toStdString());
        else
            json[key.toStdString()] = nlohmann::json::parse(value.toStdString());
        // The exceptions of nlohmann::json do not derive from std::invalid_argument, so letting
        // one of them pass through would fail here. fromJson has to report the problem in its own
        // type.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, MdictBundle::fromJson(json));
    }

    // A reference becomes a relative path with forward slashes, or is rejected when it could point
    // outside the dictionary's own resources or cannot be decoded.
    void normalize_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("path"); // "<none>" for a rejected reference
        QTest::newRow("sound scheme") << "sound://uk/hello.mp3"
                                      << "uk/hello.mp3";
        QTest::newRow("backslashes") << "\\img\\a.png"
                                     << "img/a.png";
        // The dot is skipped and b is removed again by the two dots, leaving a/c.png. In the next
        // row there is nothing left to remove, and the reference is rejected.
        QTest::newRow("dot segments") << "a/./b/../c.png"
                                      << "a/c.png";
        QTest::newRow("escape above root") << "../a.png"
                                           << "<none>";
        QTest::newRow("absolute url") << "https://example.com/a.png"
                                      << "<none>";
        QTest::newRow("data url") << "data:image/png;base64,AAAA"
                                  << "<none>";
        QTest::newRow("network path") << "//host/a.png"
                                      << "<none>";
        // A percent sign needs two hexadecimal digits after it, and here the second is a dot. The
        // bad escape is not kept as plain text; the whole reference is rejected.
        QTest::newRow("bad escape") << "a%2.png"
                                    << "<none>";
        QTest::newRow("escape at end") << "a%"
                                       << "<none>";
        QTest::newRow("escaped bad utf-8") << "a%FF.png"
                                           << "<none>";
        QTest::newRow("empty") << ""
                               << "<none>";
        // Once the dot and the empty segment are gone no name remains, which counts as a rejection
        // just like empty input.
        QTest::newRow("lone dot slash") << "./"
                                        << "<none>";
        QTest::newRow("utf-8 file name") << "snd/caf%C3%A9.mp3" << QString::fromUtf8("snd/café.mp3");
        // The check has to look at the decoded text, where this reads c:/x. The same holds for the
        // line feed hidden in %0A.
        QTest::newRow("escaped colon") << "c%3A/x"
                                       << "<none>";
        QTest::newRow("control character") << "a%0Ab"
                                           << "<none>";
        // After the sound scheme the escapes decode to two slashes, a, a backslash and b.mp3. The
        // leading slashes are dropped here, although the same slashes without a scheme make a
        // network path that is refused.
        QTest::newRow("escaped backslash after sound") << "sound:%2F%2Fa%5Cb.mp3"
                                                       << "a/b.mp3";
        // A plus sign is not turned into a space, as it would be in form data. Empty segments
        // disappear at both ends and in the middle.
        QTest::newRow("plus kept, slashes trimmed") << "/x+y//z/"
                                                    << "x+y/z";
    }
    void normalize()
    {
        QFETCH(QString, reference);
        QFETCH(QString, path);
        QCOMPARE(normalizeMdictResource(reference).value_or(QStringLiteral("<none>")), path);
    }

    // Each row gives markup, an accent and the references expected in order. The results carry the
    // sound scheme even if the path came from a script call.
    void wordAudio_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("accent");
        QTest::addColumn<QStringList>("references");
        QTest::newRow("onclick call") << "<a href=\"#\" onclick=\"v0r.v(this, 'audio/uk/run.mp3');\">x</a>"
                                      << "" << QStringList{"sound://audio/uk/run.mp3"};
        QTest::newRow("onclick double quotes, spaces") << "<a onclick='v0r.v( this ,\"a.mp3\" ) ; '>x</a>"
                                                       << "" << QStringList{"sound://a.mp3"};
        // The script is used only when the call is all it contains, apart from spaces and a
        // closing semicolon. With play() behind it the link target is taken instead.
        QTest::newRow("onclick with more code uses href")
            << "<a href=\"sound://h.mp3\" onclick=\"v0r.v(this,'a.mp3');play()\">x</a>"
            << "" << QStringList{"sound://h.mp3"};
        QTest::newRow("not a sound link") << "<a href=\"entry://run\">run</a><a>none</a>"
                                          << "" << QStringList{};
        // The class sits two levels above the link and is one of several names, so all ancestors
        // count and class names are compared one by one.
        QTest::newRow("inside examples")
            << "<div class=\"x examples\"><span><a href=\"sound://e.mp3\">e</a></span></div>"
            << "" << QStringList{};
        QTest::newRow("example folder") << "<a href=\"sound://Example/e.mp3\">e</a>"
                                        << "" << QStringList{};
        QTest::newRow("rejected path") << "<a href=\"sound://../e.mp3\">e</a>"
                                       << "" << QStringList{};
        QTest::newRow("skipped voice classes") << "<a class=\"o-voice-br\" href=\"sound://1.mp3\"></a><a "
                                                  "class=\"x o-voice-n_am\" href=\"sound://2.mp3\"></a>"
                                               << "" << QStringList{};
        QTest::newRow("document order")
            << "<p><a href=\"sound://1.mp3\"></a></p><a href=\"sound://2.mp3\"></a><div><a "
               "href=\"sound://3.mp3\"></a></div>"
            << "" << QStringList{"sound://1.mp3", "sound://2.mp3", "sound://3.mp3"};
        QTest::newRow("british skips american parent")
            << "<span class=\"o-pron-NAmE\"><a href=\"sound://run.mp3\"></a></span>"
            << "british" << QStringList{};
        // The parent's class is stronger than the file name: run_us_1.mp3 is kept for British
        // here, while the next row drops the same file for lack of such a parent.
        QTest::newRow("british keeps british parent")
            << "<span class=\"o-voice-BrE\"><a href=\"sound://run_us_1.mp3\"></a></span>"
            << "british" << QStringList{"sound://run_us_1.mp3"};
        QTest::newRow("british skips us file name") << "<a href=\"sound://run_us_1.mp3\"></a>"
                                                    << "british" << QStringList{};
        QTest::newRow("british keeps unmarked file") << "<a href=\"sound://run.mp3\"></a>"
                                                     << "british" << QStringList{"sound://run.mp3"};
        // The marks gb and us count only as separate parts of the name, set off by a hyphen or
        // underscore. So bus.mp3 is an unmarked file, and those are kept for either accent.
        QTest::newRow("american keeps us, skips gb")
            << "<a href=\"sound://x/run-gb.mp3\"></a><a href=\"sound://run__us.mp3\"></a><a "
               "href=\"sound://bus.mp3\"></a>"
            << "american" << QStringList{"sound://run__us.mp3", "sound://bus.mp3"};
        QTest::newRow("no accent keeps all")
            << "<a href=\"sound://gb_run.mp3\"></a><a href=\"sound://us.mp3\"></a>"
            << "" << QStringList{"sound://gb_run.mp3", "sound://us.mp3"};
        // Neither the link nor the b element is closed. The reference must still be found, so the
        // markup has to go through a parser that repairs it.
        QTest::newRow("malformed markup repaired") << "<div><a href=\"sound://a.mp3\">x<b></div>"
                                                   << "" << QStringList{"sound://a.mp3"};
    }
    void wordAudio()
    {
        QFETCH(QString, html);
        QFETCH(QString, accent);
        QFETCH(QStringList, references);
        // An empty column is turned into an absent accent, because an optional holding an empty
        // string would be a different argument.
        QCOMPARE(audioOf(html, accent.isEmpty() ? std::nullopt : std::optional<QString>(accent)), references);
    }

    void wordAudioIsLazy()
    {
        auto sequence =
            mdictWordAudioReferences("<a href=\"sound://1.mp3\"></a><a href=\"sound://2.mp3\"></a>");
        // begin() advances the search to the first link. The second is never requested, so the
        // test ends with the sequence only partly used.
        auto it = sequence.begin();
        QCOMPARE(*it, QStringLiteral("sound://1.mp3"));
        // Leaving the sequence after one item releases the parsed document.
    }

    // Both marker names must occur, in either order. The third row has them in plain text without
    // any markup and still counts, so this is a search in the text and not a look at class
    // attributes.
    void oxfordEntry_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("oxford");
        QTest::newRow("both") << "<span class=\"o-def-eng\">a</span><span class=\"o-def-simp\">b</span>"
                              << true;
        QTest::newRow("only eng") << "<span class=\"o-def-eng\">a</span>" << false;
        QTest::newRow("plain text mentions") << "o-def-simp and o-def-eng" << true;
        QTest::newRow("neither") << "<p>x</p>" << false;
    }
    void oxfordEntry()
    {
        QFETCH(QString, html);
        QFETCH(bool, oxford);
        QCOMPARE(isOxfordEntry(html), oxford);
    }
};

QTEST_GUILESS_MAIN(TestMdictModels)
#include "tst_mdict_models.moc"
