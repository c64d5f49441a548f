// Fingerprinting a one-hour episode: peak extraction from 8 kHz float PCM (target under 1 s) and
// matching its ~28k peaks against a ~900 KB reference (target under 0.5 s on one core), each with
// its peak memory growth (target under 64 MB) as the counter "peak_rss_growth_mb".
#include "services/subtitle/fingerprint_matcher.h"
#include "services/subtitle/fingerprint_peak_dsp.h"

#include "support/qkfp_builder.h"
#include "support/speech_pcm.h"

#include "widgets_benchmark_main.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <string>

namespace {

constexpr std::int64_t kSampleRate = 8000;
constexpr std::int64_t kEpisodeSamples = 60 * 60 * kSampleRate;

// A tonal signal whose three partials change every quarter second, over light noise: it gives every
// band of every row a clear peak, like speech and music do.
const std::vector<float> &episode()
{
    static const std::vector<float> samples = [] {
        std::vector<float> out(static_cast<std::size_t>(kEpisodeSamples));
        std::mt19937 random(7);
        std::uniform_real_distribution<double> frequency(70.0, 3900.0);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        double f[3] = {};
        double phase[3] = {};
        for (std::int64_t i = 0; i < kEpisodeSamples; ++i) {
            if (i % (kSampleRate / 4) == 0)
                for (double &fi : f)
                    fi = frequency(random);
            float s = noise(random);
            for (int k = 0; k < 3; ++k) {
                phase[k] += 2.0 * std::numbers::pi * f[k] / double(kSampleRate);
                s += float(0.2 * std::sin(phase[k]));
            }
            out[std::size_t(i)] = s;
        }
        return out;
    }();
    return samples;
}

// Peak resident memory growth from here on, in MB (the kernel's high-water mark is reset).
class RssGrowth
{
public:
    RssGrowth()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_baseKb = processStatusKiB("VmRSS");
    }
    double megabytes() const { return double(processStatusKiB("VmHWM") - m_baseKb) / 1024.0; }

private:
    std::int64_t m_baseKb = 0;
};

void BM_PeaksFromMemory(benchmark::State &state)
{
    const std::vector<float> &samples = episode();
    double growth = 0;
    for (auto _ : state) {
        RssGrowth rss;
        PeakGridAccumulator accumulator;
        // The same 64 Ki-sample blocks the file reader feeds.
        for (std::int64_t at = 0; at < kEpisodeSamples; at += 65536)
            accumulator.feed(samples.data() + at, std::min<std::int64_t>(65536, kEpisodeSamples - at));
        QByteArray blob = accumulator.finish();
        benchmark::DoNotOptimize(blob);
        growth = std::max(growth, rss.megabytes());
    }
    state.counters["peak_rss_growth_mb"] = growth;
}
BENCHMARK(BM_PeaksFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeaksFromPcmFile(benchmark::State &state)
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("episode.f32"));
        qktest::writeFloatPcm(p, episode());
        return p;
    }();
    double growth = 0;
    std::size_t peaks = 0;
    for (auto _ : state) {
        RssGrowth rss;
        const auto blob = peaksFromPcmFile(path, kEpisodeSamples);
        if (!blob) {
            state.SkipWithError("PCM file unreadable");
            return;
        }
        peaks = std::size_t(blob->size() - 4) / 6;
        growth = std::max(growth, rss.megabytes());
    }
    state.counters["peaks"] = double(peaks);
    state.counters["peak_rss_growth_mb"] = growth;
}
BENCHMARK(BM_PeaksFromPcmFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MatchEpisode(benchmark::State &state)
{
    // The player's audio carries a 47.104 s ad at 317.3 s; the reference is the episode without it.
    static const QByteArray clientPeaks = [] {
        PeakGridAccumulator accumulator;
        accumulator.feed(episode().data(), kEpisodeSamples);
        return accumulator.finish();
    }();
    static const QByteArray reference = [] {
        constexpr std::uint32_t adStart = 317300 / 64;
        constexpr std::uint32_t adFrames = 736;
        std::vector<qktest::Peak> peaks;
        for (const qktest::Peak &p : qktest::peaksOfBlob(clientPeaks)) {
            if (p.frame < adStart)
                peaks.push_back(p);
            else if (p.frame >= adStart + adFrames)
                peaks.push_back({p.frame - adFrames, p.bin});
        }
        return qktest::QkfpBuilder().addPeaks(peaks).build();
    }();
    double growth = 0;
    std::optional<FingerprintAlignment> alignment;
    for (auto _ : state) {
        RssGrowth rss;
        alignment = matchInIsolate({clientPeaks, reference, 3647104, 3600000, true});
        benchmark::DoNotOptimize(alignment);
        growth = std::max(growth, rss.megabytes());
    }
    if (!alignment || alignment->coverage < 0.9 || alignment->adRanges.size() != 1) {
        state.SkipWithError("the synthetic episode did not align");
        return;
    }
    state.counters["peaks"] = double(clientPeaks.size() - 4) / 6;
    state.counters["reference_kb"] = double(reference.size()) / 1024.0;
    state.counters["coverage"] = alignment->coverage;
    state.counters["peak_rss_growth_mb"] = growth;
}
BENCHMARK(BM_MatchEpisode)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
