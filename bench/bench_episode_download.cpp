// A large episode downloaded over loopback (time, resident growth, progress notifications), and a
// playback cache trim over many files.
#include "models/rss_episode.h"
#include "services/download/episode_download_service.h"
#include "services/download/episode_download_store.h"
#include "services/storage/playback_cache_trim.h"

#include "widgets_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <string>

namespace {

// Measures a download end to end and, separately, a cache trim pass. For the download, a small
// HTTP server and the service under test share one process, and the server's sockets run on the
// benchmark's own thread, so bytes are sent only while the event loop runs. A repeating timer
// samples resident memory and ends the loop once the episode is done or no longer listed. The trim
// benchmark fills a directory once and then goes over it on each iteration.
constexpr qint64 kEpisodeBytes = 200LL * 1024 * 1024;

// Serves kEpisodeBytes to every request, written as the socket drains so that the server holds
// little of it.
class BulkServer : public QObject
{
public:
    BulkServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (auto *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // More input after the request must not send a second header and start a
                    // second pump on the same socket.
                    if (!s->readAll().contains("\r\n\r\n") || s->property("started").toBool())
                        return;
                    s->setProperty("started", true);
                    s->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(kEpisodeBytes) + "\r\n\r\n");
                    // Shared because the pump is copied into the connection below: the direct call
                    // and the later signals must advance one count.
                    auto sent = std::make_shared<qint64>(0);
                    auto pump = [this, s, sent] {
                        // Refills while less than 1 MiB is queued, so just under 1.25 MiB waits in
                        // the socket at most. This matters because the server's memory counts in
                        // the measured process.
                        while (*sent < kEpisodeBytes && s->bytesToWrite() < 4 * m_chunk.size()) {
                            const qint64 n = std::min<qint64>(m_chunk.size(), kEpisodeBytes - *sent);
                            s->write(m_chunk.constData(), n);
                            *sent += n;
                        }
                        // The last bytesWritten signal leads here, once the whole body has been
                        // queued and the socket's buffer is empty.
                        if (*sent >= kEpisodeBytes && s->bytesToWrite() == 0)
                            s->disconnectFromHost();
                    };
                    connect(s, &QTcpSocket::bytesWritten, s, pump);
                    pump();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/big.mp3").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_chunk = QByteArray(256 * 1024, 'q');
};

} // namespace

static void BM_Download200MB(benchmark::State &state)
{
    BulkServer server;
    for (auto _ : state) {
        QTemporaryDir dir;
        UnavailableEpisodeDownloadStore store;
        EpisodeDownloadService::Options options;
        options.root = dir.filePath(QStringLiteral("episode_downloads"));
        options.isCellular = [] { return false; };
        EpisodeDownloadService service(store, {}, {}, options);
        service.start();
        int notifications = 0;
        auto w = service.progress.listen(&service, [&] { ++notifications; });
        // Read after the server and the service are set up, so their standing cost is not counted
        // as growth.
        const std::int64_t before = processStatusKiB("VmRSS");
        std::int64_t peak = before;
        RssEpisode episode;
        episode.guid = QStringLiteral("big");
        episode.title = QStringLiteral("Big");
        episode.audioUrl = server.url();
        QElapsedTimer timer;
        timer.start();
        service.enqueue(episode, std::nullopt, QStringLiteral("1"), std::nullopt);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            // Sampled every 20 ms, so a shorter spike can go unseen.
            peak = std::max(peak, processStatusKiB("VmRSS"));
            const auto status = service.statusOf(QStringLiteral("1"), QStringLiteral("big"));
            if (!status || *status == EpisodeDownloadStatus::done)
                loop.quit();
        });
        poll.start(20);
        loop.exec();
        // The end is noticed by the poll, so the time can come out about 20 ms long.
        state.counters["seconds"] = double(timer.elapsed()) / 1000.0;
        state.counters["rss_growth_MiB"] = double(peak - before) / 1024.0;
        state.counters["progress_notifications"] = notifications;
        state.counters["bytes_on_disk"] = double(service.totalAudioBytes());
    }
}
BENCHMARK(BM_Download200MB)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_TrimCache2000Files(benchmark::State &state)
{
    QTemporaryDir dir;
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 2000; ++i) {
        // Names are 64 hex digits padded with zeros: 255 becomes 62 zeros and ff.
        QFile f(dir.filePath(QStringLiteral("%1.mp3").arg(i, 64, 16, QLatin1Char('0'))));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(1024, 'x'));
        f.setFileTime(base.addSecs(i), QFileDevice::FileModificationTime);
    }
    // 2,000 files of 1 KiB are about 1.95 MiB against a limit of 4 MiB, so each iteration finds
    // the same directory.
    for (auto _ : state) {
        // The limit sits above the total, so every pass reads and sorts all groups and deletes none.
        benchmark::DoNotOptimize(playback_cache::trimOnce(dir.path(), std::nullopt, {}, qint64(4) << 20,
                                                          QDateTime::currentMSecsSinceEpoch()));
    }
}
BENCHMARK(BM_TrimCache2000Files)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
