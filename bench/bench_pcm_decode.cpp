// The whole decode round on a long episode: a 44.1 kHz stereo MP3 decoded and resampled to the
// 8 kHz PCM file, then its peaks; the same decode on one core beside the ffmpeg command doing the
// same work there (target: no more CPU time than ffmpeg); and the resampler on its own. The MP3 is made once
// with ffmpeg and kept in /tmp. With QUOKKA_BENCH_SMOKE set, a two-minute file stands in for the hour.
#include "host/platform/pcm_decoder.h"
#include "host/platform/resampler.h"
#include "services/subtitle/fingerprint_peak_dsp.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <sched.h>
#include <sys/resource.h>

namespace {

bool smoke()
{
    // Only the presence of the variable counts, so QUOKKA_BENCH_SMOKE=0 or an empty value also
    // selects the short run.
    return qEnvironmentVariableIsSet("QUOKKA_BENCH_SMOKE");
}

// Gives the path of the cached MP3, making it on the first call, or an empty string when ffmpeg
// cannot be run or fails. The length is part of the file name, so the 120 s and 3600 s files lie
// side by side and a smoke run never hands its short file to a full one.
QString episodeMp3()
{
    const int seconds = smoke() ? 120 : 3600;
    const QString dir = QStringLiteral("/tmp/quokka_bench");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/episode_%1s_44k_stereo.mp3").arg(seconds);
    if (QFile::exists(path))
        return path;
    // ffmpeg writes under a temporary name and the file is renamed only once complete. An
    // interrupted run therefore leaves nothing that the exists() check above would take for a
    // finished episode. The name still ends in .mp3 because ffmpeg picks the output format from
    // the extension.
    const QString partial = path + QStringLiteral(".tmp.mp3");
    QProcess p;
    // Two mono sources, pink noise and a 440 Hz tone, are merged into one stereo stream, so the
    // two channels differ. The -y option lets ffmpeg overwrite a partial file left by an earlier
    // run.
    p.start(QStringLiteral("ffmpeg"), {"-v",
                                       "error",
                                       "-y",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       QStringLiteral("anoisesrc=d=%1:c=pink:r=44100:a=0.3").arg(seconds),
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       QStringLiteral("sine=f=440:d=%1:r=44100").arg(seconds),
                                       "-filter_complex",
                                       "[0][1]amerge=inputs=2[a]",
                                       "-map",
                                       "[a]",
                                       "-ac",
                                       "2",
                                       "-c:a",
                                       "libmp3lame",
                                       "-b:a",
                                       "128k",
                                       partial});
    // The -1 waits without a time limit, as encoding an hour can outlast the default timeout. The
    // wait also returns false when ffmpeg could not be started.
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return {};
    QFile::rename(partial, path);
    return path;
}

// Resident set size in bytes, from /proc.
long long residentBytes()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long long pages = 0, resident = 0;
    if (f) {
        // The second field of statm is the resident size, counted in pages. If the file cannot be
        // opened or parsed the result is 0.
        if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4096;
}

void BM_DecodeEpisode(benchmark::State &state)
{
    const QString mp3 = episodeMp3();
    if (mp3.isEmpty()) {
        state.SkipWithError("cannot make the MP3 (ffmpeg)");
        return;
    }
    QTemporaryDir dir;
    const QString out = dir.filePath("pcm.f32le");
    std::atomic<bool> cancel{false};
    long long growth = 0;
    for (auto _ : state) {
        const long long before = residentBytes();
        const DecodeOutcome outcome = decodeToPcmFile(mp3, out, cancel);
        // Measured after the decoder has returned, so this is the memory still resident then, not
        // the peak during the decode.
        growth = std::max(growth, residentBytes() - before);
        if (!outcome.ok) {
            state.SkipWithError(qPrintable(outcome.message));
            return;
        }
        state.counters["samples"] = double(outcome.values.value("samples").toInt());
    }
    state.counters["rss_growth_MB"] = double(growth) / (1024.0 * 1024.0);
}

// CPU time, user plus system. RUSAGE_SELF covers all threads of this process, while
// RUSAGE_CHILDREN counts only children that have ended and been waited for. A time of 2 s and
// 500,000 us becomes 2.5.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Both sides on the first core this process may use, one after the other, each by its CPU time:
// the decoder and its threads in this process, ffmpeg as a child process.
void BM_DecodeEpisodeOneCoreAgainstFfmpeg(benchmark::State &state)
{
    // Fetched before the pinning below, so making the MP3 for the first time is not held to one
    // core.
    const QString mp3 = episodeMp3();
    if (mp3.isEmpty()) {
        state.SkipWithError("cannot make the MP3 (ffmpeg)");
        return;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int core = 0;
    // Finds the lowest core in the allowed set: with cores 2 and 3 allowed, core ends at 2. Core 0
    // cannot be assumed, since a container or taskset may exclude it.
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed))
        ++core;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    // Pins the calling thread. Threads and child processes created from here on inherit the mask,
    // which is how ffmpeg ends up on the same core.
    sched_setaffinity(0, sizeof one, &one);
    QTemporaryDir dir;
    const QString out = dir.filePath("pcm.f32le");
    std::atomic<bool> cancel{false};
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_SELF);
        const DecodeOutcome outcome = decodeToPcmFile(mp3, out, cancel);
        ours = cpuSeconds(RUSAGE_SELF) - before;
        if (!outcome.ok) {
            state.SkipWithError(qPrintable(outcome.message));
            // Leaves the loop instead of returning, so that the affinity is still restored below.
            break;
        }
        // Earlier children, such as the ffmpeg that made the MP3, are already in this total, so
        // only the difference belongs to this run. The second reading must follow waitForFinished,
        // as a running child is not counted yet.
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", mp3, "-f", "f32le", "-ac", "1",
                                                "-ar", "8000", dir.filePath("ffmpeg.f32le")});
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        peer = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    }
    // Gives the thread its first mask back; otherwise the benchmarks that run later would stay on
    // one core.
    sched_setaffinity(0, sizeof allowed, &allowed);
    state.counters["cpu_s"] = ours;
    state.counters["ffmpeg_cpu_s"] = peer;
    // Below 1 means less CPU time than ffmpeg: 6 s against 8 s gives 0.75. It stays 0 when ffmpeg
    // was not measured.
    state.counters["cpu_over_ffmpeg"] = peer > 0 ? ours / peer : 0;
}

void BM_PeaksFromEpisodePcm(benchmark::State &state)
{
    const QString mp3 = episodeMp3();
    QTemporaryDir dir;
    const QString out = dir.filePath("pcm.f32le");
    std::atomic<bool> cancel{false};
    // Decoded once outside the timed loop, so only the peak extraction is measured.
    const DecodeOutcome outcome = decodeToPcmFile(mp3, out, cancel);
    if (!outcome.ok) {
        state.SkipWithError("decode failed");
        return;
    }
    const int64_t samples = outcome.values.value("samples").toInt();
    for (auto _ : state) {
        auto blob = peaksFromPcmFile(out, samples);
        benchmark::DoNotOptimize(blob);
    }
}

void BM_Resampler44100(benchmark::State &state)
{
    std::vector<float> input(size_t(smoke() ? 44100 * 10 : 44100 * 120));
    // The fixed seed gives every run the same noise.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float &v : input)
        v = dist(rng);
    // One resampler serves all iterations, so its state carries on from one pass over the input to
    // the next.
    Resampler resampler(44100, 8000);
    int64_t produced = 0;
    auto sink = [&](const float *, int64_t n) { produced += n; };
    const size_t block = size_t(state.range(0));
    for (auto _ : state) {
        // The last block may be short: 5,292,000 samples in blocks of 1152 leave 864 for the final
        // call.
        for (size_t pos = 0; pos < input.size(); pos += block)
            resampler.feed(input.data() + pos, int64_t(std::min(block, input.size() - pos)), sink);
    }
    benchmark::DoNotOptimize(produced);
    // Items are input samples, not the fewer 8 kHz samples that come out.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

} // namespace

// Wall-clock time, because the CPU time of the calling thread would miss work done on the
// decoder's threads.
BENCHMARK(BM_DecodeEpisode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DecodeEpisodeOneCoreAgainstFfmpeg)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_PeaksFromEpisodePcm)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// The same input in small and in large blocks shows what the calls themselves cost.
BENCHMARK(BM_Resampler44100)->Arg(1152)->Arg(131072)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
