// The drags of the discover page's pager and episode strips: the distance that starts one and
// the release velocity measured from its last samples.
#pragma once

#include <QDateTime>
#include <QList>

#include <utility>

namespace discover_drag {

inline constexpr double kDragThreshold = 10;

// The velocity of the last 100 ms of samples, px/s.
inline double velocityOf(const QList<std::pair<qint64, double>> &samples)
{
    if (samples.size() < 2)
        return 0;
    const auto &last = samples.last();
    auto first = samples.first();
    for (const auto &s : samples)
        if (last.first - s.first <= 100) {
            first = s;
            break;
        }
    const qint64 dt = last.first - first.first;
    return dt > 0 ? (last.second - first.second) * 1000.0 / double(dt) : 0;
}

inline void addSample(QList<std::pair<qint64, double>> &samples, double x)
{
    samples.append({QDateTime::currentMSecsSinceEpoch(), x});
    while (samples.size() > 12)
        samples.removeFirst();
}

} // namespace discover_drag
