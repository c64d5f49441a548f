// A 44 × 44 icon button with a tooltip, as the row actions and the notes use it: a glyph in the
// secondary text colour, or in the accent colour while active, over a faint round hover wash.
#pragma once

#include "widgets/glyphs/glyphs.h"

#include <QWidget>

#include <functional>

class NoteIconAction : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSize = 44;
    static constexpr int kGlyphSize = 20;

    NoteIconAction(const QString &key, AppIcons::Glyph glyph, const QString &tooltip,
                   std::function<void()> onTap, QWidget *parent = nullptr);

    void setGlyph(AppIcons::Glyph glyph);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    AppIcons::Glyph glyph() const { return m_glyph; }
    void click();

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    AppIcons::Glyph m_glyph;
    std::function<void()> m_onTap;
    bool m_active = false;
    bool m_hovered = false;
};
