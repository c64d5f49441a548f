// The entry point of a benchmark of views: a QApplication (offscreen unless a platform is named),
// then every registered benchmark.
#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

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
