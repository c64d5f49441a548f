// Time and single-shot timers behind one injectable interface, so tests advance time instead of
// sleeping.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace qk {

class TimerHandle
{
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<bool> active)
        : m_active(std::move(active))
    {}
    void cancel()
    {
        if (m_active)
            *m_active = false;
    }
    bool isActive() const { return m_active && *m_active; }

private:
    std::shared_ptr<bool> m_active;
};

class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds since the epoch.
    virtual int64_t nowMs() const = 0;
    // A monotonic reading in milliseconds.
    virtual int64_t monotonicMs() const = 0;
    // Runs fn once after delayMs on the UI thread; nothing runs once context is gone or the handle
    // is cancelled.
    virtual TimerHandle singleShot(int64_t delayMs, QObject *context, std::function<void()> fn) = 0;

    static Clock &instance();
    // Tests install a FakeClock; nullptr restores the system clock.
    static void setInstance(Clock *clock);
};

class SystemClock final : public Clock
{
public:
    int64_t nowMs() const override;
    int64_t monotonicMs() const override;
    TimerHandle singleShot(int64_t delayMs, QObject *context, std::function<void()> fn) override;
};

class FakeClock final : public Clock
{
public:
    explicit FakeClock(int64_t startMs = 1'700'000'000'000)
        : m_now(startMs)
        , m_mono(0)
    {}
    int64_t nowMs() const override { return m_now; }
    int64_t monotonicMs() const override { return m_mono; }
    TimerHandle singleShot(int64_t delayMs, QObject *context, std::function<void()> fn) override;

    // Moves time forward, firing due timers in time order (timers started by a firing timer fire
    // too when they fall inside the step).
    void advance(int64_t ms);
    // Sets the wall clock alone (an NTP step or the user changing the time); monotonic time and
    // timers stay where they are.
    void stepWallClock(int64_t deltaMs) { m_now += deltaMs; }
    int pendingTimers() const;

private:
    struct Pending
    {
        std::shared_ptr<bool> active;
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> fn;
    };
    int64_t m_now;
    int64_t m_mono;
    uint64_t m_seq = 0;
    std::multimap<std::pair<int64_t, uint64_t>, Pending> m_timers;
};

} // namespace qk
