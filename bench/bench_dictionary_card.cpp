// The dictionary card and the detail texts on the offscreen platform: from showDictionaryLookup to
// the card's first painted frame with an offline entry (warm), a 200 KB show note built and laid
// out as a tappable text, and finding the tapped word in it.
#include "app/localization/translator.h"
#include "features/detail_lookup/detail_lookup_rules.h"
#include "features/detail_lookup/detail_lookup_text.h"
#include "features/player/dictionary_card.h"
#include "features/player/dictionary_controller.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/language/language_settings_service.h"
#include "support/ecdict_fixture.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets_benchmark_main.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

QString showNote()
{
    const QString chunk = QStringLiteral(
        "In this episode we talk about learning languages with podcasts, see https://example.com/x?y=1 "
        "and don\u2019t miss the well-known tips. Serendipity is a lovely word to look up.\n");
    QString text;
    while (text.size() < 100 * 1024) // 200 KB of UTF-16
        text += chunk;
    return text;
}

QFont noteFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    return font;
}

void BM_DetailTextBuildAndLayout200KB(benchmark::State &state)
{
    const QString text = showNote();
    for (auto _ : state) {
        DetailLookupText view({{text, std::nullopt, false}}, noteFont(), {});
        view.resize(680, 100);
        benchmark::DoNotOptimize(view.heightForWidth(680));
        benchmark::DoNotOptimize(view.document().size());
    }
}
BENCHMARK(BM_DetailTextBuildAndLayout200KB)->Unit(benchmark::kMillisecond);

void BM_DetailTextFindTappedWord(benchmark::State &state)
{
    DetailLookupText view({{showNote(), std::nullopt, false}}, noteFont(), {});
    view.resize(680, 100);
    const double middle = view.heightForWidth(680) / 2;
    (void)view.document();
    for (auto _ : state) {
        const QPointF point(120, middle);
        const int offset = view.offsetAt(point);
        const std::optional<DetailWordHit> hit = englishWordAt(view.plainText(), offset);
        benchmark::DoNotOptimize(hit && view.onGlyphs(hit->start, hit->end, point));
    }
}
BENCHMARK(BM_DetailTextFindTappedWord)->Unit(benchmark::kMicrosecond);

// Stops the clock at the first frame the card paints with the entry in it.
class FirstEntryFrame : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted)
            if (auto *card = qobject_cast<DictionaryCard *>(watched))
                painted = card->findChild<QWidget *>(QStringLiteral("dict-entry")) != nullptr;
        return false;
    }
};

void BM_CardFirstFrameOfflineEntry(benchmark::State &state)
{
    QTemporaryDir dir;
    AppTranslator::instance().start(AppTranslations::instance().keys(),
                                    QLocale(QLocale::English, QLocale::UnitedStates));
    auto &registry = qk::Registry::instance();
    registry.clear();
    qk::KeyValueStore store(dir.filePath(QStringLiteral("s.json")));
    auto *language = registry.put<LanguageSettingsService>(
        std::make_unique<LanguageSettingsService>(&store, [] { return QLocale(QStringLiteral("en_US")); }));
    language->setNativeLang(QStringLiteral("zh-Hans"));
    QDir().mkpath(dir.filePath(QStringLiteral("support/dict")));
    EcdictFixture::writeDatabase(dir.filePath(QStringLiteral("support/dict/ecdict-v2.db")),
                                 EcdictFixture::sampleRows(), EcdictFixture::sampleMeadow());
    auto *local = registry.put<LocalDictService>(std::make_unique<LocalDictService>(
        std::make_unique<LocalDictStoreImpl>(dir.filePath(QStringLiteral("support")))));
    auto *settings =
        registry.put<DictionarySettingsService>(std::make_unique<DictionarySettingsService>(&store));
    // Nothing is spoken: the frame is what is measured.
    (void)settings->setAutoPronounce(false);
    // No server is asked: the offline database answers, and nothing listens on the address.
    ApiClientConfig config;
    config.apiBaseUrl = QStringLiteral("http://127.0.0.1:9");
    auto client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
    PodcastDictApi dictApi(client);
    PodcastVocabApi vocabApi(client, [] { return false; });
    DictPlaybackControl player{[] { return false; }, [] {}, [] {}};
    registry.put<DictionaryController>(std::make_unique<DictionaryController>(
        player, &dictApi, language, local, nullptr, settings, &vocabApi));
    QWidget window;
    window.resize(900, 1000);
    OverlayHost::setMainWindow(&window);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    FirstEntryFrame frame;
    qApp->installEventFilter(&frame);

    // The seconds from the call to the first frame with the entry; negative when it never came.
    auto once = [&] {
        frame.painted = false;
        QElapsedTimer timer;
        timer.start();
        const qk::Future<void> done =
            showDictionaryLookup(&window, std::nullopt, std::nullopt, QStringLiteral("apple"), false);
        QElapsedTimer guard;
        guard.start();
        while (!frame.painted && guard.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double seconds = frame.painted ? double(timer.nsecsElapsed()) / 1e9 : -1;
        // A card is closed once its fade-in has run, as a person would.
        QTest::qWait(250);
        if (auto *card = window.findChild<DictionaryCard *>())
            if (OverlayRoute *route = OverlayRoute::of(card))
                route->dismiss();
        while (!done.isReady() && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return seconds;
    };
    once(); // warm: the database is open and the fonts are loaded
    for (auto _ : state) {
        const double seconds = once();
        if (seconds < 0) {
            state.SkipWithError("the card never painted its entry");
            break;
        }
        state.SetIterationTime(seconds);
    }
    qApp->removeEventFilter(&frame);
    OverlayHost::setMainWindow(nullptr);
    registry.clear();
}
BENCHMARK(BM_CardFirstFrameOfflineEntry)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
