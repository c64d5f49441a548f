// Alignment of real speech: espeak-ng content as the transcript's audio, the same content with an
// ad spliced in sample-exactly as the player's audio.
#include "services/subtitle/fingerprint_matcher.h"
#include "services/subtitle/fingerprint_peak_dsp.h"

#include "support/qkfp_builder.h"
#include "support/speech_pcm.h"

#include <QCoroTask>
#include <QProcess>
#include <QtTest>

#include <nlohmann/json.hpp>

namespace {

using OptMs = std::optional<qint64>;
// The speech is sampled at 8000 Hz, so a time in whole milliseconds converts to samples without
// rounding.
constexpr qint64 kSamplesPerMs = 8;
// Offsets are whole frames; the truth may lie half-way between two.
constexpr qint64 kOffsetToleranceMs = 64;
// Ad-range bounds come from whole seconds with votes.
constexpr qint64 kBoundToleranceMs = 2500;

// atSample may be 0, which puts the ad in front, or content.size(), which appends it. The ranges
// aren't checked: ad must hold at least adSamples samples.
std::vector<float> spliced(const std::vector<float> &content, qint64 atSample, const std::vector<float> &ad,
                           qint64 adSamples)
{
    std::vector<float> player;
    player.reserve(content.size() + std::size_t(adSamples));
    player.insert(player.end(), content.begin(), content.begin() + atSample);
    player.insert(player.end(), ad.begin(), ad.begin() + adSamples);
    player.insert(player.end(), content.begin() + atSample, content.end());
    return player;
}

// Both the reference and the player's audio pass through here, so the two sides of a match get
// their peaks in the same way.
QByteArray peaksOf(const std::vector<float> &samples)
{
    PeakGridAccumulator accumulator;
    accumulator.feed(samples.data(), std::int64_t(samples.size()));
    return accumulator.finish();
}

// Wraps the future in a coroutine so that QCoro::waitFor can drive it from plain test code. The
// future is a parameter and not a capture, so the coroutine frame holds its own copy.
template<typename T>
T await(const qk::Future<T> &future)
{
    return QCoro::waitFor([](qk::Future<T> f) -> QCoro::Task<T> { co_return co_await f; }(future));
}

bool near(qint64 actual, qint64 expected, qint64 tolerance)
{
    return std::llabs(actual - expected) <= tolerance;
}

} // namespace

// Synthesizes the speech once and splices the ad in anew for each test, so the shared samples and
// the reference stay as initTestCase left them.
class TestFingerprintAlignment : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before the other tests and skips them if a check here fails, so they can
    // rely on the lengths verified below.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QStringList words = qktest::contentWords();
        const qktest::Voice voices[] = {
            {"en-us", 165, 50}, {"en-gb", 175, 40}, {"en-gb-scotland", 155, 60}, {"en-029", 170, 45}};
        // The seed goes up with each voice, 11 to 14, so the four parts aren't made from the same
        // seed.
        std::uint32_t seed = 11;
        for (const qktest::Voice &voice : voices) {
            const std::vector<float> part =
                qktest::speechPcm8k(qktest::variedSentences(40, seed++, words), voice, m_dir.path());
            QVERIFY(!part.empty());
            m_content.insert(m_content.end(), part.begin(), part.end());
        }
        // 9 minutes at least, so that the mid-roll at 317.3 s has content on both sides.
        QVERIFY2(m_content.size() >= 9 * 60 * 8000, qPrintable(QString::number(m_content.size() / 8000)));

        // The ad has its own word list, voice and seed, to keep it from matching the content.
        const QStringList adWords =
            QStringLiteral("buy now save money discount offer limited today premium subscription "
                           "deal price free shipping order online special bonus exclusive member "
                           "upgrade brand quality guarantee call visit code percent")
                .split(u' ');
        m_ad = qktest::speechPcm8k(qktest::variedSentences(40, 99, adWords), {"en-us+f3", 195, 80},
                                   m_dir.path());
        // spliced reads up to 60 s of the ad without a bounds check, so a longer row needs a
        // longer ad.
        QVERIFY(m_ad.size() >= 70 * 8000);

        // Built from the content without the ad: times in the reference are transcript times.
        m_reference = qktest::QkfpBuilder().addPeaks(qktest::peaksOfBlob(peaksOf(m_content))).build();
    }

    void alignsAroundAds_data()
    {
        // 0 is a pre-roll, and -1 stands for the end of the content, whose length depends on the
        // synthesized speech.
        QTest::addColumn<qint64>("adAtMs");    // player time where the ad starts
        QTest::addColumn<qint64>("adSamples"); // its exact length
        QTest::addColumn<bool>("completeAudio");

        // 47104 ms is exactly 736 frames of 64 ms, so here a whole-frame offset can match the
        // truth.
        QTest::newRow("47.104 s mid-roll at 317.3 s")
            << qint64(317300) << qint64(47104 * kSamplesPerMs) << true;
        // 60 s is 937.5 frames: the offset lies half-way between two frames.
        QTest::newRow("60 s mid-roll at 317.3 s") << qint64(317300) << qint64(60000 * kSamplesPerMs) << true;
        // 20000 / 64 is 312.5 frames, so this offset too lies half-way between two.
        QTest::newRow("20 s pre-roll") << qint64(0) << qint64(20000 * kSamplesPerMs) << true;
        QTest::newRow("30 s post-roll") << qint64(-1) << qint64(30000 * kSamplesPerMs) << true;
        // The same samples as the row above, but the matcher is told that more audio may follow,
        // so no ad range is expected at the end.
        QTest::newRow("30 s post-roll, partial audio")
            << qint64(-1) << qint64(30000 * kSamplesPerMs) << false;
    }
    void alignsAroundAds()
    {
        QFETCH(qint64, adAtMs);
        QFETCH(qint64, adSamples);
        QFETCH(bool, completeAudio);
        const qint64 contentMs = qint64(m_content.size()) / kSamplesPerMs;
        const bool postRoll = adAtMs < 0;
        const qint64 atSample = postRoll ? qint64(m_content.size()) : adAtMs * kSamplesPerMs;
        const qint64 adMs = adSamples / kSamplesPerMs;
        const std::vector<float> player = spliced(m_content, atSample, m_ad, adSamples);
        const qint64 playerMs = qint64(player.size()) / kSamplesPerMs;

        const auto alignment =
            await(matchFingerprint(peaksOf(player), m_reference, playerMs, contentMs, completeAudio));
        QVERIFY(alignment);
        QVERIFY2(alignment->coverage >= 0.9, qPrintable(QString::number(alignment->coverage)));

        // Before the ad the clocks agree; after it the transcript is behind by the ad's length.
        const qint64 before = 0;
        // An offset is added to player time to get transcript time. With the 47.104 s ad it is
        // -47104, so 400000 ms in the player is 352896 ms in the transcript.
        const qint64 after = postRoll ? 0 : -adMs;
        QVERIFY(!alignment->segments.isEmpty());
        // After a pre-roll the first content heard is already late, so the first segment has the
        // later offset.
        QVERIFY2(near(alignment->segments.first().offsetMs, adAtMs == 0 ? after : before, kOffsetToleranceMs),
                 qPrintable(QString::number(alignment->segments.first().offsetMs)));
        QVERIFY(near(alignment->segments.last().offsetMs, after, kOffsetToleranceMs));
        // One ad changes the offset at most once. A third segment would mean that the ad itself
        // was matched or a stretch was split.
        QVERIFY(alignment->segments.size() <= 2);
        // In the post-roll rows the point tested below is 10 s into the 30 s ad, where the last
        // segment's offset of 0 still has to apply.
        const SubtitleTimeMapper mapper = SubtitleTimeMapper::piecewise(alignment->segments);
        const qint64 late = playerMs - 20000; // well after a mid-roll, inside the content
        QVERIFY(near(mapper.playerToTranscript(late), late + after, kOffsetToleranceMs));

        // The list stays empty for a post-roll in partial audio. An empty optional means that
        // there is no content on that side of the ad.
        QList<AdRange> expected;
        if (adAtMs == 0)
            expected.append({0, adMs, OptMs(), OptMs(after)});
        else if (!postRoll)
            expected.append({adAtMs, adAtMs + adMs, OptMs(before), OptMs(after)});
        else if (completeAudio)
            expected.append({contentMs, kAdRangeToEndMs, OptMs(before), OptMs()});
        const QList<AdRange> &ranges = alignment->adRanges;
        // The sizes must agree before the loop, which indexes both lists with i.
        QCOMPARE(ranges.size(), expected.size());
        for (qsizetype i = 0; i < ranges.size(); ++i) {
            const AdRange &r = ranges[i];
            const AdRange &e = expected[i];
            QVERIFY2(near(r.startMs, e.startMs, kBoundToleranceMs), qPrintable(QString::number(r.startMs)));
            // An ad that runs to the end carries the marker kAdRangeToEndMs instead of a time, so
            // equality is tried before the tolerance.
            QVERIFY2(r.endMs == e.endMs || near(r.endMs, e.endMs, kBoundToleranceMs),
                     qPrintable(QString::number(r.endMs)));
            // These two checks leave the test on a mismatch, so the dereferences below find a
            // value whenever the expected range has one.
            QCOMPARE(r.offsetBeforeMs.has_value(), e.offsetBeforeMs.has_value());
            QCOMPARE(r.offsetAfterMs.has_value(), e.offsetAfterMs.has_value());
            if (e.offsetBeforeMs)
                QVERIFY(near(*r.offsetBeforeMs, *e.offsetBeforeMs, kOffsetToleranceMs));
            if (e.offsetAfterMs)
                QVERIFY(near(*r.offsetAfterMs, *e.offsetAfterMs, kOffsetToleranceMs));
        }
    }

    // The command-line tool reads the files the host would write and prints the same alignment.
    void toolPrintsAlignment()
    {
        const std::vector<float> player =
            spliced(m_content, 317300 * kSamplesPerMs, m_ad, 47104 * kSamplesPerMs);
        const QString pcmPath = m_dir.filePath(QStringLiteral("player.f32"));
        const QString referencePath = m_dir.filePath(QStringLiteral("reference.qkfp"));
        QVERIFY(qktest::writeFloatPcm(pcmPath, player));
        QFile reference(referencePath);
        QVERIFY(reference.open(QIODevice::WriteOnly));
        QCOMPARE(reference.write(m_reference), qint64(m_reference.size()));
        // Closed before the tool starts, so that the buffered bytes are in the file when the tool
        // reads it.
        reference.close();

        const auto filePeaks = peaksFromPcmFile(pcmPath, qint64(player.size()));
        // Reading from the file must give the same peaks as feeding the samples from memory.
        // Comparing with an optional also catches a failed read before the dereference below.
        QCOMPARE(filePeaks, std::optional<QByteArray>(peaksOf(player)));
        // The tool gets just two paths and no lengths, so the expected result is computed without
        // the lengths as well.
        const auto expected = matchInIsolate({*filePeaks, m_reference, std::nullopt, std::nullopt, true});
        QVERIFY(expected);

        QProcess tool;
        // QUOKKA_BINARY_DIR must name the folder that holds bin/qk-align. If the program can't
        // start, waitForFinished returns false and the test stops there.
        tool.start(qEnvironmentVariable("QUOKKA_BINARY_DIR") + QStringLiteral("/bin/qk-align"),
                   {pcmPath, referencePath});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 0);
        // Standard output must be one JSON document and nothing more, or parse throws.
        const auto out = nlohmann::json::parse(tool.readAllStandardOutput().toStdString());
        QCOMPARE(out["matched"].get<bool>(), true);
        // The blob is a 4-byte count followed by 6 bytes for each peak, so two peaks take 16 bytes
        // and (16 - 4) / 6 gives 2.
        QCOMPARE(out["peaks"].get<qint64>(), qint64(filePeaks->size() - 4) / 6);
        QCOMPARE(out["coverage"].get<double>(), expected->coverage);
        QCOMPARE(out["segments"].size(), std::size_t(expected->segments.size()));
        for (std::size_t i = 0; i < out["segments"].size(); ++i) {
            QCOMPARE(out["segments"][i]["offset_ms"].get<qint64>(),
                     expected->segments[qsizetype(i)].offsetMs);
            QCOMPARE(out["segments"][i]["player_start_ms"].get<qint64>(),
                     expected->segments[qsizetype(i)].playerStartMs);
        }
        QCOMPARE(out["ad_ranges"].size(), std::size_t(1));
        const auto &range = out["ad_ranges"][0];
        QCOMPARE(range["start_ms"].get<qint64>(), expected->adRanges[0].startMs);
        QCOMPARE(range["end_ms"].get<qint64>(), expected->adRanges[0].endMs);
        // A mid-roll has content on both sides, so both offsets are set and can be dereferenced.
        QCOMPARE(range["offset_before_ms"].get<qint64>(), *expected->adRanges[0].offsetBeforeMs);
        QCOMPARE(range["offset_after_ms"].get<qint64>(), *expected->adRanges[0].offsetAfterMs);
    }

    // Both inputs are bad: 5 bytes is one float and a stray byte, and the reference file is never
    // created. The tool must exit with 1 and print nothing that a caller could take for a result.
    void toolRejectsBadInput()
    {
        const QString odd = m_dir.filePath(QStringLiteral("odd.f32"));
        QFile file(odd);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abcde");
        file.close();
        QProcess tool;
        tool.start(qEnvironmentVariable("QUOKKA_BINARY_DIR") + QStringLiteral("/bin/qk-align"),
                   {odd, m_dir.filePath(QStringLiteral("missing.qkfp"))});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY(tool.readAllStandardOutput().isEmpty());
    }

private:
    // Holds the speech synthesizer's files as well as the tool's inputs, and is removed with the
    // test object.
    QTemporaryDir m_dir;
    std::vector<float> m_content;
    std::vector<float> m_ad;
    QByteArray m_reference;
};

QTEST_GUILESS_MAIN(TestFingerprintAlignment)
#include "tst_fingerprint_alignment.moc"
