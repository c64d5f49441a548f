/*
 * Checks that corrections stored as key and value rewrite the text of subtitle lines while their
 * words keep usable times. Small helpers turn compact strings into words, corrections and lines,
 * so that a table row can state input and result side by side. The rows run through
 * applySubtitleCorrections for the transcript; further cases cover translations, the sharing of
 * unchanged data and the per-character origins that applyCorrectionLevels returns. The helper line
 * has index 0, which is what ties sentence corrections to it or keeps them off it.
 */
#include "services/subtitle/subtitle_corrections.h"

#include <QtTest>

namespace {

// Words of a line, each 1 000 ms long from 0 on: "gon" 0-900, "na" 1000-1900, ...
QList<SubtitleWord> timedWords(const QStringList &texts)
{
    // The 100 ms gap between words makes a joined span recognisable: words 0 and 1 together give
    // 0-1900, not 0-900 or 1000-1900.
    QList<SubtitleWord> words;
    for (qsizetype i = 0; i < texts.size(); ++i)
        words.append({texts[i], qint64(i) * 1000, qint64(i) * 1000 + 900, false});
    return words;
}

// "text@start-end", with a trailing "*" for a corrected word.
QStringList describe(const QList<SubtitleWord> &words)
{
    // Chained arg calls substitute into the result so far, so a word text must not contain a place
    // marker such as %2.
    QStringList out;
    for (const SubtitleWord &w : words)
        out.append(
            QStringLiteral("%1@%2-%3%4").arg(w.text).arg(w.startMs).arg(w.endMs).arg(w.corrected ? "*" : ""));
    return out;
}

// "show:k=v", "episode:k=v" or "sentence:k=v" (made on line 0), "sentence5:k=v" (line 5).
SubtitleCorrection correction(const QString &pattern, const QString &lang = QStringLiteral("origin"),
                              qint64 source = 0)
{
    // The key ends at the first equals sign after the colon, so a key cannot contain one, while
    // the value can. Spaces are kept: "show: =_" gives the key " " and the value "_". Nothing
    // after the equals sign gives an empty value, which deletes the match.
    const qsizetype colon = pattern.indexOf(u':');
    const qsizetype eq = pattern.indexOf(u'=', colon);
    const QString scope = pattern.left(colon);
    SubtitleCorrection c;
    c.lang = lang;
    c.source = source;
    c.k = pattern.mid(colon + 1, eq - colon - 1);
    c.v = pattern.mid(eq + 1);
    if (scope == u"show")
        c.scope = SubtitleCorrectionScope::show;
    else if (scope == u"episode")
        c.scope = SubtitleCorrectionScope::episode;
    else {
        // Whatever is neither show nor episode lands here. "sentence" has 8 letters, so mid(8)
        // leaves the line number: "sentence5" gives 5. The other two scopes leave segIdx
        // untouched.
        c.scope = SubtitleCorrectionScope::sentence;
        c.segIdx = scope == u"sentence" ? 0 : scope.mid(8).toLongLong();
    }
    return c;
}

// Index 0 is the line that a plain "sentence:" correction targets. Without a translation argument
// the line has none, which differs from having an empty one.
Sentence line(const QString &text, const QStringList &words,
              std::optional<QString> translation = std::nullopt)
{
    Sentence s;
    s.idx = 0;
    s.startMs = 0;
    s.endMs = 10000;
    s.text = text;
    s.translation = std::move(translation);
    s.words = timedWords(words);
    return s;
}

} // namespace

class TestSubtitleCorrections : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void appliesToTheTranscript_data()
    {
        // An empty expectedWords list means that the line lost its word timing, even though its
        // text may have been corrected.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("corrections");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<QStringList>("expectedWords");

        QTest::newRow("one word of a line")
            << "I cant go" << QStringList{"I", "cant", "go"} << QStringList{"sentence:cant=can't"}
            << "I can't go" << QStringList{"I@0-900", "can't@1000-1900*", "go@2000-2900"};
        // The key spans two words and the space between them, so the merged word runs from the
        // start of "gon" to the end of "na".
        QTest::newRow("two words become one")
            << "gon na go" << QStringList{"gon", "na", "go"} << QStringList{"episode:gon na=gonna"}
            << "gonna go" << QStringList{"gonna@0-1900*", "go@2000-2900"};
        // Both keys match at position 0. If "a" won, the text would be "Xbc".
        QTest::newRow("the longest key wins at a position")
            << "abc" << QStringList{"abc"} << QStringList{"show:a=X", "show:ab=Y"} << "Yc"
            << QStringList{"Yc@0-900*"};
        // The show correction comes second in the list but runs first: colour becomes color, and
        // the sentence level then turns that into hue. The scope sets the order, not the place in
        // the list.
        QTest::newRow("a later level searches what an earlier one wrote")
            << "the colour" << QStringList{"the", "colour"}
            << QStringList{"sentence:color=hue", "show:colour=color"} << "the hue"
            << QStringList{"the@0-900", "hue@1000-1900*"};
        // Searching the written "aa" again would match "a" without end.
        QTest::newRow("written text is not searched again in its level")
            << "a b" << QStringList{"a", "b"} << QStringList{"show:a=aa"} << "aa b"
            << QStringList{"aa@0-900*", "b@1000-1900"};
        // The match at 0 uses up two letters, leaving one "a" that is too short for the key, hence
        // "ba" and not "ab".
        QTest::newRow("leftmost match first, no overlaps")
            << "aaa" << QStringList{"aaa"} << QStringList{"show:aa=b"} << "ba" << QStringList{"ba@0-900*"};
        QTest::newRow("a value equal to its key still marks the word")
            << "I go" << QStringList{"I", "go"} << QStringList{"show:go=go"} << "I go"
            << QStringList{"I@0-900", "go@1000-1900*"};
        // The space belongs to neither word, so the written "_" has no word whose time it could
        // take.
        QTest::newRow("only the space replaced: no word timing")
            << "I go" << QStringList{"I", "go"} << QStringList{"show: =_"} << "I_go" << QStringList{};
        // The spaces on both sides of the removed word stay, which leaves two in a row; its entry
        // disappears from the word list.
        QTest::newRow("a whole word removed")
            << "I really go" << QStringList{"I", "really", "go"} << QStringList{"show:really="} << "I  go"
            << QStringList{"I@0-900", "go@2000-2900"};
        // The word list runs against the order of the text, so the words cannot be placed one
        // after another; the text is still corrected.
        QTest::newRow("words out of order lose their timing")
            << "I go" << QStringList{"go", "I"} << QStringList{"show:I=We"} << "We go" << QStringList{};
        QTest::newRow("a line-level correction of another line")
            << "I cant go" << QStringList{"I", "cant", "go"} << QStringList{"sentence5:cant=can't"}
            << "I cant go" << QStringList{"I@0-900", "cant@1000-1900", "go@2000-2900"};
        // The emoji takes two UTF-16 units, so "cant" starts at unit 3; counting code points would
        // give 2 and shift the match against the words.
        QTest::newRow("positions in UTF-16 units")
            << QStringLiteral("\U0001F600 cant") << QStringList{QStringLiteral("\U0001F600"), "cant"}
            << QStringList{"sentence:cant=can't"} << QStringLiteral("\U0001F600 can't")
            << QStringList{QStringLiteral("\U0001F600@0-900"), "can't@1000-1900*"};
        QTest::newRow("case-sensitive keys")
            << "Cant go" << QStringList{"Cant", "go"} << QStringList{"show:cant=can't"} << "Cant go"
            << QStringList{"Cant@0-900", "go@1000-1900"};
    }
    void appliesToTheTranscript()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QFETCH(QStringList, corrections);
        QFETCH(QString, expectedText);
        QFETCH(QStringList, expectedWords);
        QList<SubtitleCorrection> list;
        for (const QString &c : corrections)
            list.append(correction(c));
        // No translation language or source is passed, so these rows exercise the transcript
        // alone.
        const QList<Sentence> input{line(text, words)};
        const QList<Sentence> out = applySubtitleCorrections(input, list, std::nullopt, std::nullopt);
        // Checked first, because the lines below index into the result.
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0].text, expectedText);
        QCOMPARE(describe(out[0].words), expectedWords);
        QCOMPARE(out[0].startMs, input[0].startMs);
    }

    void unchangedWordsAreTheSameWords()
    {
        const QList<Sentence> input{line("I cant go", {"I", "cant", "go"})};
        const QList<Sentence> out =
            applySubtitleCorrections(input, {correction("sentence:cant=can't")}, std::nullopt, std::nullopt);
        // Shared string data proves more than equal text: words beside a correction are passed on
        // without a deep copy.
        QVERIFY(out[0].words[0].text.isSharedWith(input[0].words[0].text));
        QVERIFY(out[0].words[2].text.isSharedWith(input[0].words[2].text));
    }

    void theVeryListComesBackWhenNothingApplies()
    {
        const QList<Sentence> input{line("I cant go", {"I", "cant", "go"}, QStringLiteral("我不能去"))};
        // Sharing with the input shows that no new list was built, so a caller can cheaply tell
        // that nothing changed.
        QVERIFY(applySubtitleCorrections(input, {}, QStringLiteral("zh-Hans"), 1).isSharedWith(input));
        QVERIFY(applySubtitleCorrections({}, {correction("show:a=b")}, std::nullopt, std::nullopt).isEmpty());
        // Translation corrections while no translation, or another one, is shown.
        const auto zh = correction("show:不能=不可以", QStringLiteral("zh-Hans"), 1);
        // The language and the source must both match what is shown: the correction is for zh-Hans
        // from source 1, and the three calls differ in having no translation, source 3, and ja.
        QVERIFY(applySubtitleCorrections(input, {zh}, std::nullopt, std::nullopt).isSharedWith(input));
        QVERIFY(applySubtitleCorrections(input, {zh}, QStringLiteral("zh-Hans"), 3).isSharedWith(input));
        QVERIFY(applySubtitleCorrections(input, {zh}, QStringLiteral("ja"), 1).isSharedWith(input));
        // Corrections of the transcript under any source but 0 never apply.
        QVERIFY(applySubtitleCorrections(input, {correction("show:cant=can't", QStringLiteral("origin"), 1)},
                                         std::nullopt, std::nullopt)
                    .isSharedWith(input));
    }

    void translationCorrectionsOfTheShownSource()
    {
        const QList<Sentence> input{line("I cant go", {"I", "cant", "go"}, QStringLiteral("我不能去"))};
        // One call corrects both texts: the entry for zh-Hans and source 3 reaches the
        // translation, the origin entry the transcript.
        const QList<SubtitleCorrection> list{correction("sentence:不能=不可以", QStringLiteral("zh-Hans"), 3),
                                             correction("show:cant=can't")};
        const QList<Sentence> out = applySubtitleCorrections(input, list, QStringLiteral("zh-Hans"), 3);
        QCOMPARE(out[0].translation, std::optional<QString>(QStringLiteral("我不可以去")));
        QCOMPARE(out[0].text, QStringLiteral("I can't go"));
        // A line without a translation stays without one.
        const QList<Sentence> bare{line("I go", {"I", "go"})};
        QCOMPARE(applySubtitleCorrections(bare, list, QStringLiteral("zh-Hans"), 3)[0].translation,
                 std::optional<QString>());
    }

    void originsPointIntoTheUncorrectedLine()
    {
        // Level one turns "ab cd" into "ab xyz", where x, y and z all come from 3-5. Level two
        // replaces "b x", whose origins reach from 1 to 5, so Q gets 1-5, while y and z keep 3-5.
        // Ranges refer to the first input, not to the text between the levels.
        const CorrectedText r =
            applyCorrectionLevels(QStringLiteral("ab cd"), {{{"cd", "xyz"}}, {{"b x", "Q"}}});
        QCOMPARE(r.text, QStringLiteral("aQyz"));
        QVERIFY(r.changed);
        const QList<CorrectionOrigin> expected{{0, 1, false}, {1, 5, true}, {3, 5, true}, {3, 5, true}};
        QCOMPARE(r.origins, expected);
        QVERIFY(!applyCorrectionLevels(QStringLiteral("ab"), {{{"zz", "y"}}}).changed);
    }
};

QTEST_APPLESS_MAIN(TestSubtitleCorrections)
#include "tst_subtitle_corrections.moc"
