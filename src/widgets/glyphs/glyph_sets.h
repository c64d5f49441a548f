// The sets behind the glyph module (glyphs.h): each draws its own enumerators into a box. Only the
// module and the sets include this.
#pragma once

#include "widgets/glyphs/glyphs.h"

namespace GlyphSets {

// Maps the 24-unit design grid onto box, antialiased, for the lifetime of the object; the
// painter's state is restored after.
class DesignBox
{
public:
    DesignBox(QPainter &p, const QRectF &box);
    ~DesignBox();
    DesignBox(const DesignBox &) = delete;
    DesignBox &operator=(const DesignBox &) = delete;

private:
    QPainter &m_painter;
};

void paintApp(QPainter &p, AppIcons::Glyph glyph, const QRectF &box, const QColor &color);
void paintMedia(QPainter &p, MediaGlyph glyph, const QRectF &box, const QColor &color);
void paintSettings(QPainter &p, SettingsGlyph glyph, const QRectF &box, const QColor &color);
// The glyphs of the settings tab and its pages (settings_page_glyphs.cpp), on the settings' grid
// and pen; false for a glyph it does not draw.
bool paintSettingsPage(QPainter &p, QPen &pen, SettingsGlyph glyph, const QColor &color);
void paintPlayer(QPainter &p, PlayerGlyph glyph, const QRectF &box, const QColor &color);
void paintShell(QPainter &p, ShellGlyph glyph, const QRectF &box, const QColor &color, bool filled);
void paintVocab(QPainter &p, VocabGlyph glyph, const QRectF &box, const QColor &color);
void paintAuth(QPainter &p, AuthGlyph glyph, const QRectF &box, const QColor &color);
void paintCard(QPainter &p, CardGlyph glyph, const QRectF &box, const QColor &color);

} // namespace GlyphSets
