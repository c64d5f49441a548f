// The word under the pointer from another program's window, as the user sees it: a Qt window in a
// child process on a display and accessibility bus of the test's own, read through AT-SPI, and by
// capture and OCR where its text is only an image.
#include "host/plugins/screen_lookup/ocr_engine.h"
#include "host/plugins/screen_lookup/word_lookup.h"
#include "support/isolated_desktop.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <csignal>

#include <sys/prctl.h>

namespace {

// One executable plays both parts: initTestCase starts it again with this argument, and main tells
// the child from the test by it.
const QString kTargetArgument = QStringLiteral("--lookup-target");

// Draws the word as pixels, so a label showing it has no text of its own. The font is half the
// image height: a height of 80 gives letters of 40 pixels.
QPixmap wordImage(const QString &word, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(size.height() / 2);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, word);
    return pixmap;
}

// The child: one window with each kind of text, printing the screen point of each target.
int runTarget(int argc, char **argv)
{
    // Qt turns its AT-SPI bridge on by itself only when an assistive program is announced. The
    // variable has to be set before QApplication is constructed, or the window's text would not be
    // on the bus.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    QWidget window;
    window.setGeometry(100, 100, 800, 420);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    window.setFont(font);

    auto *text = new QTextEdit(&window);
    text->setReadOnly(true);
    text->setPlainText(QStringLiteral("a serendipity of well-known words"));
    text->setGeometry(10, 10, 780, 60);
    auto *password = new QLineEdit(&window);
    password->setEchoMode(QLineEdit::Password);
    password->setText(QStringLiteral("hunter"));
    password->setGeometry(10, 90, 300, 40);
    // The label has a space on each side, while the "ok" row expects "OK": the lookup has to trim
    // the name.
    auto *ok = new QPushButton(QStringLiteral(" OK "), &window);
    ok->setGeometry(10, 150, 100, 40);
    auto *save = new QPushButton(QStringLiteral("Save file"), &window);
    save->setGeometry(130, 150, 140, 40);
    auto *image = new QLabel(&window);
    image->setPixmap(wordImage(QStringLiteral("harbour"), QSize(360, 80)));
    image->setGeometry(10, 220, 360, 80);
    window.show();
    // Leaving here prints no "ready", so the parent's read fails instead of using points of a
    // window that is not on screen.
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    // Returns the middle of one character on the screen, halfway between the caret's place before
    // it and after it. The caret must stay on one line between the two, and position + 1 must
    // still lie in the document.
    const auto character = [&](int position) {
        QTextCursor cursor(text->document());
        cursor.setPosition(position);
        const QRect before = text->cursorRect(cursor);
        cursor.setPosition(position + 1);
        const QRect after = text->cursorRect(cursor);
        return text->viewport()->mapToGlobal(QPoint((before.left() + after.left()) / 2, before.center().y()));
    };
    const QString line = text->toPlainText();
    // Positions count from 0 in the line. "serendipity" starts at 2, so adding 4 gives 6, its "n".
    // The match for " of" starts at 13, which is the space itself, and "-known" starts at 21, the
    // hyphen. The "beyond" point lies near the right edge, at the height of the first line but
    // past its text.
    const QList<std::pair<const char *, QPoint>> points{
        {"serendipity", character(int(line.indexOf(u"serendipity")) + 4)},
        {"gap", character(int(line.indexOf(u" of")))},
        {"hyphen", character(int(line.indexOf(u"-known")))},
        {"beyond", text->viewport()->mapToGlobal(QPoint(text->viewport()->width() - 10, 15))},
        {"password", password->mapToGlobal(QPoint(20, 20))},
        {"ok", ok->mapToGlobal(ok->rect().center())},
        {"save", save->mapToGlobal(save->rect().center())},
        {"image", image->mapToGlobal(image->rect().center())},
    };
    for (const auto &[name, point] : points)
        std::printf("%s %d %d\n", name, point.x(), point.y());
    // This line carries four numbers, x, y, width and height, where the others carry two. The
    // parent tells it apart by its name.
    std::printf("imageRect %d %d %d %d\n", image->mapToGlobal(QPoint()).x(), image->mapToGlobal(QPoint()).y(),
                image->width(), image->height());
    std::printf("ready\n");
    // Standard output is a pipe here and therefore buffered in blocks. As app.exec() does not
    // return while the window is in use, the lines would stay in the buffer and the parent would
    // wait in vain.
    std::fflush(stdout);
    return app.exec();
}

} // namespace

// All tests share one target process and the points it printed, while each test makes its own
// WordLookup, so no request is left over from the test before.
class TestWordLookup : public QObject
{
    Q_OBJECT

    QProcess m_target;
    // Screen coordinates by target name, filled once in initTestCase and only read afterwards.
    QHash<QString, QPoint> m_points;
    QRect m_imageRect;

    // Runs one lookup to its end. A refused start, or no answer within 15 seconds, gives a default
    // LookupResult rather than a failed check, so the caller's comparisons have to catch it.
    LookupResult lookUp(WordLookup &lookup, const LookupRequest &request)
    {
        // The spy must be connected before start(), or a result that came at once would be missed.
        QSignalSpy finished(&lookup, &WordLookup::finished);
        if (!lookup.start(request))
            return {};
        if (!finished.wait(15000))
            return {};
        return finished.first().first().value<LookupResult>();
    }

    // Builds a request for a named target. A name the child did not print gives the point (0, 0)
    // and no error, so the names must match those in runTarget.
    LookupRequest at(const QString &name, bool enhanced = false)
    {
        LookupRequest request;
        request.point = m_points.value(name);
        request.enhanced = enhanced;
        return request;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Only the child's error output is passed on to the test's own. Its standard output stays
        // readable here, as it carries the points.
        m_target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // This runs in the forked child before it executes the program, and the setting survives
        // that step. If the test dies without reaching cleanupTestCase, the kernel ends the target
        // too.
        m_target.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_target.start(QCoreApplication::applicationFilePath(), {kTargetArgument});
        QVERIFY(m_target.waitForStarted());
        while (true) {
            // A read may bring only part of a line, so it waits until a whole one is there. The
            // wait also fails when the child has exited, which ends the test instead of looping
            // forever.
            while (!m_target.canReadLine())
                QVERIFY2(m_target.waitForReadyRead(20000), "the target window printed nothing");
            // A line such as "ok 159 269" becomes the key "ok" with QPoint(159, 269). "ready" has
            // no numbers and must be caught before the fields are indexed.
            const QStringList fields = QString::fromLocal8Bit(m_target.readLine()).trimmed().split(u' ');
            if (fields.first() == u"ready")
                break;
            if (fields.first() == u"imageRect")
                m_imageRect =
                    QRect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(), fields[4].toInt());
            else
                m_points.insert(fields.first(), QPoint(fields[1].toInt(), fields[2].toInt()));
        }
        // The target joins the accessibility bus after its window shows: wait until it answers.
        WordLookup lookup;
        // The macro evaluates the lookup again until it finds the word. Without this wait the
        // first tests could fail only because they came too early.
        QTRY_VERIFY_WITH_TIMEOUT(
            lookUp(lookup, at(QStringLiteral("serendipity"))).status == LookupStatus::word, 15000);
    }

    void cleanupTestCase()
    {
        // The wait after the kill lets the process end before m_target is destroyed, which would
        // otherwise happen with a running child.
        m_target.kill();
        m_target.waitForFinished();
    }

    void accessibleWord_data()
    {
        // Two kinds of failure are kept apart: noWord where there is readable text but no word
        // under the point, unsupported where accessibility gives no text to use. In both the word
        // is empty. The "hyphen" point lies on the hyphen itself and still has to give both
        // halves.
        QTest::addColumn<QString>("target");
        QTest::addColumn<LookupStatus>("status");
        QTest::addColumn<QString>("word");
        QTest::newRow("a word of a text edit") << "serendipity" << LookupStatus::word << "serendipity";
        QTest::newRow("a hyphenated word") << "hyphen" << LookupStatus::word << "well-known";
        QTest::newRow("the space between words") << "gap" << LookupStatus::noWord << "";
        QTest::newRow("blank beside the line") << "beyond" << LookupStatus::noWord << "";
        QTest::newRow("a password is never read") << "password" << LookupStatus::unsupported << "";
        QTest::newRow("a button named with one word") << "ok" << LookupStatus::word << "OK";
        QTest::newRow("a button named with two words") << "save" << LookupStatus::unsupported << "";
        QTest::newRow("an image, without OCR") << "image" << LookupStatus::unsupported << "";
    }
    void accessibleWord()
    {
        QFETCH(QString, target);
        QFETCH(LookupStatus, status);
        QFETCH(QString, word);
        WordLookup lookup;
        const LookupResult result = lookUp(lookup, at(target));
        QCOMPARE(result.status, status);
        QCOMPARE(result.word, word);
        // The result has to carry the point it was asked for, also when no word is found. OCR must
        // stay untouched, because at() leaves enhanced false here.
        QCOMPARE(result.point, m_points.value(target));
        QVERIFY(!result.ocrTried);
    }

    void ocrReadsTextThatIsOnlyAnImage()
    {
        WordLookup lookup;
        // The same point gives unsupported in accessibleWord; only the enhanced flag differs, and
        // it lets the lookup go on to OCR.
        const LookupResult result = lookUp(lookup, at(QStringLiteral("image"), true));
        QVERIFY(result.ocrTried);
        QCOMPARE(result.status, LookupStatus::word);
        QCOMPARE(result.word, QStringLiteral("harbour"));

        // A word found by accessibility never goes to OCR.
        const LookupResult text = lookUp(lookup, at(QStringLiteral("serendipity"), true));
        QCOMPARE(text.word, QStringLiteral("serendipity"));
        QVERIFY(!text.ocrTried);
    }

    // Our own panel over the strip must not be read: it is painted over in the capture.
    void maskedRectanglesAreNotRead()
    {
        WordLookup lookup;
        LookupRequest request = at(QStringLiteral("image"), true);
        // The mask covers the whole label, so no part of "harbour" is left to read. Checking
        // ocrTried as well shows that noWord comes from a recognition that ran and not from a
        // lookup that stopped before it.
        request.maskedRects = {m_imageRect};
        const LookupResult result = lookUp(lookup, request);
        QVERIFY(result.ocrTried);
        QCOMPARE(result.status, LookupStatus::noWord);
    }

    // A second start() while one lookup runs is refused, not queued. The second signal therefore
    // belongs to the repeated "hyphen" request, and finished.at(1) must be "well-known".
    void oneRequestAtATime()
    {
        WordLookup lookup;
        QSignalSpy finished(&lookup, &WordLookup::finished);
        QVERIFY(lookup.start(at(QStringLiteral("serendipity"))));
        QVERIFY(!lookup.start(at(QStringLiteral("hyphen"))));
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.first().first().value<LookupResult>().word, QStringLiteral("serendipity"));
        QVERIFY(lookup.start(at(QStringLiteral("hyphen"))));
        QVERIFY(finished.wait(15000));
        QCOMPARE(finished.at(1).first().value<LookupResult>().word, QStringLiteral("well-known"));
    }

    // The lookup is destroyed directly after its start. The wait runs the event loop, so a late
    // delivery would show up as a crash; there is no other check after it.
    void destroyedWhileBusy()
    {
        auto lookup = std::make_unique<WordLookup>();
        QVERIFY(lookup->start(at(QStringLiteral("image"), true)));
        lookup.reset();
        // Nothing is delivered to the object that is gone.
        QTest::qWait(100);
    }

    // Tries three points: a window of this process, the target's window, which is also Qt but
    // belongs to another process, and a spot that neither window covers. The own window starts at
    // x 900, just right of the target, which is placed from 100 to 899.
    void ownWindows()
    {
        QWidget own;
        own.setGeometry(900, 500, 200, 100);
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        QVERIFY(WordLookup::isOwnWindowAt(own.mapToGlobal(own.rect().center())));
        QVERIFY(!WordLookup::isOwnWindowAt(m_points.value(QStringLiteral("serendipity"))));
        QVERIFY(!WordLookup::isOwnWindowAt(QPoint(1200, 20)));
    }

    // A stuck recognition ends at its deadline instead of holding the lookup thread.
    void recognitionStopsAtItsDeadline()
    {
        // The page holds 50 lines, 30 pixels apart, with baselines from 30 to 1500. The strip cut
        // from its top 100 rows keeps three of them, at 30, 60 and 90, and so is much quicker to
        // read.
        QImage page(1600, 1600, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter painter(&page);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(24);
        painter.setFont(font);
        for (int line = 0; line < 50; ++line)
            painter.drawText(20, 30 + line * 30,
                             QStringLiteral("the quick brown fox jumps over the lazy dog again"));
        // Ends the drawing before the page is copied and handed to the engine.
        painter.end();
        const QImage strip = page.copy(0, 0, 1600, 100);
        OcrEngine engine;
        QVERIFY(engine.ensureReady());
        // The strip is read first to show that the engine works. Only then does the empty result
        // for the full page with a limit of 1 point to the deadline.
        auto lines = engine.recognise(strip, 2000);
        QVERIFY(lines);
        QVERIFY(!engine.recognise(page, 1));
        // The engine reads again after a recognition it cut off.
        lines = engine.recognise(strip, 2000);
        QVERIFY(lines);
        // A result that is set says only that the recognition finished; the list must also hold
        // lines to show that text was read.
        QVERIFY(!lines->isEmpty());
    }
};

// The child branch comes first, so the child does not start a desktop of its own. The test's
// desktop must run before QApplication is constructed, since that is when Qt connects to a
// display.
int main(int argc, char **argv)
{
    if (argc > 1 && argv[1] == kTargetArgument)
        return runTarget(argc, argv);
    IsolatedDesktop desktop;
    if (!desktop.start(true)) {
        std::fprintf(stderr, "%s\n", qPrintable(desktop.error()));
        return 1;
    }
    QApplication app(argc, argv);
    TestWordLookup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_word_lookup_x11.moc"
