/*
 * Reads, stores and limits the left pane's width, falling back to the default when no finite
 * number is stored.
 */
#include "features/main/wide_left_pane.h"

#include <algorithm>
#include <cmath>

namespace WideLeftPane {

double read(const qk::KeyValueStore *store)
{
    if (!store)
        return kDefault;
    std::optional<double> value;
    if (auto d = store->getDouble(kKey))
        value = *d;
    else if (auto i = store->getInt(kKey))
        value = double(*i);
    else if (auto s = store->getString(kKey)) {
        bool ok = false;
        const double parsed = s->trimmed().toDouble(&ok);
        if (ok)
            value = parsed;
    }
    if (!value || !std::isfinite(*value))
        return kDefault;
    return std::clamp(*value, kMin, kMax);
}

void write(qk::KeyValueStore *store, double width)
{
    if (store)
        store->setDouble(kKey, std::clamp(width, kMin, kMax));
}

// In a window of 1000 the limit is 440, so a chosen 500 shows as 440; at 880 or less the minimum
// wins.
double effective(double width, double windowWidth)
{
    const double limit = std::clamp(windowWidth - 560, kMin, kMax);
    return std::clamp(width, kMin, limit);
}

} // namespace WideLeftPane
