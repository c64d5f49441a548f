// MDict reader speed: opening a 500,000-key dictionary of about 80 MB whose keys are stored ignoring
// case, as real dictionaries store them, so that every open sorts its lookup index (target: under
// 1.5 s, key list under 100 MB of resident memory; a 600,000-key one under 0.15 s in
// compare-peers.sh), a warm lookup (target: under 1 ms), a lookup whose
// record block is not cached (target: under 10 ms; 1000 of them under 100 ms in
// compare-peers.sh), and the ways of inflating what 1000 such lookups need.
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

#include <zlib.h>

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

// The record blocks that 1000 lookups of keys spread over the dictionary need, read from the file
// once, with how far into its block each record ends.
struct BlockNeed
{
    QByteArray stored;
    qint64 declared = 0;
    qint64 needed = 0;
};

const QList<BlockNeed> &lookupBlocks()
{
    static const QList<BlockNeed> blocks = [] {
        DictReader &reader = openedReader();
        QFile file(reader.path());
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot open the benchmark dictionary");
        const auto &keys = reader.keyList();
        QList<BlockNeed> out;
        for (qsizetype i = 0; i < 1000; ++i) {
            const auto info = reader.locate(keys[(i * 7919 + 13) % keys.size()].key);
            const RecordPiece &piece = info->pieces.last();
            file.seek(piece.blockOffset);
            BlockNeed need;
            need.stored = file.read(piece.compressedSize);
            need.declared = mdict::decodeBlock(need.stored, mdict::kMaxDecodedSize).size();
            need.needed = piece.end;
            out.append(need);
        }
        return out;
    }();
    return blocks;
}

// How the inflating of a cold lookup compares: whole blocks (libdeflate), the prefix each record
// needs (what the reader does), and zlib's streaming inflate stopped at the same point.
void BM_InflateForLookups(benchmark::State &state)
{
    const QList<BlockNeed> &blocks = lookupBlocks();
    const int way = int(state.range(0));
    z_stream stream{};
    inflateInit(&stream);
    QByteArray out(4 << 20, Qt::Uninitialized);
    qint64 bytes = 0;
    for (auto _ : state) {
        for (const BlockNeed &block : blocks) {
            if (way == 0) {
                bytes += mdict::decodeBlock(block.stored, block.declared).size();
            } else if (way == 1) {
                bytes += mdict::decodeBlockPrefix(block.stored, block.declared, block.needed).bytes.size();
            } else {
                inflateReset(&stream);
                stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(block.stored.constData() + 8));
                stream.avail_in = uInt(block.stored.size() - 8);
                stream.next_out = reinterpret_cast<Bytef *>(out.data());
                stream.avail_out = uInt(block.needed);
                inflate(&stream, Z_SYNC_FLUSH);
                bytes += block.needed - stream.avail_out;
            }
        }
    }
    inflateEnd(&stream);
    state.SetLabel(way == 0 ? "whole blocks" : way == 1 ? "prefixes" : "zlib prefixes");
    state.counters["lookups"] = double(blocks.size());
    state.counters["inflated_MB"] =
        benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_InflateForLookups)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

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
