// What the benchmarks share: their entry points (every registered benchmark in a QApplication for
// views, offscreen unless a platform is named, or in a QCoreApplication) and the process's memory
// figures as the kernel reports them, and the frame-time counters.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>

inline int runWidgetsBenchmarks(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline int runCoreBenchmarks(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
inline std::int64_t processStatusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size()));
    }
    return 0;
}

// Frame times in milliseconds as the counters "frames", "worst_ms", "p99_ms" and "median_ms".
inline void reportFrameTimes(benchmark::State &state, std::vector<double> frames)
{
    if (frames.empty())
        return;
    std::sort(frames.begin(), frames.end());
    state.counters["frames"] = double(frames.size());
    state.counters["worst_ms"] = frames.back();
    state.counters["p99_ms"] = frames[size_t(double(frames.size() - 1) * 0.99)];
    state.counters["median_ms"] = frames[frames.size() / 2];
}

// CPU time of the calling thread in milliseconds: on a loaded machine a frame's wall time also holds
// the time other processes had the core, its CPU time only the frame's own work.
inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The same counters of the frames' UI-thread CPU times, prefixed "cpu_".
inline void reportFrameCpuTimes(benchmark::State &state, std::vector<double> frames)
{
    if (frames.empty())
        return;
    std::sort(frames.begin(), frames.end());
    state.counters["cpu_worst_ms"] = frames.back();
    state.counters["cpu_p99_ms"] = frames[size_t(double(frames.size() - 1) * 0.99)];
    state.counters["cpu_median_ms"] = frames[frames.size() / 2];
}

// Frames timed one by one, wall and UI-thread CPU time, reported as the two functions above do.
struct FrameTimes
{
    std::vector<double> wall, cpu;

    void clear()
    {
        wall.clear();
        cpu.clear();
    }
    bool empty() const { return wall.empty(); }
    // One frame: work() timed, then the widgets it deleted go, as they would at the end of the turn.
    template<typename Work>
    void frame(Work work)
    {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        work();
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void report(benchmark::State &state) const
    {
        reportFrameTimes(state, wall);
        reportFrameCpuTimes(state, cpu);
    }
};
