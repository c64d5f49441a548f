// How the subtitle controller aligns transcript time with player time: end alignment, fingerprint
// rounds as the cache fills (matched for real on synthetic peaks with an inserted ad), the aligning
// indicator, drift reports and the alignment cache.
#include "subtitle_controller_harness.h"

#include "services/subtitle/fingerprint_peak_dsp.h"
#include "support/qkfp_builder.h"

#include <QtTest>

#include <random>

using namespace subtitle_test;

namespace {

using OptInt = std::optional<int>;
using OptMs = std::optional<qint64>;

constexpr qint64 kContentMs = 360000;
constexpr qint64 kAdAtFrame = 2344; // 150.016 s
constexpr qint64 kAdFrames = 736;   // 47.104 s
// One fingerprint frame lasts 64 ms, so placing and sizing the ad in whole frames makes the shift
// after it exact.
constexpr qint64 kAdAtMs = kAdAtFrame * 64;
constexpr qint64 kAdMs = kAdFrames * 64;
// 360,000 + 47,104 = 407,104 ms.
constexpr qint64 kPlayerMs = kContentMs + kAdMs;
const QString kFingerprintUrl = QStringLiteral("https://cdn.test/fp/g1.qkfp");

// Peaks laid out as the extractor lays them out: one per band in each row of 16 frames.
std::vector<qktest::Peak> randomPeaks(qint64 frames, std::uint32_t seed, qint64 firstFrame = 0)
{
    // A fixed seed gives the same peaks on every run. The output of mt19937 is laid down by the
    // C++ standard, and taking remainders avoids the library's distributions, whose results may
    // differ between implementations.
    std::mt19937 rng(seed);
    std::vector<qktest::Peak> peaks;
    const auto &edges = PeakGridAccumulator::kBandEdges;
    for (qint64 row = 0; row * 16 < frames; ++row) {
        std::vector<qktest::Peak> rowPeaks;
        for (int band = 0; band < PeakGridAccumulator::kBands; ++band) {
            // The last row can be incomplete: 5625 frames make 352 rows, and the last one starts
            // at 5616, so a random offset up to 15 would reach 5631. The cap holds it at 5624.
            const qint64 frame = std::min(frames - 1, row * 16 + qint64(rng() % 16));
            // The bin lies from the band's lower edge up to, but not including, the next edge, so
            // neighbouring bands never share a bin.
            const int bin = edges[band] + int(rng() % std::uint32_t(edges[band + 1] - edges[band]));
            rowPeaks.push_back({std::uint32_t(firstFrame + frame), std::uint16_t(bin)});
        }
        // Peaks are drawn band by band, so their frames come out mixed. Sorting each row by frame
        // and then bin, with the rows already ascending, puts the whole list in order.
        std::sort(rowPeaks.begin(), rowPeaks.end(), [](const auto &a, const auto &b) {
            return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
        });
        peaks.insert(peaks.end(), rowPeaks.begin(), rowPeaks.end());
    }
    return peaks;
}

// Three encoded views of one synthetic recording. The reference holds the content alone, and the
// two player blobs come from the same content with the ad spliced in, so a match between them is a
// real one.
struct Audio
{
    QByteArray reference;   // of the transcript's audio
    QByteArray playerPeaks; // of the player's audio: the ad inserted
    QByteArray headPeaks;   // the player's first 3 minutes
};

// Built on the first call and shared by all the tests after that, so tests take copies from it and
// never change it.
const Audio &audio()
{
    static const Audio a = [] {
        const qint64 contentFrames = kContentMs / 64;
        const std::vector<qktest::Peak> content = randomPeaks(contentFrames, 7);
        std::vector<qktest::Peak> player;
        // The splice has three parts that keep the frames ascending: content before frame 2344,
        // the ad on frames 2344 to 3079, then the remaining content moved by 736, so that its
        // first possible frame is 3080.
        for (const qktest::Peak &p : content)
            if (p.frame < kAdAtFrame)
                player.push_back(p);
        // Another seed gives the ad peaks unrelated to the content, so it has no counterpart in
        // the reference.
        for (const qktest::Peak &p : randomPeaks(kAdFrames, 99, kAdAtFrame))
            player.push_back(p);
        for (const qktest::Peak &p : content)
            if (p.frame >= kAdAtFrame)
                player.push_back({std::uint32_t(p.frame + kAdFrames), p.bin});
        // 180000 / 64 is 2812 in whole frames, so the head holds the content before the ad and the
        // ad's first 468 frames, about 30 seconds, but none of the content after it.
        std::vector<qktest::Peak> head;
        for (const qktest::Peak &p : player)
            if (p.frame < 180000 / 64)
                head.push_back(p);
        return Audio{qktest::QkfpBuilder().addPeaks(content).build(), qktest::peaksBlob(player),
                     qktest::peaksBlob(head)};
    }();
    return a;
}

bool near(qint64 actual, qint64 expected, qint64 tolerance)
{
    return std::llabs(actual - expected) <= tolerance;
}

} // namespace

// Sets the fake player's properties (episode, duration, position, cache progress) and watches how
// the controller answers in its mapper, its aligning flag, the log, the drift reports and the
// cache. init() prepares episode g1 with a fingerprint and a completely cached file; a test
// changes what it needs on the harness and then calls start(). Timed waits follow the fake clock,
// while matching rounds finish through the real event loop, so the two can be tested apart.
class TestSubtitleAlignment : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Installed before the harness exists, so what the harness builds already sees the fake
        // clock.
        qk::Clock::setInstance(&m_clock);
        // Tests count log lines, so records of an earlier test must not remain.
        AppLogger::instance().clearRecords();
        h = std::make_unique<Harness>();
        // 360,000 / 5,000 gives 72 lines of 5 seconds, so the index of a line is its transcript
        // time divided by 5000.
        h->serve("g1", lines(int(kContentMs / 5000), 5000), kContentMs);
        h->statuses["g1"].fingerprintUrl = kFingerprintUrl;
        h->reference = audio().reference;
        h->peaks = audio().playerPeaks;
        h->player.completePath = QStringLiteral("/cache/g1.mp3");
        h->audioBytes = 6'512'345;
        h->player.nowPlaying.set(episode("g1"));
    }
    void cleanup()
    {
        // The harness, and the controller with it, goes while the fake clock is still installed.
        h.reset();
        qk::Clock::setInstance(nullptr);
    }

    void roundsByProgress_data()
    {
        QTest::addColumn<qint64>("transcriptMs");
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("round"); // -1: none
        // What counts is the cached time, the progress times the transcript's length: 0.05 of an
        // hour is 180,000 ms and enough for a head round, while 0.049 is 176,400 and is not.
        QTest::newRow("1 h at 0.05: head") << qint64(3600000) << 0.05 << int(FingerprintRound::head);
        QTest::newRow("1 h at 0.049: none") << qint64(3600000) << 0.049 << -1;
        // 0.17 of an hour is 612,000 ms and allows a prefix, while 0.16 is 576,000 and still gives
        // a head.
        QTest::newRow("1 h at 0.17: prefix") << qint64(3600000) << 0.17 << int(FingerprintRound::prefix);
        QTest::newRow("1 h at 0.16: head") << qint64(3600000) << 0.16 << int(FingerprintRound::head);
        QTest::newRow("1 h complete: full") << qint64(3600000) << 1.0 << int(FingerprintRound::full);
        // At 0.99 only 594,000 ms are cached, too little for a prefix, and the next stage is the
        // complete file.
        QTest::newRow("10 min never has a prefix") << qint64(600000) << 0.99 << int(FingerprintRound::head);
        // 0.99 of 180,000 is 178,200 ms, just under what a head needs.
        QTest::newRow("3 min never has a head") << qint64(180000) << 0.99 << -1;
        // Without a length, progress cannot be turned into cached time, so a partial file gives no
        // round.
        QTest::newRow("unknown length: only full") << qint64(0) << 0.9 << -1;
        QTest::newRow("not a number") << qint64(3600000) << std::nan("") << -1;
    }
    void roundsByProgress()
    {
        QFETCH(qint64, transcriptMs);
        QFETCH(double, progress);
        QFETCH(int, round);
        h->statuses["g1"].transcriptAudioDurationMs = transcriptMs;
        SubtitleController &c = h->start();
        const auto got = c.roundForProgress(progress);
        QCOMPARE(got ? int(*got) : -1, round);
    }

    void endAlignment_data()
    {
        QTest::addColumn<qint64>("playerMs");
        QTest::addColumn<bool>("withFingerprint");
        QTest::addColumn<OptMs>("offset");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("gate");
        // The offset is what must be added to player time to reach transcript time: 3,600,000 -
        // 3,602,000 = -2000. A difference of 2 seconds is the smallest that is aligned; 1.999 is
        // left alone.
        QTest::newRow("2 s longer") << qint64(3602000) << true << OptMs(-2000) << "end_align" << false;
        QTest::newRow("1.999 s longer") << qint64(3601999) << true << OptMs() << "none" << false;
        // 25 minutes is too large a difference for lining up the ends, so no offset is applied.
        QTest::newRow("25 min longer") << qint64(3600000 + 1500000) << true << OptMs() << "none" << false;
        QTest::newRow("5 s shorter") << qint64(3595000) << true << OptMs(5000) << "end_align" << false;
        // A large difference also keeps the aligning indicator on while a fingerprint result may
        // still come; without a fingerprint there is nothing to wait for, as the next row shows.
        QTest::newRow("60 s longer gates") << qint64(3660000) << true << OptMs(-60000) << "end_align" << true;
        QTest::newRow("no fingerprint, no gate")
            << qint64(3660000) << false << OptMs(-60000) << "end_align" << false;
    }
    void endAlignment()
    {
        QFETCH(qint64, playerMs);
        QFETCH(bool, withFingerprint);
        QFETCH(OptMs, offset);
        QFETCH(QString, method);
        QFETCH(bool, gate);
        h->statuses["g1"].transcriptAudioDurationMs = 3600000;
        if (!withFingerprint)
            h->statuses["g1"].fingerprintUrl.reset();
        SubtitleController &c = h->start();
        // With those waits over, aligning() below depends on the gate alone.
        m_clock.advance(SubtitleController::kEdgeWaitMs); // the start and end waits are over
        h->player.position.set(600000);
        h->player.engineDuration.set(playerMs);
        // A refused alignment leaves the mapper without segments.
        QCOMPARE(c.mapper().segments().size(), offset ? 1 : 0);
        if (offset)
            QCOMPARE(c.mapper().segments()[0].offsetMs, *offset);
        // A report is sent even when no offset was applied; its method is then "none".
        QCOMPARE(h->drifts.size(), 1);
        const SubtitleDriftReport &r = h->drifts[0];
        QCOMPARE(r.method, method);
        QCOMPARE(r.applied, offset.has_value());
        QCOMPARE(r.episodeId, QStringLiteral("ep-g1"));
        QCOMPARE(r.playerDurationMs, playerMs);
        QCOMPARE(r.transcriptDurationMs, qint64(3600000));
        // Player minus transcript, so its sign is opposite to the offset's: 60 seconds longer
        // gives a delta of 60,000 and an offset of -60,000.
        QCOMPARE(r.deltaMs, playerMs - 3600000);
        QCOMPARE(r.coverage, 0.0);
        QCOMPARE(r.dai, std::optional<bool>());
        QCOMPARE(c.aligning(), gate);
        // Once per load.
        h->player.engineDuration.set(playerMs + 1000);
        QCOMPARE(h->drifts.size(), 1);
        if (gate) {
            // The clock has not moved since the duration arrived, so these two steps find the end
            // of the gate to the millisecond.
            m_clock.advance(SubtitleController::kAligningGateMs - 1);
            QVERIFY(c.aligning());
            m_clock.advance(1);
            QVERIFY(!c.aligning());
        }
    }

    // The start and the end of the episode have separate waits. A position of 200,000 is past the
    // first 3 minutes, so the indicator goes off, and 260,000 of 361,000 is within the last 3, so
    // it comes on again until the wait runs out.
    void edgeWaitsHideTheEnds()
    {
        SubtitleController &c = h->start();
        QVERIFY(c.aligning()); // position 0 is within 3 minutes of the start
        h->player.position.set(200000);
        QVERIFY(!c.aligning());
        // One second longer than the transcript is below the 2-second limit, so neither end
        // alignment nor its gate interferes.
        h->player.engineDuration.set(kContentMs + 1000);
        h->player.position.set(kContentMs - 100000);
        QVERIFY(c.aligning());
        m_clock.advance(SubtitleController::kEdgeWaitMs);
        QVERIFY(!c.aligning());
    }

    void fullRoundAlignsAroundTheAdAndIsCached()
    {
        SubtitleController &c = h->start();
        h->player.engineDuration.set(kPlayerMs);
        QCOMPARE(c.alignMethod(), SubtitleAlignMethod::endAlign);
        QVERIFY(c.aligning()); // 47 s of difference: wait for the fingerprint
        // The whole file is cached, so this starts the full round at once.
        h->player.cacheProgress.set(1.0);
        QVERIFY(c.fingerprintRunning());
        // Runs the event loop for up to 30 real seconds. The fake clock stands still meanwhile, so
        // the indicator going off below is the work of the round and not of a timeout.
        QVERIFY(QTest::qWaitFor([&] { return !c.fingerprintRunning(); }, 30000));

        QCOMPARE(h->fingerprintUrls.size(), 1); // the prefetch; the round used its bytes
        QCOMPARE(h->peakPaths, QStringList{"/cache/g1.mp3"});
        QCOMPARE(c.alignMethod(), SubtitleAlignMethod::fingerprint);
        QVERIFY(!c.aligning());
        const QList<AlignmentSegment> segments = c.mapper().segments();
        QVERIFY(segments.size() >= 2);
        // Offsets may be off by one frame of 64 ms. The edges of the ad are found less sharply and
        // get 2.5 seconds.
        QVERIFY(near(segments.first().offsetMs, 0, 64));
        QVERIFY(near(segments.last().offsetMs, -kAdMs, 64));
        QCOMPARE(c.adBreaks().size(), 1);
        QVERIFY2(near(c.adBreaks()[0].startMs, kAdAtMs, 2500),
                 qPrintable(QString::number(c.adBreaks()[0].startMs)));
        QVERIFY(near(c.adBreaks()[0].endMs, kAdAtMs + kAdMs, 2500));
        const QStringList matched = Harness::logLines("Fingerprint full matched: coverage=");
        QCOMPARE(matched.size(), 1);
        QVERIFY2(matched[0].contains(" segments=") && matched[0].contains(" adRanges="),
                 qPrintable(matched[0]));

        // The drift reports: end alignment, then the round.
        QCOMPARE(h->drifts.size(), 2);
        const SubtitleDriftReport &r = h->drifts[1];
        QCOMPARE(r.method, QStringLiteral("fingerprint"));
        QVERIFY(r.applied);
        QCOMPARE(r.dai, std::optional<bool>(true));
        QCOMPARE(r.deltaMs, kAdMs);
        QVERIFY(r.coverage >= 0.35);

        // The current line before, inside and after the ad, also crossing its end.
        h->player.position.set(100000);
        // No shift applies before the ad: 100,000 / 5,000 = 20.
        QCOMPARE(c.currentIndex(), OptInt(20));
        QCOMPARE(c.currentAdBreak(), OptInt());
        h->player.position.set(kAdAtMs + 20000);
        // The ad has no transcript, so inside it there is a current ad break but no current line.
        QCOMPARE(c.currentIndex(), OptInt());
        QCOMPARE(c.currentAdBreak(), OptInt(0));
        // Measured from the edge that was found, not from the true 197,120, since the two may
        // differ by up to 2.5 seconds.
        h->player.position.set(c.adBreaks()[0].endMs + 500);
        QCOMPARE(c.currentAdBreak(), OptInt());
        const qint64 after = c.adBreaks()[0].endMs + 500 - kAdMs;
        QCOMPARE(c.currentIndex(), OptInt(int(after / 5000)));
        h->player.position.set(250000);
        QCOMPARE(c.currentIndex(), OptInt(int((250000 - kAdMs) / 5000)));

        // Accepted and saved with the file's size; the next play applies it as final.
        QCOMPARE(h->cache->writes, 1);
        const CachedSubtitleAlignment saved = *h->cache->entries.value("show-1/g1");
        QCOMPARE(saved.audioBytes, OptMs(6'512'345));
        QCOMPARE(saved.playerMs, kPlayerMs);
        QCOMPARE(saved.transcriptMs, kContentMs);
        QCOMPARE(saved.fingerprintUrl, kFingerprintUrl);
        QCOMPARE(saved.alignment.segments, segments);

        // A second harness plays the same episode again with the first one's cache. The file size
        // is equal to the saved one, which is why the entry counts as final.
        auto again = std::make_unique<Harness>();
        again->statuses = h->statuses;
        again->transcripts = h->transcripts;
        again->cache = h->cache;
        again->player.completePath = h->player.completePath;
        again->audioBytes = h->audioBytes;
        again->player.nowPlaying.set(episode("g1"));
        AppLogger::instance().clearRecords();
        SubtitleController &second = again->start();
        QCOMPARE(Harness::logLines("Cached alignment applied provisional=false segments=").size(), 1);
        QCOMPARE(second.mapper().segments(), segments);
        QCOMPARE(second.adBreaks().size(), 1);
        QVERIFY(!second.aligning());
        // These two changes started end alignment and the full round the first time; with a final
        // alignment they cause no fetch, no peak extraction and no report.
        again->player.engineDuration.set(kPlayerMs);
        again->player.cacheProgress.set(1.0);
        QVERIFY(!second.fingerprintRunning());
        QVERIFY(again->fingerprintUrls.isEmpty());
        QVERIFY(again->peakPaths.isEmpty());
        QVERIFY(again->drifts.isEmpty());
    }

    // An entry is final only when its recorded size equals the file's. Here the size is 1234 or
    // absent, so the entry is used for the time being and may still be checked by a round.
    void anotherFileMakesTheEntryProvisional_data()
    {
        QTest::addColumn<OptMs>("recordedBytes");
        QTest::newRow("re-downloaded with another size") << OptMs(1234);
        QTest::newRow("no size recorded") << OptMs();
    }
    void anotherFileMakesTheEntryProvisional()
    {
        QFETCH(OptMs, recordedBytes);
        CachedSubtitleAlignment entry;
        entry.fingerprintUrl = kFingerprintUrl;
        entry.transcriptMs = kContentMs;
        entry.playerMs = kPlayerMs;
        entry.audioBytes = recordedBytes;
        entry.alignment.coverage = 0.95;
        // Two segments: no shift from the start, then -47,104 from 197,120 on, where the ad ends.
        entry.alignment.segments = {{0, 0}, {-kAdMs, kAdAtMs + kAdMs}};
        entry.alignment.adRanges = {{kAdAtMs, kAdAtMs + kAdMs, OptMs(0), OptMs(-kAdMs)}};
        h->cache->entries.insert("show-1/g1", entry);
        // Only the first 3 minutes are cached, so the extractor returns the head's peaks and the
        // path is that of the partial file.
        h->peaks = audio().headPeaks;
        h->player.completePath.reset();
        h->player.partialPath = QStringLiteral("/cache/g1.mp3.part");
        SubtitleController &c = h->start();
        // A provisional entry waits for the player's duration, as nothing else shows yet that it
        // fits this file.
        QCOMPARE(c.alignMethod(), SubtitleAlignMethod::none);
        // The player's duration is within a second of the recorded one.
        h->player.engineDuration.set(kPlayerMs + 800);
        QCOMPARE(Harness::logLines("Cached alignment applied provisional=true segments=2").size(), 1);
        QVERIFY(c.cachedProvisional());
        QCOMPARE(c.adBreaks().size(), 1);
        QVERIFY(h->drifts.isEmpty());
        // A head round that agrees confirms it and changes nothing.
        h->player.cacheProgress.set(0.5);
        QVERIFY(QTest::qWaitFor([&] { return !c.fingerprintRunning(); }, 30000));
        QCOMPARE(h->peakPaths, QStringList{"/cache/g1.mp3.part"});
        QCOMPARE(Harness::logLines("Cached alignment confirmed by head").size(), 1);
        QCOMPARE(c.mapper().segments(), entry.alignment.segments);
        // Agreement on the head does not make the entry final, so it is not written back to the
        // cache either.
        QVERIFY(c.cachedProvisional());
        QVERIFY(h->drifts.isEmpty());
        QCOMPARE(h->cache->writes, 0);
    }

    void roundsRunOneAtATime()
    {
        // At 20 minutes, the progress values used below give 180,000 ms for a head, 600,000 for a
        // prefix and then the full file.
        h->statuses["g1"].transcriptAudioDurationMs = 1200000;
        // Each extraction stays open until the test completes its promise, so the test decides
        // when a round ends.
        QList<qk::Promise<std::optional<QByteArray>>> pending;
        h->peakExtractor = [&](const QString &path) {
            h->peakPaths << path;
            pending.append(qk::Promise<std::optional<QByteArray>>());
            return pending.last().future();
        };
        h->player.partialPath = QStringLiteral("/cache/g1.mp3.part");
        SubtitleController &c = h->start();
        h->player.cacheProgress.set(0.15);
        QCOMPARE(c.lastRound(), std::optional(FingerprintRound::head));
        h->player.cacheProgress.set(0.5);
        h->player.cacheProgress.set(1.0);
        // Still in prefix range at 720,000 ms, but falling progress does not push out the full
        // round that is already waiting.
        h->player.cacheProgress.set(0.6);
        QCOMPARE(pending.size(), 1);
        // No value stands for a failed extraction. The next round starts inside this call, so the
        // checks after it need no waiting.
        pending[0].setValue(std::nullopt);
        QCOMPARE(Harness::logLines("Fingerprint skipped: peaks=false guidMatch=true").size(), 1);
        // Only the latest kind waited: the full round runs next, the prefix never.
        QCOMPARE(pending.size(), 2);
        // Both rounds read the complete file, which is preferred when a partial one exists as
        // well.
        QCOMPARE(h->peakPaths, (QStringList{"/cache/g1.mp3", "/cache/g1.mp3"}));
        QCOMPARE(c.lastRound(), std::optional(FingerprintRound::full));
        pending[1].setValue(std::nullopt);
        // The full round has already run for this episode, so reaching 1.0 again does not repeat
        // it, although it failed.
        h->player.cacheProgress.set(1.0);
        QCOMPARE(pending.size(), 2);
        QVERIFY(!c.fingerprintRunning());
    }

    void skippedRounds_data()
    {
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QByteArray>("reference"); // "-": none
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("aligningAfter");
        // Without an audio file the round does not begin, and the indicator stays on. In the other
        // rows the round ran and ended without a result, which ends the wait.
        QTest::newRow("no audio yet")
            << false << audio().reference << "Fingerprint skipped: audioPath=false, url=true" << true;
        QTest::newRow("no reference")
            << true << QByteArray("-") << "Fingerprint skipped: reference=false guidMatch=true" << false;
        QTest::newRow("a broken reference") << true << QByteArray("QKFP\x09 not a fingerprint")
                                            << "Fingerprint skipped: alignment=false guidMatch=true" << false;
    }
    void skippedRounds()
    {
        QFETCH(bool, audio);
        QFETCH(QByteArray, reference);
        QFETCH(QString, line);
        QFETCH(bool, aligningAfter);
        if (!audio)
            h->player.completePath.reset();
        if (reference == "-")
            h->reference.reset();
        else
            h->reference = reference;
        SubtitleController &c = h->start();
        // 47 seconds longer than the transcript, so the gate is on before the round starts.
        h->player.engineDuration.set(kPlayerMs);
        QVERIFY(c.aligning());
        h->player.cacheProgress.set(1.0);
        QVERIFY(QTest::qWaitFor([&] { return !c.fingerprintRunning(); }, 30000));
        QCOMPARE(Harness::logLines(line).size(), 1);
        QCOMPARE(c.aligning(), aligningAfter);
        // A round without a result leaves the earlier end alignment in place.
        QCOMPARE(c.alignMethod(), SubtitleAlignMethod::endAlign);
    }

    // The round keeps the episode it was started for and compares it when the peaks arrive. They
    // are valid here (peaks=true), yet they belong to g1 while g2 is playing, so they are dropped.
    void anEpisodeChangeDropsTheRound()
    {
        qk::Promise<std::optional<QByteArray>> pending;
        h->peakExtractor = [&](const QString &) { return pending.future(); };
        h->serve("g2", lines(10));
        SubtitleController &c = h->start();
        h->player.cacheProgress.set(1.0);
        QVERIFY(c.fingerprintRunning());
        h->player.nowPlaying.set(episode("g2"));
        // A round of the new episode waits behind the running one.
        pending.setValue(audio().playerPeaks);
        QCOMPARE(Harness::logLines("Fingerprint skipped: peaks=true guidMatch=false").size(), 1);
        QVERIFY(!c.fingerprintRunning());
        QCOMPARE(c.sentences().size(), 10);
        QCOMPARE(c.alignMethod(), SubtitleAlignMethod::none);
        // Nothing of g1 may leak into the new episode: player time and transcript time are the
        // same again.
        QVERIFY(c.mapper().isIdentity());
        QVERIFY(h->drifts.isEmpty());
    }

    void aShowWithoutAdsStillLooksWhenTheDurationsDiffer()
    {
        h->statuses["g1"].daiState = ShowDaiState::no;
        SubtitleController &c = h->start();
        // The start wait does not apply to a show known to have no inserted ads, even at position
        // 0.
        QVERIFY(!c.aligning());
        h->player.cacheProgress.set(1.0);
        QVERIFY(!c.fingerprintRunning());
        // The progress is already at 1.0, so the 60-second difference is what sets off the full
        // round.
        h->player.engineDuration.set(kContentMs + 60000);
        QVERIFY(c.fingerprintRunning());
        QVERIFY(QTest::qWaitFor([&] { return !c.fingerprintRunning(); }, 30000));
        QCOMPARE(h->peakPaths.size(), 1);
        // The show's state is known: no vote on inserted ads.
        QCOMPARE(h->drifts.last().dai, std::optional<bool>());
    }

    // The promise outlives the controller, so completing it would run the rest of the round on a
    // destroyed object if the round were not cancelled with its owner.
    void destroyingMidRoundResumesNothing()
    {
        qk::Promise<std::optional<QByteArray>> pending;
        h->peakExtractor = [&](const QString &) { return pending.future(); };
        SubtitleController &c = h->start();
        h->player.cacheProgress.set(1.0);
        QVERIFY(c.fingerprintRunning());
        h->controller.reset();
        pending.setValue(audio().playerPeaks);
        QVERIFY(Harness::logLines("Fingerprint").isEmpty());
        QVERIFY(h->drifts.isEmpty());
    }

    // 3 seconds over the transcript is enough for end alignment, which sends the report that is
    // made to fail; the failure ends up in the log.
    void failedDriftReportsAreLogged()
    {
        h->driftFails = true;
        h->start();
        h->player.engineDuration.set(kContentMs + 3000);
        QCOMPARE(Harness::logLines("Report subtitle drift failed").size(), 1);
    }

private:
    // Declared before the harness, so it is destroyed after it.
    qk::FakeClock m_clock;
    std::unique_ptr<Harness> h;
};

// No widgets are used here, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestSubtitleAlignment)
#include "tst_subtitle_alignment.moc"
