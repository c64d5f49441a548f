// Heights of the rows in list order with prefix sums, updated one row at a time.
#pragma once

#include <cstddef>
#include <vector>

class RowHeightIndex
{
public:
    void reset(const std::vector<int> &heights);
    void set(int row, int height);
    int height(int row) const { return m_heights[size_t(row)]; }
    // The sum of the heights of the rows before row.
    int top(int row) const;
    int total() const { return top(count()); }
    int count() const { return int(m_heights.size()); }
    // The row holding the offset (the last row for offsets past the end).
    int rowAt(int offset) const;

private:
    std::vector<int> m_heights;
    std::vector<int> m_tree;
};
