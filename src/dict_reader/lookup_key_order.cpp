#include "dict_reader/lookup_key_order.h"

#include <algorithm>
#include <vector>

namespace mdict {

namespace {

// The code units of a key from offset on, the first in the highest bits, padded with zeros: four of
// 16 bits, or eight of 8 bits where every code unit of the list fits in 8 (unitBits). Where two of
// these differ, the keys (equal before offset) compare the same way by code units.
quint64 keyPrefix(QStringView key, qsizetype offset, int unitBits)
{
    quint64 prefix = 0;
    const int units = 64 / unitBits;
    const qsizetype n = std::min<qsizetype>(key.size() - offset, units);
    for (qsizetype i = 0; i < n; ++i)
        prefix |= quint64(key[offset + i].unicode()) << (64 - unitBits * (i + 1));
    return prefix;
}

struct PrefixedIndex
{
    quint64 prefix;
    qint32 index;
};

using PrefixedIter = std::vector<PrefixedIndex>::iterator;

// Sorts a run of keys whose first offset code units are equal, by their next ones, then deeper
// wherever those tie too; equal keys stay in index order.
void sortTiedRun(const DictKeyList &keys, PrefixedIter begin, PrefixedIter end, qsizetype offset,
                 int unitBits)
{
    const qsizetype deeper = offset + 64 / unitBits;
    for (auto it = begin; it != end;) {
        auto next = it + 1;
        while (next != end && next->prefix == it->prefix)
            ++next;
        if (next - it > 1) {
            bool longer = false;
            for (auto k = it; k != next; ++k) {
                const QStringView key = keys.keyView(k->index);
                k->prefix = keyPrefix(key, std::min(deeper, key.size()), unitBits);
                longer = longer || key.size() > deeper;
            }
            if (longer) {
                std::sort(it, next, [](const PrefixedIndex &a, const PrefixedIndex &b) {
                    return a.prefix != b.prefix ? a.prefix < b.prefix : a.index < b.index;
                });
                sortTiedRun(keys, it, next, deeper, unitBits);
            } else {
                // None goes on: what ties is told apart by the whole key (zero code units).
                std::sort(it, next, [&keys](const PrefixedIndex &a, const PrefixedIndex &b) {
                    const int cmp = keys.keyView(a.index).compare(keys.keyView(b.index));
                    return cmp != 0 ? cmp < 0 : a.index < b.index;
                });
            }
        }
        it = next;
    }
}

} // namespace

QList<qint32> rebuildLookupKeyList(const DictKeyList &keys)
{
    const qsizetype n = keys.size();
    QList<qint32> indices(n);
    // Code-unit order; equal keys stay in file order. Some files store their keys in that order
    // already: one pass finds out.
    qsizetype firstOutOfOrder = 1;
    while (firstOutOfOrder < n && !(keys.keyView(firstOutOfOrder) < keys.keyView(firstOutOfOrder - 1)))
        ++firstOutOfOrder;
    if (firstOutOfOrder >= n) {
        for (qsizetype i = 0; i < n; ++i)
            indices[i] = qint32(i);
        return indices;
    }
    // Most store them ignoring case. Comparing whole keys jumps all over the key text, which is slow
    // at this size: the keys are put in order of their first code units by a stable radix sort over
    // a flat array, and only the runs that tie there are sorted further.
    // Keys in Latin script fit in 8 bits a code unit: twice as many fit in a prefix, and far fewer
    // tie there.
    char16_t wide = 0;
    const QStringView text = keys.text();
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i)
        wide |= units[i];
    wide &= 0xFF00;
    const int unitBits = wide == 0 ? 8 : 16;
    std::vector<PrefixedIndex> items(static_cast<size_t>(n));
    quint64 anyBits = 0, allBits = ~quint64(0);
    for (qsizetype i = 0; i < n; ++i) {
        const quint64 prefix = keyPrefix(keys.keyView(i), 0, unitBits);
        items[size_t(i)] = {prefix, qint32(i)};
        anyBits |= prefix;
        allBits &= prefix;
    }
    // A stable least-significant-digit radix sort on digits of 11 bits; digits that are the same in
    // every key (the high bytes of Latin text) sort nothing and are skipped.
    constexpr int kDigitBits = 11;
    constexpr quint64 kDigitMask = (quint64(1) << kDigitBits) - 1;
    std::array<int, 6> varying{};
    int passes = 0;
    for (int shift = 0; shift < 64; shift += kDigitBits) {
        if ((((anyBits ^ allBits) >> shift) & kDigitMask) != 0)
            varying[size_t(passes++)] = shift;
    }
    std::vector<std::array<qsizetype, kDigitMask + 1>> counts(static_cast<size_t>(passes));
    for (const PrefixedIndex &item : items) {
        for (int p = 0; p < passes; ++p)
            ++counts[size_t(p)][size_t((item.prefix >> varying[size_t(p)]) & kDigitMask)];
    }
    std::vector<PrefixedIndex> spare(passes > 0 ? static_cast<size_t>(n) : 0);
    for (int p = 0; p < passes; ++p) {
        auto &count = counts[size_t(p)];
        qsizetype position = 0;
        for (auto &c : count)
            position += std::exchange(c, position);
        const int shift = varying[size_t(p)];
        for (const PrefixedIndex &item : items)
            spare[size_t(count[size_t((item.prefix >> shift) & kDigitMask)]++)] = item;
        items.swap(spare);
    }
    spare = {};
    sortTiedRun(keys, items.begin(), items.end(), 0, unitBits);
    for (qsizetype i = 0; i < n; ++i)
        indices[i] = items[size_t(i)].index;
    return indices;
}

} // namespace mdict
