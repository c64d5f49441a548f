// qk-engine-bench: what bench/compare-peers.sh runs on the Quokka side, one task per process so
// that each peak of memory is its own.
//   qk-engine-bench make-feed FEED ITEMS [single]  a generated feed of the shape of a big real one;
//                                                 single: without the second HTML body per item
//   qk-engine-bench feed FEED CACHE_DIR           parse it and write its cache file
//   qk-engine-bench make-mdict MDX KEYS KEYS_OUT [letters]
//                                                 a generated dictionary and 1000 of its keys
//   qk-engine-bench mdict MDX KEYS_FILE           open it, look the keys up cold, then warm
// Results are printed as "name=value" words on one line.
#include "dict_reader/dict_reader.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace {

long statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return 0;
}

// CPU time of the whole process, every thread's, in seconds: on a loaded machine the fair figure
// beside another program's, where wall time also holds the waits for the disk and for a core.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Random
{
    quint64 state = 0x9E3779B97F4A7C15ull;
    quint64 next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    QByteArray word()
    {
        static const char *const words[] = {"language", "listening", "podcast", "learner",  "episode",
                                            "grammar",  "practice",  "daily",   "notebook", "accent",
                                            "story",    "culture",   "between", "quickly",  "because"};
        return words[next() % (sizeof words / sizeof *words)];
    }
};

// Every date form feeds carry: RFC 822 with names, numeric zones and two-digit years, and ISO 8601
// with and without fractions or zones.
QByteArray dateText(int i)
{
    const int day = i % 28 + 1;
    const QByteArray d = QByteArray::number(day).rightJustified(2, '0');
    switch (i % 6) {
    case 0:
        return "Tue, " + d + " Mar 2024 10:00:00 GMT";
    case 1:
        return d + " Sept 23 08:30 -0230";
    case 2:
        return "Fri, " + d + " Jan 99 00:00:00 EST";
    case 3:
        return "2024-03-" + d + "T10:00:00.123456Z";
    case 4:
        return "2024-03-" + d + " 12:00:00+02:00";
    default:
        return "2024-03-" + d;
    }
}

int makeFeed(const QString &path, int items, bool secondBody)
{
    Random random;
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel>\n"
        "<title>Learning &amp; Listening</title><link>https://show.example/</link>"
        "<itunes:author>Quokka Bench</itunes:author><itunes:summary>A show.</itunes:summary>"
        "<description><![CDATA[<p>A show about <b>languages</b> &amp; more.</p>]]></description>\n";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        QByteArray notes = "<p>";
        while (notes.size() < 1100) {
            notes += random.word() + ' ';
            if (random.next() % 17 == 0)
                notes += "&amp; <a href=\"https://links.example/" + n + "\">link</a> ";
            if (random.next() % 23 == 0)
                notes += "</p><ul><li>" + random.word() + "</li><li>" + random.word() + "</li></ul><p>";
        }
        notes += "</p>";
        xml +=
            "<item><title>Episode " + n + ": " + random.word() + " &amp; " + random.word() +
            " &#8211; caf&#233;</title><guid isPermaLink=\"false\">tag:show.example,2024:" + n +
            "</guid><pubDate>" + dateText(i) + "</pubDate><itunes:duration>" +
            (i % 3 == 0 ? QByteArray::number(1800 + i % 600) : "1:0" + QByteArray::number(i % 10) + ":30") +
            "</itunes:duration><itunes:explicit>" + (i % 5 == 0 ? "yes" : "clean") +
            "</itunes:explicit><itunes:episode>" + n +
            "</itunes:episode><itunes:season>2</itunes:season>"
            "<itunes:image href=\"https://img.example/e" +
            n +
            ".jpg\"/>"
            "<enclosure url=\"https://cdn.example/audio/e" +
            n + ".mp3?source=feed\" length=\"" + QByteArray::number(20000000 + i) +
            "\" type=\"audio/mpeg\"/><link>https://show.example/e" + n + "</link><description><![CDATA[" +
            notes + "]]></description>" +
            (secondBody ? "<content:encoded><![CDATA[" + notes.left(300) + "]]></content:encoded>"
                        : QByteArray()) +
            "</item>\n";
    }
    xml += "</channel></rss>\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
        return 1;
    std::printf("items=%d bytes=%lld\n", items, qint64(xml.size()));
    return 0;
}

int feed(const QString &path, const QString &cacheDir)
{
    QByteArray body;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        body = file.readAll();
    }
    FileRssFeedCacheStore store(cacheDir);
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak from here on
    const long before = statusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = processCpuSeconds();
    ParsedFeed parsed = parseFeedBytes(body);
    const qint64 parseNs = timer.nsecsElapsed();
    const double parseCpu = processCpuSeconds() - cpuStart;
    mdictWait(store.write(QStringLiteral("bench-show"), parsed.episodes));
    const qint64 totalNs = timer.nsecsElapsed();
    const double totalCpu = processCpuSeconds() - cpuStart;
    const long peakGrowthKb = statusKb("VmHWM") - before;
    std::printf("items=%lld body_bytes=%lld parse_s=%.3f cache_s=%.3f total_s=%.3f parse_cpu_s=%.3f "
                "total_cpu_s=%.3f peak_growth_bytes=%lld peak_over_body=%.2f\n",
                qint64(parsed.episodes.size()), qint64(body.size()), parseNs / 1e9, (totalNs - parseNs) / 1e9,
                totalNs / 1e9, parseCpu, totalCpu, qint64(peakGrowthKb) * 1024,
                double(peakGrowthKb) * 1024 / double(body.size()));
    return 0;
}

int makeMdict(const QString &path, int count, const QString &keysOut, bool letters)
{
    // Records that read like definitions, compressed at zlib's default level as writers of real
    // dictionaries do: at 600,000 keys a file of about 76 MB. "letters": random letters instead,
    // about 190 bytes a record for the same size, which no real dictionary holds and inflating
    // decodes slowest (the worst case).
    MdictWriterOptions options = mdictSyntheticOptions();
    QList<MdictWriterEntry> entries;
    if (letters) {
        entries = mdictSyntheticEntries(count, 190);
    } else {
        entries = mdictDefinitionEntries(count, 380);
        options.zlibLevel = 6;
    }
    if (!writeMdictFile(path, entries, options))
        return 1;
    Random random;
    QFile keys(keysOut);
    if (!keys.open(QIODevice::WriteOnly))
        return 1;
    for (int i = 0; i < 1000; ++i)
        keys.write(entries[qsizetype(random.next() % quint64(entries.size()))].key.toUtf8() + '\n');
    std::printf("keys=%d bytes=%lld\n", count, qint64(QFileInfo(path).size()));
    return 0;
}

int lookUp(const QString &path, const QString &keysFile)
{
    QStringList keys;
    {
        QFile file(keysFile);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                keys << QString::fromUtf8(line);
        }
    }
    QElapsedTimer timer;
    timer.start();
    DictReader reader(path);
    mdictWait(reader.initDict());
    const qint64 openNs = timer.nsecsElapsed();
    int found = 0;
    qint64 chars = 0;
    auto lookups = [&](const QStringList &words) {
        for (const QString &key : words) {
            if (const auto info = reader.locate(key)) {
                chars += mdictWait(reader.readOneMdx(*info)).size();
                ++found;
            }
        }
    };
    lookups(keys); // cold: no block cached
    const qint64 coldNs = timer.nsecsElapsed() - openNs;
    // Warm: 1000 lookups of the last 200 keys, whose blocks the cache holds after the cold pass.
    QStringList recent = keys.mid(std::max<qsizetype>(0, keys.size() - 200));
    QStringList warm;
    while (!recent.isEmpty() && warm.size() < 1000)
        warm += recent;
    warm = warm.mid(0, 1000);
    const qint64 warmStart = timer.nsecsElapsed();
    lookups(warm);
    const qint64 warmNs = timer.nsecsElapsed() - warmStart;
    std::printf("keys=%lld lookups=%lld found=%d open_s=%.3f cold_s=%.3f warm_s=%.3f peak_rss_mib=%.1f\n",
                qint64(reader.keyList().size()), qint64(keys.size()), found - int(warm.size()), openNs / 1e9,
                coldNs / 1e9, warmNs / 1e9, statusKb("VmHWM") / 1024.0);
    return chars > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if ((a.size() == 4 || (a.size() == 5 && a[4] == u"single")) && a[1] == u"make-feed")
        return makeFeed(a[2], a[3].toInt(), a.size() == 4);
    if (a.size() == 4 && a[1] == u"feed")
        return feed(a[2], a[3]);
    if ((a.size() == 5 || (a.size() == 6 && a[5] == u"letters")) && a[1] == u"make-mdict")
        return makeMdict(a[2], a[3].toInt(), a[4], a.size() == 6);
    if (a.size() == 4 && a[1] == u"mdict")
        return lookUp(a[2], a[3]);
    QTextStream(stderr) << "usage: qk-engine-bench make-feed FEED ITEMS [single] | feed FEED CACHE_DIR |"
                           " make-mdict MDX KEYS KEYS_OUT [letters] | mdict MDX KEYS_FILE\n";
    return 2;
}
