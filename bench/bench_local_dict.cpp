// Offline lookups as the dictionary card runs them on the UI thread, through LocalDictService with
// the row mapping included, over a generated 100,000-entry database with the real indexes (NOCASE
// word, sw). Target: each lookup under 1 ms.
#include "services/dict/local_dict_service.h"
#include "support/ecdict_fixture.h"

#include "widgets_benchmark_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<LocalDictService> service;

    Fixture()
    {
        const QString folder = dir.filePath(QStringLiteral("dict"));
        QDir().mkpath(folder);
        const int rows = qEnvironmentVariableIsSet("QUOKKA_BENCH_SMOKE") ? 5000 : 100000;
        EcdictFixture::writeDatabase(QDir(folder).filePath(QStringLiteral("ecdict-v2.db")),
                                     EcdictFixture::sampleRows(), EcdictFixture::sampleMeadow(), rows);
        service = std::make_unique<LocalDictService>(std::make_unique<LocalDictStoreImpl>(dir.path()));
        service->onInit();
    }
    static Fixture &get()
    {
        static Fixture f;
        return f;
    }
};

void lookup(benchmark::State &state, const QString &word, bool enhanced, bool expectHit)
{
    LocalDictService &service = *Fixture::get().service;
    for (auto _ : state) {
        std::optional<DictEntry> e = service.lookupNow(word, enhanced, false);
        if (e.has_value() != expectHit)
            state.SkipWithError("unexpected lookup result");
        benchmark::DoNotOptimize(e);
    }
}

void BM_LookupHit(benchmark::State &state)
{
    lookup(state, QStringLiteral("Apple"), false, true);
}
void BM_LookupStrippedKey(benchmark::State &state)
{
    lookup(state, QStringLiteral("EMAIL"), false, true);
}
void BM_LookupMiss(benchmark::State &state)
{
    lookup(state, QStringLiteral("zzzzzz-nothing"), false, false);
}
void BM_LookupEnhancedBaseForm(benchmark::State &state)
{
    // went has no enhanced entry: stardict gives go, whose enhanced entry is mapped from JSON.
    lookup(state, QStringLiteral("went"), true, true);
}

BENCHMARK(BM_LookupHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupStrippedKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupMiss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupEnhancedBaseForm)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runCoreBenchmarks(argc, argv);
}
