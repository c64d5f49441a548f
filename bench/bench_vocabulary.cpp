// The vocabulary of a user with 50,000 saved words on the stand-in server: a full store load
// (three requests, reading and regrouping; target: at most 150 ms of the UI thread's time, the
// replies' transfer excluded), reading the list reply's bytes alone, the seven-day due counts over
// all words, opening the word list, rebuilding it after a word left, scrolling it one frame at a time at its
// top, middle and end (target: every frame under 8 ms) and a repaint of the words dashboard (target under 4
// ms).
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/vocabulary/vocab_row.h"
#include "features/vocabulary/vocabulary_controller.h"
#include "features/vocabulary/vocabulary_page.h"
#include "models/vocab_list_reader.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_vocab_api.h"
#include "services/image/network_image_cache.h"
#include "support/standin_server.h"
#include "widgets/virtual_row_list.h"

#include "widgets_benchmark_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {
constexpr int kWords = 50000;

nlohmann::json seedWords()
{
    nlohmann::json words = nlohmann::json::array();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const char *statuses[] = {"new", "learning", "mastered"};
    for (int i = 0; i < kWords; ++i)
        words.push_back(
            {{"word", "word" + std::to_string(i)},
             {"word_status", statuses[i % 3]},
             {"phonetic", "/wɜːd/"},
             {"senses", nlohmann::json::array({{{"part_of_speech", "n."}, {"definition", "词；单词"}}})},
             {"show_title", "Slow English Stories"},
             {"episode_title", "Episode " + std::to_string(i % 90)},
             {"next_review_at",
              now.addSecs(qint64(i % 600) * 1800 - 3600).toString(Qt::ISODate).toStdString()}});
    return words;
}

struct Fixture
{
    QTemporaryDir dir;
    StandinServerProcess server;
    std::unique_ptr<NetworkImageCache> images;
    bool ready = false;

    Fixture()
    {
        if (!server.start())
            return;
        AppTranslator::instance().start(AppTranslations::instance().keys(), QLocale(QLocale::English));
        images = std::make_unique<NetworkImageCache>(dir.path(), NetworkImageCache::Limits{});
        NetworkImageCache::install(images.get());
        server.setState({{"vocab_seed", {{"user", "guest"}, {"words", seedWords()}}}});
        ApiClientConfig config;
        config.apiBaseUrl = server.baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        auto &registry = qk::Registry::instance();
        registry.put<PodcastVocabApi>(std::make_unique<PodcastVocabApi>(client, [] { return false; }));
        auto &store = VocabularyController::ensureRegistered();
        ready = QTest::qWaitFor([&] { return store.loaded && !store.loading.value(); }, 30000) &&
                store.totalCount() == kWords;
    }
    ~Fixture()
    {
        qk::Registry::instance().clear();
        NetworkImageCache::install(nullptr);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}
} // namespace

static void BM_VocabularyLoad(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    auto &store = VocabularyController::to();
    std::vector<double> uiMs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuMs();
        const qk::Future<void> loaded = store.load();
        (void)QTest::qWaitFor([&] { return loaded.isReady(); }, 30000);
        uiMs.push_back(threadCpuMs() - cpuBefore);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    state.counters["words"] = store.totalCount();
    // The UI thread's share of the load: what blocks the window while the replies come in.
    std::sort(uiMs.begin(), uiMs.end());
    state.counters["ui_thread_median_ms"] = uiMs[uiMs.size() / 2];
    state.counters["ui_thread_worst_ms"] = uiMs.back();
}
BENCHMARK(BM_VocabularyLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Reading the list reply's bytes alone, as the server sends them: the words grouped by status,
// each with its id and creation time.
static void BM_VocabularyListRead(benchmark::State &state)
{
    nlohmann::json data{{"new", nlohmann::json::array()},
                        {"learning", nlohmann::json::array()},
                        {"mastered", nlohmann::json::array()}};
    int serial = 0;
    for (nlohmann::json &w : seedWords()) {
        w["id"] = "v-" + std::to_string(++serial);
        w["created_at"] = w["next_review_at"];
        data[w["word_status"].get<std::string>()].push_back(std::move(w));
    }
    const std::string dumped = nlohmann::json{{"code", 0}, {"message", "ok"}, {"data", data}}.dump();
    const QByteArray body = QByteArray::fromStdString(dumped);
    size_t words = 0;
    for (auto _ : state) {
        const VocabListReply reply = readVocabListReply(body, {"new", "learning", "mastered"});
        words = reply.lists[0].size() + reply.lists[1].size() + reply.lists[2].size();
    }
    state.counters["words"] = double(words);
    state.SetBytesProcessed(qint64(state.iterations()) * body.size());
}
BENCHMARK(BM_VocabularyListRead)->Unit(benchmark::kMillisecond);

static void BM_VocabularyUpcomingDue(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    auto &store = VocabularyController::to();
    const QDateTime now = QDateTime::currentDateTime();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.upcomingDueCounts(now));
}
BENCHMARK(BM_VocabularyUpcomingDue)->Unit(benchmark::kMicrosecond);

// Opening the word list of all words: the page built, the rows near the viewport measured and the
// first rows painted, all on the UI thread (target: no stall over 50 ms).
static void BM_VocabularyListOpen(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    std::vector<double> cpu;
    int measured = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        VocabListPage page;
        page.resize(420, 860);
        page.show();
        // Until the list has its laid-out width (the page's layout settles after the show).
        (void)QTest::qWaitFor(
            [&] {
                return page.list()->rowCount() == kWords && page.list()->liveRowCount() > 0 &&
                       page.list()->contentWidth() >= 300;
            },
            30000);
        page.grab();
        cpu.push_back(threadCpuMs() - cpuStart);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        measured = page.list()->measuredRowCount();
    }
    std::sort(cpu.begin(), cpu.end());
    state.counters["ui_cpu_worst_ms"] = cpu.back();
    state.counters["rows_measured"] = measured;
}
BENCHMARK(BM_VocabularyListOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The open list rebuilt after a word left it (a delete, or a reload that dropped it), scrolled to the
// middle first: the stall of the rebuild and its first frame, and how far the row at the top moved.
static void BM_VocabularyListRebuild(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    auto &store = VocabularyController::to();
    const VocabItemList words = store.allWords.value();
    VocabListPage page;
    page.resize(420, 860);
    page.show();
    auto *list = page.list();
    (void)QTest::qWaitFor([&] { return list->rowCount() == kWords && list->liveRowCount() > 0; }, 30000);
    std::vector<double> cpu;
    for (auto _ : state) {
        list->setScrollOffset(list->contentHeight() / 2);
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        store.allWords.set(words.mid(1));
        (void)QTest::qWaitFor([&] { return list->rowCount() == kWords - 1; }, 30000);
        page.grab();
        cpu.push_back(threadCpuMs() - cpuStart);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.PauseTiming();
        store.allWords.set(words);
        (void)QTest::qWaitFor([&] { return list->rowCount() == kWords; }, 30000);
        state.ResumeTiming();
    }
    std::sort(cpu.begin(), cpu.end());
    state.counters["ui_cpu_worst_ms"] = cpu.back();
    state.counters["rows_measured"] = list->measuredRowCount();
}
BENCHMARK(BM_VocabularyListRebuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The open list narrowed and widened again (a window resize, the side pane opening): the worst
// stall of the two relayouts and their frames.
static void BM_VocabularyListResize(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    VocabListPage page;
    page.resize(420, 860);
    page.show();
    auto *list = page.list();
    (void)QTest::qWaitFor([&] { return list->rowCount() == kWords && list->liveRowCount() > 0; }, 30000);
    QPixmap target(page.size());
    std::vector<double> stalls;
    for (auto _ : state) {
        for (const int width : {380, 420}) {
            QElapsedTimer timer;
            timer.start();
            page.resize(width, 860);
            QCoreApplication::processEvents();
            page.render(&target);
            stalls.push_back(timer.nsecsElapsed() / 1e6);
        }
        state.SetIterationTime((stalls.end()[-1] + stalls.end()[-2]) / 1e3);
    }
    std::sort(stalls.begin(), stalls.end());
    state.counters["worst_stall_ms"] = stalls.back();
}
BENCHMARK(BM_VocabularyListResize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Measuring every word's row once: what a list that measures all its rows up front pays per build.
static void BM_VocabularyRowMeasureAll(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    const VocabItemList words = VocabularyController::to().allWords.value();
    for (auto _ : state) {
        int sum = 0;
        for (const VocabItemPtr &w : words)
            sum += VocabRow::heightFor(*w, 380);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_VocabularyRowMeasureAll)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_VocabularyListScroll(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    const bool smoke = qEnvironmentVariableIsSet("QUOKKA_BENCH_SMOKE");
    VocabListPage page;
    page.resize(420, 860);
    page.show();
    (void)QTest::qWaitFor(
        [&] { return page.list()->rowCount() == kWords && page.list()->liveRowCount() > 0; }, 10000);
    FrameTimes frames;
    for (auto _ : state) {
        frames.clear();
        QPixmap target(page.size());
        auto *list = page.list();
        // Runs of frames from the top, the middle and near the end (the whole list would take tens of
        // thousands of frames), the jump between runs not counted.
        const int run = smoke ? 200 : 1500;
        for (const double from : {0.0, 0.5, 0.97}) {
            list->setScrollOffset(int(from * (list->contentHeight() - list->viewport()->height())));
            QCoreApplication::processEvents();
            for (int i = 0; i < run && list->remainingBelow() > 0; ++i) {
                frames.frame([&] {
                    list->setScrollOffset(list->scrollOffset() + 60);
                    page.render(&target);
                });
            }
        }
    }
    frames.report(state);
}
BENCHMARK(BM_VocabularyListScroll)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_VocabularyDashboardRepaint(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    VocabDataView view;
    view.resize(420, 1400);
    view.show();
    QCoreApplication::processEvents();
    QPixmap target(view.size());
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        view.render(&target);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_VocabularyDashboardRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
