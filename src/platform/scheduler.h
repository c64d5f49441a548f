// The UI thread's turn structure: microtasks run before the frame's post-frame callbacks, and a
// post-frame callback runs after the frame in which it was added.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <vector>

namespace qk {

class Scheduler : public QObject
{
    Q_OBJECT
public:
    static Scheduler &instance();

    // Runs fn soon, before any post-frame callback of the current frame.
    void scheduleMicrotask(std::function<void()> fn);
    // Runs fn after the next frame (and asks for one).
    void addPostFrameCallback(std::function<void()> fn);
    // Asks for a frame: the next turn of the event loop.
    void scheduleFrame();

    // Runs everything due now; tests call it to settle a turn without sleeping.
    void drain();

    int frameCount() const { return m_frames; }

private:
    Scheduler() = default;
    void runFrame();
    void drainMicrotasks();

    std::deque<std::function<void()>> m_microtasks;
    std::vector<std::function<void()>> m_postFrame;
    bool m_frameScheduled = false;
    bool m_microtasksScheduled = false;
    int m_frames = 0;
};

// Generation numbers for overlapping loads: take one per request, drop results that are not current.
class Generation
{
public:
    int next() { return ++m_current; }
    bool isCurrent(int generation) const { return generation == m_current; }
    int current() const { return m_current; }

private:
    int m_current = 0;
};

} // namespace qk
