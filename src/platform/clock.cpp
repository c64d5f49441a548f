/*
 * Supplies time and one-shot timers from the real system or from a clock moved by hand, and picks
 * which of them callers get. Both kinds of timer share a flag with the returned handle and test it
 * just before running, so cancelling never has to reach the timer itself.
 */
#include "platform/clock.h"

#include <QDateTime>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace qk {
namespace {
// Borrowed, not owned; null selects the system clock.
Clock *g_clock = nullptr;
}

Clock &Clock::instance()
{
    static SystemClock system;
    return g_clock ? *g_clock : system;
}

void Clock::setInstance(Clock *clock)
{
    g_clock = clock;
}

int64_t SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

int64_t SystemClock::monotonicMs() const
{
    // Starts at the first call, so only differences between readings mean anything.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

TimerHandle SystemClock::singleShot(int64_t delayMs, QObject *context, std::function<void()> fn)
{
    auto active = std::make_shared<bool>(true);
    auto run = [active, fn = std::move(fn)] {
        // The flag drops before fn runs, so the handle already reads inactive inside the callback.
        if (*active) {
            *active = false;
            fn();
        }
    };
    const int delay = int(std::clamp<int64_t>(delayMs, 0, std::numeric_limits<int>::max()));
    if (context)
        QTimer::singleShot(delay, context, run);
    else
        QTimer::singleShot(delay, run);
    return TimerHandle(active);
}

TimerHandle FakeClock::singleShot(int64_t delayMs, QObject *context, std::function<void()> fn)
{
    auto active = std::make_shared<bool>(true);
    // The sequence number makes timers due at the same moment fire in the order they were started.
    m_timers.emplace(std::make_pair(m_mono + std::max<int64_t>(0, delayMs), m_seq++),
                     Pending{active, context, context != nullptr, std::move(fn)});
    return TimerHandle(active);
}

void FakeClock::advance(int64_t ms)
{
    const int64_t target = m_mono + ms;
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        // Taken out before it runs, so the callback may add timers; the loop then looks at the
        // earliest one afresh.
        auto node = m_timers.extract(m_timers.begin());
        const int64_t due = node.key().first;
        // Time stops at each due point: in advance(100), a timer due after 30 reads 30, and the
        // other 70 follow.
        m_now += due - m_mono;
        m_mono = due;
        Pending &p = node.mapped();
        if (!*p.active || (p.hadContext && !p.context))
            continue;
        *p.active = false;
        p.fn();
    }
    m_now += target - m_mono;
    m_mono = target;
}

int FakeClock::pendingTimers() const
{
    // Cancelled timers stay in the map until their time comes, so its size would count too many.
    int n = 0;
    for (const auto &[key, p] : m_timers)
        if (*p.active && (!p.hadContext || p.context))
            ++n;
    return n;
}

} // namespace qk
