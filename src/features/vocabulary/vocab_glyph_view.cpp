/*
 * Draws one glyph in a fixed square widget, asking its colour function again at each paint, so a
 * repaint is enough to show a new theme's colour.
 */
#include "features/vocabulary/vocab_glyph_view.h"

#include "widgets/glyphs/glyphs.h"
#include "widgets/view_theme.h"

#include <QPainter>

namespace {
class GlyphView : public QWidget
{
public:
    GlyphView(VocabGlyph glyph, int size, std::function<QColor()> color, QWidget *parent)
        : QWidget(parent)
        , m_glyph(glyph)
        , m_color(std::move(color))
    {
        setFixedSize(size, size);
        // Clicks pass through to the widget underneath, so a glyph placed on a control does not
        // swallow them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Glyphs::paint(p, m_glyph, QRectF(rect()), m_color());
    }

private:
    VocabGlyph m_glyph;
    std::function<QColor()> m_color;
};
} // namespace

QWidget *makeVocabGlyphView(VocabGlyph glyph, int size, std::function<QColor()> color, QWidget *parent)
{
    return new GlyphView(glyph, size, std::move(color), parent);
}
