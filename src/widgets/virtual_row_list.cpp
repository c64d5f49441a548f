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

void VirtualRowList::setRows(int count, HeightFn height, BuildFn build)
{
    for (QWidget *w : std::as_const(m_live))
        discard(w);
    m_live.clear();
    dropKept();
    m_rebind = {};
    m_park = {};
    m_count = std::max(0, count);
    m_height = std::move(height);
    m_build = std::move(build);
    m_measuredWidth = -1;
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
    const int width = contentWidth();
    const int old = m_count;
    m_count = count;
    if (width == m_measuredWidth && int(m_tops.size()) == old + 1) {
        m_tops.resize(size_t(count) + 1);
        for (int i = old; i < count; ++i)
            m_tops[size_t(i) + 1] = m_tops[size_t(i)] + (m_height ? std::max(1, m_height(i, width)) : 1);
    }
    remeasure();
}

void VirtualRowList::refreshRow(int index)
{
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
    if (width != m_measuredWidth || int(m_tops.size()) != m_count + 1) {
        m_measuredWidth = width;
        m_tops.assign(size_t(m_count) + 1, 0);
        for (int i = 0; i < m_count; ++i)
            m_tops[size_t(i) + 1] = m_tops[size_t(i)] + (m_height ? std::max(1, m_height(i, width)) : 1);
    }
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    layoutChildren();
}

int VirtualRowList::rowTop(int index) const
{
    if (index < 0 || index > m_count || m_tops.empty())
        return m_headerHeight;
    return m_headerHeight + m_tops[size_t(index)];
}

int VirtualRowList::contentHeight() const
{
    return m_headerHeight + (m_tops.empty() ? 0 : m_tops.back()) + m_footerHeight;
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
    if (m_laying)
        return;
    m_laying = true;
    const int width = contentWidth();
    const int left = (viewport()->width() - width) / 2;
    const int offset = scrollOffset();
    const int viewH = viewport()->height();
    if (m_header)
        m_header->setGeometry(left, -offset, width, m_headerHeight);
    // The rows that meet the viewport grown by the overscan.
    const int top = offset - kOverscanPx - m_headerHeight;
    const int bottom = offset + viewH + kOverscanPx - m_headerHeight;
    int first = int(std::upper_bound(m_tops.begin(), m_tops.end(), top) - m_tops.begin()) - 1;
    first = std::clamp(first, 0, std::max(0, m_count - 1));
    int last = int(std::lower_bound(m_tops.begin(), m_tops.end(), bottom) - m_tops.begin());
    last = std::min(last, m_count - 1);
    for (auto it = m_live.begin(); it != m_live.end();) {
        if (it.key() < first || it.key() > last) {
            release(it.value());
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = first; m_count > 0 && i <= last; ++i) {
        QWidget *row = m_live.value(i);
        if (!row) {
            row = rowFor(i);
            if (!row)
                continue;
            m_live.insert(i, row);
            row->show();
        }
        if (row)
            row->setGeometry(left, m_headerHeight + m_tops[size_t(i)] - offset, width,
                             m_tops[size_t(i) + 1] - m_tops[size_t(i)]);
    }
    if (m_footer)
        m_footer->setGeometry(left, m_headerHeight + (m_tops.empty() ? 0 : m_tops.back()) - offset, width,
                              m_footerHeight);
    m_laying = false;
}

void VirtualRowList::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    relayoutChrome();
}

void VirtualRowList::scrollContentsBy(int, int)
{
    layoutChildren();
    Q_EMIT scrolled(scrollOffset());
}

bool VirtualRowList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest)
        relayoutChrome();
    return QAbstractScrollArea::viewportEvent(event);
}
