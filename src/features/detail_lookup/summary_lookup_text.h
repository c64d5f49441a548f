// A multi-paragraph summary whose English words can be looked up. Collapsed it shows only as many
// lines as its limit allows, across paragraphs, and ends a cut paragraph at a word start with an
// ellipsis; expanded it shows every paragraph. The owner keeps the expanded flag.
#pragma once

#include "features/detail_lookup/detail_lookup_text.h"

#include <QFont>
#include <QWidget>

class QVBoxLayout;

struct VisiblePara
{
    QString text;
    int lines = 1;
    bool cut = false;
    bool operator==(const VisiblePara &) const = default;
};
using ParagraphTrunc = VisiblePara;

// One paragraph laid out with at most maxLines lines at the width W − 3 (clamped to [0, W]): whole
// when it fits, else cut back to a word start with the trailing white space removed.
ParagraphTrunc measureParagraph(const QString &paragraph, const QFont &font, Qt::LayoutDirection direction,
                                double width, int maxLines);
// The paragraphs a collapsed summary shows at a width, the ellipsis already appended. Nothing for
// an unbounded or empty width.
QList<VisiblePara> collapsedSummary(const QString &text, const QFont &font, Qt::LayoutDirection direction,
                                    double width, int maxLines);

class SummaryLookupText : public QWidget
{
    Q_OBJECT
public:
    SummaryLookupText(QString text, QFont font, DetailLookupCallback onLookup, int maxLines = 2,
                      QWidget *parent = nullptr);

    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    void setTextColor(const QColor &color);
    // The paragraph views shown now.
    QList<DetailLookupText *> paragraphs() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QList<VisiblePara> shownAt(int width) const;
    void rebuild();

    QString m_text;
    QFont m_font;
    DetailLookupCallback m_onLookup;
    int m_maxLines;
    bool m_expanded = false;
    QColor m_color;
    QVBoxLayout *m_layout;
    int m_builtWidth = -1;
};
