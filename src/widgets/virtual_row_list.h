// A vertically scrolling list that builds row widgets only for the rows in (or near) the viewport,
// so a list of thousands of rows keeps a few dozen widgets alive. A header and a footer widget
// scroll with the rows. Row heights come from a function of the row and the width, asked only for
// rows that come near the viewport: the others count at an estimate (the first rows' mean at the
// current width) until they are shown, and a corrected estimate above the
// viewport moves the scroll offset with it, so what is on screen stays put. The content is at most
// maxContentWidth wide, centred.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QMap>
#include <QPointer>

#include <functional>
#include <vector>

class VirtualRowList : public QAbstractScrollArea
{
    Q_OBJECT
public:
    using HeightFn = std::function<int(int index, int width)>;
    using BuildFn = std::function<QWidget *(int index)>;
    // Names a row's content: a row whose key was measured at this width before keeps that height
    // when the rows are replaced. Equal keys must mean equal heights.
    using KeyFn = std::function<quintptr(int index)>;

    explicit VirtualRowList(QWidget *parent = nullptr);

    void setMaxContentWidth(int width);
    // The widgets become children of the viewport (null removes).
    void setHeader(QWidget *header);
    void setFooter(QWidget *footer);
    QWidget *header() const { return m_header; }
    // Replaces every row; live rows are rebuilt.
    void setRows(int count, HeightFn height, BuildFn build, KeyFn key = {});
    // Rows that leave the viewport are kept (hidden, after park) for rows that come into it:
    // rebind makes a kept row show another index, or returns false when that row cannot. Without
    // these, rows that leave are deleted and every row that comes is built. setRows drops the kept
    // rows and these functions.
    using RebindFn = std::function<bool(QWidget *row, int index)>;
    using ParkFn = std::function<void(QWidget *row)>;
    void setRowReuse(RebindFn rebind, ParkFn park);
    int keptRowCount() const { return int(m_kept.size()); }
    // Changes the number of rows with the same functions, keeping the live rows that remain.
    void setRowCount(int count);
    // Builds the row again when it is live (its look changed, its height did not).
    void refreshRow(int index);
    // Re-measures the header and footer (after their content changed).
    void relayoutChrome();

    int rowCount() const { return m_count; }
    int liveRowCount() const { return int(m_live.size()); }
    QWidget *liveRow(int index) const { return m_live.value(index); }
    QList<int> liveIndexes() const { return m_live.keys(); }
    // The row's top in content coordinates (the header's height included); rows not yet shown
    // count at their estimate.
    int rowTop(int index) const;
    // Rows whose height has been asked for at the current width.
    int measuredRowCount() const;
    int contentHeight() const;
    int contentWidth() const;
    int scrollOffset() const;
    void setScrollOffset(int offset);
    // Pixels of content below the visible part.
    int remainingBelow() const;

    static constexpr int kOverscanPx = 240;

Q_SIGNALS:
    void scrolled(int offset);

protected:
    void resizeEvent(QResizeEvent *) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    void remeasure();
    void layoutChildren();
    // Asks for the heights of the rows in [first, last] not yet measured; true when one changed.
    bool measureRange(int first, int last, int width);
    // Every row unmeasured at the estimate, but those whose key is in known (key -> height).
    void resetHeights(const QHash<quintptr, int> &known);
    int measureRow(int index, int width);
    void rebuildTree();
    void addHeight(int index, int delta);
    int prefixHeight(int count) const; // the rows before index count
    int rowAt(int y) const;            // the row holding content y (rows' coordinates)
    void updateScrollRange();
    int chromeHeight(QWidget *w) const;
    // A live row leaving: kept for reuse, or discarded.
    void release(QWidget *row);
    void dropKept();
    QWidget *rowFor(int index);

    int m_maxWidth = 700;
    QPointer<QWidget> m_header;
    QPointer<QWidget> m_footer;
    int m_headerHeight = 0;
    int m_footerHeight = 0;
    int m_count = 0;
    HeightFn m_height;
    BuildFn m_build;
    KeyFn m_key;
    std::vector<int> m_heights;   // measured, or estimated while m_measured is 0
    std::vector<char> m_measured; // at m_measuredWidth
    std::vector<quintptr> m_keys; // when m_key is set
    std::vector<int> m_tree;      // Fenwick sums of m_heights, m_count + 1 entries
    int m_total = 0;
    int m_estimate = 0;
    int m_measuredWidth = -1;
    int m_measuredCount = 0;
    QMap<int, QWidget *> m_live;
    RebindFn m_rebind;
    ParkFn m_park;
    QList<QWidget *> m_kept;
    bool m_laying = false;
};
