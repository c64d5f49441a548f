// Logging many short records: the cost per record, and memory held by the bounded ring.
#include "services/logger/app_logger.h"

#include "widgets_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <fstream>
#include <string>

// Times one pass of 100,000 identical records into a single logger, with the string built
// beforehand so that its cost stays out of the loop, and compares resident memory before and after
// while the logger is still alive.
static void BM_LogShortRecords(benchmark::State &state)
{
    AppLogger logger(false);
    const QString message = QStringLiteral("[Queue] sync applied rows=12 since=1700000000000");
    const std::int64_t before = processStatusKiB("VmRSS");
    for (auto _ : state) {
        for (int i = 0; i < 100000; ++i)
            logger.i(message);
    }
    // The rate is inverted into seconds per record: 100,000 records in 0.2 s are 500,000 per
    // second, or 0.000002 s each.
    state.counters["us_per_record"] = benchmark::Counter(
        double(state.iterations()) * 100000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
    state.counters["rss_growth_MiB"] = double(processStatusKiB("VmRSS") - before) / 1024.0;
    state.counters["records"] = logger.recordCount();
}
BENCHMARK(BM_LogShortRecords)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
