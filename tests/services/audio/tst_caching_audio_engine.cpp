/*
 * Exercises the caching audio engine end to end with generated MP3 tones, played from disk or from
 * a test server whose speed, status and range support the cases set. Remote audio grows as a
 * ".part" file in the cache folder's "remote" directory and takes its final name once whole; the
 * cases compare both with the source bytes. The tones are made once and shared, while each test
 * function that builds an engine uses its own cache folder name, so downloads do not carry over
 * between functions. Loading and playback are asynchronous, so results are mostly polled for with
 * timeouts.
 */
#include "services/audio/audio_backend.h"
#include "services/audio/audio_test_support.h"
#include "services/audio/caching_audio_engine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtEndian>

#include <mpv/client.h>

#include <clocale>

using audio_test::AudioServer;

namespace {

// Gives an empty array when the file cannot be opened, so callers see a missing file and an empty
// one alike.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Frequency of a mono 16-bit WAV by its upward zero crossings, over the middle half of the signal.
double toneFrequency(const QByteArray &wav, int *sampleRate = nullptr)
{
    const qsizetype data = wav.indexOf("data");
    // A plain WAV header takes 44 bytes; anything shorter, or without a data chunk, yields 0 and
    // leaves sampleRate untouched.
    if (wav.size() < 44 || data < 0)
        return 0;
    // The header stores the sample rate at byte 24 as a little-endian 32-bit number.
    const int rate = qFromLittleEndian<qint32>(wav.constData() + 24);
    if (sampleRate)
        *sampleRate = rate;
    // The samples begin 8 bytes after the start of the "data" tag: 4 for the tag and 4 for the
    // chunk length.
    const auto *samples = reinterpret_cast<const qint16 *>(wav.constData() + data + 8);
    const qsizetype n = (wav.size() - data - 8) / 2;
    // Leaving out the first and last quarter keeps silence or ramps at the ends from lowering the
    // count.
    const qsizetype from = n / 4, to = n * 3 / 4;
    int crossings = 0;
    // Starts one past the range's first sample because each step also looks at the sample before
    // it.
    for (qsizetype i = from + 1; i < to; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++crossings;
    // A sine crosses zero upwards once per cycle. With 88200 samples at 44100 Hz the range is
    // 22050 to 66150, one second, so 440 crossings give 440 Hz. An empty range returns 0 instead
    // of dividing by zero.
    return to > from ? crossings * double(rate) / double(to - from) : 0;
}

} // namespace

// The temporary folder holds the tones, the cache folders and the WAV output, and is deleted along
// with the test object.
class TestCachingAudioEngine : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_mp3; // 20 s, for the streaming cases
    QString m_mp3Path;
    QByteArray m_short; // 2 s
    QString m_shortPath;

    // The "null" output plays at normal speed without needing a sound device. Passing the same
    // cacheName again gives the same folder, which is how a second engine finds an earlier
    // engine's finished download.
    AudioEngineOptions options(const QString &cacheName) const
    {
        AudioEngineOptions o;
        o.audioOutput = QStringLiteral("null");
        o.cacheFolder = m_dir.filePath(cacheName);
        return o;
    }

    // Fails the test when the ".part" file is not a byte-exact prefix of the source.
    static bool partIsPrefix(const QString &partPath, const QByteArray &source)
    {
        // A part that does not exist reads as empty, and an empty array is a prefix of any source,
        // so the check also holds before the first byte is written.
        const QByteArray part = readFile(partPath);
        return source.startsWith(part);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // libmpv refuses to create a player unless LC_NUMERIC is "C", so this comes before
        // anything touches the backend.
        std::setlocale(LC_NUMERIC, "C");
        QVERIFY2(AudioBackend::isAvailable(), qPrintable(AudioBackend::unavailableReason()));
        m_mp3Path = m_dir.filePath(QStringLiteral("long.mp3"));
        m_mp3 = audio_test::makeTone(m_mp3Path, 20);
        m_shortPath = m_dir.filePath(QStringLiteral("short.mp3"));
        m_short = audio_test::makeTone(m_shortPath, 2);
        // A failure here makes Qt Test skip the remaining cases, none of which could run without
        // the tones.
        QVERIFY(!m_mp3.isEmpty() && !m_short.isEmpty());
    }

    void cacheFileNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("mp3") << "https://cdn.example/a/ep.mp3"
                             << ".mp3";
        // The suffix comes from the path alone: ".M4A" keeps its capitals and the ".wav" in the
        // query plays no part.
        QTest::newRow("case kept, query ignored") << "https://cdn.example/a/ep.M4A?x=1.wav"
                                                  << ".M4A";
        QTest::newRow("no dot") << "https://cdn.example/a/episode"
                                << "";
        QTest::newRow("dot in folder only") << "https://cdn.example/v1.2/episode"
                                            << "";
        QTest::newRow("too long") << "https://cdn.example/ep.toolong"
                                  << "";
        QTest::newRow("trailing slash") << "https://cdn.example/ep.mp3/"
                                        << "";
        // Decoded, the last part reads "ep.mp3/../../x". The expected name is the bare hash, so no
        // separator gets into the file name.
        QTest::newRow("climbs out") << "https://cdn.example/ep.mp3%2F..%2F..%2Fx"
                                    << "";
        QTest::newRow("dots and slashes") << "https://cdn.example/x./../../etc"
                                          << "";
    }
    void cacheFileNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, suffix);
        // The hash covers the whole address, query included, so addresses that differ only in
        // their query get different cache names.
        const QString hex =
            QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
        QCOMPARE(CachingAudioSource::cacheFileName(url), hex + suffix);
    }

    void localFilePlaysAndReportsItsPath()
    {
        // Works on a copy because the case deletes the file at the end, and other code may still
        // need the shared tone.
        const QString copy = m_dir.filePath(QStringLiteral("local-copy.mp3"));
        QVERIFY(QFile::copy(m_shortPath, copy));
        CachingAudioEngine engine(options(QStringLiteral("cache-local")));
        QSignalSpy progress(&engine, &AudioEngine::downloadProgress);
        auto loaded = engine.load(QUrl::fromLocalFile(copy).toString(), std::nullopt);
        QTRY_VERIFY(loaded.isReady());
        loaded.result();
        // A local file has nothing to download, so a single report of 1.0 is expected.
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress[0][0].toDouble(), 1.0);
        QTRY_VERIFY(engine.duration().has_value());
        QVERIFY(std::abs(*engine.duration() - 2000) < 100);
        QCOMPARE(engine.cachedAudioFilePath(true), std::optional<QString>(copy));
        engine.play().result();
        QTRY_VERIFY(engine.playing());
        QTRY_VERIFY(engine.position() > 200);
        // The end is reported as the duration itself, then the state completes.
        QTRY_COMPARE_WITH_TIMEOUT(engine.state(), AudioEngineState::completed, 5000);
        QCOMPARE(engine.position(), *engine.duration());
        QVERIFY(!engine.playing());
        // The path is reported only while the file exists, so deleting it must turn the answer
        // into nullopt.
        QFile::remove(copy);
        QCOMPARE(engine.cachedAudioFilePath(true), std::nullopt);
    }

    void loadFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<int>("code");
        QTest::newRow("corrupt local file")
            << QByteArray(4000, 'x') << 200 << false << int(MPV_ERROR_UNKNOWN_FORMAT);
        QTest::newRow("corrupt remote file")
            << QByteArray(4000, 'x') << 200 << true << int(MPV_ERROR_UNKNOWN_FORMAT);
        // The error code separates the two kinds of failure: a 404 is a loading failure, while
        // bytes that arrive but are not audio are an unknown format.
        QTest::newRow("missing remote file") << QByteArray() << 404 << true << int(MPV_ERROR_LOADING_FAILED);
    }
    void loadFailures()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, remote);
        QFETCH(int, code);
        AudioServer::Options o;
        o.status = status;
        AudioServer server(body, o);
        const QString path = m_dir.filePath(QStringLiteral("corrupt.mp3"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        CachingAudioEngine engine(options(QStringLiteral("cache-fail")));
        // The remote rows share one cache folder, so each asks for a name made from its own tag,
        // such as "corrupt-remote-file".
        auto loaded =
            engine.load(remote ? server.url(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'))
                               : QUrl::fromLocalFile(path).toString(),
                        std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        QVERIFY(loaded.hasError());
        try {
            loaded.result();
        } catch (const AudioEngineError &e) {
            QCOMPARE(e.code(), code);
            // A bad file must not be reported as a missing mpv backend.
            QVERIFY(!AudioBackend::isBackendMissingError(loaded.error()));
        }
    }

    void unsupportedSchemeIsRefused()
    {
        CachingAudioEngine engine(options(QStringLiteral("cache-scheme")));
        auto loaded = engine.load(QStringLiteral("ftp://127.0.0.1/a.mp3"), std::nullopt);
        // There is no wait here: the refusal must already be in the future when load() returns.
        QVERIFY(loaded.hasError());
    }

    // Streams from a slow server: playback starts long before the download ends, the ".part" file
    // is a prefix of the source at every check, and the finished cache file plays without the server.
    void remoteAudioStreamsIntoTheCache()
    {
        AudioServer::Options o;
        o.fillBytesPerTick = 4096; // ~200 KB/s: the 160 KB file takes about a second
        auto server = std::make_unique<AudioServer>(m_mp3, o);
        const QString url = server->url();
        auto engine = std::make_unique<CachingAudioEngine>(options(QStringLiteral("cache-stream")));
        const QString part = QDir(m_dir.filePath(QStringLiteral("cache-stream/remote")))
                                 .filePath(CachingAudioSource::cacheFileName(url) + QStringLiteral(".part"));
        // Dropping the 5 characters of ".part" leaves the finished file's path.
        const QString complete = part.chopped(5);
        QList<double> seen;
        bool prefixHeld = true;
        // Checks the prefix at every progress report. The part disappears once the download is
        // complete, hence the test for its existence.
        connect(engine.get(), &AudioEngine::downloadProgress, this, [&](double v) {
            seen << v;
            if (QFile::exists(part))
                prefixHeld = prefixHeld && partIsPrefix(part, m_mp3);
        });
        auto loaded = engine->load(url, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        loaded.result();
        engine->play().result();
        QTRY_VERIFY_WITH_TIMEOUT(engine->position() > 0, 5000);
        QVERIFY2(engine->cacheProgress() < 1.0, "playback started only after the download");
        QVERIFY(partIsPrefix(part, m_mp3));
        // Passing true asks for a finished file only, so there is none yet; passing false also
        // accepts the growing part.
        QCOMPARE(engine->cachedAudioFilePath(true), std::nullopt);
        QCOMPARE(engine->cachedAudioFilePath(false), std::optional<QString>(part));

        QTRY_VERIFY_WITH_TIMEOUT(engine->cacheProgress() == 1.0, 10000);
        QVERIFY(prefixHeld);
        QVERIFY(seen.size() > 2);
        QCOMPARE(seen.first(), 0.0);
        QCOMPARE(seen.last(), 1.0);
        // Progress must never step backwards between the first 0.0 and the last 1.0.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QVERIFY(!QFile::exists(part));
        QCOMPARE(readFile(complete), m_mp3);
        QCOMPARE(readFile(complete + QStringLiteral(".mime")), QByteArray("audio/mpeg"));
        QCOMPARE(engine->cachedAudioFilePath(true), std::optional<QString>(complete));
        QVERIFY(server->userAgents().size() >= 1);
        for (const auto &agent : server->userAgents())
            QCOMPARE(agent, QByteArray("quokka/1.0"));

        // The engine goes before the server it reads from. The next engine then opens the same
        // cache folder with nothing left to connect to.
        engine.reset();
        server->stop();
        server.reset();
        CachingAudioEngine offline(options(QStringLiteral("cache-stream")));
        QSignalSpy progress(&offline, &AudioEngine::downloadProgress);
        auto again = offline.load(url, qint64(5000));
        // Read straight after load() without waiting: a fully cached file reports 1.0 during the
        // call itself.
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress[0][0].toDouble(), 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(again.isReady(), 5000);
        again.result();
        offline.play().result();
        // Starting from 0, playback could not reach 5200 ms within the 5 s timeout, so passing
        // shows that the 5000 ms start position was used.
        QTRY_VERIFY_WITH_TIMEOUT(offline.position() > 5200, 5000);
    }

    void seekBeyondThePrefixResumesPromptly()
    {
        AudioServer::Options o;
        o.fillBytesPerTick = 512; // ~25 KB/s: the fill stays far behind the seek target
        AudioServer server(m_mp3, o);
        CachingAudioEngine engine(options(QStringLiteral("cache-seek")));
        const QString url = server.url();
        const QString part = QDir(m_dir.filePath(QStringLiteral("cache-seek/remote")))
                                 .filePath(CachingAudioSource::cacheFileName(url) + QStringLiteral(".part"));
        auto loaded = engine.load(url, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        engine.play().result();
        QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 100, 5000);

        // 16 s of 20 s lies about 80% into the 160 KB file, some 128 KB in. At 25 KB/s the fill
        // needs about 5 s to get there, so the 1.5 s limit below can only be met by fetching from
        // the target directly.
        const qint64 target = 16000;
        QElapsedTimer t;
        t.start();
        engine.seek(target).result();
        QTRY_VERIFY_WITH_TIMEOUT(engine.position() > target + 200, 1500);
        qInfo("seek beyond the prefix resumed after %lld ms", qint64(t.elapsed()));
        // Below 0.8 the fill has not reached the target, so the audio heard there did not come
        // from the prefix.
        QVERIFY(engine.cacheProgress() < 0.8);
        QVERIFY(!server.rangeHeaders().isEmpty());
        // Bytes fetched for the seek must not end up in the part, which would leave a gap in it.
        QVERIFY(partIsPrefix(part, m_mp3));
        // Seeking back into the prefix is served from the file.
        engine.seek(500).result();
        // The upper bound matters: the old position near 16 s would satisfy the lower one by
        // itself.
        QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 700 && engine.position() < 5000, 1500);
        QVERIFY(partIsPrefix(part, m_mp3));
    }

    void serverWithoutRangesStillCaches()
    {
        AudioServer::Options o;
        // Without range support the file can only come as one whole transfer, and it must still
        // play while filling and end up cached exactly.
        o.ranges = false;
        o.fillBytesPerTick = 8192;
        AudioServer server(m_mp3, o);
        CachingAudioEngine engine(options(QStringLiteral("cache-norange")));
        auto loaded = engine.load(server.url(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 10000);
        engine.play().result();
        QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 100, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(engine.cacheProgress() == 1.0, 10000);
        QCOMPARE(readFile(*engine.cachedAudioFilePath(true)), m_mp3);
    }

    void stopDuringAStalledReadReturns()
    {
        AudioServer::Options o;
        o.stallBody = true;
        AudioServer server(m_mp3, o);
        auto engine = std::make_unique<CachingAudioEngine>(options(QStringLiteral("cache-stall")));
        auto loaded = engine->load(server.url(), std::nullopt);
        // Stopping only after the server has seen a request makes sure the load is really under
        // way.
        QTRY_VERIFY(server.requests() > 0);
        QTest::qWait(0);
        engine->stop().result();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.isReady(), 3000);
        // The interrupted load has to settle with an error; a future left pending would keep its
        // caller waiting.
        QVERIFY(loaded.hasError());
        QCOMPARE(engine->state(), AudioEngineState::idle);
        engine.reset(); // must not hang on the blocked read
    }

    void speedKeepsThePitch()
    {
        const QString tone = m_dir.filePath(QStringLiteral("tone3.mp3"));
        QVERIFY(!audio_test::makeTone(tone, 3).isEmpty());
        const QString wav = m_dir.filePath(QStringLiteral("out.wav"));
        AudioEngineOptions o = options(QStringLiteral("cache-pitch"));
        o.audioOutput = QStringLiteral("pcm");
        // 16-bit mono is the layout toneFrequency() reads, and the length calculation below counts
        // on it too.
        o.extraOptions = {{QStringLiteral("ao-pcm-file"), wav},
                          {QStringLiteral("audio-format"), QStringLiteral("s16")},
                          {QStringLiteral("audio-channels"), QStringLiteral("mono")}};
        {
            // The inner scope destroys the engine before the WAV is read, so the output file is
            // complete and closed by then.
            CachingAudioEngine engine(o);
            engine.setSpeed(1.5).result();
            auto loaded = engine.load(QUrl::fromLocalFile(tone).toString(), std::nullopt);
            QTRY_VERIFY(loaded.isReady());
            engine.play().result();
            QTRY_COMPARE_WITH_TIMEOUT(engine.state(), AudioEngineState::completed, 10000);
        }
        int rate = 0;
        const QByteArray out = readFile(wav);
        const double f = toneFrequency(out, &rate);
        // Takes off the 44 header bytes and counts 2 bytes per sample: 176444 bytes at 44100 Hz
        // make 2.0 s.
        const double seconds = double(out.size() - 44) / 2.0 / rate;
        qInfo("1.5x output: %.1f Hz over %.2f s", f, seconds);
        // Simply playing faster would raise the tone to 440 × 1.5 = 660 Hz, so staying near 440
        // shows that the pitch is kept. The length check shows that the speed did apply: 3 s / 1.5
        // = 2 s.
        QVERIFY2(std::abs(f - 440.0) < 10.0, qPrintable(QString::number(f)));
        QVERIFY2(std::abs(seconds - 2.0) < 0.3, qPrintable(QString::number(seconds)));
    }
};

QTEST_GUILESS_MAIN(TestCachingAudioEngine)
#include "tst_caching_audio_engine.moc"
