// A long show note (about 200 KB of typical feed HTML) must parse well within one frame budget.
#include "utils/shownote_parser.h"

#include <benchmark/benchmark.h>

namespace {

// Times parseShownote on one HTML string made by repeating a chunk with links, entities, a list,
// nested tags and a script. Chunks are appended whole, so the text ends at or slightly past
// 204,800 characters.
QString longShowNote()
{
    const QString chunk = QStringLiteral(
        "<p>In this episode we talk about <b>learning</b> languages with <a "
        "href=\"https://example.com/x\">podcasts</a>"
        " &amp; more. Links: https://example.org/path?q=1, http://foo.example/bar.</p>"
        "<ul><li>Item <em>one</em></li><li>Item two<br>with a break</li></ul>"
        "<div>Sponsored by <span style=\"color:red\">someone</span>.<script>var x=1;</script></div>\n");
    QString html;
    while (html.size() < 200 * 1024)
        html += chunk;
    return html;
}

void BM_ParseShownote200KB(benchmark::State &state)
{
    const QString html = longShowNote();
    for (auto _ : state) {
        auto blocks = parseShownote(html);
        benchmark::DoNotOptimize(blocks);
    }
    // QString stores UTF-16, two bytes a character, so the throughput counts at least 409,600
    // bytes per parse.
    state.SetBytesProcessed(int64_t(state.iterations()) * html.size() * 2);
}
BENCHMARK(BM_ParseShownote200KB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
