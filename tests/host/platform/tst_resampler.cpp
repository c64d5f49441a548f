/*
 * Checks a streaming sample-rate converter with an 8000 Hz target against fixed output bits,
 * output counts, and limits on level in decibels. Most tests go through one helper that builds a
 * converter, feeds it the input in chosen block sizes, flushes it and returns what the sink
 * collected. The input comes from small generators that give the same samples on every run. Filter
 * length and frequency response are read straight from the converter's table of taps, with no
 * samples fed. A slot ending in _data supplies the rows for the slot of the same name without that
 * ending.
 */
#include "host/platform/resampler.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Gathers what a converter hands out. The sink captures this object's address, so the object must
// stay in place, neither moved nor destroyed, for as long as the sink is in use.
struct Collected
{
    std::vector<float> samples;
    // One entry per sink call, so a test can check how the output was cut up as well as its
    // samples.
    std::vector<int64_t> blocks;
    Resampler::Sink sink()
    {
        return [this](const float *p, int64_t n) {
            samples.insert(samples.end(), p, p + n);
            blocks.push_back(n);
        };
    }
};

// The same pseudo-random input as the reference values below were computed from.
std::vector<float> lcgInput(int n)
{
    std::vector<float> out;
    out.reserve(size_t(n));
    // The state stays below 2^31 and so does the multiplier, so the product stays below 2^62 and
    // the 64-bit arithmetic never wraps.
    uint64_t v = 12345;
    for (int i = 0; i < n; ++i) {
        v = (1103515245ull * v + 12345ull) % (1ull << 31);
        // The low 24 bits map to the range from -1 up to but not including 1: 0 gives -1, 8388608
        // gives 0. Each such value fits a float exactly, so the conversion does not round and the
        // input is the same on every machine.
        out.push_back(float(double(v % (1u << 24)) / 8388608.0 - 1.0));
    }
    return out;
}

// Comparing bits is stricter than comparing floats: it tells 0.0 from -0.0 and lets a NaN equal
// itself. The copy through memcpy avoids reading a float through an integer pointer, which the
// language does not allow.
uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Mixes in one whole 32-bit sample per step, where the usual FNV-1a takes single bytes. The
// reference hashes fit only this form, and they depend on the order of the samples too.
uint64_t fnv1a(const std::vector<float> &samples)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (float f : samples) {
        h ^= bitsOf(f);
        h *= 0x100000001b3ull;
    }
    return h;
}

// Runs the whole input through a fresh converter. The block sizes are used in turn and start over
// when they run out, so the list must not be empty and needs a size above zero, or the loop would
// not advance.
std::vector<float> resampleAll(int32_t rate, const std::vector<float> &input,
                               const std::vector<int> &blockSizes, std::vector<int64_t> *sinkBlocks = nullptr)
{
    Resampler r(rate, 8000);
    Collected out;
    auto sink = out.sink();
    size_t pos = 0;
    size_t b = 0;
    while (pos < input.size()) {
        // The last block is cut to what is left. With 3000 samples and sizes 1, 7, 300, 2, nine
        // rounds take 2790, then 1 and 7, and the next block is 202 instead of 300.
        const size_t n = std::min(input.size() - pos, size_t(blockSizes[b++ % blockSizes.size()]));
        r.feed(input.data() + pos, int64_t(n), sink);
        pos += n;
    }
    // Has to follow the last feed: the tail of the output comes out here, and without it the
    // counts would fall short.
    r.flush(sink);
    if (sinkBlocks)
        *sinkBlocks = out.blocks;
    return out.samples;
}

// The angle is computed afresh from the index, not added up step by step, so rounding errors do
// not build up over a long tone.
std::vector<float> sine(int32_t rate, double hz, double amplitude, int n)
{
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < n; ++i)
        out[size_t(i)] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
    return out;
}

// Amplitude of the component at hz, fitted by least squares over the given samples.
double fittedAmplitude(const std::vector<float> &y, size_t from, size_t to, double hz, double rate)
{
    // Sums for the two normal equations of the fit y = a·sin + b·cos, where ss, cc and sc describe
    // the two waves and ys and yc their overlap with the signal.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * hz * double(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    // This goes to zero when one of the two waves vanishes at the sample points, as the sine does
    // at exactly half the rate. The frequency must therefore lie between zero and half the rate.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    // Combining both parts removes the phase, so a delay from the filter does not change the
    // result.
    return std::hypot(a, b);
}

// The range must hold at least one sample, as the sum is divided by its length.
double rms(const std::vector<float> &y, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(y[i]) * y[i];
    return std::sqrt(sum / double(to - from));
}

} // namespace

class TestResampler : public QObject
{
    Q_OBJECT
private slots:
    void besselI0Values()
    {
        QCOMPARE(besselI0(0.0), 1.0);
        QVERIFY(std::abs(besselI0(1.0) - 1.2660658777520082) < 1e-15);
        // I0(x) = sum (x/2)^(2k) / (k!)^2, summed here to full precision independently.
        double term = 1.0, sum = 1.0;
        for (int k = 1; k < 60; ++k) {
            // Each term is made from the one before, with 4.3 as half of 8.6, so no factorial is
            // needed. The first is 4.3² = 18.49; the terms shrink once k passes 4.3 and are far
            // below double precision long before k = 59.
            term *= (4.3 / k) * (4.3 / k);
            sum += term;
        }
        // The error is taken relative to the sum, because the value here is in the hundreds,
        // unlike the one near 1 above.
        QVERIFY(std::abs(besselI0(8.6) - sum) / sum < 1e-11);
    }

    // The half-length follows the rate at about 18 per multiple of 8000: 16000 gives 36, and 44100
    // / 8000 · 18 = 99.2 gives 99. At 48000 it is 107, one less than that rule would give. Below
    // the target it stays at 18 and does not shrink further.
    void filterLength_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("half");
        QTest::newRow("44100") << 44100 << 99;
        QTest::newRow("48000") << 48000 << 107;
        QTest::newRow("22050") << 22050 << 50;
        QTest::newRow("16000") << 16000 << 36;
        QTest::newRow("11025") << 11025 << 25;
        QTest::newRow("6000 below the target") << 6000 << 18;
    }
    void filterLength()
    {
        QFETCH(int, rate);
        QFETCH(int, half);
        Resampler r(rate, 8000);
        QCOMPARE(r.halfLength(), half);
        QCOMPARE(r.tapsPerPhase(), 2 * half);
        // Every phase row is normalised to unit gain.
        for (int p = 0; p < Resampler::kPhases; p += 511) {
            // Added up in double so that the check's own rounding stays well under the 1e-5
            // allowed. The step of 511 picks rows spread over the table instead of summing every
            // one.
            double sum = 0;
            for (int j = 0; j < r.tapsPerPhase(); ++j)
                sum += r.phaseRow(p)[j];
            QVERIFY2(std::abs(sum - 1.0) < 1e-5, qPrintable(QString::number(sum, 'g', 10)));
        }
    }

    // Reference outputs from a separate implementation of the same recipe (emulating single
    // precision step by step): any change in the order of the operations changes these bits.
    void matchesReferenceBits_data()
    {
        // The output count is inputs · 8000 / rate, rounded up: 3000 at 44100 is 544.2, so 545,
        // while 3000 at 48000 is exactly 500. The first and last samples are kept beside the hash
        // to help show where a mismatch lies.
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<quint64>("hash");
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("last");
        QTest::newRow("44100") << 44100 << 3000 << 545 << quint64(0x41c32d63b88e34c0ull) << 0xbe07d3e4u
                               << 0x3d8aeee8u;
        QTest::newRow("48000") << 48000 << 3000 << 500 << quint64(0x58825bac40c133a8ull) << 0xbde262eeu
                               << 0x3c2d1ed2u;
        QTest::newRow("11025") << 11025 << 1500 << 1089 << quint64(0x6b09017c44bdf010ull) << 0x3e19c35fu
                               << 0x3d5679aeu;
        QTest::newRow("96000") << 96000 << 5000 << 417 << quint64(0x092f5933e81e6aa4ull) << 0xbd549d06u
                               << 0x3d68258au;
        // 44100 / 8000 reduces to 441 / 80, so positions between input samples repeat every 80
        // outputs. 44101 shares no factor with 8000, so they repeat only after 8000.
        QTest::newRow("44101 odd rate")
            << 44101 << 3000 << 545 << quint64(0x84e6ff0ba1bbc27eull) << 0xbe07d365u << 0x3d878ee6u;
    }
    void matchesReferenceBits()
    {
        QFETCH(int, rate);
        QFETCH(int, inputs);
        QFETCH(int, outputs);
        QFETCH(quint64, hash);
        QFETCH(quint32, first);
        QFETCH(quint32, last);
        const auto input = lcgInput(inputs);
        // Each row runs twice, once as a single block and once in small uneven ones, and both must
        // give the same bits.
        for (const std::vector<int> &blocks : {std::vector<int>{inputs}, std::vector<int>{1, 7, 300, 2}}) {
            const auto out = resampleAll(rate, input, blocks);
            // The count is compared first: a failed QCOMPARE leaves the function, so front() and
            // back() are not reached on an empty result.
            QCOMPARE(int(out.size()), outputs);
            QCOMPARE(bitsOf(out.front()), first);
            QCOMPARE(bitsOf(out.back()), last);
            QCOMPARE(quint64(fnv1a(out)), hash);
        }
    }

    // A sample that is not a number reaches only the outputs whose taps cover it; the outputs summed
    // side by side with them stay finite.
    void nonFiniteSampleStaysWithinItsTaps_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<float>("sample");
        QTest::newRow("44100 infinity") << 44100 << std::numeric_limits<float>::infinity();
        QTest::newRow("48000 NaN") << 48000 << std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("11025 -infinity") << 11025 << -std::numeric_limits<float>::infinity();
    }
    void nonFiniteSampleStaysWithinItsTaps()
    {
        QFETCH(int, rate);
        QFETCH(float, sample);
        auto input = lcgInput(6000);
        // Far enough from both ends that the sample lies within full sets of taps, the longest
        // here being 214.
        const int64_t at = 3001;
        input[size_t(at)] = sample;
        const auto out = resampleAll(rate, input, {6000});
        const Resampler r(rate, 8000);
        int reached = 0;
        for (size_t n = 0; n < out.size(); ++n) {
            // Index of the first input sample under output n, negative near the start. At 44100,
            // output 527 sits at 2905, so its 198 taps cover 2807 to 3004 and include 3001. Output
            // 526 ends at 2998 and must stay finite. The last one reached is 562.
            const int64_t first = (int64_t(rate) * int64_t(n)) / 8000 - r.halfLength() + 1;
            const bool covers = first <= at && at < first + r.tapsPerPhase();
            reached += covers;
            // Infinity may turn into NaN once products are summed, so the check asks only whether
            // the output is finite, not which value it has.
            QVERIFY2(std::isfinite(out[n]) != covers, qPrintable(QString::number(n)));
        }
        // Without this the test could pass with no output covering the bad sample.
        QVERIFY(reached > 0);
    }

    // The expected count is inputs · 8000 / rate, rounded up, whatever the filter's length: one
    // sample more than a second at 44100 gives 8000.18, so 8001, and a single sample at 22050
    // still gives one output.
    void outputCount_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("outputs");
        QTest::newRow("one second at 44100") << 44100 << 44100 << 8000;
        QTest::newRow("one more sample") << 44100 << 44101 << 8001;
        QTest::newRow("48000") << 48000 << 48001 << 8001;
        QTest::newRow("a single sample") << 22050 << 1 << 1;
        QTest::newRow("below the target rate") << 6000 << 6000 << 8000;
        QTest::newRow("pass-through") << 8000 << 12345 << 12345;
    }
    void outputCount()
    {
        QFETCH(int, rate);
        QFETCH(int, inputs);
        QFETCH(int, outputs);
        const auto out = resampleAll(rate, std::vector<float>(size_t(inputs), 0.25f), {4096});
        QCOMPARE(int(out.size()), outputs);
    }

    void passThroughKeepsSamples()
    {
        Resampler r(8000, 8000);
        QVERIFY(r.passThrough());
        Collected out;
        auto sink = out.sink();
        const auto input = lcgInput(1000);
        // An empty feed must not call the sink at all, not even with a length of zero.
        r.feed(input.data(), 0, sink);
        QVERIFY(out.blocks.empty());
        r.feed(input.data(), 600, sink);
        r.feed(input.data() + 600, 400, sink);
        r.flush(sink);
        // Blocks go through with their own sizes, neither joined nor split, and the flush adds
        // none.
        QCOMPARE(out.blocks, (std::vector<int64_t>{600, 400}));
        QVERIFY(out.samples == input);
    }

    void blockSizesDoNotChangeOutput()
    {
        const auto input = lcgInput(1000000);
        std::vector<int64_t> oneBlockSizes;
        const auto whole = resampleAll(44100, input, {int(input.size())}, &oneBlockSizes);
        const auto single = resampleAll(44100, input, {1});
        // A fixed seed gives the same block sizes, from 1 to 20000, on every run, so a failure can
        // be repeated.
        std::mt19937 rng(7);
        std::vector<int> randomSizes;
        for (int i = 0; i < 200; ++i)
            randomSizes.push_back(int(rng() % 20000) + 1);
        const auto random = resampleAll(44100, input, randomSizes);
        QCOMPARE(whole.size(), size_t(181406)); // ceil(1e6 · 8000 / 44100)
        QVERIFY(whole == single);
        QVERIFY(whole == random);
        // Fed at once, the sink sees full blocks and a short one from the feed, then the flush's tail.
        for (size_t i = 0; i + 2 < oneBlockSizes.size(); ++i)
            QCOMPARE(oneBlockSizes[i], int64_t(Resampler::kOutputBlock));
        // The last two entries are left out of the loop above: the feed's remainder, which must be
        // short, and the flush's tail, whose size is not checked.
        QVERIFY(oneBlockSizes[oneBlockSizes.size() - 2] < Resampler::kOutputBlock);
    }

    void constantInputIsKeptInside()
    {
        const auto out = resampleAll(44100, std::vector<float>(44100, 1.0f), {5000});
        // Outputs whose taps all fall on input samples: from ceil((h - 1)·d/s) to the tail.
        const size_t from = size_t(std::ceil(98 * 8000.0 / 44100));
        // With 8000 outputs this gives 8000 - 18 - 1 = 7981. The last output checked, 7980, sits
        // at input 43989, and its taps end at 44088, inside the 44100 samples. Nearer the ends
        // some taps fall outside the input, so the level there is not 1.
        const size_t to = out.size() - size_t(std::ceil(99 * 8000.0 / 44100)) - 1;
        for (size_t i = from; i < to; ++i)
            QVERIFY2(std::abs(out[i] - 1.0f) < 2e-6f, qPrintable(QString::number(i)));
    }

    void frequencyResponse_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("minDb");
        QTest::addColumn<double>("maxDb");
        for (int rate : {44100, 48000, 22050}) {
            const QByteArray r = QByteArray::number(rate);
            // 48 kHz has a slightly shorter filter in time, so its pass band edge droops a little more.
            const double flat = rate == 48000 ? 0.002 : 0.001;
            for (double hz : {50.0, 440.0, 1000.0, 2000.0, 3000.0})
                QTest::newRow(QByteArray(r + " pass " + QByteArray::number(hz)).constData())
                    << rate << hz << -flat << flat;
            // Here the filter is halfway down: a gain of one half is about -6.02 dB.
            QTest::newRow(QByteArray(r + " 3600").constData()) << rate << 3600.0 << -6.5 << -5.5;
            QTest::newRow(QByteArray(r + " 4000").constData()) << rate << 4000.0 << -34.0 << -32.0;
            // The -200 dB in the stop band rows only leaves the lower side open; the upper limit
            // is what counts. It is looser here, close to the slope, than from 5000 Hz on.
            QTest::newRow(QByteArray(r + " 4500").constData()) << rate << 4500.0 << -200.0 << -87.0;
            for (double hz : {5000.0, 6000.0, 7500.0, 9000.0})
                QTest::newRow(QByteArray(r + " stop " + QByteArray::number(hz)).constData())
                    << rate << hz << -200.0 << -91.0;
        }
        // These tones lie near half of their own input rates, and above the 11025 Hz that a 22050
        // Hz input can carry, so they stay out of the shared loop.
        QTest::newRow("44100 stop 15000") << 44100 << 15000.0 << -200.0 << -91.0;
        QTest::newRow("48000 stop 21000") << 48000 << 21000.0 << -200.0 << -91.0;
    }
    // The filter's own response, from each phase row's taps (spaced one input sample apart).
    void frequencyResponse()
    {
        QFETCH(int, rate);
        QFETCH(double, hz);
        QFETCH(double, minDb);
        QFETCH(double, maxDb);
        Resampler r(rate, 8000);
        // Takes the first row, the last and three between. Each must meet the limits by itself,
        // since an average could hide one bad row.
        for (int phase : {0, 1024, 2048, 3072, 4095}) {
            const float *row = r.phaseRow(phase);
            double re = 0, im = 0;
            for (int j = 0; j < r.tapsPerPhase(); ++j) {
                const double w = 2.0 * std::numbers::pi * hz * j / rate;
                re += row[j] * std::cos(w);
                im -= row[j] * std::sin(w);
            }
            // Only the size of the complex sum counts, so the differing delays of the rows do not
            // matter.
            const double db = 20.0 * std::log10(std::hypot(re, im));
            QVERIFY2(db >= minDb && db <= maxDb,
                     qPrintable(QStringLiteral("phase %1: %2 dB").arg(phase).arg(db, 0, 'f', 5)));
        }
    }

    // A tone through the whole stream keeps its level in the pass band; a tone above 4 kHz leaves
    // next to nothing behind after the rate change.
    void tonesThroughTheStream_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("minDb");
        QTest::addColumn<double>("maxDb");
        QTest::newRow("44100 1000") << 44100 << 1000.0 << -0.002 << 0.002;
        QTest::newRow("48000 2500") << 48000 << 2500.0 << -0.002 << 0.002;
        QTest::newRow("44100 6000") << 44100 << 6000.0 << -200.0 << -90.0;
        QTest::newRow("22050 9000") << 22050 << 9000.0 << -200.0 << -90.0;
    }
    void tonesThroughTheStream()
    {
        QFETCH(int, rate);
        QFETCH(double, hz);
        QFETCH(double, minDb);
        QFETCH(double, maxDb);
        const double amplitude = 0.5;
        const auto out = resampleAll(rate, sine(rate, hz, amplitude, 2 * rate), {8192});
        // Leaves out 50 ms at each end, where the tone starts and stops and the filter sees an
        // incomplete signal.
        const size_t from = 400, to = out.size() - 400;
        // Below 4000 Hz the tone keeps its frequency and can be fitted there. Above it, what is
        // left folds down, 6000 Hz to 2000 and 9000 Hz to 1000, so all the remaining energy is
        // measured instead. A sine's RMS is its amplitude divided by √2, hence the factor.
        const double gain = hz < 4000.0 ? fittedAmplitude(out, from, to, hz, 8000.0) / amplitude
                                        : rms(out, from, to) * std::sqrt(2.0) / amplitude;
        const double db = 20.0 * std::log10(gain);
        QVERIFY2(db >= minDb && db <= maxDb, qPrintable(QStringLiteral("%1 dB").arg(db, 0, 'f', 5)));
    }
};

// The tests need no window system, so a core application is enough. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestResampler)
#include "tst_resampler.moc"
