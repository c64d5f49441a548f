// The horizontal drags of the discover page's pager and episode strips: a left-button press arms
// one; it begins once the pointer has moved 10 px sideways and more sideways than up or down, and
// its samples of the last 100 ms give the velocity it is released with.
#pragma once

#include <QList>
#include <QPointF>

#include <functional>
#include <optional>
#include <utility>

class QMouseEvent;

class HorizontalDrag
{
public:
    static constexpr double kThreshold = 10;

    // Arms a new drag on a left-button press; answers whether it did.
    bool press(const QMouseEvent *e);
    // The pointer's offset from the press while a drag runs, else nothing. The move that begins
    // the drag calls onBegin first.
    std::optional<QPointF> move(const QMouseEvent *e, const std::function<void()> &onBegin);
    // Records the pointer's x; answers how far it moved since the last sample (or the press).
    double track(double x);
    // Disarms the drag; answers whether a drag ran, whose velocity() is then the release speed.
    bool release();
    // Px/s over the last 100 ms of samples.
    double velocity() const;

private:
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPos;
    QList<std::pair<qint64, double>> m_samples;
};
