/*
 * Queues callbacks and runs them from queued calls on the scheduler's thread, with a flag per kind
 * so that one posted turn serves many requests. A frame empties the microtasks, then runs the
 * post-frame callbacks, emptying the microtasks again after each.
 */
#include "platform/scheduler.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qk {

Scheduler &Scheduler::instance()
{
    static Scheduler *scheduler = new Scheduler;
    return *scheduler;
}

void Scheduler::scheduleMicrotask(std::function<void()> fn)
{
    m_microtasks.push_back(std::move(fn));
    if (!m_microtasksScheduled) {
        m_microtasksScheduled = true;
        QMetaObject::invokeMethod(
            this, [this] { drainMicrotasks(); }, Qt::QueuedConnection);
    }
}

void Scheduler::addPostFrameCallback(std::function<void()> fn)
{
    m_postFrame.push_back(std::move(fn));
    scheduleFrame();
}

void Scheduler::scheduleFrame()
{
    if (m_frameScheduled)
        return;
    m_frameScheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { runFrame(); }, Qt::QueuedConnection);
}

void Scheduler::drainMicrotasks()
{
    m_microtasksScheduled = false;
    while (!m_microtasks.empty()) {
        auto fn = std::move(m_microtasks.front());
        m_microtasks.pop_front();
        fn();
    }
}

void Scheduler::runFrame()
{
    m_frameScheduled = false;
    drainMicrotasks();
    ++m_frames;
    // The batch is moved out first, so a callback that adds another fills the emptied list and
    // asks for a new frame.
    auto callbacks = std::move(m_postFrame);
    m_postFrame.clear();
    for (auto &fn : callbacks) {
        fn();
        drainMicrotasks();
    }
}

void Scheduler::drain()
{
    drainMicrotasks();
    if (m_frameScheduled)
        runFrame();
}

} // namespace qk
