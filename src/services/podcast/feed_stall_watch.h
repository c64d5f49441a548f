// Fails a fetch that receives nothing for its whole stall limit, to the millisecond: Qt's own
// transfer time-out runs on a coarse timer, which may fire up to 5% early (19.7 s for 20 s).
#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

class FeedStallWatch
{
public:
    FeedStallWatch(std::chrono::milliseconds limit, std::function<void()> onStall)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true);
        m_timer.setInterval(limit);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(onStall));
    }

    // Starts the limit again: some sign of the exchange (a byte, the headers) has arrived.
    void touch() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    const QTimer &timer() const { return m_timer; }

private:
    QTimer m_timer;
};
