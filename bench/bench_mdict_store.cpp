// The MDict store and service: importing a 500,000-key dictionary of about 76 MB from its files
// (target: under 2 s) and as a deflated zip (under 3 s), each with the UI thread never held over
// 50 ms and resident growth under 150 MB; with five dictionaries imported (one of 500,000 keys,
// four of 50,000), a warm hit, a miss through all four candidates, a link chain and the sound check
// of an entry (each under 5 ms); selecting another dictionary and looking a word up in it; and a
// warm entry's page loading in the web view (under 250 ms).
// QUOKKA_BENCH_SMALL=1 (and the CTest smoke run) uses 50,000 keys for the large one.
#include "mdict_bench_data.h"
#include "platform/key_value_store.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/mdict/file_mdict_store.h"
#include "services/dict/mdict/mdict_document.h"
#include "services/dict/mdict/mdict_service.h"
#include "support/file_bytes.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"
#include "support/single_document_host.h"
#include "support/web_test_main.h"
#include "web_module/web_module.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace {

bool small()
{
    return qEnvironmentVariableIntValue("QUOKKA_BENCH_SMALL") == 1 ||
           qEnvironmentVariableIntValue("QUOKKA_BENCH_SMOKE") == 1;
}

int largeKeys()
{
    return small() ? 50000 : 500000;
}

QString largeDictionary()
{
    return mdictBenchDictionary(largeKeys());
}

QString largeZip()
{
    const QString mdx = largeDictionary();
    const QString path = mdx + QStringLiteral(".zip");
    if (QFileInfo::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".part");
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(partial).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        qFatal("cannot create the benchmark zip");
    zip_source_t *source = zip_source_file(zip, QFile::encodeName(mdx).constData(), 0, -1);
    const zip_int64_t index = zip_file_add(zip, "Bench.mdx", source, ZIP_FL_OVERWRITE);
    zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    if (index < 0 || zip_close(zip) != 0 || !QFile::rename(partial, path))
        qFatal("cannot write the benchmark zip");
    return path;
}

// The longest the event loop went without turning while work ran (a 5 ms timer's gaps).
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

void importInto(const QString &file, benchmark::State &state)
{
    qint64 worstStall = 0;
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        FileMdictStore store(root.filePath(QStringLiteral("store")));
        mdictWait(store.load());
        MdictImportRequest request;
        request.files = {{file, QFileInfo(file).fileName()}};
        request.confirmReplace = [](const MdictBundle &) { return qk::Future<bool>::ready(true); };
        request.isCancelled = [] { return false; };
        request.progress = [](double, const QString &) {};
        const double before = residentMegabytes();
        state.ResumeTiming();
        StallMeter meter;
        const MdictBundle bundle = mdictWait(store.importFiles(request));
        benchmark::DoNotOptimize(bundle.id);
        state.PauseTiming();
        worstStall = std::max(worstStall, meter.longestMs());
        growth = std::max(growth, residentMegabytes() - before);
        mdictWait(store.close());
        state.ResumeTiming();
    }
    state.counters["ui_stall_ms"] = double(worstStall);
    state.counters["rss_growth_MB"] = growth;
    state.counters["file_MB"] = double(QFileInfo(file).size()) / (1024.0 * 1024.0);
}

void BM_ImportFiles(benchmark::State &state)
{
    importInto(largeDictionary(), state);
}
BENCHMARK(BM_ImportFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ImportZip(benchmark::State &state)
{
    importInto(largeZip(), state);
}
BENCHMARK(BM_ImportZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Five imported dictionaries behind the MDict service: the large one, then four of 50,000 keys
// whose first keys lead through a chain of links, with an .mdd holding a recording.
struct Library
{
    QTemporaryDir dir;
    std::unique_ptr<qk::KeyValueStore> prefs;
    std::unique_ptr<DictionarySettingsService> settings;
    std::unique_ptr<MdictService> service;
    QList<MdictBundle> bundles;
    QStringList largeWords;

    static Library &instance()
    {
        if (!slot())
            slot().reset(new Library());
        return *slot();
    }
    // Closes the service and removes the library's folder; called before the application ends.
    static void release() { slot().reset(); }

private:
    static std::unique_ptr<Library> &slot()
    {
        static std::unique_ptr<Library> library;
        return library;
    }

    Library()
    {
        prefs = std::make_unique<qk::KeyValueStore>(dir.filePath(QStringLiteral("prefs.json")));
        settings = std::make_unique<DictionarySettingsService>(prefs.get());
        MdictService::Options options;
        options.root = dir.filePath(QStringLiteral("store"));
        options.canPlayAudio = [] { return false; };
        service = std::make_unique<MdictService>(settings.get(), options);
        service->onInit();
        mdictWait(service->reload());
        auto yes = [](const MdictBundle &) { return qk::Future<bool>::ready(true); };
        // The large dictionary gets a link chain and a sound of its own.
        MdictWriterOptions resources;
        resources.encoding = std::nullopt;
        const QString mdd = dir.filePath(QStringLiteral("Bench.mdd"));
        writeFileBytes(mdd,
                       buildMdict({{QStringLiteral("\\uk\\word.mp3"), QByteArray(4096, 'a')}}, resources));
        QDir().mkpath(dir.filePath(QStringLiteral("large")));
        const QString largeMdx = dir.filePath(QStringLiteral("large/Bench.mdx"));
        QFile::copy(largeDictionary(), largeMdx);
        const QString largeMdd = dir.filePath(QStringLiteral("large/Bench.mdd"));
        QFile::copy(mdd, largeMdd);
        mdictWait(service->importFiles(
            {{largeMdx, QStringLiteral("Bench.mdx")}, {largeMdd, QStringLiteral("Bench.mdd")}}, yes));
        for (int d = 0; d < 4; ++d) {
            QList<MdictWriterEntry> entries = mdictSyntheticEntries(50000, 250);
            // Keys 1..3 of each point along a chain to key 4, which carries a sound link.
            for (int i = 1; i <= 3; ++i)
                entries[i].record = ("@@@LINK=" + entries[i + 1].key).toUtf8();
            entries[4].record = "<p>end</p><a href=\"sound://uk/word.mp3\">uk</a>";
            // Each its own file (the store knows a dictionary by its file's digest).
            entries[5].record = QByteArray("<p>dictionary ") + QByteArray::number(d) + "</p>";
            const QString folder = dir.filePath(QStringLiteral("small%1").arg(d));
            QDir().mkpath(folder);
            const QString mdx = folder + QStringLiteral("/Small%1.mdx").arg(d);
            writeMdictFile(mdx, entries, mdictSyntheticOptions());
            mdictWait(service->importFiles({{mdx, QFileInfo(mdx).fileName()}}, yes));
        }
        bundles = service->bundles.value();
        for (int i = 0; i < 64; ++i)
            largeWords << mdictSyntheticKey(quint32((qint64(i) * 7919) % largeKeys()));
    }
};

void selectLarge(Library &library)
{
    mdictWait(library.service->select(library.bundles.first()));
}

void BM_WarmLookup(benchmark::State &state)
{
    Library &library = Library::instance();
    selectLarge(library);
    const int kind = int(state.range(0));
    MdictStore &store = library.service->store();
    const MdictBundle &large = library.bundles.first();
    for (const QString &w : library.largeWords)
        mdictWait(library.service->lookup(w));
    qsizetype i = 0;
    for (auto _ : state) {
        switch (kind) {
        case 0: // a hit
            benchmark::DoNotOptimize(mdictWait(library.service->lookup(library.largeWords[i++ % 64])));
            break;
        case 1: // no candidate of the word is a key
            benchmark::DoNotOptimize(mdictWait(library.service->lookup(QStringLiteral("zzqx-not-there"))));
            break;
        case 2: // three links to the entry, in a small dictionary
            benchmark::DoNotOptimize(mdictWait(store.lookup(library.bundles[1], mdictSyntheticKey(1))));
            break;
        case 3: // the sound of an entry: its reference, then the recording in the .mdd
            benchmark::DoNotOptimize(
                mdictWait(store.resource(large, QStringLiteral("sound://uk/word.mp3").mid(8))));
            break;
        }
    }
    static const char *names[] = {"hit", "four-candidate miss", "link chain", "sound check"};
    state.SetLabel(names[kind]);
}
BENCHMARK(BM_WarmLookup)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_SwitchAndLookup(benchmark::State &state)
{
    Library &library = Library::instance();
    if (library.bundles.size() < 5) {
        state.SkipWithError("the five dictionaries did not import");
        return;
    }
    qsizetype i = 0;
    for (auto _ : state) {
        const MdictBundle &next = library.bundles[1 + (i++ % 4)];
        mdictWait(library.service->select(next));
        benchmark::DoNotOptimize(mdictWait(library.service->lookup(mdictSyntheticKey(quint32(100 + i)))));
    }
}
BENCHMARK(BM_SwitchAndLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the document's request to the page's load, an entry whose dictionary is open.
void BM_EntryPageLoad(benchmark::State &state)
{
    const WebEngineModule *module = webEngineModule();
    if (!module || module->version().isEmpty()) {
        state.SkipWithError("no web engine");
        return;
    }
    Library &library = Library::instance();
    selectLarge(library);
    const std::optional<MdictEntry> entry = mdictWait(library.service->lookup(library.largeWords[0]));
    if (!entry) {
        state.SkipWithError("no entry");
        return;
    }
    const QString id = entry->bundle.id;
    const QString document =
        MdictDocument::build(*entry, QStringLiteral("american"), false, DefinitionLanguage::bilingual,
                             module->mdictInteractionScript());
    QWidget window;
    window.resize(480, 400);
    window.show();
    for (auto _ : state) {
        auto host = std::make_shared<SingleDocumentHost>(id, document.toUtf8(), QStringLiteral("text/html"));
        QWidget *view = module->createMdictWebView(host, QUrl(MdictDocument::documentUrl(id)), &window);
        view->setGeometry(0, 0, 480, 400);
        view->show();
        QEventLoop loop;
        QObject::connect(view, SIGNAL(loadFinished(bool)), &loop, SLOT(quit()));
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        state.PauseTiming();
        delete view;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EntryPageLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    prepareWebEngineForTests();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Library::release();
    return 0;
}
