// Ordinary text made lookup-ready: a read-only selectable plain text in which a tap on an English
// word looks that word up, a tap on a linked piece opens its link, and a selection can be looked up
// or copied from the context menu. Written-out web addresses are never looked up.
#pragma once

#include "features/detail_lookup/detail_lookup_rules.h"

#include <QPointF>
#include <QTextDocument>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

using DetailLookupCallback = std::function<void(const QString &word, QPointF globalAnchor)>;
using DetailOpenLinkCallback = std::function<void(const QString &link)>;

class DetailLookupText : public QWidget
{
    Q_OBJECT
public:
    DetailLookupText(QList<LookupSegment> segments, QFont font, DetailLookupCallback onLookup,
                     DetailOpenLinkCallback onOpenLink = {}, std::optional<int> maxLines = std::nullopt,
                     QWidget *parent = nullptr);
    // One plain piece.
    DetailLookupText(const QString &text, QFont font, DetailLookupCallback onLookup,
                     std::optional<int> maxLines = std::nullopt, QWidget *parent = nullptr);

    void setSegments(QList<LookupSegment> segments);
    void setTextColor(const QColor &color);
    const QList<LookupSegment> &pieces() const { return m_pieces; }
    const QString &plainText() const { return m_plain; }
    std::optional<int> maxLines() const { return m_maxLines; }

    // The laid-out text at the widget's width; its positions are offsets into plainText().
    const QTextDocument &document() const;
    // The text offset nearest a point in widget coordinates.
    int offsetAt(QPointF local) const;
    // Whether the point lies on the glyph boxes of [start, end); never for an empty range.
    bool onGlyphs(int start, int end, QPointF local) const;
    // The selection boxes of [start, end), one per line it touches, in widget coordinates.
    QList<QRectF> glyphBoxes(int start, int end) const;
    int lineCount() const;
    // The height of a laid-out document showing at most maxLines lines.
    static double shownHeight(const QTextDocument &doc, std::optional<int> maxLines);
    // The height one plain piece takes at a width.
    static int plainHeight(const QString &text, const QFont &font, int width, std::optional<int> maxLines);

    void select(int start, int end);
    QString selectedText() const;
    bool hasSelection() const { return m_anchor != m_cursor; }
    // Runs the context menu's two items on the current selection.
    void lookUpSelection(QPointF globalAnchor);
    void copySelection();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuildDocument();
    void layoutAt(int width) const;
    void tap();
    void lookUp(const QString &word, QPointF anchor);
    void finishInteraction();

    QList<LookupSegment> m_segments;
    QList<LookupSegment> m_pieces;
    QString m_plain;
    QFont m_font;
    QColor m_color;
    DetailLookupCallback m_onLookup;
    DetailOpenLinkCallback m_onOpenLink;
    std::optional<int> m_maxLines;

    mutable QTextDocument m_doc;
    mutable int m_laidOutWidth = -1;
    std::optional<QPointF> m_downGlobal;
    QPointF m_downLocal;
    bool m_dragging = false;
    bool m_pressed = false;
    int m_anchor = 0;
    int m_cursor = 0;
};

// Opens the dictionary card for a word found in a detail text, anchored where it was tapped.
void lookupInDetail(QWidget *context, const QString &word, QPointF anchor);
