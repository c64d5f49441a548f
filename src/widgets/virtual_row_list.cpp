/*
 * Scrolls a long column of rows while only those near the viewport exist as widgets. Row heights,
 * measured or estimated, sit in a Fenwick tree that turns an index into a position and back.
 * Resizes, new rows and header or footer changes go through remeasure, which sets the scroll range
 * and calls layoutChildren; scrolling calls layoutChildren directly. That method measures the rows
 * coming near, corrects the offset, releases rows that left and gets new ones from rowFor.
 * setRowReuse has to follow setRows, which clears its functions.
 */
#include "widgets/virtual_row_list.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace {
// Removed widgets leave the tree at once (so lookups no longer find them) and are deleted later,
// since the event that removed them may be theirs.
void discard(QWidget *w)
{
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}
} // namespace

VirtualRowList::VirtualRowList(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(40);
}

void VirtualRowList::setMaxContentWidth(int width)
{
    m_maxWidth = width;
    // No content width is negative, so remeasure finds a mismatch and drops the heights measured
    // so far, even when the width comes out the same.
    m_measuredWidth = -1;
    remeasure();
}

void VirtualRowList::setHeader(QWidget *header)
{
    if (m_header && m_header != header)
        discard(m_header);
    m_header = header;
    if (header) {
        header->setParent(viewport());
        header->show();
    }
    relayoutChrome();
}

void VirtualRowList::setFooter(QWidget *footer)
{
    if (m_footer && m_footer != footer)
        discard(m_footer);
    m_footer = footer;
    if (footer) {
        footer->setParent(viewport());
        footer->show();
    }
    relayoutChrome();
}

void VirtualRowList::setRows(int count, HeightFn height, BuildFn build, KeyFn key)
{
    // Live and kept rows were built by the functions being replaced, so none can stand in for a
    // new row.
    for (QWidget *w : std::as_const(m_live))
        discard(w);
    m_live.clear();
    dropKept();
    m_rebind = {};
    m_park = {};
    // Heights measured at this width, by key, for the new rows that show the same content.
    QHash<quintptr, int> known;
    const int width = contentWidth();
    // Heights carry over only when both the old and the new rows have keys and the width is
    // unchanged. They are gathered here because m_key and m_count are overwritten below.
    if (key && m_key && width == m_measuredWidth && int(m_keys.size()) == m_count) {
        for (int i = 0; i < m_count; ++i) {
            if (m_measured[size_t(i)])
                known.insert(m_keys[size_t(i)], m_heights[size_t(i)]);
        }
    }
    m_count = std::max(0, count);
    m_height = std::move(height);
    m_build = std::move(build);
    m_key = std::move(key);
    // Set before resetHeights, which measures its sample at this width, and so that remeasure sees
    // no mismatch and does not throw the known heights away.
    m_measuredWidth = width;
    resetHeights(known);
    remeasure();
}

void VirtualRowList::setRowReuse(RebindFn rebind, ParkFn park)
{
    m_rebind = std::move(rebind);
    m_park = std::move(park);
    if (!m_rebind)
        dropKept();
}

void VirtualRowList::dropKept()
{
    for (QWidget *w : std::as_const(m_kept))
        discard(w);
    m_kept.clear();
}

// m_kept stays empty while m_rebind is, so rowFor can call m_rebind unchecked. With 20 live rows
// up to 20 are kept, with 3 up to 8.
void VirtualRowList::release(QWidget *row)
{
    // As many rows are kept as the viewport and its overscan have held at once.
    if (!m_rebind || m_kept.size() >= std::max<qsizetype>(8, m_live.size())) {
        discard(row);
        return;
    }
    row->hide();
    if (m_park)
        m_park(row);
    m_kept.append(row);
}

QWidget *VirtualRowList::rowFor(int index)
{
    for (qsizetype i = m_kept.size() - 1; i >= 0; --i) {
        QWidget *row = m_kept[i];
        if (m_rebind(row, index)) {
            m_kept.removeAt(i);
            return row;
        }
    }
    if (!m_build)
        return nullptr;
    QWidget *row = m_build(index);
    if (row)
        row->setParent(viewport());
    return row;
}

void VirtualRowList::setRowCount(int count)
{
    count = std::max(0, count);
    if (count == m_count)
        return;
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (it.key() >= count) {
            release(it.value());
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
    const int old = m_count;
    m_count = count;
    if (contentWidth() == m_measuredWidth && int(m_heights.size()) == old) {
        // The rows that remain keep their heights; new ones come at the estimate.
        for (int i = count; i < old; ++i)
            m_measuredCount -= m_measured[size_t(i)];
        m_heights.resize(size_t(count), m_estimate);
        m_measured.resize(size_t(count), 0);
        if (m_key) {
            m_keys.resize(size_t(count));
            for (int i = old; i < count; ++i)
                m_keys[size_t(i)] = m_key(i);
        }
        rebuildTree();
    }
    remeasure();
}

void VirtualRowList::refreshRow(int index)
{
    // Discarded rather than released, so the stale widget cannot come back through rebind;
    // layoutChildren then fills the gap.
    if (QWidget *w = m_live.take(index)) {
        discard(w);
        layoutChildren();
    }
}

int VirtualRowList::contentWidth() const
{
    return std::max(0, std::min(viewport()->width(), m_maxWidth));
}

int VirtualRowList::chromeHeight(QWidget *w) const
{
    if (!w)
        return 0;
    const int width = contentWidth();
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

void VirtualRowList::relayoutChrome()
{
    m_headerHeight = chromeHeight(m_header);
    m_footerHeight = chromeHeight(m_footer);
    remeasure();
}

void VirtualRowList::remeasure()
{
    const int width = contentWidth();
    if (width != m_measuredWidth || int(m_heights.size()) != m_count) {
        m_measuredWidth = width;
        resetHeights({});
    }
    updateScrollRange();
    layoutChildren();
}

int VirtualRowList::measureRow(int index, int width)
{
    // At least 1, so that rowAt can tell neighbouring rows apart. The caller stores the result,
    // and must not ask twice for one row, since each call raises the count.
    const int h = m_height ? std::max(1, m_height(index, width)) : 1;
    m_measured[size_t(index)] = 1;
    ++m_measuredCount;
    return h;
}

void VirtualRowList::resetHeights(const QHash<quintptr, int> &known)
{
    const size_t n = size_t(m_count);
    m_heights.assign(n, 0);
    m_measured.assign(n, 0);
    m_measuredCount = 0;
    m_keys.clear();
    if (m_key) {
        m_keys.resize(n);
        for (size_t i = 0; i < n; ++i) {
            m_keys[i] = m_key(int(i));
            const auto it = known.constFind(m_keys[i]);
            if (it != known.cend()) {
                m_heights[i] = *it;
                m_measured[i] = 1;
                ++m_measuredCount;
            }
        }
    }
    // The estimate: the mean of the first rows, which are about to be shown anyway.
    const size_t sample = std::min<size_t>(n, 8);
    qint64 sum = 0;
    for (size_t i = 0; i < sample; ++i) {
        if (!m_measured[i])
            m_heights[i] = measureRow(int(i), m_measuredWidth);
        sum += m_heights[i];
    }
    // The mean, rounded to the nearest pixel: heights 50, 50 and 61 sum to 161, plus 1 is 162, and
    // a third of that is 54.
    m_estimate = sample > 0 ? std::max<int>(1, int((sum + qint64(sample) / 2) / qint64(sample))) : 1;
    for (size_t i = sample; i < n; ++i) {
        if (!m_measured[i])
            m_heights[i] = m_estimate;
    }
    rebuildTree();
}

// Builds the sums in one pass: node i covers as many rows as its lowest set bit, i & (~i + 1), and
// hands its finished sum to the next node that includes it. Heights 10, 20, 30, 40 give nodes 10,
// 30, 30, 100.
void VirtualRowList::rebuildTree()
{
    const size_t n = m_heights.size();
    m_tree.assign(n + 1, 0);
    m_total = 0;
    for (size_t i = 1; i <= n; ++i) {
        m_tree[i] += m_heights[i - 1];
        m_total += m_heights[i - 1];
        const size_t up = i + (i & (~i + 1));
        if (up <= n)
            m_tree[up] += m_tree[i];
    }
}

void VirtualRowList::addHeight(int index, int delta)
{
    const size_t n = m_heights.size();
    for (size_t i = size_t(index) + 1; i <= n; i += i & (~i + 1))
        m_tree[i] += delta;
    m_total += delta;
}

int VirtualRowList::prefixHeight(int count) const
{
    int sum = 0;
    for (size_t i = size_t(std::clamp(count, 0, m_count)); i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

int VirtualRowList::rowAt(int y) const
{
    // The number of rows that end at or above y is the index of the row holding it.
    const size_t n = m_heights.size();
    size_t pos = 0;
    int rest = y;
    size_t step = 1;
    while (step * 2 <= n)
        step *= 2;
    // Binary descent from the largest power of two within n. With heights 10, 20, 30, 40 and y 35,
    // node 4 (100) is too much, node 2 (30) fits and leaves 5, node 3 (30) does not fit, so the
    // row is 2. A y past the end gives the last row.
    for (; step > 0; step /= 2) {
        if (pos + step <= n && m_tree[pos + step] <= rest) {
            pos += step;
            rest -= m_tree[pos];
        }
    }
    return std::min(int(pos), std::max(0, m_count - 1));
}

bool VirtualRowList::measureRange(int first, int last, int width)
{
    bool changed = false;
    for (int i = first; i <= last; ++i) {
        if (m_measured[size_t(i)])
            continue;
        const int h = measureRow(i, width);
        if (h != m_heights[size_t(i)]) {
            // The tree gets the difference from the old estimate, so this comes before the
            // estimate is overwritten.
            addHeight(i, h - m_heights[size_t(i)]);
            m_heights[size_t(i)] = h;
            changed = true;
        }
    }
    return changed;
}

void VirtualRowList::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

int VirtualRowList::rowTop(int index) const
{
    // An index equal to m_count is allowed and gives the bottom of the last row, where the footer
    // starts.
    if (index < 0 || index > m_count)
        return m_headerHeight;
    return m_headerHeight + prefixHeight(index);
}

int VirtualRowList::measuredRowCount() const
{
    return m_measuredCount;
}

int VirtualRowList::contentHeight() const
{
    return m_headerHeight + m_total + m_footerHeight;
}

int VirtualRowList::scrollOffset() const
{
    return verticalScrollBar()->value();
}

void VirtualRowList::setScrollOffset(int offset)
{
    verticalScrollBar()->setValue(offset);
}

int VirtualRowList::remainingBelow() const
{
    return std::max(0, contentHeight() - scrollOffset() - viewport()->height());
}

void VirtualRowList::layoutChildren()
{
    // Moving the scroll bar below calls scrollContentsBy, which comes back here; the outer call
    // reads the new offset itself.
    if (m_laying)
        return;
    m_laying = true;
    const int width = contentWidth();
    const int left = (viewport()->width() - width) / 2;
    const int viewH = viewport()->height();
    int offset = scrollOffset();
    int first = 0;
    int last = -1;
    // The rows that meet the viewport grown by the overscan, measured as they come. A row above the
    // viewport's top edge that turns out taller or shorter than its estimate moves the offset by as
    // much, so the row at that edge stays where it is on screen; measuring can bring more rows in,
    // hence the few passes.
    for (int pass = 0; m_count > 0 && pass < 4; ++pass) {
        const int top = offset - kOverscanPx - m_headerHeight;
        const int bottom = offset + viewH + kOverscanPx - m_headerHeight;
        first = rowAt(std::max(0, top));
        last = rowAt(std::max(0, bottom));
        const int edge = offset - m_headerHeight;
        // The anchor is the row at the viewport's top edge, if the rows have reached it. When a
        // row above it estimated at 50 measures 70, prefixHeight(anchor) grows by 20 and the
        // offset follows.
        const int anchor = edge > 0 ? rowAt(edge) : -1;
        const int anchorTop = anchor >= 0 ? prefixHeight(anchor) : 0;
        if (!measureRange(first, last, width))
            break;
        // Range first: the bar clamps a value to its range, so a larger offset set earlier would
        // be cut short.
        updateScrollRange();
        if (anchor >= 0) {
            offset += prefixHeight(anchor) - anchorTop;
            verticalScrollBar()->setValue(offset);
        }
        offset = scrollOffset();
    }
    if (m_header)
        m_header->setGeometry(left, -offset, width, m_headerHeight);
    // Leaving rows are released before new ones are fetched, so rowFor can reuse them in this same
    // call. With no rows, last is -1 and all of them go.
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (it.key() < first || it.key() > last) {
            release(it.value());
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
    int y = m_count > 0 ? prefixHeight(first) : 0;
    for (int i = first; i <= last; ++i) {
        const int h = m_heights[size_t(i)];
        QWidget *row = m_live.value(i);
        if (!row) {
            row = rowFor(i);
            if (row) {
                m_live.insert(i, row);
                row->show();
            }
        }
        if (row)
            row->setGeometry(left, m_headerHeight + y - offset, width, h);
        y += h;
    }
    if (m_footer)
        m_footer->setGeometry(left, m_headerHeight + m_total - offset, width, m_footerHeight);
    m_laying = false;
}

void VirtualRowList::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Row heights are dropped only when the content width changed: with the limit at 700, going
    // from 900 to 1000 keeps them.
    relayoutChrome();
}

void VirtualRowList::scrollContentsBy(int, int)
{
    layoutChildren();
    // Also sent when layoutChildren itself moves the bar; the rows are then not yet placed.
    Q_EMIT scrolled(scrollOffset());
}

bool VirtualRowList::viewportEvent(QEvent *event)
{
    // Qt posts this to the viewport when a child's size hint may have changed, so a header or
    // footer that grew is measured again.
    if (event->type() == QEvent::LayoutRequest)
        relayoutChrome();
    return QAbstractScrollArea::viewportEvent(event);
}
