/*
 * Sends each glyph name to the painter of its set and keeps the rendered pixmaps in Qt's global
 * pixmap cache. icon() asks pixmap() for a list of sizes, and on a cache miss pixmap() calls
 * paint(), which picks the set. DesignBox is a scope guard for sets that draw straight in grid
 * units. QPixmapCache ties pixmap() and icon() to the main thread.
 */
#include "widgets/glyphs/glyphs.h"

#include "widgets/glyphs/glyph_sets.h"

#include <QPixmapCache>

namespace GlyphSets {

DesignBox::DesignBox(QPainter &p, const QRectF &box)
    : m_painter(p)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // Translating first keeps the offset in the caller's units: with a box at (10, 10) and 48
    // wide, x = 12 lands on 10 + 12 * 2 = 34. Pen widths are scaled as well.
    p.scale(box.width() / 24.0, box.height() / 24.0);
}

DesignBox::~DesignBox()
{
    m_painter.restore();
}

} // namespace GlyphSets

namespace Glyphs {

QPen stroke(const QColor &color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void paint(QPainter &p, GlyphName name, const QRectF &box, const QColor &color)
{
    using Set = GlyphName::Set;
    switch (name.set()) {
    case Set::app:
        return GlyphSets::paintApp(p, name.as<AppIcons::Glyph>(), box, color);
    case Set::media:
        return GlyphSets::paintMedia(p, name.as<MediaGlyph>(), box, color);
    case Set::settings:
        return GlyphSets::paintSettings(p, name.as<SettingsGlyph>(), box, color);
    case Set::player:
        return GlyphSets::paintPlayer(p, name.as<PlayerGlyph>(), box, color);
    case Set::shell:
        return GlyphSets::paintShell(p, name.as<ShellGlyph>(), box, color, name.filled());
    case Set::vocab:
        return GlyphSets::paintVocab(p, name.as<VocabGlyph>(), box, color);
    case Set::auth:
        return GlyphSets::paintAuth(p, name.as<AuthGlyph>(), box, color);
    case Set::card:
        return GlyphSets::paintCard(p, name.as<CardGlyph>(), box, color);
    }
}

QPixmap pixmap(GlyphName name, int size, const QColor &color, qreal dpr)
{
    // Everything that changes the pixels goes into the key, or one variant would be returned for
    // another; rgba64 includes the alpha.
    const QString key = QStringLiteral("qk-glyph/%1/%2/%3/%4/%5/%6")
                            .arg(int(name.set()))
                            .arg(name.id())
                            .arg(int(name.filled()))
                            .arg(size)
                            .arg(quint64(color.rgba64()), 0, 16)
                            .arg(dpr);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;
    // Size 20 at ratio 1.5 gives 30 device pixels, still painted in 0 to 20 coordinates.
    pm = QPixmap(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        // The scope ends the painter before the pixmap is shared with the cache.
        QPainter p(&pm);
        paint(p, name, QRectF(0, 0, size, size), color);
    }
    QPixmapCache::insert(key, pm);
    return pm;
}

QIcon icon(GlyphName name, const QColor &color)
{
    // The shared views' icons come in the larger sizes of their buttons too.
    static const QList<int> shared{16, 18, 24, 32, 44, 48, 64};
    static const QList<int> pages{16, 18, 20, 24, 32, 48};
    QIcon icon;
    for (int s : name.set() == GlyphName::Set::app ? shared : pages)
        icon.addPixmap(pixmap(name, s, color));
    return icon;
}

} // namespace Glyphs
