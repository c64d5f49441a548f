// Searching a show's episodes: a keystroke over 5,000 loaded episodes must answer well within one
// frame (16 ms), and preparing their 5,000 show notes in the worker must take under 2 s.
#include "features/search/show_episode_search.h"
#include "features/show_detail/show_detail_controller.h"
#include "widgets_benchmark_main.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

// Builds synthetic episodes and times two stages of the search over them: turning the HTML notes
// into searchable text, and answering a query. The query benchmark loads the episodes into a show
// controller, obtains the search controller that belongs to it, and waits for the notes to be
// prepared before the timed loop cycles through growing queries.
QList<RssEpisode> episodes(int n)
{
    QList<RssEpisode> list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        RssEpisode e;
        e.guid = QStringLiteral("g%1").arg(i);
        e.title = QStringLiteral("Story %1: The Quiet Harbour").arg(n - i);
        // The first arg fills all three %1 places and the second fills %2: episode 100 gets "tide
        // 3".
        e.description =
            QStringLiteral("<p>Story number %1, read slowly for learners of English. Today: "
                           "<b>weather</b>, <a href=\"https://example.org/%1\">the shop</a> and "
                           "https://example.org/%1</p><ul><li>new words</li><li>tide %2</li></ul>")
                .arg(i)
                .arg(i % 97);
        list << e;
    }
    return list;
}

QList<QString> notes(int n)
{
    QList<QString> out;
    for (const RssEpisode &e : episodes(n))
        out << e.description;
    return out;
}

void BM_PrepareShowNotes5000(benchmark::State &state)
{
    const QList<QString> html = notes(5000);
    for (auto _ : state) {
        auto texts = shownoteSearchTexts(html);
        benchmark::DoNotOptimize(texts);
    }
}
BENCHMARK(BM_PrepareShowNotes5000)->Unit(benchmark::kMillisecond);

void BM_KeystrokeOver5000Episodes(benchmark::State &state)
{
    ShowDetailController show(QStringLiteral("bench"), nullptr, nullptr, nullptr);
    show.episodes.set(episodes(5000));
    auto *search = ShowEpisodeSearchController::of(&show);
    QElapsedTimer wait;
    wait.start();
    // Preparation is waited for here, up to 30 s, to keep it out of the keystroke times.
    while (!search->prepared().isReady() && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The titles contain "t" but not "ti", so the longer queries have their text only in the
    // notes. After the fifth query the cycle returns to "t".
    const QStringList keystrokes{QStringLiteral("t"), QStringLiteral("ti"), QStringLiteral("tid"),
                                 QStringLiteral("tide"), QStringLiteral("tide 4")};
    int k = 0;
    for (auto _ : state) {
        search->onQueryChanged(keystrokes[k++ % keystrokes.size()]);
        auto hits = search->hits();
        benchmark::DoNotOptimize(hits);
    }
    // Released while the show it was obtained for still exists.
    ShowEpisodeSearchController::release(&show);
}
BENCHMARK(BM_KeystrokeOver5000Episodes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
