// A streamed answer on every frame that brought new text: text that only grew is parsed on from its
// last settled line and only the blocks after it are laid out again, so a frame costs about the same
// at 16 KB as at the 256 KiB bound (the last frames must stay well under 4 ms each). Text that was
// replaced is parsed and laid out from the start.
#include "features/explain/simple_markdown.h"
#include "widgets_benchmark_main.h"

#include <QTextDocument>

namespace {

QString answerOf(int bytes)
{
    const QString chunk =
        QString::fromUtf8("## 小节\n\n"
                          "这是一段**解释**，带有*强调*和`code`。The kangaroo jumped over the fence.\n"
                          "第二行继续说明，保持同一段落。\n\n"
                          "- 要点一：**袋鼠**\n"
                          "    - 细节：有袋类\n"
                          "1. 第一步\n"
                          "2) 第二步\n"
                          "> 引用一句话。\n\n"
                          "```\nlet pouch = 1;\n**not bold**\n```\n\n");
    QString text;
    while (text.toUtf8().size() < bytes)
        text += chunk;
    return text;
}

// One frame: the answer so far plus the frame's new piece (about 60 bytes); every tenth frame goes
// back to a shorter text, which is parsed and laid out from the start.
void BM_StreamedAnswerFrame(benchmark::State &state)
{
    const QString full = answerOf(int(state.range(0)));
    SimpleMarkdown view;
    view.resize(520, 10);
    view.setAnswerText(full.left(full.size() - 200));
    qsizetype cut = full.size() - 200;
    for (auto _ : state) {
        cut = cut + 20 > full.size() ? full.size() - 200 : cut + 20;
        view.setAnswerText(full.left(cut));
        benchmark::DoNotOptimize(view.document()->size());
    }
    state.SetLabel(QStringLiteral("%1 blocks").arg(view.blockCount()).toStdString());
}
BENCHMARK(BM_StreamedAnswerFrame)->Arg(4 * 1024)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

// One frame of a growing answer: about 60 bytes appended to what the view shows.
void BM_GrowingAnswerFrame(benchmark::State &state)
{
    const QString full = answerOf(int(state.range(0)));
    const qsizetype start = full.size() - 4000;
    SimpleMarkdown view;
    view.resize(520, 10);
    view.setAnswerText(full.left(start));
    qsizetype cut = start;
    for (auto _ : state) {
        cut += 20;
        if (cut > full.size()) {
            state.PauseTiming();
            cut = start;
            view.setAnswerText(QString());
            view.setAnswerText(full.left(cut));
            state.ResumeTiming();
        }
        view.setAnswerText(full.left(cut));
        benchmark::DoNotOptimize(view.document()->size());
    }
    state.SetLabel(QStringLiteral("%1 blocks").arg(view.blockCount()).toStdString());
}
BENCHMARK(BM_GrowingAnswerFrame)->Arg(16 * 1024)->Arg(256 * 1024)->Unit(benchmark::kMillisecond);

void BM_ParseOnly16KB(benchmark::State &state)
{
    const QString full = answerOf(16 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(AnswerMarkdown::parseBlocks(full));
}
BENCHMARK(BM_ParseOnly16KB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
