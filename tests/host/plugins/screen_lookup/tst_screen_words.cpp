// The words a screen lookup cuts out of text, from an application's text or from recognised lines
// of a capture, where the capture is taken, and which OCR language data is used.
#include "host/plugins/screen_lookup/ocr_engine.h"
#include "host/plugins/screen_lookup/ocr_text.h"
#include "host/plugins/screen_lookup/screen_capture.h"
#include "host/plugins/screen_lookup/word_rules.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// Passed by onlyJapaneseDataForAJapaneseUser to a second run of this same executable; main
// compares it with the first argument to decide which role the process plays.
const char *const kJapaneseArgument = "--japanese-reader";

// The child: a Japanese user with only Japanese OCR data reads a line that mixes Japanese and an
// English word; prints the engine's language and the word under the point.
int readAsJapaneseUser(int argc, char **argv)
{
    // Measuring and painting text with QFont needs a QGuiApplication. The child makes its own,
    // because the test process runs with only a QCoreApplication.
    QGuiApplication app(argc, argv);
    QImage image(1200, 240, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(44);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QString before = QStringLiteral("\u4eca\u65e5\u306e ");
    painter.drawText(100, 140, before + QStringLiteral("harbour \u3067\u3059"));
    painter.end();
    // The point is measured with the font that drew the line, so it lands just after "har", inside
    // the English word, whatever the glyph widths are. The y given to drawText is the baseline,
    // 140, so 125 lies 15 px above it, within the height of the letters.
    const QPointF point(100 + QFontMetricsF(font).horizontalAdvance(before + QStringLiteral("har")), 125);
    OcrEngine engine;
    // Exit code 1 tells the parent that no engine could be made, which is a different failure from
    // a wrong word on standard output.
    if (!engine.ensureReady())
        return 1;
    const auto lines = engine.recognise(image, 5000);
    // When recognition gives no result the word stays empty, so the parent still gets a line to
    // compare and fails on its text. Whether words are split by blanks follows the language the
    // engine chose, not a fixed value.
    const QString word =
        lines ? OcrText::wordAt(*lines, point, OcrText::isSpacedLanguage(engine.language())).word : QString();
    std::printf("%s %s\n", qPrintable(engine.language()), qPrintable(word));
    return 0;
}

// Builds a recognised line from text and box pairs, kept in the order given, so the tests can
// state exact geometry without running an engine. Boxes are x, y, width, height.
OcrLine line(const QList<std::pair<QString, QRectF>> &words)
{
    OcrLine result;
    for (const auto &[text, box] : words)
        result.words.append(OcrWord{text, box});
    return result;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. The columns are fetched by name and type, so a renamed or retyped
// column has to change in both slots.
class TestScreenWords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wordAt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("word");
        // The test turns a missing result into an empty string with value_or, so an empty
        // expectation in this table means that no word was found.
        const QString none;
        QTest::newRow("inside a word") << "a serendipity moment" << 5 << "serendipity";
        // Index 2 is the "d" and index 5, in the next row, the apostrophe itself: pointing at a
        // joiner between letters gives the same whole word as pointing at a letter.
        QTest::newRow("apostrophe inside") << "I don't know" << 2 << "don't";
        QTest::newRow("on the apostrophe") << "I don't know" << 5 << "don't";
        QTest::newRow("typographic apostrophe") << "rock\u2019n\u2019roll" << 0 << "rock\u2019n\u2019roll";
        QTest::newRow("hyphenated") << "well-known" << 7 << "well-known";
        QTest::newRow("on the space") << "two words" << 3 << none;
        QTest::newRow("on a comma") << "word, next" << 4 << none;
        QTest::newRow("before a comma") << "word, next" << 3 << "word";
        // A joiner counts only with a letter on both sides. Here nothing precedes it, and in
        // "ab--cd" each hyphen has another hyphen beside it, so the word ends at "ab".
        QTest::newRow("a joiner at the start") << "-ab" << 0 << none;
        QTest::newRow("two joiners") << "ab--cd" << 1 << "ab";
        // A digit ends a word without spoiling the letters next to it. wholeStringWord is stricter
        // and refuses "mp3" altogether.
        QTest::newRow("letter of x2") << "x2" << 0 << "x";
        QTest::newRow("digit of x2") << "x2" << 1 << none;
        QTest::newRow("Latin-1 letters") << "na\u00efve" << 2 << "na\u00efve";
        // U+00D7 sits among the accented letters of Latin-1 but is no letter, so a plain range
        // check over that block would fail this row.
        QTest::newRow("multiplication sign") << "a\u00d7b" << 1 << none;
        QTest::newRow("Greek") << "\u03bb\u03cc\u03b3\u03bf\u03c2" << 1 << none;
        QTest::newRow("Chinese") << "\u4e2d\u6587" << 0 << none;
        // 64 letters is the longest word accepted. One more gives no word at all rather than a
        // shortened one.
        QTest::newRow("64 letters") << QString(64, u'a') << 10 << QString(64, u'a');
        QTest::newRow("65 letters") << QString(65, u'a') << 10 << none;
        QTest::newRow("past the end") << "word" << 4 << none;
        QTest::newRow("negative") << "word" << -1 << none;
    }
    void wordAt()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(QString, word);
        QCOMPARE(WordRules::wordAt(text, index).value_or(QString()), word);
    }

    void allSpans()
    {
        // Spans are a start and an end just past the last character. "don't" takes indexes 2 to 6,
        // giving {2, 7}; "well-known" starts at 9 and has ten characters, giving {9, 19}. The
        // number 42 gives no span, while the single letter at 23 does.
        QCOMPARE(WordRules::allSpans(QStringLiteral("  don't, well-known 42 x")),
                 (QList<WordRules::Span>{{2, 7}, {9, 19}, {23, 24}}));
        QVERIFY(WordRules::allSpans(QStringLiteral("42 -- !")).isEmpty());
    }

    void wholeStringWord_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("word");
        // Here the entire string has to be one word once the blanks at both ends are gone; unlike
        // wordAt, nothing is cut out of a longer text.
        QTest::newRow("blanks around") << " \tOK\r\n"
                                       << "OK";
        // An ideographic space and a no-break space are stripped like ordinary blanks.
        QTest::newRow("wide blanks") << "\u3000hello\u00a0"
                                     << "hello";
        QTest::newRow("two words") << "Save file"
                                   << "";
        QTest::newRow("with a joiner") << "don't"
                                       << "don't";
        QTest::newRow("ends in a joiner") << "abc-"
                                          << "";
        QTest::newRow("starts with a quote") << "'quoted"
                                             << "";
        QTest::newRow("a digit inside") << "mp3"
                                        << "";
        QTest::newRow("only blanks") << " \t "
                                     << "";
        QTest::newRow("65 letters") << QString(65, u'b') << "";
    }
    void wholeStringWord()
    {
        QFETCH(QString, text);
        QFETCH(QString, word);
        QCOMPARE(WordRules::wholeStringWord(text).value_or(QString()), word);
    }

    void preferWordUnitWord_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("preferred");
        // The unit may carry a trailing blank, which must not reach the result.
        QTest::newRow("same word") << "serendipity"
                                   << "serendipity "
                                   << "serendipity";
        QTest::newRow("a joiner keeps the word whole") << "don't"
                                                       << "don"
                                                       << "don't";
        // The unit narrows the word only when it is itself a single word of more than one letter
        // found inside it, as "foo" is in "foobar". In the other rows where the two differ, the
        // word cut out by the rules stands.
        QTest::newRow("the unit inside a run of letters") << "foobar"
                                                          << "foo "
                                                          << "foo";
        QTest::newRow("a one-letter unit") << "ab"
                                           << "a"
                                           << "ab";
        QTest::newRow("a unit of two words") << "hello"
                                             << "hello world"
                                             << "hello";
        QTest::newRow("a unit not inside") << "hello"
                                           << "help"
                                           << "hello";
        QTest::newRow("no unit") << "hello"
                                 << ""
                                 << "hello";
    }
    void preferWordUnitWord()
    {
        QFETCH(QString, word);
        QFETCH(QString, unit);
        QFETCH(QString, preferred);
        QCOMPARE(WordRules::preferWordUnitWord(word, unit), preferred);
    }

    void ocrLineWord_data()
    {
        QTest::addColumn<OcrLine>("line");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("spaced");
        QTest::addColumn<int>("hit");
        QTest::addColumn<QString>("word");
        // "the" then "harbour," on a 20 px high line; each unit gets an equal share of its box.
        const OcrLine english = line({{"the", {0, 100, 30, 20}}, {"harbour,", {40, 100, 80, 20}}});
        // The hit kinds pass through the table as int, and ocrLineWord casts its result the same
        // way before comparing.
        const int outside = int(OcrText::Hit::outside), noWord = int(OcrText::Hit::noWord),
                  word = int(OcrText::Hit::word);
        // "harbour," has eight units over 80 px starting at x 40, so 10 px each. x 65 falls in the
        // third, the first "r", and x 115 in the eighth, the comma, which belongs to no word.
        QTest::newRow("on a letter") << english << QPointF(65, 110) << true << word << "harbour";
        QTest::newRow("on the comma") << english << QPointF(115, 110) << true << noWord << "";
        QTest::newRow("in the gap") << english << QPointF(35, 110) << true << noWord << "";
        // The box starts at y 100. A point 3 px above it still takes the line, while 10 px above
        // is outside. At the right end, x 120, a point 5 px beyond is already outside.
        QTest::newRow("just above the line") << english << QPointF(65, 97) << true << word << "harbour";
        QTest::newRow("well above the line") << english << QPointF(65, 90) << true << outside << "";
        QTest::newRow("past the line's end") << english << QPointF(125, 110) << true << outside << "";
        // The first box ends at x 20, exactly where the second begins. With no gap, only the
        // spaced flag decides whether "ab" and "cd" are one word or two.
        const OcrLine touching = line({{"ab", {0, 0, 20, 20}}, {"cd", {20, 0, 20, 20}}});
        QTest::newRow("unspaced words joined") << touching << QPointF(5, 10) << false << word << "abcd";
        QTest::newRow("spaced words apart") << touching << QPointF(5, 10) << true << word << "ab";
        // A gap of 10 px, as wide as one letter here, separates the words even in an unspaced
        // language. This is what lets an English word be cut out of Japanese text.
        const OcrLine apart = line({{"ab", {0, 0, 20, 20}}, {"cd", {30, 0, 20, 20}}});
        QTest::newRow("a wide gap is a space unspaced too")
            << apart << QPointF(5, 10) << false << word << "ab";
        // With no boxes to measure against, the answer is noWord and not outside.
        QTest::newRow("a line without words") << OcrLine{} << QPointF(5, 10) << true << noWord << "";
    }
    void ocrLineWord()
    {
        QFETCH(OcrLine, line);
        QFETCH(QPointF, point);
        QFETCH(bool, spaced);
        QFETCH(int, hit);
        QFETCH(QString, word);
        const OcrText::LineHit result = OcrText::lineWordAt(line, point, spaced);
        QCOMPARE(int(result.hit), hit);
        QCOMPARE(result.word, word);
    }

    void ocrFirstLineThatTakesThePoint()
    {
        const QList<OcrLine> lines{line({{"upper", {0, 0, 50, 20}}}), line({{"lower", {0, 40, 50, 20}}})};
        // y 50 misses the upper line, which covers 0 to 20, and falls in the lower one, 40 to 60,
        // so the search must go on after a line reports outside.
        QCOMPARE(OcrText::wordAt(lines, QPointF(10, 50), true).word, QStringLiteral("lower"));
        // A point that no line takes gives noWord: outside is an answer about a single line and
        // does not come back from the search over several.
        QCOMPARE(int(OcrText::wordAt(lines, QPointF(10, 200), true).hit), int(OcrText::Hit::noWord));
        QCOMPARE(int(OcrText::wordAt({}, QPointF(10, 10), true).hit), int(OcrText::Hit::noWord));
    }

    void spacedLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("spaced");
        QTest::newRow("eng") << "eng" << true;
        QTest::newRow("deu") << "deu" << true;
        QTest::newRow("jpn") << "jpn" << false;
        QTest::newRow("chi_sim") << "chi_sim" << false;
        QTest::newRow("kor") << "kor" << false;
        // In a combination, the unspaced language decides, even with English beside it.
        QTest::newRow("jpn+eng") << "jpn+eng" << false;
    }
    void spacedLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, spaced);
        QCOMPARE(OcrText::isSpacedLanguage(language), spaced);
    }

    void captureRect_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRect>("rect");
        // The area is 600 by 120 times the ratio, centred on the point: 640 - 300 = 340 and 400 -
        // 60 = 340. At 1.5 it is 900 by 180, so it starts at 640 - 450 = 190 and 400 - 90 = 310.
        QTest::newRow("100%") << QPoint(640, 400) << 1.0 << QRect(340, 340, 600, 120);
        QTest::newRow("150%") << QPoint(640, 400) << 1.5 << QRect(190, 310, 900, 180);
        QTest::newRow("200%") << QPoint(640, 400) << 2.0 << QRect(40, 280, 1200, 240);
        // The area is clipped at the monitor's edge, not moved back inside: it starts at 1180 -
        // 300 = 880 and keeps only the 400 px up to 1280. The point is then no longer in its
        // middle.
        QTest::newRow("100 px from the right edge") << QPoint(1180, 400) << 1.0 << QRect(880, 340, 400, 120);
        QTest::newRow("at the top left") << QPoint(0, 0) << 1.0 << QRect(0, 0, 300, 60);
        QTest::newRow("off the monitor") << QPoint(3000, 400) << 1.0 << QRect();
    }
    void captureRect()
    {
        QFETCH(QPoint, point);
        QFETCH(qreal, ratio);
        QFETCH(QRect, rect);
        // The leading :: is needed because this slot has the same name and would hide the free
        // function.
        const QRect got = ::captureRect(point, QRect(0, 0, 1280, 800), ratio);
        // QRect compares coordinates, and an empty one can hold various values, so any empty
        // result is reduced to the default QRect first.
        QCOMPARE(got.isEmpty() ? QRect() : got, rect);
    }

    void ocrLanguage_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<QString>("language");
        // English data wins whatever the interface language. Other data is used only if its
        // language is among the user's interface languages, in any position, as the row with
        // Japanese second shows.
        QTest::newRow("English first") << QStringList{"eng", "jpn"} << QStringList{"ja-JP"} << "eng";
        QTest::newRow("only Japanese, English user") << QStringList{"jpn"} << QStringList{"en-US"} << "";
        QTest::newRow("only Japanese, Japanese second")
            << QStringList{"jpn"} << QStringList{"de-DE", "ja-JP"} << "jpn";
        QTest::newRow("simplified Chinese")
            << QStringList{"chi_sim"} << QStringList{"zh-Hans-CN"} << "chi_sim";
        QTest::newRow("traditional Chinese is other data")
            << QStringList{"chi_sim"} << QStringList{"zh-TW"} << "";
        QTest::newRow("Korean") << QStringList{"kor"} << QStringList{"ko"} << "kor";
        QTest::newRow("nothing") << QStringList{} << QStringList{"en-US"} << "";
    }
    void ocrLanguage()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, uiLanguages);
        QFETCH(QString, language);
        QTemporaryDir data;
        for (const QString &name : installed) {
            QFile file(data.filePath(name + QStringLiteral(".traineddata")));
            // Opening for writing creates the file, which stays empty: languageFor has to choose
            // by file name alone, without loading the data.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(OcrEngine::languageFor(data.path(), uiLanguages), language);
    }

    // With only Japanese data and an interface in another language no engine can be made, and
    // saying so makes none.
    void availabilityFromTheDataPresent()
    {
        QTemporaryDir data;
        // Unlike the empty files in ocrLanguage, this links to real data, since ensureReady below
        // has to load it.
        QVERIFY(QFile::link(QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/jpn.traineddata"),
                            data.filePath(QStringLiteral("jpn.traineddata"))));
        qputenv("TESSDATA_PREFIX", QFile::encodeName(data.path()));
        // The expected answer comes from the first interface language of the session running the
        // test, so it is not fixed to one locale.
        const bool japanese = QLocale::system().uiLanguages().join(u' ').startsWith(u"ja");
        // available and ensureReady must agree, or a lookup would be offered that cannot start.
        QCOMPARE(OcrEngine::available(), japanese);
        OcrEngine engine;
        QCOMPARE(engine.ensureReady(), japanese);
        // Back on the default data, available must turn true within the same process, so the
        // earlier answer must not be remembered. This needs usable language data installed in the
        // default place.
        qunsetenv("TESSDATA_PREFIX");
        QVERIFY(OcrEngine::available());
    }

    // Japanese is read unspaced: the English word between Japanese ones is still cut out alone.
    void onlyJapaneseDataForAJapaneseUser()
    {
        QTemporaryDir data;
        QVERIFY(QFile::link(QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/jpn.traineddata"),
                            data.filePath(QStringLiteral("jpn.traineddata"))));
        // The interface languages come from the environment, so a fresh process is started with a
        // Japanese one instead of changing this process. The reader is declared after the
        // temporary directory and so destroyed before it, which keeps the data in place while the
        // child runs.
        QProcess reader;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSDATA_PREFIX"), data.path());
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ja"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("ja_JP.UTF-8"));
        // LC_ALL and LC_MESSAGES take precedence over LANG; left in place, they could bring back
        // the locale of whoever runs the test.
        environment.remove(QStringLiteral("LC_ALL"));
        environment.remove(QStringLiteral("LC_MESSAGES"));
        reader.setProcessEnvironment(environment);
        // The child's error output goes straight to this process's error channel, so warnings stay
        // visible and do not mix with the standard output compared below.
        reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        reader.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kJapaneseArgument)});
        QVERIFY(reader.waitForFinished(60000));
        QCOMPARE(reader.exitCode(), 0);
        // The first part proves that the Japanese data was chosen, the second that the English
        // word came out without its Japanese neighbours. trimmed drops the newline the child
        // prints.
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), QStringLiteral("jpn harbour"));
    }
};

int main(int argc, char **argv)
{
    // This check comes before any application object is made, because a process may have only one
    // and the child needs a QGuiApplication. It also keeps the private argument away from qExec,
    // which parses the command line itself.
    if (argc > 1 && qstrcmp(argv[1], kJapaneseArgument) == 0)
        return readAsJapaneseUser(argc, argv);
    QCoreApplication app(argc, argv);
    TestScreenWords test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_screen_words.moc"
