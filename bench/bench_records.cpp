// parseSentences on a three-hour transcript: 3,000 lines, 45,000 timed words, about 4 MB.
#include "models/sentence_list.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

// Times parseSentences on generated JSON: a transcript array whose lines carry timed words, and a
// translation array with the same idx values, 0 to 2999. Both are built once, before the timed
// loop, so that only parsing and freeing the result are measured.
static QByteArray threeHourTranscript()
{
    nlohmann::json lines = nlohmann::json::array();
    qint64 t = 0;
    for (int i = 0; i < 3000; ++i) {
        nlohmann::json words = nlohmann::json::array();
        std::string text;
        for (int w = 0; w < 15; ++w) {
            const std::string word = "word" + std::to_string((i * 15 + w) % 997) + "\u00e9";
            words.push_back({{"text", word},
                             {"start_ms", t + w * 240},
                             {"end_ms", t + w * 240 + 200},
                             {"confidence", 0.93}});
            text += (w ? " " : "") + word;
        }
        lines.push_back({{"idx", i},
                         {"start_ms", t},
                         {"end_ms", t + 3600},
                         {"text", text},
                         {"words", words},
                         {"speaker", "SPEAKER_01"}});
        // Fifteen words of 240 ms fill these 3,600 ms exactly, and 3,000 lines add up to
        // 10,800,000 ms, three hours.
        t += 3600;
    }
    return QByteArray::fromStdString(lines.dump());
}

static QByteArray translationFor(int lines)
{
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < lines; ++i)
        list.push_back({{"idx", i}, {"text", "\u8bd1\u6587 " + std::to_string(i)}});
    return QByteArray::fromStdString(list.dump());
}

static void BM_ParseThreeHourTranscript(benchmark::State &state)
{
    const QByteArray transcript = threeHourTranscript();
    const QByteArray translation = translationFor(3000);
    state.counters["bytes"] = double(transcript.size());
    for (auto _ : state) {
        auto lines = parseSentences(transcript, translation);
        benchmark::DoNotOptimize(lines);
    }
}
// Target: under 150 ms per parse.
BENCHMARK(BM_ParseThreeHourTranscript)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
