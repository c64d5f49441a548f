// The glyph module: every name of every set draws, a pixmap from the cache is the glyph asked for
// (its colour, fill, size and pixel ratio), and painting leaves the caller's painter as it was.
#include "widgets/glyphs/glyphs.h"

#include <QApplication>
#include <QImage>
#include <QTest>

namespace {

// Draws the glyph straight through Glyphs::paint, with no pixmap cache in between, so the result
// can serve as the reference for cached pixmaps. The size is in logical units: size 20 at ratio 2
// gives an image of 40 by 40 pixels.
QImage painted(GlyphName name, int size, const QColor &color, qreal dpr = 1.0)
{
    QImage image(QSize(size, size) * dpr, QImage::Format_ARGB32_Premultiplied);
    // Must be set before the painter opens on the image: the rectangle passed to paint is in
    // logical units and covers the whole image only if the painter knows the ratio.
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    Glyphs::paint(p, name, QRectF(0, 0, size, size), color);
    return image;
}

// Converts to the format painted() uses, since QImage counts two images of different formats as
// unequal even when they look the same.
QImage pixels(const QPixmap &pm)
{
    return pm.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Counts each pixel that is not fully transparent, so a faint antialiased edge pixel weighs as
// much as a solid one and the colour plays no part.
int inkedPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

// Walks the enumerators by number from first to last, both included, so it relies on values
// without gaps. A glyph added after the enumerator named in a call is not tested until that call
// names the new last one.
template<typename Enum>
QList<GlyphName> namesUpTo(Enum last, int first = 0)
{
    QList<GlyphName> names;
    for (int i = first; i <= int(last); ++i)
        names << GlyphName(Enum(i));
    return names;
}

} // namespace

class TstGlyphs : public QObject
{
    Q_OBJECT

private slots:
    void everyNameDraws()
    {
        QList<GlyphName> shell;
        // A shell glyph also carries a fill flag, so each one goes in twice, outlined and filled.
        for (int i = 0; i <= int(ShellGlyph::sidebar); ++i)
            shell << GlyphName(ShellGlyph(i), false) << GlyphName(ShellGlyph(i), true);
        const QList<QList<GlyphName>> sets{
            namesUpTo(AppIcons::Glyph::antenna), namesUpTo(MediaGlyph::folderPlus),
            // "none" is the row without an icon.
            namesUpTo(SettingsGlyph::warningTriangle, 1), namesUpTo(PlayerGlyph::speakerHigh),
            namesUpTo(VocabGlyph::close), namesUpTo(AuthGlyph::link), namesUpTo(CardGlyph::youdao), shell};
        for (const QList<GlyphName> &names : sets) {
            for (const GlyphName &name : names) {
                const int ink = inkedPixels(painted(name, 24, Qt::black));
                // More than 8 of the 576 pixels is a low bar: it catches a glyph that draws
                // nothing or nearly nothing, not one with a wrong shape. The message gives set and
                // id because the loops hide which name failed.
                QVERIFY2(ink > 8, qPrintable(QStringLiteral("set %1, glyph %2 drew %3 pixels")
                                                 .arg(int(name.set()))
                                                 .arg(name.id())
                                                 .arg(ink)));
            }
        }
        QCOMPARE(inkedPixels(painted(SettingsGlyph::none, 24, Qt::black)), 0);
    }

    // The cache answers each request with that request's drawing, not one stored for another.
    void cachedPixmapIsTheGlyphAskedFor_data()
    {
        QTest::addColumn<int>("row");
        // The number in each row is an index into cases[] in the test below, so both lists must
        // keep the same order.
        QTest::newRow("same enumerator, other set") << 0;
        QTest::newRow("outlined and filled") << 1;
        QTest::newRow("colours that differ in alpha only, at pixel ratio 2") << 2;
    }
    void cachedPixmapIsTheGlyphAskedFor()
    {
        struct Case
        {
            GlyphName name, other;
            QColor color, otherColor;
            qreal dpr;
        };
        const Case cases[] = {
            {MediaGlyph::antenna, AppIcons::Glyph::backChevron, Qt::black, Qt::black, 1.0},
            {{ShellGlyph::gear, false}, {ShellGlyph::gear, true}, Qt::black, Qt::black, 1.0},
            {SettingsGlyph::gear, SettingsGlyph::gear, QColor(20, 40, 200, 255), QColor(20, 40, 200, 120),
             2.0},
        };
        QFETCH(int, row);
        const Case &c = cases[row];
        const QImage expected = painted(c.name, 20, c.color, c.dpr);
        const QImage otherExpected = painted(c.other, 20, c.otherColor, c.dpr);
        // Guards the test itself: if the two reference drawings were equal, a cache that mixed the
        // requests up would still pass.
        QVERIFY(expected != otherExpected);
        // The two requests alternate for two rounds. If they shared a cache entry, either the
        // second request of round one or the first of round two would get the other's picture.
        for (int round = 0; round < 2; ++round) {
            const QPixmap pm = Glyphs::pixmap(c.name, 20, c.color, c.dpr);
            QCOMPARE(pm.devicePixelRatio(), c.dpr);
            QCOMPARE(pm.size(), QSize(20, 20) * c.dpr);
            QCOMPARE(pixels(pm), expected);
            QCOMPARE(pixels(Glyphs::pixmap(c.other, 20, c.otherColor, c.dpr)), otherExpected);
        }
        // Equal pixels would not show that anything was cached. Equal cache keys do: both calls
        // handed out the same pixmap data.
        QCOMPARE(Glyphs::pixmap(c.name, 20, c.color, c.dpr).cacheKey(),
                 Glyphs::pixmap(c.name, 20, c.color, c.dpr).cacheKey());
        // One unit more in size must not be answered from the entry for 20: at ratio 2 the pixmap
        // is 42 by 42 pixels.
        QCOMPARE(Glyphs::pixmap(c.name, 21, c.color, c.dpr).size(), QSize(21, 21) * c.dpr);
    }

    void paintingKeepsThePaintersState()
    {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        const QPen pen(Qt::red, 3);
        // Pen, brush and transform all differ from a new painter's defaults, so a paint call that
        // reset them instead of restoring them would be noticed too.
        p.setPen(pen);
        p.setBrush(Qt::green);
        p.translate(3, 4);
        const QTransform before = p.transform();
        // One glyph from each of the eight sets, all on the same painter, with the state checked
        // after each so that a failure stops at the glyph that caused it.
        for (const GlyphName name :
             {GlyphName(MediaGlyph::play), GlyphName(AppIcons::Glyph::search), GlyphName(SettingsGlyph::gear),
              GlyphName(PlayerGlyph::moon), GlyphName(ShellGlyph::compass, true),
              GlyphName(VocabGlyph::refresh), GlyphName(AuthGlyph::link), GlyphName(CardGlyph::iciba)}) {
            Glyphs::paint(p, name, QRectF(2, 2, 30, 30), Qt::blue);
            QCOMPARE(p.transform(), before);
            QCOMPARE(p.pen(), pen);
            QCOMPARE(p.brush().color(), QColor(Qt::green));
        }
    }
};

QTEST_MAIN(TstGlyphs)
#include "tst_glyphs.moc"
