// The small pieces the dictionary card is built from: its painted buttons and chips, a row that
// wraps its items, and the text label and column every section uses.
#pragma once

#include "widgets/glyphs/card_glyphs.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace dict_card {

// The text of a key in the current UI language.
QString uiText(const char *key);

// A compact painted button: an icon button, a filled or text button, or a chip.
class CardButton : public QAbstractButton
{
public:
    enum class Kind
    {
        icon,
        speak,
        filled,
        text,
        chip,
        chipEmphasised
    };

    CardButton(Kind kind, std::optional<CardGlyph> glyph, const QString &text, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    void setGlyphColor(const QColor &c) { m_color = c; }
    void setGlyphSize(int size) { m_glyphSize = size; }
    void setBusy(bool busy) { m_busy = busy; }

    QSize sizeHint() const override;

protected:
    QFont smallFont() const;
    void paintEvent(QPaintEvent *) override;

private:
    Kind m_kind;
    std::optional<CardGlyph> m_glyph;
    QString m_label;
    QColor m_color;
    int m_glyphSize = 0;
    bool m_busy = false;
};

// Lays its items out in rows that wrap at the available width.
class FlowRow : public QWidget
{
public:
    FlowRow(int hGap, int vGap, QWidget *parent = nullptr);
    void add(QWidget *w);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, heightForWidth(width() > 0 ? width() : 300)); }

protected:
    void resizeEvent(QResizeEvent *) override { arrange(width(), true); }

private:
    int arrange(int width, bool place) const;

    int m_h;
    int m_v;
    QList<QWidget *> m_items;
};

// A selectable, wrapping plain-text label in a colour, scaled from the default font.
QLabel *textLabel(const QString &text, const QColor &color, double scale = 1.0, int weight = QFont::Normal,
                  bool italic = false);

// A margin-less column of the given items (null ones left out).
QWidget *column(int spacing, QList<QWidget *> items, Qt::Alignment align = {});

} // namespace dict_card
