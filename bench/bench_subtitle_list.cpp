// The sentence list of a three-hour episode (2,500 bilingual sentences with word timings) at
// 1280×800 and 400×800: a mouse-wheel step (target under 8 ms a frame), a frame of the follow
// scroll towards a far row (under 8 ms), a change of the spoken word (under 1 ms, with no row laid
// out again: counter "layouts" at 0), and opening the list at sentence 2,000 (under 50 ms).
#include "features/player/subtitle_controller_harness.h"
#include "features/subtitle/subtitle_list.h"
#include "widgets_benchmark_main.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

#include <benchmark/benchmark.h>

namespace {

constexpr int kSentences = 2500;
constexpr qint64 kLineMs = 4320; // 2,500 lines make three hours

QList<Sentence> threeHours()
{
    static const QStringList words = {
        QStringLiteral("the"),     QStringLiteral("listener"),  QStringLiteral("hears"),
        QStringLiteral("a"),       QStringLiteral("story"),     QStringLiteral("about"),
        QStringLiteral("rivers"),  QStringLiteral("mountains"), QStringLiteral("and"),
        QStringLiteral("friends"), QStringLiteral("who"),       QStringLiteral("travel")};
    QList<Sentence> out;
    for (int i = 0; i < kSentences; ++i) {
        Sentence s;
        s.idx = i;
        s.startMs = i * kLineMs;
        s.endMs = (i + 1) * kLineMs;
        const int count = 6 + (i * 7) % 14;
        QStringList text;
        for (int w = 0; w < count; ++w) {
            const QString word = words[(i + w * 5) % words.size()];
            text << word;
            const qint64 step = kLineMs / count;
            s.words.append({word, s.startMs + w * step, s.startMs + (w + 1) * step, false});
        }
        s.text = text.join(u' ') + u'.';
        s.translation = QStringLiteral("这是第%1句话的翻译，讲的是河流、山脉和一起旅行的朋友。").arg(i);
        out << s;
    }
    return out;
}

// One frame: the damaged part of the viewport (all of it by default) painted into an image the
// size of the window's backing store.
void paintFrame(SubtitleList *list, const QRegion &damage = {})
{
    static QImage frame;
    if (frame.size() != list->viewport()->size())
        frame = QImage(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    list->viewport()->render(&frame, QPoint(), damage);
}

struct Fixture
{
    subtitle_test::Harness harness;
    std::unique_ptr<QWidget> window;
    SubtitleList *list = nullptr;

    explicit Fixture(QSize size, int startAt = 100)
    {
        harness.serve(QStringLiteral("g1"), threeHours());
        harness.player.nowPlaying.set(subtitle_test::episode(QStringLiteral("g1")));
        harness.start();
        if (!QTest::qWaitFor([this] { return harness.controller->sentences().size() == kSentences; }, 10000))
            qFatal("the transcript did not load");
        harness.player.position.set(startAt * kLineMs + 10);
        open(size);
    }
    void open(QSize size)
    {
        window = std::make_unique<QWidget>();
        list = new SubtitleList(harness.controller.get(), SubtitleDisplayMode::bilingual, 1.0, window.get());
        window->resize(size);
        list->setGeometry(QRect(QPoint(0, 0), size));
        window->show();
        list->settle();
        paintFrame(list);
    }
};

QSize sizeOf(const benchmark::State &state)
{
    return {int(state.range(0)), 800};
}

void BM_SubtitleListScrollFrame(benchmark::State &state)
{
    Fixture f(sizeOf(state));
    const int step = f.list->verticalScrollBar()->singleStep() * 3; // one wheel notch
    int offset = f.list->scrollOffset();
    for (auto _ : state) {
        offset += step;
        if (offset >= f.list->verticalScrollBar()->maximum())
            offset = 0;
        f.list->setScrollOffset(offset);
        paintFrame(f.list);
    }
}
BENCHMARK(BM_SubtitleListScrollFrame)->Arg(1280)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_SubtitleListFollowFrame(benchmark::State &state)
{
    SubtitleList::reducedMotion() = false;
    Fixture f(sizeOf(state));
    auto *animation = f.list->findChild<QVariantAnimation *>();
    int target = 100;
    int elapsed = SubtitleList::kFollowMs;
    for (auto _ : state) {
        if (elapsed >= SubtitleList::kFollowMs) {
            // A seek far ahead: a follow scroll over rows never measured.
            state.PauseTiming();
            target = target + 97 >= kSentences ? 100 : target + 97;
            f.harness.player.position.set(target * kLineMs + 10);
            elapsed = 0;
            state.ResumeTiming();
        }
        elapsed += 16;
        animation->setCurrentTime(std::min(elapsed, SubtitleList::kFollowMs));
        paintFrame(f.list);
    }
}
BENCHMARK(BM_SubtitleListFollowFrame)->Arg(1280)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_SubtitleWordHighlight(benchmark::State &state)
{
    Fixture f(sizeOf(state));
    const Sentence &current = f.harness.controller->sentences()[100];
    const qint64 laidOut = f.list->layoutsBuilt();
    int word = 0;
    for (auto _ : state) {
        word = (word + 1) % int(current.words.size());
        f.harness.player.position.set(current.words[word].startMs + 1);
        // A word change repaints the current row alone.
        const int row = f.list->currentRow().value_or(0);
        paintFrame(f.list, QRect(0, f.list->rowTop(row) - f.list->scrollOffset(), f.list->viewport()->width(),
                                 f.list->rowHeight(row)));
    }
    state.counters["layouts"] = double(f.list->layoutsBuilt() - laidOut);
}
BENCHMARK(BM_SubtitleWordHighlight)->Arg(1280)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_SubtitleListOpenAtSentence2000(benchmark::State &state)
{
    Fixture f(sizeOf(state), 2000);
    for (auto _ : state) {
        f.window.reset();
        f.open(sizeOf(state));
    }
    state.counters["anchor"] = double(f.list->anchor().value_or(-1));
}
BENCHMARK(BM_SubtitleListOpenAtSentence2000)->Arg(1280)->Arg(400)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
