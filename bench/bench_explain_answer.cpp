// A streamed answer is parsed and laid out again from the start on every frame that brought new
// text: the last frames of a 16 KB answer must stay well under 4 ms each (one re-parse and the
// layout of the whole document at the sheet's width).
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

// One frame: the answer so far plus the frame's new piece (about 60 bytes), parsed and laid out.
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
