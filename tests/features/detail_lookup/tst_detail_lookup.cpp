// The detail texts' lookup rules as tables, and the tappable texts on real laid-out widgets: real
// mouse taps on words, links and written-out addresses, the selection's Look up with its toasts,
// and the collapsed summary measured with the shown font.
#include "app/localization/translator.h"
#include "features/detail_lookup/detail_lookup_rules.h"
#include "features/detail_lookup/detail_lookup_text.h"
#include "features/detail_lookup/summary_lookup_text.h"
#include "widgets/app_snackbar.h"
#include "widgets/overlay_host.h"

#include <QElapsedTimer>
#include <QVBoxLayout>
#include <QtTest>

// Lets the enum travel through a QVariant, which QFETCH and QTEST need for the status column. It
// has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(DetailQueryStatus)

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

// The table tests call the rule functions directly and need no window. The others put a text
// widget in a shown window, send it mouse events at positions worked out from its glyph boxes, and
// compare what its callbacks recorded.
class TstDetailLookup : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // Filled by the callbacks given to the widgets and emptied in init, so a row sees the taps of
    // its own run.
    QStringList m_lookups;
    QStringList m_links;

    // Shows a text in a window of its own. It returns null if the window never appears, because
    // QVERIFY cannot be used in a function that returns a value; callers check the pointer
    // instead.
    DetailLookupText *place(QList<LookupSegment> segments, int width = 360)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(width + 40, 400);
        OverlayHost::setMainWindow(m_window.get());
        auto *v = new QVBoxLayout(m_window.get());
        // A named font in pixels keeps glyph sizes independent of the screen's resolution and of
        // the desktop's default font.
        QFont font(S("DejaVu Sans"));
        font.setPixelSize(16);
        // Adding the widget to the layout makes the window its parent, so resetting m_window also
        // deletes the text.
        auto *text = new DetailLookupText(
            std::move(segments), font, [this](const QString &w, QPointF) { m_lookups << w; },
            [this](const QString &l) { m_links << l; });
        v->addWidget(text);
        // The stretch takes the spare height, leaving the text at the top.
        v->addStretch(1);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            return nullptr;
        return text;
    }

    // The centre of the glyphs of the first occurrence of needle (plus an offset into it, in chars).
    static QPoint centreOf(DetailLookupText *text, const QString &needle, int charIndex = -1)
    {
        // With charIndex -1 the range covers the whole needle; otherwise it is one character. For
        // "well-known" and 4 it runs from start + 4 to start + 5, which is the hyphen.
        const int start = int(text->plainText().indexOf(needle));
        const int a = charIndex < 0 ? start : start + charIndex;
        const int z = charIndex < 0 ? start + int(needle.size()) : a + 1;
        const QList<QRectF> boxes = text->glyphBoxes(a, z);
        // A needle broken over two lines has several boxes, and the first is used. Without a box
        // the point is (-1, -1), which a caller can test for.
        return boxes.isEmpty() ? QPoint(-1, -1) : boxes.first().center().toPoint();
    }

    QString toast() const
    {
        // No queue and no current toast both give an empty text, the value the tables use for no
        // toast.
        ToastQueue *queue = ToastQueue::of(m_window.get(), false);
        return queue && queue->current() ? queue->current()->message() : QString();
    }

private slots:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void init()
    {
        m_lookups.clear();
        m_links.clear();
    }
    void cleanup()
    {
        // The text goes with its window before the main window pointer is cleared, and its
        // callbacks, which capture this test object, go with it.
        m_window.reset();
        OverlayHost::setMainWindow(nullptr);
    }

    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<DetailQueryStatus>("status");
        // Empty in the refused rows, so they also check that a refused text hands back no word.
        QTest::addColumn<QString>("word");
        const auto ok = DetailQueryStatus::ok;
        const auto invalid = DetailQueryStatus::invalid;
        const auto tooLong = DetailQueryStatus::tooLong;
        QTest::newRow("word") << S("serendipity") << ok << S("serendipity");
        QTest::newRow("full stop stripped") << S("Hello.") << ok << S("Hello");
        // The quotes and the exclamation mark are stripped from the ends, but the comma stands
        // between letters and makes the text invalid.
        QTest::newRow("comma inside") << S("“Hello, world!”") << invalid << QString();
        QTest::newRow("hyphens kept") << S("state-of-the-art.") << ok << S("state-of-the-art");
        QTest::newRow("white space collapsed") << S("  New \n\t York   City ") << ok << S("New York City");
        QTest::newRow("curly apostrophe") << S("don’t") << ok << S("don’t");
        QTest::newRow("digits") << S("route 66") << invalid << QString();
        QTest::newRow("non-Latin") << S("café") << invalid << QString();
        QTest::newRow("Chinese") << S("你好") << invalid << QString();
        QTest::newRow("only punctuation") << S("?!…—") << invalid << QString();
        QTest::newRow("empty") << QString() << invalid << QString();
        // The limit is inclusive: 64 characters pass and the next row's 65 do not.
        QTest::newRow("64 accepted") << QString(64, QLatin1Char('a')) << ok << QString(64, QLatin1Char('a'));
        QTest::newRow("65 too long") << QString(65, QLatin1Char('a')) << tooLong << QString();
        // These 71 characters break both rules. The digit decides, so the user is told about the
        // kind of text and not about its length.
        QTest::newRow("invalid wins over too long")
            << QString(70, QLatin1Char('a')) + S("1") << invalid << QString();
        // This punctuation mark lies outside the basic plane and takes two QChars, so stripping
        // has to step by whole code points; looking at single QChars would see surrogates and not
        // punctuation.
        QTest::newRow("astral punctuation stripped") << S("\U00010100word\U00010100") << ok << S("word");
        QTest::newRow("quotes and brackets") << S("(«apple»)") << ok << S("apple");
    }
    void normalize()
    {
        QFETCH(QString, input);
        const DetailQuery q = normalizeDetailQuery(input);
        QTEST(q.status, "status");
        QTEST(q.word, "word");
    }

    // A megabyte of dashes between two letters is answered at once: the ends are stripped by one
    // scan each, not by a pattern retried from every dash.
    void longPunctuationRun()
    {
        // The leading a stops the front scan at once and the b stops the back scan after the
        // exclamation mark. The 1,048,576 dashes between them stay, and as inner hyphens are
        // allowed the answer is tooLong, not invalid.
        const QString text = S("a") + QString(1 << 20, QLatin1Char('-')) + S("b!");
        QElapsedTimer timer;
        timer.start();
        const DetailQuery q = normalizeDetailQuery(text);
        QCOMPARE(q.status, DetailQueryStatus::tooLong);
        // A generous bound for slow machines; a scan restarted from each dash would take steps in
        // the order of the square of a million.
        QVERIFY2(timer.elapsed() < 2000, "normalising took too long");
    }

    void wordAt_data()
    {
        QTest::addColumn<QString>("text");
        // An offset is a place between characters: 0 is before the first one, and the text's
        // length is after the last.
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("start");
        // What englishWordStartBefore gives: the word's start when a letter of the word follows
        // the offset, otherwise the offset itself.
        QTest::addColumn<int>("startBefore");
        QTest::newRow("inside") << S("say hello now") << 6 << S("hello") << 4 << 4;
        QTest::newRow("first letter") << S("say hello now") << 4 << S("hello") << 4 << 4;
        // In "say hello now" the word covers 4 to 9. At 9 englishWordAt still looks back and finds
        // hello, while englishWordStartBefore stays at 9 because a space follows.
        QTest::newRow("just after the last letter") << S("say hello now") << 9 << S("hello") << 4 << 9;
        // An apostrophe with letters on both sides belongs to the word, so from the n at 4 the
        // word reaches back to 2 and on to the t.
        QTest::newRow("inner apostrophe") << S("I don’t know") << 4 << S("don’t") << 2 << 2;
        QTest::newRow("hyphen splits") << S("well-known") << 4 << S("well") << 0 << 4;
        QTest::newRow("second half") << S("well-known") << 6 << S("known") << 5 << 5;
        // Offset 2 has a space on both sides, so there is no letter to start from. The -1 is a
        // filler that is not compared.
        QTest::newRow("on a space between words") << S("a  b") << 2 << QString() << -1 << 2;
        // No letter follows this apostrophe, so the word ends before it.
        QTest::newRow("trailing apostrophe not part") << S("dogs' bowl") << 4 << S("dogs") << 0 << 4;
        QTest::newRow("digits") << S("123") << 1 << QString() << -1 << 1;
        QTest::newRow("end of text") << S("end") << 3 << S("end") << 0 << 3;
    }
    void wordAt()
    {
        QFETCH(QString, text);
        QFETCH(int, offset);
        QFETCH(QString, word);
        QFETCH(int, start);
        const std::optional<DetailWordHit> hit = englishWordAt(text, offset);
        QCOMPARE(hit.has_value(), !word.isEmpty());
        if (hit) {
            QCOMPARE(hit->word, word);
            QCOMPARE(hit->start, start);
            // The end is exclusive: hello starts at 4 and ends at 9.
            QCOMPARE(hit->end, start + int(word.size()));
        }
        // Checked outside the if, as this function has an answer even where there is no word.
        QTEST(englishWordStartBefore(text, offset), "startBefore");
    }

    void segments()
    {
        // Three segments become seven. The first splits into five, with the closing bracket left
        // outside the second address. The linked one stays in one piece, keeps its link and gains
        // the flag, as its text is an address. The flagged one passes through unchanged.
        const QList<LookupSegment> out = splitBareUrls({
            {S("See https://example.com/a?b=c and (http://x.org) now"), std::nullopt, false},
            {S("https://linked.example/"), S("https://linked.example/"), false},
            {S("kept whole"), std::nullopt, true},
        });
        const QList<LookupSegment> expected{
            {S("See "), std::nullopt, false},
            {S("https://example.com/a?b=c"), std::nullopt, true},
            {S(" and ("), std::nullopt, false},
            {S("http://x.org"), std::nullopt, true},
            {S(") now"), std::nullopt, false},
            {S("https://linked.example/"), S("https://linked.example/"), true},
            {S("kept whole"), std::nullopt, true},
        };
        QCOMPARE(out, expected);
        // Paragraphs are trimmed and blank lines dropped, including a line holding just a space.
        QCOMPARE(splitSummaryParagraphs(S("\n\n  One  \n\n\nTwo\n \n")), (QStringList{S("One"), S("Two")}));
        QVERIFY(splitSummaryParagraphs(S("\n \n\n")).isEmpty());
    }

    void taps_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<int>("charIndex");
        // Both lists are compared in each row, so a tap that calls the wrong callback fails as
        // well as one that calls none.
        QTest::addColumn<QStringList>("lookups");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("word") << S("don’t") << -1 << QStringList{S("don’t")} << QStringList{};
        // For the same offset englishWordAt answers well, yet a tap on the hyphen must do nothing:
        // the point has to lie on the word's own glyphs.
        QTest::newRow("hyphen of well-known") << S("well-known") << 4 << QStringList{} << QStringList{};
        QTest::newRow("second half") << S("known") << 2 << QStringList{S("known")} << QStringList{};
        // Character 10 is the a of plain, a good English word, but an address is kept whole and
        // this one has no link to open.
        QTest::newRow("bare address") << S("https://plain.example/x") << 10 << QStringList{} << QStringList{};
        // The tap opens the segment's link, not the address shown in the text.
        QTest::newRow("linked address") << S("https://linked.example/y") << 10 << QStringList{}
                                        << QStringList{S("https://target.example/")};
        // These are ordinary words, and the link still takes precedence over looking them up.
        QTest::newRow("linked words")
            << S("click here") << 2 << QStringList{} << QStringList{S("https://target.example/")};
        QTest::newRow("punctuation") << S(";") << 0 << QStringList{} << QStringList{};
    }
    void taps()
    {
        QFETCH(QString, needle);
        QFETCH(int, charIndex);
        DetailLookupText *text = place({
            {S("I don’t think a well-known site; https://plain.example/x is "), std::nullopt, false},
            {S("https://linked.example/y"), S("https://target.example/"), false},
            {S(" or click here."), S("https://target.example/"), false},
        });
        QVERIFY(text);
        const QPoint at = centreOf(text, needle, charIndex);
        // A missing box would put the click outside the text, and the rows that expect no callback
        // would then pass without testing anything.
        QVERIFY(at.x() >= 0);
        QTest::mouseClick(text, Qt::LeftButton, {}, at);
        QTEST(m_lookups, "lookups");
        QTEST(m_links, "links");
    }

    // A tap just past a word's last letter at a line's end still finds the word while the point is
    // on its glyph boxes; further right, in the empty rest of the line, nothing is looked up.
    void tapAtLineEnd()
    {
        DetailLookupText *text = place({{S("lookup\nsecond"), std::nullopt, false}});
        QVERIFY(text);
        const QList<QRectF> boxes = text->glyphBoxes(0, 6);
        QCOMPARE(boxes.size(), 1);
        // One pixel inside the right edge is in the last letter's right half, where the nearest
        // text position is after the word and not in it.
        QTest::mouseClick(text, Qt::LeftButton, {},
                          QPoint(int(boxes[0].right()) - 1, int(boxes[0].center().y())));
        QCOMPARE(m_lookups, QStringList{S("lookup")});
        // Same line, 40 pixels past the word. The nearest position is still the line's end, so the
        // distance from the glyphs has to rule the tap out; the list keeps its single entry.
        QTest::mouseClick(text, Qt::LeftButton, {},
                          QPoint(int(boxes[0].right()) + 40, int(boxes[0].center().y())));
        QCOMPARE(m_lookups, QStringList{S("lookup")});
    }

    void selection_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("lookups");
        QTest::addColumn<QString>("toast");
        QTest::newRow("phrase") << S("New York City") << QStringList{S("New York City")} << QString();
        QTest::newRow("65 letters") << QString(65, QLatin1Char('x')) << QStringList{}
                                    << S("Selection is too long (up to 64 characters)");
        // The colon and slashes sit between letters and are not stripped, so the selection is
        // invalid even though it starts with a word.
        QTest::newRow("part of an address")
            << S("see https://a.ex") << QStringList{} << S("Only English words or phrases can be looked up");
        QTest::newRow("punctuation only")
            << S("—") << QStringList{} << S("Only English words or phrases can be looked up");
    }
    void selection()
    {
        QFETCH(QString, selected);
        DetailLookupText *text =
            place({{S("We went to New York City, see https://a.ex/p — and ") + QString(65, QLatin1Char('x')),
                    std::nullopt, false}});
        QVERIFY(text);
        const int start = int(text->plainText().indexOf(selected));
        QVERIFY(start >= 0);
        // A real drag selects the text; Look up runs on what it selected.
        const QList<QRectF> a = text->glyphBoxes(start, start + 1);
        // The boxes of the last selected character, which show where the drag must end even if the
        // selection wraps onto another line.
        const QList<QRectF> z =
            text->glyphBoxes(start + int(selected.size()) - 1, start + int(selected.size()));
        // Pressing one pixel inside the first character puts the start of the selection before it;
        // the final move to one pixel past the last character takes that one in.
        QTest::mousePress(text, Qt::LeftButton, {}, QPoint(int(a[0].left()) + 1, int(a[0].center().y())));
        QTest::mouseMove(text, QPoint(int(z.last().center().x()), int(z.last().center().y())));
        QTest::mouseMove(text, QPoint(int(z.last().right()) + 1, int(z.last().center().y())));
        QTest::mouseRelease(text, Qt::LeftButton, {},
                            QPoint(int(z.last().right()) + 1, int(z.last().center().y())));
        // Makes sure the drag selected the intended text before its lookup is judged.
        QCOMPARE(text->selectedText(), selected);
        text->lookUpSelection(QPointF(10, 10));
        QTEST(m_lookups, "lookups");
        QTEST(toast(), "toast");
        // A lookup clears the selection, while a refusal with a toast leaves it in place.
        QCOMPARE(text->hasSelection(), m_lookups.isEmpty());
    }

    void summary_data()
    {
        QTest::addColumn<QString>("text");
        // The available width, counted in advances of the letter n in the test's font.
        QTest::addColumn<int>("widthChars");
        QTest::addColumn<int>("paragraphs");
        QTest::addColumn<bool>("ellipsis");
        // The first paragraph uses one of the two lines, so the second, 300 characters long, gets
        // one line and is cut.
        QTest::newRow("short first, long second")
            << S("Short line.\n\n") + QString(S("word ")).repeated(60) << 30 << 2 << true;
        QTest::newRow("blank lines only") << S("\n\n \n") << 30 << 0 << false;
        // A single line break is enough to separate paragraphs, and together the two use up
        // exactly the two lines allowed.
        QTest::newRow("all fits") << S("One.\nTwo.") << 30 << 2 << false;
    }
    void summary()
    {
        QFETCH(QString, text);
        QFETCH(int, widthChars);
        QFont font(S("DejaVu Sans"));
        font.setPixelSize(14);
        const double width = QFontMetricsF(font).horizontalAdvance(QLatin1Char('n')) * widthChars;
        const QList<VisiblePara> shown = collapsedSummary(text, font, Qt::LeftToRight, width, 2);
        QTEST(int(shown.size()), "paragraphs");
        QFETCH(bool, ellipsis);
        // The empty check comes first because last() must not be called on an empty list.
        QCOMPARE(!shown.isEmpty() && shown.last().text.endsWith(QChar(0x2026)), ellipsis);
        if (ellipsis) {
            // Cut at a word start, one line, and it really fits in that line with its ellipsis.
            QCOMPARE(shown.last().lines, 1);
            // The space before the cut is dropped too, so the ellipsis follows the word directly.
            QVERIFY(shown.last().text.endsWith(S("word\u2026")));
            // The text has to leave 3 pixels of the width free, the same 3 that summaryEdges adds
            // when it builds a width from measured text.
            QVERIFY(QFontMetricsF(font).horizontalAdvance(shown.last().text) <= width - 3);
        }
    }

    void summaryEdges()
    {
        QFont font(S("DejaVu Sans"));
        font.setPixelSize(14);
        const QFontMetricsF fm(font);
        // A paragraph of exactly two lines hides what follows without any ellipsis.
        const QString twoLines = S("alpha beta gamma delta");
        // Wide enough for the longer half plus the 3 reserved pixels and one to spare, but too
        // narrow for a third word, so the text breaks after beta into exactly two lines.
        const double width =
            std::max(fm.horizontalAdvance(S("alpha beta")), fm.horizontalAdvance(S("gamma delta"))) + 3 + 1;
        QCOMPARE(measureParagraph(twoLines, font, Qt::LeftToRight, width, 2).lines, 2);
        const QList<VisiblePara> shown =
            collapsedSummary(twoLines + S("\nthird"), font, Qt::LeftToRight, width, 2);
        // The first paragraph has used both lines, so "third" is left out. Nothing within the
        // shown paragraph was cut, hence its text is unchanged.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, twoLines);
        // A cut inside a word moves back to that word's start.
        const ParagraphTrunc cut = measureParagraph(S("tiny extraordinarily"), font, Qt::LeftToRight,
                                                    fm.horizontalAdvance(S("tiny extraor")) + 3, 1);
        QVERIFY(cut.cut);
        // The width holds "tiny extraor", so the cut falls inside the second word and moves back
        // to its start, and the space before it goes as well. The ellipsis is not part of this
        // result; collapsedSummary adds it.
        QCOMPARE(cut.text, S("tiny"));
        // Unbounded or empty widths show nothing.
        QVERIFY(collapsedSummary(S("text"), font, Qt::LeftToRight, std::numeric_limits<double>::infinity(), 2)
                    .isEmpty());
        // NaN makes every ordered comparison false, so a plain test for a width of zero or less
        // would let it through.
        QVERIFY(collapsedSummary(S("text"), font, Qt::LeftToRight, std::nan(""), 2).isEmpty());
        QVERIFY(collapsedSummary(S("text"), font, Qt::LeftToRight, 0, 2).isEmpty());
    }

    // The summary view collapses at its own width, expands on request, and its words stay tappable.
    void summaryView()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(340, 500);
        auto *v = new QVBoxLayout(m_window.get());
        QFont font(S("DejaVu Sans"));
        font.setPixelSize(14);
        auto *summary =
            new SummaryLookupText(S("First paragraph.\n\n") + QString(S("serendipity ")).repeated(40), font,
                                  [this](const QString &w, QPointF) { m_lookups << w; });
        v->addWidget(summary);
        v->addStretch(1);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The collapsed text depends on the width the layout gives the view, so the test waits for
        // it.
        QTRY_COMPARE(summary->paragraphs().size(), 2);
        QCOMPARE(summary->paragraphs()[1]->lineCount(), 1);
        QVERIFY(summary->paragraphs()[1]->plainText().endsWith(QChar(0x2026)));
        DetailLookupText *second = summary->paragraphs()[1];
        // The shortened paragraph still answers taps, here on its first word.
        QTest::mouseClick(second, Qt::LeftButton, {}, centreOf(second, S("serendipity")));
        QCOMPARE(m_lookups, QStringList{S("serendipity")});
        summary->setExpanded(true);
        QTRY_COMPARE(summary->paragraphs().size(), 2);
        // The paragraph count is 2 in both states, so it is the line count that proves the
        // expansion: 480 characters need far more than three lines in a 340 pixel window.
        QTRY_VERIFY(summary->paragraphs()[1]->lineCount() > 3);
        QVERIFY(!summary->paragraphs()[1]->plainText().endsWith(QChar(0x2026)));
    }
};

// Provides the application that the widgets and font metrics need.
QTEST_MAIN(TstDetailLookup)
#include "tst_detail_lookup.moc"
