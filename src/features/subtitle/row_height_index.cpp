/*
 * Finds where a row starts and which row lies at an offset, keeping the plain heights beside a
 * tree of partial sums that reset() and set() update together.
 */
#include "features/subtitle/row_height_index.h"

#include <algorithm>

// A Fenwick tree over the heights: a set and a prefix sum each take log n steps.

void RowHeightIndex::reset(const std::vector<int> &heights)
{
    m_heights = heights;
    m_tree.assign(heights.size() + 1, 0);
    for (size_t i = 0; i < heights.size(); ++i) {
        m_tree[i + 1] += heights[i];
        // Each node passes its finished sum to its parent, so building takes n steps.
        const size_t parent = (i + 1) + ((i + 1) & -(i + 1));
        if (parent <= heights.size())
            m_tree[parent] += m_tree[i + 1];
    }
}

// The row must exist; it is not checked.
void RowHeightIndex::set(int row, int height)
{
    const int delta = height - m_heights[size_t(row)];
    if (delta == 0)
        return;
    m_heights[size_t(row)] = height;
    for (size_t i = size_t(row) + 1; i < m_tree.size(); i += i & -i)
        m_tree[i] += delta;
}

int RowHeightIndex::top(int row) const
{
    int sum = 0;
    for (size_t i = size_t(std::clamp(row, 0, count())); i > 0; i -= i & -i)
        sum += m_tree[i];
    return sum;
}

int RowHeightIndex::rowAt(int offset) const
{
    if (m_heights.empty())
        return -1;
    // The largest prefix not above the offset.
    size_t pos = 0;
    int remaining = offset;
    size_t step = 1;
    while (step * 2 < m_tree.size())
        step *= 2;
    // Needs heights of zero or more. With 10, 20, 30, offset 30 takes step 2 (sum 30), then stops:
    // row 2.
    for (; step > 0; step /= 2) {
        if (pos + step < m_tree.size() && m_tree[pos + step] <= remaining) {
            pos += step;
            remaining -= m_tree[pos];
        }
    }
    return std::min(int(pos), count() - 1);
}
