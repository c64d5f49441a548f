// MDict reader speed: opening a 500,000-key dictionary of about 80 MB (target: under 1.5 s, key
// list under 100 MB of resident memory), a warm lookup (target: under 1 ms) and a lookup whose
// record block is not cached (target: under 10 ms).
// The dictionary is generated once into the temporary folder and reused; QUOKKA_BENCH_SMALL=1
// uses 50,000 keys instead.
#include "dict_reader/dict_reader.h"
#include "mdict_bench_data.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <unistd.h>

namespace {

int keyCount()
{
    return qEnvironmentVariableIntValue("QUOKKA_BENCH_SMALL") == 1 ? 50000 : 500000;
}

QString dictionaryPath()
{
    return mdictBenchDictionary(keyCount());
}

void BM_OpenDictionary(benchmark::State &state)
{
    const QString path = dictionaryPath();
    // Later opens reuse heap pages freed by earlier ones, so the growth of the process's first open
    // is the one reported.
    static double firstGrowth = -1;
    for (auto _ : state) {
        const double before = residentMegabytes();
        DictReader reader(path);
        mdictWait(reader.initDict());
        if (firstGrowth < 0)
            firstGrowth = residentMegabytes() - before;
        benchmark::DoNotOptimize(reader.keyList().size());
    }
    const double growth = firstGrowth;
    state.counters["keys"] = double(keyCount());
    state.counters["file_MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["rss_growth_MB"] = growth;
}
BENCHMARK(BM_OpenDictionary)->Unit(benchmark::kMillisecond)->UseRealTime();

DictReader &openedReader()
{
    static DictReader *reader = [] {
        auto *r = new DictReader(dictionaryPath());
        mdictWait(r->initDict());
        return r;
    }();
    return *reader;
}

void BM_WarmLookup(benchmark::State &state)
{
    DictReader &reader = openedReader();
    const auto &keys = reader.keyList();
    QStringList words;
    for (int i = 0; i < 64; ++i)
        words << keys[(qsizetype(i) * 7919) % keys.size()].key;
    for (const auto &word : words) // fill the block cache
        mdictWait(reader.readOneMdx(*reader.locate(word)));
    qsizetype i = 0;
    for (auto _ : state) {
        const QString text = mdictWait(reader.readOneMdx(*reader.locate(words[i++ % words.size()])));
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_WarmLookup)->Unit(benchmark::kMicrosecond);

void BM_ColdLookup(benchmark::State &state)
{
    // Keys 997 apart lie in different record blocks (about 250 records each), and one pass visits
    // more blocks than the cache holds, so nearly every lookup reads and inflates its block.
    DictReader &reader = openedReader();
    const auto &keys = reader.keyList();
    const qsizetype stride = 997;
    qsizetype i = 0;
    for (auto _ : state) {
        const QString &word = keys[(i++ * stride) % keys.size()].key;
        const QString text = mdictWait(reader.readOneMdx(*reader.locate(word)));
        benchmark::DoNotOptimize(text.size());
    }
    state.counters["cached_blocks"] = double(reader.cachedBlockCount());
}
BENCHMARK(BM_ColdLookup)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
