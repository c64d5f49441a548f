/*
 * Checks the rules behind the subtitle list as plain functions, without a window: which sentences
 * become rows, where the list rests, when it scrolls, and what is copied, explained or looked up.
 * Most tests are tables, with a _data function filling the rows and its partner fetching one row,
 * calling the rule and comparing. Two kinds of number run through them: a sentence index counts
 * the whole transcript, while a row position counts only what an ad break leaves visible. The
 * token tests at the end follow one chain, from text to tokens, from word tokens to transcript
 * words, and from there to the word that is looked up.
 */
#include "features/subtitle/sentence_tokens.h"
#include "features/subtitle/subtitle_list_rules.h"

#include <QTest>

using OptInt = std::optional<int>;
// QTest stores table cells by meta type, so the types used as columns are declared here. The alias
// gives the optional integer one short name for the columns and the fetches.
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(QList<SubtitleAdBreak>)
Q_DECLARE_METATYPE(std::optional<RowEdges>)
Q_DECLARE_METATYPE(SubtitleDisplayMode)

class TestSubtitleListRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowsAndAnchor_data();
    void rowsAndAnchor();
    void followDecision_data();
    void followDecision();
    void linger_data();
    void linger();
    void explainSubject_data();
    void explainSubject();
    void copyText_data();
    void copyText();
    void tokens_data();
    void tokens();
    void tokenWordsMapOntoTranscriptWords();
    void lookupWordOfCorrectedPhrase();
};

namespace {

// Builds back-to-back sentences of one second each: number 4 runs from 4000 to 5000 ms.
// explainSubject() relies on this when it expects a start of index * 1000.
QList<Sentence> sentences(const QStringList &texts)
{
    QList<Sentence> out;
    for (int i = 0; i < texts.size(); ++i) {
        Sentence s;
        s.idx = i;
        s.startMs = i * 1000;
        s.endMs = (i + 1) * 1000;
        s.text = texts[i];
        out << s;
    }
    return out;
}

QStringList numbered(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("s%1").arg(i);
    return out;
}

} // namespace

// The current column holds a sentence index and the anchor column a row position, and the two
// differ once a break hides something. The break's last two numbers are the first hidden sentence
// and the first one shown again.
void TestSubtitleListRules::rowsAndAnchor_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<SubtitleAdBreak>>("breaks");
    QTest::addColumn<OptInt>("current");
    QTest::addColumn<OptInt>("adBreak");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<OptInt>("anchor");
    QTest::addColumn<QString>("states"); // p played, c current, u upcoming, per row

    // Hides sentences 3, 4 and 5. Ten sentences then give seven rows, with sentence 6 at position
    // 3 and sentence 7 at position 4.
    const QList<SubtitleAdBreak> mid{{10000, 57000, 3, 6}};
    QTest::newRow("no breaks, current 4") << 6 << QList<SubtitleAdBreak>{} << OptInt(4) << OptInt()
                                          << QList<int>{0, 1, 2, 3, 4, 5} << OptInt(4) << "ppppcu";
    QTest::newRow("nothing current") << 3 << QList<SubtitleAdBreak>{} << OptInt() << OptInt()
                                     << QList<int>{0, 1, 2} << OptInt() << "uuu";
    // During the ad the list rests on position 3, which holds sentence 6. That row still counts as
    // upcoming, and the three rows before it count as played.
    QTest::newRow("ad playing rests on the row after it")
        << 10 << mid << OptInt() << OptInt(0) << QList<int>{0, 1, 2, 6, 7, 8, 9} << OptInt(3) << "pppuuuu";
    QTest::newRow("after the ad") << 10 << mid << OptInt(7) << OptInt() << QList<int>{0, 1, 2, 6, 7, 8, 9}
                                  << OptInt(4) << "ppppcuu";
    QTest::newRow("hidden current sentence has no anchor")
        << 10 << mid << OptInt(4) << OptInt() << QList<int>{0, 1, 2, 6, 7, 8, 9} << OptInt() << "uuuuuuu";
    // The break runs to the end of the list, so no row follows it and the anchor falls back to the
    // last visible one, position 2.
    QTest::newRow("break to the end anchors the last row")
        << 5 << QList<SubtitleAdBreak>{{1000, 9000, 3, 5}} << OptInt() << OptInt(0) << QList<int>{0, 1, 2}
        << OptInt(2) << "ppu";
    // There is one break and the index is 5, so there is no anchor and all rows are upcoming. The
    // break also reaches past the four sentences, which must only hide sentence 3.
    QTest::newRow("break index outside the list")
        << 4 << mid << OptInt() << OptInt(5) << QList<int>{0, 1, 2} << OptInt() << "uuu";
}

void TestSubtitleListRules::rowsAndAnchor()
{
    QFETCH(int, count);
    QFETCH(QList<SubtitleAdBreak>, breaks);
    QFETCH(OptInt, current);
    QFETCH(OptInt, adBreak);
    QFETCH(QList<int>, rows);
    QFETCH(OptInt, anchor);
    QFETCH(QString, states);
    const QList<int> got = visibleRows(count, breaks);
    QCOMPARE(got, rows);
    const OptInt a = anchorRow(got, current, adBreak, breaks);
    QCOMPARE(a, anchor);
    // An ad has an anchor but no current row. Without this distinction the row after the break
    // would be marked as current while the ad is still playing.
    const OptInt currentRow = adBreak ? std::nullopt : a;
    QString s;
    for (int p = 0; p < got.size(); ++p) {
        const RowState state = rowStateFor(p, currentRow, a);
        s += state == RowState::played ? u'p' : state == RowState::current ? u'c' : u'u';
    }
    QCOMPARE(s, states);
}

// Edges are fractions of the viewport height, the top edge first: 0 is the top of the viewport and
// 1 its bottom. Values below 0 or above 1 lie outside it.
void TestSubtitleListRules::followDecision_data()
{
    QTest::addColumn<std::optional<RowEdges>>("anchor");
    QTest::addColumn<std::optional<RowEdges>>("last");
    QTest::addColumn<bool>("scrolls");
    const auto e = [](double l, double t) { return std::optional<RowEdges>(RowEdges{l, t}); };
    QTest::newRow("top at 40 %, whole row") << e(0.40, 0.55) << e(3, 3.2) << false;
    QTest::newRow("top at 50 %") << e(0.50, 0.62) << e(3, 3.2) << true;
    QTest::newRow("top at 0") << e(0.0, 0.1) << e(3, 3.2) << false;
    QTest::newRow("top above the viewport") << e(-0.05, 0.1) << e(3, 3.2) << true;
    QTest::newRow("bottom cut off") << e(0.40, 1.05) << e(3, 3.2) << true;
    // The anchor shows 0.15 of its 0.25 height, a little over half. The last row ends exactly at
    // the bottom, so there is nothing further to scroll to and the list stays. In the next row the
    // last one ends at 1.6, so the same anchor does cause a scroll.
    QTest::newRow("half visible at the end, list settled") << e(0.85, 1.1) << e(0.98, 1.0) << false;
    QTest::newRow("half visible, more below") << e(0.85, 1.1) << e(1.5, 1.6) << true;
    // A settled end is no excuse when the anchor cannot be seen at all.
    QTest::newRow("off screen at the end") << e(1.2, 1.3) << e(0.98, 1.0) << true;
    QTest::newRow("anchor not laid out") << std::optional<RowEdges>() << std::optional<RowEdges>() << true;
}

void TestSubtitleListRules::followDecision()
{
    QFETCH(std::optional<RowEdges>, anchor);
    QFETCH(std::optional<RowEdges>, last);
    QFETCH(bool, scrolls);
    QCOMPARE(followNeedsScroll(anchor, last), scrolls);
}

// Both indexes are sentence indexes. The old sentence lingers only when the new one is the very
// next visible row; jumps, steps back, ads and a first start report a change without a linger.
void TestSubtitleListRules::linger_data()
{
    QTest::addColumn<OptInt>("last");
    QTest::addColumn<OptInt>("now");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<OptInt>("linger");
    const QList<int> rows{0, 1, 2, 6, 7};
    QTest::newRow("next row lingers the old one") << OptInt(1) << OptInt(2) << true << OptInt(1);
    QTest::newRow("same sentence") << OptInt(2) << OptInt(2) << false << OptInt();
    QTest::newRow("a jump") << OptInt(0) << OptInt(6) << true << OptInt();
    QTest::newRow("over an ad break is the next row") << OptInt(2) << OptInt(6) << true << OptInt(2);
    QTest::newRow("backwards") << OptInt(6) << OptInt(2) << true << OptInt();
    QTest::newRow("into an ad") << OptInt(2) << OptInt() << true << OptInt();
    QTest::newRow("from nothing") << OptInt() << OptInt(0) << true << OptInt();
}

void TestSubtitleListRules::linger()
{
    QFETCH(OptInt, last);
    QFETCH(OptInt, now);
    QFETCH(bool, changed);
    QFETCH(OptInt, linger);
    // Visible rows with sentences 3 to 5 hidden. Going from 2 to 6 moves from position 2 to
    // position 3, one step, so sentence 2 lingers. Going from 0 to 6 moves three positions and
    // counts as a jump.
    const LingerStep step = lingerAfter(last, now, {0, 1, 2, 6, 7});
    QCOMPARE(step.changed, changed);
    QCOMPARE(step.lingerIndex, linger);
}

void TestSubtitleListRules::explainSubject_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<SubtitleAdBreak>>("breaks");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    const QList<SubtitleAdBreak> mid{{0, 1, 3, 6}};
    QTest::newRow("hidden sentences are no context")
        << numbered(10) << mid << 6 << QStringList{"s0", "s1", "s2"} << QStringList{"s7", "s8", "s9"};
    // At most three neighbours are taken on a side: s4 is left out although it is visible.
    QTest::newRow("first row") << numbered(5) << QList<SubtitleAdBreak>{} << 0 << QStringList{}
                               << QStringList{"s1", "s2", "s3"};
    // A hidden sentence still gets a subject with its text and start, but both lists of neighbours
    // stay empty.
    QTest::newRow("hidden sentence has no context")
        << numbered(10) << mid << 4 << QStringList{} << QStringList{};
    QStringList longOne = numbered(8);
    longOne[2] = QString(601, u'x');
    longOne[5] = QStringLiteral("   ");
    // The three neighbours on each side are picked first and filtered afterwards. Before sentence
    // 4 these are s1, the 601-unit text and s3; the long one drops out and s0 does not move up in
    // its place.
    QTest::newRow("long and blank neighbours are skipped, not refilled")
        << longOne << QList<SubtitleAdBreak>{} << 4 << QStringList{"s1", "s3"} << QStringList{"s6", "s7"};
    QStringList exact = numbered(3);
    exact[0] = QString(600, u'y');
    // The length limit is inclusive: 600 units are kept here, while 601 are dropped in the row
    // above.
    QTest::newRow("600 units still count")
        << exact << QList<SubtitleAdBreak>{} << 1 << QStringList{exact[0]} << QStringList{"s2"};
}

void TestSubtitleListRules::explainSubject()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<SubtitleAdBreak>, breaks);
    QFETCH(int, index);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    const auto subject = explainSubjectFor(QStringLiteral("ep-1"), sentences(texts), breaks, index,
                                           ExplainTarget::selection, QStringLiteral("  pick me "));
    QVERIFY(subject);
    QCOMPARE(subject->before, before);
    QCOMPARE(subject->after, after);
    // The selection was passed with spaces around it, so the subject must hold the trimmed text.
    QCOMPARE(subject->targetText, QStringLiteral("pick me"));
    QCOMPARE(subject->startMs, index * 1000);
    QCOMPARE(subject->episodeId, QStringLiteral("ep-1"));

    // There is no subject without an episode, whether the id is missing or empty, and none for an
    // index one past the last sentence.
    QVERIFY(!explainSubjectFor(std::nullopt, sentences(texts), breaks, index, ExplainTarget::sentence));
    QVERIFY(!explainSubjectFor(QString(), sentences(texts), breaks, index, ExplainTarget::sentence));
    QVERIFY(!explainSubjectFor(QStringLiteral("ep-1"), sentences(texts), breaks, int(texts.size()),
                               ExplainTarget::sentence));
}

void TestSubtitleListRules::copyText_data()
{
    QTest::addColumn<SubtitleDisplayMode>("mode");
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QString>("copied");
    QTest::newRow("bilingual") << SubtitleDisplayMode::bilingual << true << "Hello\n你好";
    QTest::newRow("original") << SubtitleDisplayMode::original << true << "Hello";
    QTest::newRow("translation") << SubtitleDisplayMode::translation << true << "你好";
    // With no translation to show, this mode falls back to the original, so the copy is not empty.
    QTest::newRow("translation mode without translation")
        << SubtitleDisplayMode::translation << false << "Hello";
    QTest::newRow("bilingual without translation") << SubtitleDisplayMode::bilingual << false << "Hello";
}

void TestSubtitleListRules::copyText()
{
    QFETCH(SubtitleDisplayMode, mode);
    QFETCH(bool, translated);
    QFETCH(QString, copied);
    Sentence s;
    s.text = QStringLiteral("Hello");
    if (translated)
        s.translation = QStringLiteral("你好");
    QCOMPARE(copyTextFor(s, mode), copied);
    // The lines copied are the lines shown.
    QCOMPARE(showsOriginalLine(s, mode), copied.startsWith(u'H'));
    // "Hello" can only open the copied text and the translation can only close it, so these two
    // checks tell the lines apart. In bilingual mode both hold; in the fallback only the first
    // does.
    QCOMPARE(showsTranslationLine(s, mode), copied.endsWith(QStringLiteral("你好")));
}

// A word is a run of letters, and an apostrophe belongs to it only between letters. That is why
// the leading one in "’tis" becomes a gap while "rock’n’roll" stays whole. Digits, hyphens and
// combining marks end a word.
void TestSubtitleListRules::tokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces"); // words in [], gaps bare
    QTest::newRow("punctuation") << "Hello, world!" << QStringList{"[Hello]", ", ", "[world]", "!"};
    QTest::newRow("apostrophes") << "It's 5 o’clock" << QStringList{"[It's]", " 5 ", "[o’clock]"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("only gap") << "..." << QStringList{"..."};
    QTest::newRow("leading apostrophe") << "’tis" << QStringList{"’", "[tis]"};
    QTest::newRow("inner apostrophes") << "rock’n’roll" << QStringList{"[rock’n’roll]"};
    QTest::newRow("hyphen splits") << "well-known" << QStringList{"[well]", "-", "[known]"};
    QTest::newRow("digits are gaps") << "3D" << QStringList{"3", "[D]"};
    QTest::newRow("a CJK run is one word") << "我们 走吧" << QStringList{"[我们]", " ", "[走吧]"};
    QTest::newRow("combining mark splits")
        << QStringLiteral("cafe\u0301s") << QStringList{"[cafe]", "\u0301", "[s]"};
}

void TestSubtitleListRules::tokens()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    const QList<SubtitleToken> tokens = tokenizeSentence(text);
    QStringList got;
    QString joined;
    for (const SubtitleToken &t : tokens) {
        got << (t.isWord ? u'[' + t.text + u']' : t.text);
        // The start is an offset into the original text, in the same units as mid(). A wrong
        // offset would mark or select the wrong characters even if the token's own text were
        // right.
        QCOMPARE(text.mid(t.start, t.text.size()), t.text);
        joined += t.text;
    }
    QCOMPARE(got, pieces);
    // Joined again, the tokens must give the whole text, so nothing is lost, repeated or reordered
    // between words and gaps.
    QCOMPARE(joined, text);
}

void TestSubtitleListRules::tokenWordsMapOntoTranscriptWords()
{
    // The result has one entry per word token, holding the index of its transcript word.
    // "well-known" gives two tokens, both 0. The dash gives none but keeps its place in the count,
    // so "fact" maps to 2, not 1.
    QCOMPARE(mapTokenWordsToTranscript(QStringList{"well-known", "—", "fact"}), (QList<int>{0, 0, 2}));
    // Tokens beyond the mapping light up by their own position.
    const QList<int> map = mapTokenWordsToTranscript(QStringList{"one"});
    QCOMPARE(transcriptIndexOfToken(0, map), 0);
    QCOMPARE(transcriptIndexOfToken(3, map), 3);
}

void TestSubtitleListRules::lookupWordOfCorrectedPhrase()
{
    const QList<SubtitleWord> words{{QStringLiteral("I"), 0, 100, false},
                                    {QStringLiteral("love"), 100, 200, false},
                                    {QStringLiteral("New York,"), 200, 400, true}};
    const QString text = QStringLiteral("I love New York, truly");
    const QList<SubtitleToken> tokens = tokenizeSentence(text);
    const QList<int> map = mapTokenWordsToTranscript(words);
    QStringList looked;
    // The counter i runs over all tokens while k advances only on words, because the map has no
    // entries for gaps. The map here is 0, 1, 2, 2, so "truly", with k at 4, lies past its end and
    // is looked up as itself. The comma in "New York," is not part of the look-up.
    for (int i = 0, k = 0; i < tokens.size(); ++i)
        if (tokens[i].isWord)
            looked << lookupWordFor(tokens[i], k++, map, words);
    // Both tokens of the corrected phrase look up the phrase; "truly" is beyond the mapping.
    QCOMPARE(looked, (QStringList{"I", "love", "New York", "New York", "truly"}));
}

// These rules need no window, so the test runs without a GUI application and without a display.
QTEST_GUILESS_MAIN(TestSubtitleListRules)
#include "tst_subtitle_list_rules.moc"
