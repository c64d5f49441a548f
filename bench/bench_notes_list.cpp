// The notes list of a user with 1,000 notes (20 pages of 50) on the stand-in server, scrolled to
// its end one frame at a time while further pages arrive and join the list (target: every frame
// under 8 ms, the frames that take in a page included).
#include "app/localization/app_translations.h"
#include "app/localization/translator.h"
#include "features/notes/notes_list_view.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_note_api.h"
#include "services/image/network_image_cache.h"
#include "services/notes/note_controller.h"
#include "support/standin_server.h"
#include "widgets/app_style.h"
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
constexpr int kNotes = 1000;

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
        // The program's own style paints the scroll bar, as in the running program.
        AppStyle::install();
        images = std::make_unique<NetworkImageCache>(dir.path(), NetworkImageCache::Limits{});
        NetworkImageCache::install(images.get());
        server.setState({{"notes_seed", {{"user", "guest"}, {"count", kNotes}}}});
        ApiClientConfig config;
        config.apiBaseUrl = server.baseUrl();
        auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        auto &registry = qk::Registry::instance();
        auto *api = registry.put<PodcastNoteApi>(std::make_unique<PodcastNoteApi>(client));
        registry.put<NoteController>(std::make_unique<NoteController>(api));
        ready = true;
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

static void BM_NotesListScroll(benchmark::State &state)
{
    if (!fixture().ready)
        return state.SkipWithError("stand-in server not ready");
    const bool smoke = qEnvironmentVariableIsSet("QUOKKA_BENCH_SMOKE");
    NoteController &store = NoteController::to();
    std::vector<double> frames;
    int pages = 0;
    for (auto _ : state) {
        frames.clear();
        store.clear();
        NotesListView view;
        view.resize(420, 860);
        view.show();
        (void)QTest::qWaitFor([&] { return store.loaded && view.list()->liveRowCount() > 0; }, 10000);
        QPixmap target(view.size());
        QElapsedTimer total;
        total.start();
        for (int i = 0; (smoke ? i < 200 : true) && total.elapsed() < 60000; ++i) {
            auto *list = view.list();
            if (list->remainingBelow() == 0 && !store.hasMore())
                break;
            QElapsedTimer frame;
            frame.start();
            list->setScrollOffset(list->scrollOffset() + 60);
            // Pages that arrived join the list in this frame.
            QCoreApplication::processEvents();
            view.render(&target);
            frames.push_back(frame.nsecsElapsed() / 1e6);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // At the end of what is listed the next page is on its way: wait for it between frames.
            if (list->remainingBelow() == 0 && store.loadingMore.value())
                (void)QTest::qWaitFor([&] { return !store.loadingMore.value(); }, 10000);
        }
        pages = int((store.notes.value().size() + 49) / 50);
    }
    state.counters["notes"] = double(store.notes.value().size());
    state.counters["pages"] = pages;
    reportFrameTimes(state, std::move(frames));
}
BENCHMARK(BM_NotesListScroll)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
