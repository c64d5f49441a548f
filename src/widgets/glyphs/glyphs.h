// Every glyph the program draws by hand, in one module: vector paths (most on a 24-unit design
// grid), stroked by one rule, and pixmaps of them kept in one cache. A glyph is asked for by its
// name, the enumerator of its set:
//     Glyphs::paint(p, MediaGlyph::play, box, color);
//     Glyphs::pixmap(SettingsGlyph::gear, 20, color, dpr);
// so they follow the theme's colours at any size.
#pragma once

#include "widgets/glyphs/app_icons.h"
#include "widgets/glyphs/auth_glyphs.h"
#include "widgets/glyphs/card_glyphs.h"
#include "widgets/glyphs/media_glyphs.h"
#include "widgets/glyphs/player_glyphs.h"
#include "widgets/glyphs/settings_glyphs.h"
#include "widgets/glyphs/shell_glyphs.h"
#include "widgets/glyphs/vocab_glyphs.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRectF>

// The name of one glyph: its set and its enumerator (and, for the shell's tab glyphs, whether it
// is drawn filled).
class GlyphName
{
public:
    enum class Set : quint8
    {
        app,
        media,
        settings,
        player,
        shell,
        vocab,
        auth,
        card
    };

    constexpr GlyphName(AppIcons::Glyph g)
        : m_set(Set::app)
        , m_id(int(g))
    {}
    constexpr GlyphName(MediaGlyph g)
        : m_set(Set::media)
        , m_id(int(g))
    {}
    constexpr GlyphName(SettingsGlyph g)
        : m_set(Set::settings)
        , m_id(int(g))
    {}
    constexpr GlyphName(PlayerGlyph g)
        : m_set(Set::player)
        , m_id(int(g))
    {}
    constexpr GlyphName(ShellGlyph g, bool filled = false)
        : m_set(Set::shell)
        , m_id(int(g))
        , m_filled(filled)
    {}
    constexpr GlyphName(VocabGlyph g)
        : m_set(Set::vocab)
        , m_id(int(g))
    {}
    constexpr GlyphName(AuthGlyph g)
        : m_set(Set::auth)
        , m_id(int(g))
    {}
    constexpr GlyphName(CardGlyph g)
        : m_set(Set::card)
        , m_id(int(g))
    {}

    constexpr Set set() const { return m_set; }
    constexpr int id() const { return m_id; }
    constexpr bool filled() const { return m_filled; }
    template<typename Enum>
    constexpr Enum as() const
    {
        return Enum(m_id);
    }

private:
    Set m_set;
    int m_id;
    bool m_filled = false;
};

namespace Glyphs {

// The one stroke rule: solid, with round caps and joins; the width is in the glyph's design units.
QPen stroke(const QColor &color, double width = 2.0);

// Paints the glyph into box (a square, any size) in one colour; the painter's state is kept.
void paint(QPainter &p, GlyphName name, const QRectF &box, const QColor &color);
// The glyph as a size × size pixmap at the pixel ratio, from the glyph cache.
QPixmap pixmap(GlyphName name, int size, const QColor &color, qreal dpr = 1.0);
// A single-colour icon with pixmaps of the usual sizes (callers tint it as they need).
QIcon icon(GlyphName name, const QColor &color = Qt::black);

// A circular skip arrow with its seconds drawn inside, pointing forward or back.
void paintSkip(QPainter &p, int seconds, bool forward, const QRectF &box, const QColor &color);

} // namespace Glyphs
