/*
 * Tells a sideways drag from a click or a vertical move and measures its speed. The caller feeds
 * it press(), move(), track() and release() in that order; velocity() reads the samples that
 * track() stored, and they last until the next press.
 */
#include "features/discover/discover_drag.h"

#include <QDateTime>
#include <QMouseEvent>

#include <cmath>

bool HorizontalDrag::press(const QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return false;
    m_pressed = true;
    m_dragging = false;
    m_pressPos = e->globalPosition();
    m_samples.clear();
    return true;
}

std::optional<QPointF> HorizontalDrag::move(const QMouseEvent *e, const std::function<void()> &onBegin)
{
    if (!m_pressed)
        return std::nullopt;
    const QPointF delta = e->globalPosition() - m_pressPos;
    if (!m_dragging) {
        // An offset of (12, 5) begins the drag, (8, 0) and (12, 14) do not.
        if (std::abs(delta.x()) < kThreshold || std::abs(delta.x()) < std::abs(delta.y()))
            return std::nullopt;
        m_dragging = true;
        onBegin();
    }
    return delta;
}

double HorizontalDrag::track(double x)
{
    const double lastX = m_samples.isEmpty() ? m_pressPos.x() : m_samples.last().second;
    m_samples.append({QDateTime::currentMSecsSinceEpoch(), x});
    while (m_samples.size() > 12)
        m_samples.removeFirst();
    return x - lastX;
}

bool HorizontalDrag::release()
{
    if (!m_pressed)
        return false;
    m_pressed = false;
    if (!m_dragging)
        return false;
    m_dragging = false;
    return true;
}

double HorizontalDrag::velocity() const
{
    if (m_samples.size() < 2)
        return 0;
    const auto &last = m_samples.last();
    auto first = m_samples.first();
    // Finds the oldest sample in the window. Samples (0 ms, 0), (150, 30) and (200, 50) give 20 px
    // in 50 ms, or 400 px/s.
    for (const auto &s : m_samples)
        if (last.first - s.first <= 100) {
            first = s;
            break;
        }
    const qint64 dt = last.first - first.first;
    return dt > 0 ? (last.second - first.second) * 1000.0 / double(dt) : 0;
}
