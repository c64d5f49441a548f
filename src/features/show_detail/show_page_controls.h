// Small controls of the show and episode pages: a pill button with a glyph (filled, outlined or
// text-only) and a block of text cut to a number of lines.
#pragma once

#include "widgets/glyphs/glyphs.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

class PillButton : public QWidget
{
    Q_OBJECT
public:
    enum class Style
    {
        filled,
        outlined,
        text,
        tonal
    };
    PillButton(std::optional<MediaGlyph> glyph, const QString &label, Style style,
               std::function<void()> onTap, QWidget *parent = nullptr);
    void setEnabledState(bool enabled);
    QString label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    std::optional<MediaGlyph> m_glyph;
    QString m_label;
    Style m_style;
    std::function<void()> m_onTap;
    bool m_hovered = false;
};

// Plain text wrapped to its width, cut with an ellipsis after maxLines (0: no limit).
class ClampedText : public QWidget
{
    Q_OBJECT
public:
    ClampedText(const QString &text, const QFont &font, QColor color, int maxLines,
                QWidget *parent = nullptr);
    void setMaxLines(int lines);
    QString text() const { return m_text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    void setOnTap(std::function<void()> fn) { m_onTap = std::move(fn); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    void paintText(QPainter &p);
    QString m_text;
    QFont m_font;
    QColor m_color;
    int m_maxLines;
    std::function<void()> m_onTap;
    // Laying text out is the costly part; the painted text and the last height asked are kept
    // until the size, the colour or the line limit changes.
    QPixmap m_painted;
    QColor m_paintedColor;
    int m_paintedLines = -1;
    mutable int m_heightWidth = -1;
    mutable int m_heightLines = -1;
    mutable int m_height = 0;
};
