/*
 * Feeds synthetic noise, tones and silence to the peak extraction and checks which frame and bin
 * come out as the peak of each cell, a cell being one band over a row of 16 frames. Expected peaks
 * come from reasoning about a pure tone or from a slow direct transform of the same samples. Most
 * inputs go straight into a PeakGridAccumulator, fed first and then finished; the file tests go
 * through peaksFromPcmFile, which also checks the sample count, and its blob must equal the one
 * from memory.
 */
#include "services/subtitle/fingerprint_peak_dsp.h"

#include "support/qkfp_builder.h"
#include "support/speech_pcm.h"

#include <QtTest>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <tuple>

using qktest::Peak;

namespace {

// These sizes have to agree with those of the accumulator, since the expected frame numbers and
// the direct transform are built on them.
constexpr int kFrame = 1024;
constexpr int kHop = 512;

// Shortest input that holds the given number of frames, at least one: the first takes 1024
// samples, each further one adds 512. For 16 frames that is 1024 + 512 * 15 = 8704.
std::int64_t samplesForFrames(int frames)
{
    return kFrame + std::int64_t(kHop) * (frames - 1);
}

// A fixed seed makes the samples the same on each run, so a failure can be repeated.
std::vector<float> noise(std::int64_t n, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, 0.3f);
    std::vector<float> samples(static_cast<std::size_t>(n));
    for (float &s : samples)
        s = gauss(random);
    return samples;
}

// A 1000 Hz tone: bin 128 exactly, and its period of 8 samples divides the hop, so every frame holds
// the same samples.
std::vector<float> tone1000(std::int64_t n, double amplitude)
{
    std::vector<float> samples(static_cast<std::size_t>(n));
    // The phase comes from i % 8 rather than from a growing angle, whose rounding would differ
    // between frames and break the exact tie that the steady tone relies on.
    for (std::int64_t i = 0; i < n; ++i)
        samples[std::size_t(i)] = float(amplitude * std::sin(2.0 * std::numbers::pi * double(i % 8) / 8.0));
    return samples;
}

std::vector<Peak> peaksOf(const std::vector<float> &samples)
{
    PeakGridAccumulator accumulator;
    accumulator.feed(samples.data(), std::int64_t(samples.size()));
    return qktest::peaksOfBlob(accumulator.finish());
}

// The upper edge belongs to the next band. The result is -1 from the last edge on, so a caller
// that uses it as an index must stay below that edge; bins under the first edge would count as
// band 0.
int bandOf(int bin)
{
    for (int b = 0; b < PeakGridAccumulator::kBands; ++b) {
        if (bin < PeakGridAccumulator::kBandEdges[b + 1])
            return b;
    }
    return -1;
}

} // namespace

class TestFingerprintPeakDsp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A failure here stops the whole run, so the file tests can rely on the folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The claimed count must fit the file length exactly, in both directions. For the overflow
    // row, 2^62 samples times 4 bytes is 2^64, which wraps to 0 and would equal the length of the
    // empty file written for it.
    void fileLengthMustMatch_data()
    {
        QTest::addColumn<std::int64_t>("written");
        QTest::addColumn<std::int64_t>("claimed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exact") << std::int64_t(5000) << std::int64_t(5000) << true;
        QTest::newRow("truncated write") << std::int64_t(4999) << std::int64_t(5000) << false;
        QTest::newRow("longer file") << std::int64_t(5001) << std::int64_t(5000) << false;
        QTest::newRow("negative count") << std::int64_t(0) << std::int64_t(-1) << false;
        // samples * 4 would overflow 64 bits and could come out equal to a small length.
        QTest::newRow("overflowing count") << std::int64_t(0) << (std::int64_t(1) << 62) << false;
    }
    void fileLengthMustMatch()
    {
        QFETCH(std::int64_t, written);
        QFETCH(std::int64_t, claimed);
        const QString path = m_dir.filePath(QStringLiteral("length.f32"));
        QVERIFY(qktest::writeFloatPcm(path, noise(written, 1)));
        QTEST(peaksFromPcmFile(path, claimed).has_value(), "accepted");
    }

    // An absent file is an exception, whereas a file of the wrong length gives an empty optional.
    void missingFileThrows()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 peaksFromPcmFile(m_dir.filePath(QStringLiteral("absent.f32")), 10));
    }

    // A frame needs 1024 samples, and one row of 16 frames yields at most one peak for each of the
    // 8 bands. A maxFrame of -1 goes with rows that expect no peaks.
    void shortInputs_data()
    {
        QTest::addColumn<std::vector<float>>("samples");
        QTest::addColumn<int>("maxPeaks");
        QTest::addColumn<int>("maxFrame");
        QTest::newRow("1023 samples: no frame") << noise(1023, 2) << 0 << -1;
        QTest::newRow("16 frames: one row") << noise(samplesForFrames(16), 3) << 8 << 15;
        QTest::newRow("silence") << std::vector<float>(std::size_t(samplesForFrames(40)), 0.0f) << 0 << -1;
    }
    void shortInputs()
    {
        QFETCH(std::vector<float>, samples);
        QFETCH(int, maxPeaks);
        QFETCH(int, maxFrame);
        const std::vector<Peak> peaks = peaksOf(samples);
        QVERIFY(int(peaks.size()) <= maxPeaks);
        if (maxPeaks == 0) {
            PeakGridAccumulator accumulator;
            accumulator.feed(samples.data(), std::int64_t(samples.size()));
            // Without peaks the blob is just its four-byte count, zero.
            QCOMPARE(accumulator.finish(), QByteArray(4, '\0'));
        } else {
            QCOMPARE(int(peaks.size()), maxPeaks); // noise reaches every band
        }
        for (const Peak &peak : peaks)
            QVERIFY(int(peak.frame) <= maxFrame);
    }

    void toneSitsAtItsBin_data()
    {
        QTest::addColumn<bool>("rising");
        QTest::addColumn<std::vector<std::uint32_t>>("frames");
        // A steady tone is equally strong in every frame: the earliest frame of a row wins.
        QTest::newRow("steady") << false << std::vector<std::uint32_t>{0, 16, 32};
        // With growing volume the last frame of a row is the loudest: 15, 31 and 47 for three
        // rows.
        QTest::newRow("rising") << true << std::vector<std::uint32_t>{15, 31, 47};
    }
    void toneSitsAtItsBin()
    {
        QFETCH(bool, rising);
        QFETCH(std::vector<std::uint32_t>, frames);
        std::vector<float> samples = tone1000(samplesForFrames(48), 0.5);
        if (rising) {
            // The gain climbs from 0.1 to nearly 1.1, which takes the amplitude from 0.05 to about
            // 0.55.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] *= float(0.1 + double(i) / double(samples.size()));
        }
        std::vector<std::uint32_t> band5Frames;
        for (const Peak &peak : peaksOf(samples)) {
            // Under a Hann window a tone exactly on bin 128 fills just bins 127 to 129. The rising
            // tone is no longer purely periodic and may put weak peaks elsewhere, so there the
            // other bands are skipped.
            if (!rising)
                QCOMPARE(bandOf(peak.bin), 5); // the window leaks nothing into other bands
            if (bandOf(peak.bin) == 5) {
                QCOMPARE(peak.bin, std::uint16_t(128));
                band5Frames.push_back(peak.frame);
            }
        }
        QCOMPARE(band5Frames, frames);
    }

    // Each band's peak is its strongest bin over the row: checked against a direct DFT of the same
    // periodic-Hann-windowed frames.
    void matchesDirectTransform()
    {
        const std::vector<float> samples = noise(samplesForFrames(32), 4);
        // Two rows of 8 bands make 16 cells. Starting below zero lets the first magnitude in a
        // cell be taken whatever its size.
        std::vector<double> best(16, -1.0);
        std::vector<Peak> expected(16);
        // Long double keeps the rounding of this plain sum small, so that it can serve as the
        // yardstick for the faster transform.
        constexpr long double twoPi = 2.0L * std::numbers::pi_v<long double>;
        std::vector<long double> window(kFrame), cosines(kFrame), sines(kFrame);
        for (int i = 0; i < kFrame; ++i) {
            window[std::size_t(i)] = 0.5L - 0.5L * std::cos(twoPi * i / kFrame);
            cosines[std::size_t(i)] = std::cos(-twoPi * i / kFrame);
            sines[std::size_t(i)] = std::sin(-twoPi * i / kFrame);
        }
        for (int f = 0; f < 32; ++f) {
            for (int bin = 8; bin < 504; ++bin) {
                long double re = 0, im = 0;
                for (int i = 0; i < kFrame; ++i) {
                    const long double x = samples[std::size_t(f * kHop + i)] * window[std::size_t(i)];
                    // Sine and cosine repeat after 1024 steps, so one table serves all bins: bin 8
                    // at sample 200 gives 1600 % 1024 = 576. The largest product, 503 * 1023, fits
                    // an int.
                    const auto k = std::size_t((bin * i) % kFrame);
                    re += x * cosines[k];
                    im += x * sines[k];
                }
                const std::complex<long double> sum(re, im);
                const double magnitude = double(std::abs(sum));
                // Frame 20 in band 5 lands in cell 1 * 8 + 5 = 13. The bins from 8 to 503 must lie
                // within the bands, or bandOf() would give -1 and a wrong cell.
                const int cell = (f / 16) * 8 + bandOf(bin);
                // Strictly greater, so on a tie the earlier frame stays, and within a frame the
                // lower bin.
                if (magnitude > best[std::size_t(cell)]) {
                    best[std::size_t(cell)] = magnitude;
                    expected[std::size_t(cell)] = {std::uint32_t(f), std::uint16_t(bin)};
                }
            }
        }
        // Cells are filled by row and band, but the blob lists peaks by frame and then bin. Two
        // bands can peak in the same frame, so the bin is needed to settle the order.
        std::sort(expected.begin(), expected.end(), [](const Peak &a, const Peak &b) {
            return std::tie(a.frame, a.bin) < std::tie(b.frame, b.bin);
        });
        const std::vector<Peak> peaks = peaksOf(samples);
        // Noise leaves no cell empty, so the counts agree and the loop below can index both lists.
        QCOMPARE(peaks.size(), expected.size());
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            QCOMPARE(peaks[i].frame, expected[i].frame);
            QCOMPARE(peaks[i].bin, expected[i].bin);
        }
    }

    // Frames straddle feed calls and file blocks; the peaks must not depend on how input arrives.
    void independentOfChunking()
    {
        // This length gives 584 frames with 481 samples left over, so the input ends in the middle
        // of a frame and also in the middle of a row.
        const std::vector<float> samples = noise(300001, 5);
        PeakGridAccumulator whole;
        whole.feed(samples.data(), std::int64_t(samples.size()));
        const QByteArray expected = whole.finish();
        // More than the count field, so the comparisons below are not between two empty blobs.
        QVERIFY(expected.size() > 4);

        PeakGridAccumulator pieces;
        // Sizes just below, at and above a frame, plus some that span many. They add up to 176120,
        // so the list is started a second time.
        const std::int64_t sizes[] = {1, 511, 1023, 1024, 1025, 7000, 65536, 100000};
        std::int64_t done = 0;
        for (int i = 0; done < std::int64_t(samples.size()); ++i) {
            // Cuts the last piece to what is left: 47761 samples instead of 100000.
            const std::int64_t n = std::min(sizes[i % 8], std::int64_t(samples.size()) - done);
            pieces.feed(samples.data() + done, n);
            done += n;
        }
        QCOMPARE(pieces.finish(), expected);

        const QString path = m_dir.filePath(QStringLiteral("blocks.f32"));
        QVERIFY(qktest::writeFloatPcm(path, samples));
        // The same samples read back from a file have to give the same bytes as the single feed.
        QCOMPARE(peaksFromPcmFile(path, std::int64_t(samples.size())), std::optional<QByteArray>(expected));
    }

private:
    // Shared by the file tests and deleted together with the test object.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestFingerprintPeakDsp)
#include "tst_fingerprint_peak_dsp.moc"
