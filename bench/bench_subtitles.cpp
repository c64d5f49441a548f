// Subtitles of the playing episode: corrections applied to 3 000 lines (target under 50 ms); a
// 3-hour transcript with its translation (about 4 MB) from the stand-in turned into lines (target
// under 300 ms); a full fingerprint round on a 60-minute episode through the host's decode channel
// (target under 10 s). The last two report the longest UI-thread stall as "max_stall_ms" (target
// under 50 ms). With QUOKKA_BENCH_SMOKE set, shorter inputs stand in.
#include "host/plugins/audio_fingerprint_plugin.h"
#include "platform/messenger.h"
#include "services/subtitle/fingerprint_matcher.h"
#include "services/subtitle/pcm_decode_peak_extractor.h"
#include "services/subtitle/subtitle_corrections.h"
#include "services/subtitle/transcript_loader.h"

#include "support/qkfp_builder.h"
#include "support/standin_server.h"

#include "widgets_benchmark_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

// Only the presence of the variable counts, so an empty value or "0" also selects the short
// inputs.
bool smoke()
{
    return qEnvironmentVariableIsSet("QUOKKA_BENCH_SMOKE");
}

QList<Sentence> transcriptLines(int count)
{
    QList<Sentence> lines;
    for (int i = 0; i < count; ++i) {
        Sentence s;
        s.idx = i;
        s.startMs = i * 3600;
        s.endMs = s.startMs + 3500;
        s.text = QStringLiteral("so we cant really say the colour of line %1 was gonna change before the "
                                "next part of the story begins again")
                     .arg(i);
        const QStringList words = s.text.split(u' ');
        for (int k = 0; k < words.size(); ++k)
            s.words.append({words[k], s.startMs + k * 250, s.startMs + (k + 1) * 250, false});
        s.translation = QStringLiteral("所以我们不能真的说第%1行的颜色会改变").arg(i);
        lines.append(s);
    }
    return lines;
}

void BM_ApplyCorrections(benchmark::State &state)
{
    const QList<Sentence> lines = transcriptLines(3000);
    QList<SubtitleCorrection> corrections;
    // Of the 200 show-wide corrections only the first has a key that occurs in the text, once in
    // every line. The keys "term1" to "term199" occur nowhere, so they add the cost of looking
    // without a replacement.
    for (int i = 0; i < 200; ++i) {
        SubtitleCorrection c;
        c.scope = SubtitleCorrectionScope::show;
        c.lang = QStringLiteral("origin");
        c.k = i == 0 ? QStringLiteral("cant") : QStringLiteral("term%1").arg(i);
        c.v = i == 0 ? QStringLiteral("can't") : QStringLiteral("word%1").arg(i);
        corrections.append(c);
    }
    for (int i = 0; i < 50; ++i) {
        SubtitleCorrection c;
        c.scope = SubtitleCorrectionScope::sentence;
        // The sentence corrections are spread over every 60th line, from 0 to 2940, so the last
        // index still lies inside the 3000 lines.
        c.segIdx = i * 60;
        c.lang = QStringLiteral("origin");
        c.k = QStringLiteral("gonna");
        c.v = QStringLiteral("going to");
        corrections.append(c);
    }
    for (auto _ : state) {
        QList<Sentence> shown = applySubtitleCorrections(lines, corrections, QStringLiteral("zh-Hans"), 1);
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_ApplyCorrections)->Unit(benchmark::kMillisecond);

// The longest gap between 5 ms ticks of the event loop while waiting for done().
template<typename Done>
qint64 waitMeasuringStalls(Done done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer tick;
    // A handler that blocks the thread delays the next tick, so the gap shows the stall: ticks at
    // 5, 10 and 72 ms give a worst of 62. An idle loop still reports about the tick interval, not
    // 0.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start(5);
    // There is no time limit here, so done() must come true in the end, on failure as well. Work
    // that done() does itself runs on this thread between ticks and counts as a stall too.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return worst;
}

void BM_LongTranscriptFromTheStandin(benchmark::State &state)
{
    // Static, because the library may call a benchmark function more than once: the files are
    // written and the server started a single time. The folder is declared before the server, so
    // it is destroyed after it.
    static QTemporaryDir data;
    static StandinServerProcess server(data.path());
    static bool started = [] {
        // Three hours are 10,800,000 ms; at one line per 3600 ms that makes 3000 lines.
        const int lines = smoke() ? 300 : 3 * 3600 * 1000 / 3600;
        nlohmann::json transcript = nlohmann::json::array();
        nlohmann::json translation = nlohmann::json::array();
        for (const Sentence &s : transcriptLines(lines)) {
            nlohmann::json words = nlohmann::json::array();
            for (const SubtitleWord &w : s.words)
                words.push_back(
                    {{"text", w.text.toStdString()}, {"start_ms", w.startMs}, {"end_ms", w.endMs}});
            transcript.push_back({{"idx", s.idx},
                                  {"start_ms", s.startMs},
                                  {"end_ms", s.endMs},
                                  {"text", s.text.toStdString()},
                                  {"words", words}});
            translation.push_back({{"idx", s.idx}, {"text", s.translation->toStdString()}});
        }
        QDir().mkpath(data.filePath("t"));
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the server starts.
        std::ofstream(data.filePath("t/long.json").toStdString()) << transcript.dump();
        std::ofstream(data.filePath("t/long.zh-Hans.json").toStdString()) << translation.dump();
        return server.start();
    }();
    if (!started) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    TranscriptLoader loader(TranscriptLoader::defaultHttpClient());
    const QString base = server.baseUrl() + QStringLiteral("/files/t/");
    qint64 worst = 0;
    for (auto _ : state) {
        const qk::Future<LoadedSubtitles> loaded =
            loader.load(base + "long.json", {}, base + QStringLiteral("long.zh-Hans.json"));
        worst = std::max(worst, waitMeasuringStalls([&] { return loaded.isReady(); }));
        // An empty transcript ends the run as well, otherwise a quick reply without lines would
        // pass for a fast load.
        if (loaded.hasError() || loaded.result().sentences.isEmpty()) {
            state.SkipWithError("the transcript did not load");
            return;
        }
    }
    // The worst stall over all iterations, not that of the last one.
    state.counters["max_stall_ms"] = double(worst);
    state.counters["bytes"] = double(QFileInfo(data.filePath("t/long.json")).size() +
                                     QFileInfo(data.filePath("t/long.zh-Hans.json")).size());
}
// Wall time is reported because much of the load is spent waiting for another process, which this
// thread's CPU time would not show.
BENCHMARK(BM_LongTranscriptFromTheStandin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Returns the path of a generated noise MP3, kept between runs, or an empty string when ffmpeg
// cannot be started or fails. The length is part of the name, so the 120 s smoke file is never
// taken for the 3600 s one.
QString episodeMp3()
{
    const int seconds = smoke() ? 120 : 3600;
    const QString dir = QStringLiteral("/tmp/quokka_bench");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/round_%1s.mp3").arg(seconds);
    if (QFile::exists(path))
        return path;
    // Encoding goes to a second name and is renamed when finished, so an interrupted run leaves
    // nothing that the exists check would accept. The name still ends in .mp3 because ffmpeg
    // chooses the container by extension.
    const QString partial = path + QStringLiteral(".tmp.mp3");
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                       QStringLiteral("anoisesrc=d=%1:c=pink:r=44100:a=0.3").arg(seconds),
                                       "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", partial});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return {};
    QFile::rename(partial, path);
    return path;
}

void BM_FullRoundThroughTheHost(benchmark::State &state)
{
    const QString mp3 = episodeMp3();
    if (mp3.isEmpty()) {
        state.SkipWithError("cannot make the MP3 (ffmpeg)");
        return;
    }
    qk::MessengerPair pair;
    // From here on each way out has to unregister the plugin; the return above comes before
    // registration and needs no such call.
    registerAudioFingerprintPlugin(pair.hostSide());
    // The reference is the episode's own peaks, paired as the server pairs them.
    const qk::Future<std::optional<QByteArray>> first = extractPeaksViaPcmDecode(pair.appSide(), mp3);
    // This first extraction lies outside the timed loop and only supplies the reference.
    waitMeasuringStalls([&] { return first.isReady(); });
    if (!first.result()) {
        state.SkipWithError("the host did not decode");
        unregisterAudioFingerprintPlugin();
        return;
    }
    const QByteArray reference = qktest::QkfpBuilder().addPeaks(qktest::peaksOfBlob(*first.result())).build();
    qint64 worst = 0;
    double coverage = 0;
    for (auto _ : state) {
        // Empty until the peaks arrive. The wait below then starts the match exactly once and goes
        // on polling it, so decoding, extraction and matching fall under one stall measurement.
        std::optional<qk::Future<std::optional<FingerprintAlignment>>> matched;
        const qk::Future<std::optional<QByteArray>> peaks = extractPeaksViaPcmDecode(pair.appSide(), mp3);
        worst = std::max(worst, waitMeasuringStalls([&] {
                             if (!matched && peaks.isReady())
                                 matched = matchFingerprint(peaks.result().value_or(QByteArray()), reference,
                                                            std::nullopt, std::nullopt, true);
                             return matched && matched->isReady();
                         }));
        // No alignment is reported as coverage 0; the counter keeps the value of the last
        // iteration.
        coverage = matched->result() ? matched->result()->coverage : 0;
    }
    unregisterAudioFingerprintPlugin();
    state.counters["max_stall_ms"] = double(worst);
    state.counters["coverage"] = coverage;
}
BENCHMARK(BM_FullRoundThroughTheHost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

// A core application is enough: nothing here draws, but the waits need an event loop.
int main(int argc, char **argv)
{
    return runCoreBenchmarks(argc, argv);
}
