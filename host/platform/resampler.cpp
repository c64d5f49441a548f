#include "host/platform/resampler.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace {

constexpr double kKaiserBeta = 8.6;
// Outputs computed per round of Process; a multiple of the output block so that the sink sees the
// same block sizes as if the outputs were computed one by one.
constexpr int64_t kStagingOutputs = int64_t(Resampler::kOutputBlock) * 8;
// Below this many outputs a round is not worth splitting across threads.
constexpr int64_t kOutputsPerTask = 2048;
// Outputs of one lane group, and the groups summed side by side so that their additions overlap.
constexpr int kLanes = 8;
constexpr int kGroupsAtOnce = 4;
// The largest lane table built (floats); rates whose phases repeat only after longer are resampled
// without one.
constexpr size_t kMaxLaneTable = size_t(1) << 18;

using LaneSums = float __attribute__((vector_size(kLanes * sizeof(float))));

// Sums kGroupsAtOnce lane groups: group q reads span inputs from inputs[q] with the coefficient rows
// of tables[q]. Every lane is its own sum, in tap order, one multiplication and one addition a tap
// (the build never fuses them), so the result is the bits of the same sums taken one by one; a zero
// coefficient adds zero, which changes no sum. Built for AVX2 where the processor has it.
__attribute__((target_clones("avx2", "default"))) void
sumLaneGroups(const float *const *inputs, const float *const *tables, int span, float *out)
{
    LaneSums a0 = {}, a1 = {}, a2 = {}, a3 = {};
    static_assert(kGroupsAtOnce == 4);
    const float *x0 = inputs[0], *x1 = inputs[1], *x2 = inputs[2], *x3 = inputs[3];
    const float *t0 = tables[0], *t1 = tables[1], *t2 = tables[2], *t3 = tables[3];
    for (int k = 0; k < span; ++k) {
        LaneSums c0, c1, c2, c3;
        std::memcpy(&c0, t0 + k * kLanes, sizeof c0);
        std::memcpy(&c1, t1 + k * kLanes, sizeof c1);
        std::memcpy(&c2, t2 + k * kLanes, sizeof c2);
        std::memcpy(&c3, t3 + k * kLanes, sizeof c3);
        a0 = a0 + x0[k] * c0;
        a1 = a1 + x1[k] * c1;
        a2 = a2 + x2[k] * c2;
        a3 = a3 + x3[k] * c3;
    }
    std::memcpy(out, &a0, sizeof a0);
    std::memcpy(out + kLanes, &a1, sizeof a1);
    std::memcpy(out + 2 * kLanes, &a2, sizeof a2);
    std::memcpy(out + 3 * kLanes, &a3, sizeof a3);
}

__attribute__((target_clones("avx2", "default"))) bool allFinite(const float *values, int64_t count)
{
    // Eight at a time (an exponent of all ones is an infinity or not a number), then the rest.
    using Words = uint32_t __attribute__((vector_size(kLanes * sizeof(uint32_t))));
    using Flags = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));
    constexpr uint32_t kExponent = 0x7F800000u;
    Flags found = {};
    int64_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Words words;
        std::memcpy(&words, values + i, sizeof words);
        found |= (words & kExponent) == kExponent;
    }
    bool any = false;
    for (int l = 0; l < kLanes; ++l)
        any = any || found[l] != 0;
    for (; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        any = any || (bits & kExponent) == kExponent;
    }
    return !any;
}

QThreadPool *resamplerPool()
{
    // Its own pool, so that resampling never waits behind unrelated work on the global pool.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        p->setExpiryTimeout(2000);
        return p;
    }();
    return pool;
}

} // namespace

double besselI0(double x)
{
    const double half = x * 0.5;
    double t = half * half;
    double sum = 1.0 + t;
    int k = 1;
    while (!(t < sum * 1e-12)) {
        k = k + 1;
        const double q = x / (2.0 * k);
        t = t * (q * q);
        sum = sum + t;
    }
    return sum;
}

Resampler::Resampler(int32_t sourceRate, int32_t targetRate)
    : m_sourceRate(sourceRate)
    , m_targetRate(targetRate)
    , m_passThrough(sourceRate == targetRate)
    , m_history(65536, 0.0f)
    , m_output(size_t(kStagingOutputs), 0.0f)
{
    if (m_passThrough)
        return;
    const double s = double(sourceRate);
    double c = (double(std::min(sourceRate, targetRate)) * 0.45) / s;
    c = c + c;
    m_halfLength = int32_t(std::ceil(16.0 / c));
    m_taps = 2 * m_halfLength;
    const double h = double(m_halfLength);
    const double windowNorm = besselI0(kKaiserBeta);
    m_table.assign(size_t(kPhases) * size_t(m_taps), 0.0f);
    for (int p = 0; p < kPhases; ++p) {
        float *row = m_table.data() + size_t(p) * size_t(m_taps);
        double sum = 0.0;
        for (int j = 0; j < m_taps; ++j) {
            const double x = ((h + double(p) * 0x1p-12) - 1.0) - double(j);
            const double r = x / h;
            double window = 0.0;
            if (!(r <= -1.0 || r >= 1.0))
                window = besselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / windowNorm;
            const double y = c * x;
            double sinc = 1.0;
            if (y != 0.0) {
                const double z = y * std::numbers::pi;
                sinc = std::sin(z) / z;
            }
            const double coefficient = (c * sinc) * window;
            row[j] = float(coefficient);
            sum += coefficient;
        }
        const float scale = float(1.0 / sum);
        for (int j = 0; j < m_taps; ++j)
            row[j] = row[j] * scale;
    }
    buildLaneTable();
}

int Resampler::phaseOf(int64_t n) const
{
    const int64_t remainder = (int64_t(m_sourceRate) * n) % m_targetRate;
    const int phase = int((double(remainder) / double(m_targetRate)) * 4096.0);
    return std::min(phase, kPhases - 1);
}

void Resampler::buildLaneTable()
{
    // The phase and the input step of output n repeat every d / gcd(s, d) outputs; groups of eight
    // repeat after the least common multiple of that and eight.
    const int64_t s = m_sourceRate;
    const int64_t d = m_targetRate;
    const int64_t period = d / std::gcd(s, d);
    const int64_t groups = std::lcm(period, int64_t(kLanes)) / kLanes;
    const int64_t span = (s * (kLanes - 1)) / d + 1 + m_taps;
    if (groups * span * kLanes > int64_t(kMaxLaneTable))
        return;
    m_laneGroups = int32_t(groups);
    m_laneSpan = int32_t(span);
    m_laneTable.assign(size_t(groups * span * kLanes), 0.0f);
    for (int64_t g = 0; g < groups; ++g) {
        const int64_t base = firstInputOf(g * kLanes);
        float *table = m_laneTable.data() + size_t(g * span * kLanes);
        for (int l = 0; l < kLanes; ++l) {
            const int64_t n = g * kLanes + l;
            const int64_t offset = firstInputOf(n) - base;
            const float *row = phaseRow(phaseOf(n));
            for (int j = 0; j < m_taps; ++j)
                table[size_t((offset + j) * kLanes + l)] = row[j];
        }
    }
}

void Resampler::feed(const float *samples, int64_t count, const Sink &sink)
{
    if (m_passThrough) {
        if (count > 0)
            sink(samples, count);
        return;
    }
    push(samples, count);
    process(sink);
}

void Resampler::flush(const Sink &sink)
{
    if (m_passThrough)
        return;
    const std::vector<float> zeros(size_t(m_halfLength), 0.0f);
    push(zeros.data(), int64_t(zeros.size()));
    process(sink);
}

void Resampler::push(const float *samples, int64_t count)
{
    if (count <= 0)
        return;
    const int64_t need = m_buffered + count;
    if (int64_t(m_history.size()) < need) {
        size_t size = std::max<size_t>(m_history.size(), 1);
        while (int64_t(size) < need)
            size *= 2;
        m_history.resize(size, 0.0f);
    }
    std::memcpy(m_history.data() + m_buffered, samples, size_t(count) * sizeof(float));
    m_buffered = need;
}

void Resampler::computeRange(int64_t first, int64_t count, float *out) const
{
    const int64_t s = m_sourceRate;
    const int64_t d = m_targetRate;
    const int taps = m_taps;
    const float *history = m_history.data();
    auto locate = [&](int64_t n, int64_t &firstInput, const float *&row) {
        const int64_t sp = s * n;
        const int64_t centre = sp / d;
        const int64_t remainder = sp % d;
        int phase = int((double(remainder) / double(d)) * 4096.0);
        if (phase > kPhases - 1)
            phase = kPhases - 1;
        firstInput = centre - m_halfLength + 1;
        row = phaseRow(phase);
    };

    // Lane groups where the table exists and the inputs are finite (a zero coefficient times an
    // infinite input would not add zero).
    const int64_t historyEnd = m_historyStart + m_buffered;
    const int64_t blockOutputs = int64_t(kLanes) * kGroupsAtOnce;
    bool lanes = m_laneGroups > 0;
    if (lanes) {
        const int64_t from = std::max(firstInputOf(first), m_historyStart);
        lanes = from < historyEnd && allFinite(history + (from - m_historyStart), historyEnd - from);
    }
    const int64_t laneCycle = int64_t(m_laneGroups) * kLanes;

    int64_t i = 0;
    while (i < count) {
        const int64_t n = first + i;
        if (lanes && n % kLanes == 0 && i + blockOutputs <= count) {
            const int64_t start = firstInputOf(n);
            const int64_t lastStart = firstInputOf(n + blockOutputs - kLanes);
            if (start >= m_historyStart && lastStart + m_laneSpan <= historyEnd) {
                const float *inputs[kGroupsAtOnce];
                const float *tables[kGroupsAtOnce];
                for (int q = 0; q < kGroupsAtOnce; ++q) {
                    const int64_t m = n + int64_t(q) * kLanes;
                    inputs[q] = history + (firstInputOf(m) - m_historyStart);
                    tables[q] = m_laneTable.data() + size_t(((m % laneCycle) / kLanes) * m_laneSpan * kLanes);
                }
                sumLaneGroups(inputs, tables, m_laneSpan, out + i);
                i += blockOutputs;
                continue;
            }
        }
        int64_t in0;
        const float *c0;
        locate(n, in0, c0);
        if (in0 < m_historyStart) {
            // Only at the very start of the stream: taps before the first input count as zero.
            float sum = 0.0f;
            for (int j = 0; j < taps; ++j) {
                const int64_t idx = in0 + j;
                if (idx >= m_historyStart)
                    sum += history[idx - m_historyStart] * c0[j];
            }
            out[i++] = sum;
            continue;
        }
        // One at a time up to the next lane group, where there are lane groups.
        if (i + 8 > count || (lanes && n % kLanes != 0)) {
            const float *x0 = history + (in0 - m_historyStart);
            float sum = 0.0f;
            for (int j = 0; j < taps; ++j)
                sum += x0[j] * c0[j];
            out[i++] = sum;
            continue;
        }
        // Eight independent outputs at once: each keeps its own in-order sum, so the result is the
        // same as one at a time, but the additions no longer wait on each other.
        int64_t in[8];
        const float *c[8];
        in[0] = in0;
        c[0] = c0;
        for (int l = 1; l < 8; ++l)
            locate(n + l, in[l], c[l]);
        const float *x[8];
        for (int l = 0; l < 8; ++l)
            x[l] = history + (in[l] - m_historyStart);
        float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, a4 = 0.0f, a5 = 0.0f, a6 = 0.0f, a7 = 0.0f;
        for (int j = 0; j < taps; ++j) {
            a0 += x[0][j] * c[0][j];
            a1 += x[1][j] * c[1][j];
            a2 += x[2][j] * c[2][j];
            a3 += x[3][j] * c[3][j];
            a4 += x[4][j] * c[4][j];
            a5 += x[5][j] * c[5][j];
            a6 += x[6][j] * c[6][j];
            a7 += x[7][j] * c[7][j];
        }
        out[i + 0] = a0;
        out[i + 1] = a1;
        out[i + 2] = a2;
        out[i + 3] = a3;
        out[i + 4] = a4;
        out[i + 5] = a5;
        out[i + 6] = a6;
        out[i + 7] = a7;
        i += 8;
    }
}

void Resampler::computeOutputs(int64_t first, int64_t count, float *out) const
{
    const int64_t tasks = std::min<int64_t>(count / kOutputsPerTask, resamplerPool()->maxThreadCount());
    if (tasks < 2) {
        computeRange(first, count, out);
        return;
    }
    // Every output is its own in-order sum, so splitting the range cannot change a bit.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    const int64_t per = (count + tasks - 1) / tasks;
    for (int64_t begin = 0; begin < count; begin += per)
        ranges.emplace_back(begin, std::min(per, count - begin));
    QtConcurrent::blockingMap(resamplerPool(), ranges, [&](const std::pair<int64_t, int64_t> &range) {
        computeRange(first + range.first, range.second, out + range.first);
    });
}

void Resampler::process(const Sink &sink)
{
    const int64_t s = m_sourceRate;
    const int64_t d = m_targetRate;
    const int64_t end = m_historyStart + m_buffered;
    // Output n is ready when floor(s·n/d) + h < end, that is for n < ceil((end − h)·d / s).
    const int64_t room = end - m_halfLength;
    const int64_t limit = room > 0 ? (room * d + s - 1) / s : 0;
    while (m_produced < limit) {
        // Rounds are whole output blocks except the last, so only the last block can be short.
        const int64_t count = std::min(limit - m_produced, kStagingOutputs);
        computeOutputs(m_produced, count, m_output.data());
        m_produced += count;
        for (int64_t offset = 0; offset < count; offset += kOutputBlock)
            sink(m_output.data() + offset, std::min<int64_t>(kOutputBlock, count - offset));
    }

    const int64_t needed = (s * m_produced) / d - m_halfLength + 1;
    if (needed > m_historyStart) {
        const int64_t drop = std::min(m_buffered, needed - m_historyStart);
        const int64_t keep = m_buffered - drop;
        if (keep > 0)
            std::memmove(m_history.data(), m_history.data() + drop, size_t(keep) * sizeof(float));
        m_buffered = keep;
        m_historyStart += drop;
    }
}

std::unique_ptr<Resampler> makeResampler(int32_t sourceRate)
{
    return std::make_unique<Resampler>(sourceRate, Resampler::kTargetRate);
}
