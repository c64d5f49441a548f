// The lookup panel's map and the appearance map, as pure functions of their inputs: states,
// phonetic groups, tags, sections, MDict pages, links and the theme's colours and texts.
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "dict_reader/mdict_models.h"
#include "features/screen_lookup/screen_lookup_appearance.h"
#include "features/screen_lookup/screen_lookup_view_model.h"
#include "services/dict/meadow_media.h"

#include <QtTest>

using qk::ChannelList;
using qk::ChannelMap;
using qk::ChannelValue;

namespace {
// Decodes the literals as UTF-8, so the Chinese and phonetic texts in the expectations compare
// character for character with what the view model returns.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Builds the smallest entry that counts as having a definition: one sense. Its word differs from
// the "look up" typed in the inputs, so a test can tell which of the two words the map carries.
DictEntry entry(DictSource source)
{
    DictEntry e;
    e.word = S("serendipity");
    e.source = source;
    e.senses = {{S("n."), S("机缘巧合"), S("happy chance"), std::nullopt, std::nullopt}};
    return e;
}

// Flattens a channel list into plain strings, keeping the order, so one comparison checks both the
// contents and the sequence.
QStringList texts(const ChannelValue &list)
{
    QStringList out;
    for (const ChannelValue &v : list.toList())
        out << v.toString();
    return out;
}
} // namespace

// Tests fill a ScreenLookupViewInputs, build the map and read it back by string key, so renaming a
// key breaks them. Most need nothing but those inputs; appearance() is the exception, since it
// switches the shared translator and theme host and has to put English and light mode back for
// whatever runs after it.
class TstScreenLookupViewModel : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The expected texts are the English ones, so the translator must
    // be started first, and the fixed CDN base makes the thumbnail address predictable.
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        MeadowMedia::setCdnBaseForTests(S("https://cdn.example"));
    }

    // The rows pin the order of precedence: loading beats an error, an error beats an entry that
    // is also present, and inputs with nothing set fall back to loading.
    void states_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("hasEntry");
        QTest::addColumn<QString>("status");
        QTest::newRow("loading wins over an error") << true << true << false << S("loading");
        QTest::newRow("nothing at all is loading") << false << false << false << S("loading");
        QTest::newRow("error") << false << true << true << S("error");
        QTest::newRow("entry") << false << false << true << S("entry");
    }
    void states()
    {
        QFETCH(bool, loading);
        QFETCH(bool, error);
        QFETCH(bool, hasEntry);
        ScreenLookupViewInputs in;
        in.loading = loading;
        in.word = S("look up");
        if (error)
            in.error = DictErrorKind::localMiss;
        if (hasEntry)
            in.entry = entry(DictSource::llm);
        const ChannelMap m = buildScreenLookupViewModel(in);
        QFETCH(QString, status);
        QCOMPARE(m.value(S("status")).toString(), status);
        // Error details and senses are keyed to the status, so the panel never gets both. The
        // "error" row has an entry too, yet its senses must stay out of the map.
        QCOMPARE(m.contains(S("error")), status == S("error"));
        QCOMPARE(m.contains(S("senses")), status == S("entry"));
        // The whole map is compared, so an additional key would fail as well. A local miss offers
        // the LLM lookup as its way out.
        if (status == S("error"))
            QCOMPARE(m.value(S("error")),
                     ChannelValue(ChannelMap{{S("message"), S("Word not found in this dictionary")},
                                             {S("action"), S("llm")},
                                             {S("actionLabel"), S("Look up with LLM")}}));
        // The entry's own word replaces the typed one whenever there is an entry, even under the
        // error status: the "error" row expects "serendipity", the two loading rows "look up".
        QCOMPARE(m.value(S("word")).toString(), hasEntry ? S("serendipity") : S("look up"));
    }

    void links()
    {
        ScreenLookupViewInputs in;
        in.word = S("look up");
        const ChannelList links = buildScreenLookupViewModel(in).value(S("links")).toList();
        QCOMPARE(links.size(), 2);
        // The blank in the word is form-encoded, so "look up" becomes "look+up" in both addresses.
        QCOMPARE(links[0].value(S("url")).toString(), S("https://www.iciba.com/word?w=look+up"));
        QCOMPARE(links[1].value(S("url")).toString(),
                 S("https://dict.youdao.com/result?word=look+up&lang=en"));
        QCOMPARE(links[1].value(S("title")).toString(), S("有道"));
        in.linksAllowed = false;
        QVERIFY(buildScreenLookupViewModel(in).value(S("links")).toList().isEmpty());
        // Links are allowed again here, so the empty list that follows can come only from the
        // empty word.
        in.linksAllowed = true;
        in.word.clear();
        QVERIFY(buildScreenLookupViewModel(in).value(S("links")).toList().isEmpty());
    }

    // Rows are grouped per phonetic of the entry: the result is a list of groups, each a list of
    // rows, one row per accent that has a text.
    void phonetics()
    {
        ScreenLookupViewInputs in;
        in.accent = PronunciationAccent::british;
        DictEntry e = entry(DictSource::llm);
        // Three phonetics go in and two groups come out: the last has a blank British form and no
        // American one, so it leaves no row and its group is dropped.
        e.phonetics = {{S("noun"), S("/ˌser.ən/"), S("ˌser.ən")},
                       {std::nullopt, S("b"), S("c")},
                       {std::nullopt, S(" "), std::nullopt}};
        in.entry = e;
        ChannelList groups = buildScreenLookupViewModel(in).value(S("phonetics")).toList();
        QCOMPARE(groups.size(), 2);
        const ChannelList first = groups[0].toList();
        // With the British accent preferred, the UK row comes first and the US row second. The
        // text already has its slashes and keeps a single pair.
        QCOMPARE(first[0], ChannelValue(ChannelMap{{S("label"), S("UK")},
                                                   {S("text"), S("/ˌser.ən/")},
                                                   {S("speakAccent"), S("british")},
                                                   {S("groupLabel"), S("noun")}}));
        QCOMPARE(first[1].value(S("label")).toString(), S("US"));
        QCOMPARE(first[1].value(S("speakAccent")).toString(), S("american"));
        // The second group has both forms as well, but its first row carries no accent to speak;
        // the buttons belong to the first group.
        QVERIFY(!groups[1].toList()[0].toMap().contains(S("speakAccent")));
        // Only a US form: one row and no accent buttons.
        e.phonetics = {{std::nullopt, std::nullopt, S("ɡoʊ")}};
        in.entry = e;
        groups = buildScreenLookupViewModel(in).value(S("phonetics")).toList();
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].toList().size(), 1);
        QVERIFY(!groups[0].toList()[0].toMap().contains(S("speakAccent")));
        // A plain word-database entry: one unlabelled row of its primary phonetic.
        DictEntry plain = entry(DictSource::ecdictOffline);
        plain.phonetics = {{std::nullopt, S("uk"), S("us")}};
        in.entry = plain;
        // The preferred accent is still British here, yet the row shows the American form, "us"
        // wrapped as "/us/". Comparing the full value also proves that no accent or group label
        // key slips in.
        QCOMPARE(
            buildScreenLookupViewModel(in).value(S("phonetics")),
            ChannelValue(ChannelList{ChannelList{ChannelMap{{S("label"), S("")}, {S("text"), S("/us/")}}}}));
    }

    void tagsAndSections()
    {
        ScreenLookupViewInputs in;
        DictEntry e = entry(DictSource::ecdictOnline);
        // Tags come out in a fixed order: the exam tags under their display names, then the
        // Collins rating as stars (3 gives three of them), then the Oxford mark.
        e.tags = {S("cet4"), S("gre")};
        e.collins = 3;
        e.oxford = true;
        e.baseForm = S("serendipit");
        // Three kinds of label: a translation key is translated ("dict.exchange.s" gives
        // "plural"), other text is shown as it stands, and a missing label leaves the prefix out.
        e.inflections = {
            {S("dict.exchange.s"), S("serendipities")}, {S("own label"), S("x")}, {std::nullopt, S("y")}};
        e.synonyms = {S("luck")};
        e.examples = {{S("A."), S("甲"), S("ex")}, {S("B."), std::nullopt, std::nullopt}};
        e.phrases = {{S("by chance"), std::nullopt}};
        in.entry = e;
        const ChannelMap m = buildScreenLookupViewModel(in);
        QCOMPARE(texts(m.value(S("tags"))), (QStringList{S("CET-4"), S("GRE"), S("★★★"), S("Oxford 3000")}));
        // For a word-database entry the base form moves into the word forms section as a chip, so
        // the separate block must be absent or it would show twice.
        QVERIFY(!m.contains(S("baseForm")));
        QCOMPARE(m.value(S("speak")), ChannelValue(true));
        const ChannelList sections = m.value(S("sections")).toList();
        QStringList titles;
        for (const ChannelValue &s : sections)
            titles << s.value(S("title")).toString();
        // The order of the sections is part of the contract and differs from the order in which
        // the entry was filled above.
        QCOMPARE(titles, (QStringList{S("Examples"), S("Word forms"), S("Synonyms"), S("Phrases")}));
        // An example without translation or source yields a map with just its text; absent values
        // drop their key instead of sending an empty one.
        QCOMPARE(sections[0].value(S("examples")).toList()[1],
                 ChannelValue(ChannelMap{{S("text"), S("B.")}}));
        // The base form is the first chip and is emphasized; the three inflections follow in their
        // own order, so forms[1] to forms[3] match the list above.
        const ChannelList forms = sections[1].value(S("chips")).toList();
        QCOMPARE(forms[0],
                 ChannelValue(ChannelMap{
                     {S("text"), S("serendipit")}, {S("prefix"), S("Base form")}, {S("emphasized"), true}}));
        QCOMPARE(forms[1].value(S("prefix")).toString(), S("plural"));
        QCOMPARE(forms[2].value(S("prefix")).toString(), S("own label"));
        QVERIFY(!forms[3].toMap().contains(S("prefix")));

        // A Word Meadow entry: its level as the one tag, its picture, the attribution; an AI
        // entry shows its base form in its own block.
        DictEntry meadow = entry(DictSource::llm);
        meadow.meadowId = S("m-serendipity");
        meadow.media = 7;
        meadow.cefr = S("C1");
        meadow.baseForm = S("Serendip");
        in.entry = meadow;
        const ChannelMap mm = buildScreenLookupViewModel(in);
        // The level is the one tag, although the same field list could carry exam tags and ratings
        // for other sources.
        QCOMPARE(texts(mm.value(S("tags"))), QStringList{S("C1")});
        // The address is the CDN base set in initTestCase, a fixed path and the entry's meadowId
        // with a .webp ending.
        QCOMPARE(mm.value(S("thumb")).toString(),
                 S("https://cdn.example/storage/apps/quokka/meadow/v1/thumb/m-serendipity.webp"));
        QCOMPARE(mm.value(S("attribution")).toString(), S("AI Lexicon: Word Meadow (CC BY 4.0)"));
        QCOMPARE(mm.value(S("baseForm")).value(S("word")).toString(), S("Serendip"));
        QCOMPARE(mm.value(S("speak")), ChannelValue(false));
        // No senses: the no-definition text and no picture.
        meadow.senses.clear();
        in.entry = meadow;
        const ChannelMap empty = buildScreenLookupViewModel(in);
        QCOMPARE(empty.value(S("noDefinition")).toString(), S("No definition available"));
        // The id and media number are still set, so it is the lack of senses that removes the
        // picture.
        QVERIFY(!empty.contains(S("thumb")));
    }

    // An MDict entry switches to its page form once the inputs hold a built page; the entry alone
    // is not enough.
    void mdict()
    {
        ScreenLookupViewInputs in;
        DictEntry e = entry(DictSource::mdict);
        auto hit = std::make_shared<MdictEntry>();
        hit->hasAudio = true;
        e.mdictEntry = hit;
        in.entry = e;
        // Without a built page the entry is shown like any other.
        ChannelMap m = buildScreenLookupViewModel(in);
        QVERIFY(m.contains(S("senses")));
        // No speak button is offered although the hit has audio of its own.
        QCOMPARE(m.value(S("speak")), ChannelValue(false));
        in.mdictPage = ScreenLookupMdictPage{S("<p>x</p>"), S("qk-mdict://oald/"), S("oald")};
        in.resourceMissing = true;
        m = buildScreenLookupViewModel(in);
        // The page replaces the structured content entirely, so senses and sections must both be
        // gone.
        QVERIFY(!m.contains(S("senses")) && !m.contains(S("sections")));
        QCOMPARE(m.value(S("mdict")).value(S("bundleId")).toString(), S("oald"));
        QVERIFY(m.value(S("mdict")).value(S("missing")).toString().startsWith(S("Some resources")));
    }

    // Each map is built right after its theme mode is set, because ViewTheme::current() reflects
    // the mode at the time of the call.
    void appearance()
    {
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        AppThemeHost::instance().setThemes(AppTheme::forPalette(AppPalette::coral, Brightness::light, en),
                                           AppTheme::forPalette(AppPalette::coral, Brightness::dark, en));
        AppThemeHost::instance().setThemeMode(ThemeMode::light);
        const ChannelMap light = screenLookupAppearance(ViewTheme::current());
        AppThemeHost::instance().setThemeMode(ThemeMode::dark);
        const ChannelMap dark = screenLookupAppearance(ViewTheme::current());
        QCOMPARE(light.value(S("dark")), ChannelValue(false));
        QCOMPARE(dark.value(S("dark")), ChannelValue(true));
        QVERIFY(light.value(S("colors")) != dark.value(S("colors")));
        // Texts depend on the language and colours on the theme; neither may leak into the other.
        // The Chinese map further down checks the opposite direction.
        QCOMPARE(light.value(S("strings")), dark.value(S("strings")));
        // Opaque colours do not fit a signed 32-bit value and stay non-negative.
        const int64_t surface = dark.value(S("colors")).value(S("surface")).toInt();
        // The 32-bit colour goes through quint32 before widening. An opaque one has 0xFF in its
        // top byte, so it is at least 4278190080, above INT32_MAX at 2147483647; a signed 32-bit
        // step would turn it negative.
        QCOMPARE(surface, int64_t(quint32(ViewTheme::current().tokens.surface.rgba())));
        QVERIFY(surface > int64_t(INT32_MAX));
        QCOMPARE(light.value(S("strings")).value(S("trayQuit")).toString(), S("Quit"));
        // Exact sizes make an added or removed colour or text show up here, so these two numbers
        // change together with the map.
        QCOMPARE(light.value(S("colors")).toMap().size(), 9);
        QCOMPARE(light.value(S("strings")).toMap().size(), 11);
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::Chinese, QLocale::China));
        const ChannelMap chinese = screenLookupAppearance(ViewTheme::current());
        // The mode is still dark at this point, hence the comparison with the dark map rather than
        // the light one.
        QCOMPARE(chinese.value(S("colors")), dark.value(S("colors")));
        QVERIFY(chinese.value(S("strings")) != dark.value(S("strings")));
        AppTranslator::instance().start(AppTranslations::instance().keys(), en);
        AppThemeHost::instance().setThemeMode(ThemeMode::light);
    }
};

QTEST_MAIN(TstScreenLookupViewModel)
#include "tst_screen_lookup_view_model.moc"
