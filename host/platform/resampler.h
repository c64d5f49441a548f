// Streaming windowed-sinc polyphase resampler from a decoded file's rate to the 8 kHz of the
// fingerprint PCM. The numeric recipe (constants and the order of every floating-point operation) is
// fixed so that the output is the same bit for bit on every run and whatever the input block sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The modified Bessel function of the first kind of order 0, by its power series.
double besselI0(double x);

class Resampler
{
public:
    // Receives output blocks of at most kOutputBlock samples.
    using Sink = std::function<void(const float *samples, int64_t count)>;

    static constexpr int kPhases = 4096;
    static constexpr int kOutputBlock = 8192;
    static constexpr int kTargetRate = 8000;

    Resampler(int32_t sourceRate, int32_t targetRate);

    // Appends input and emits every output whose taps are all buffered.
    void feed(const float *samples, int64_t count, const Sink &sink);
    // Completes the last outputs with zeros; called once when the input ends.
    void flush(const Sink &sink);

    void push(const float *samples, int64_t count);
    void process(const Sink &sink);

    int32_t sourceRate() const { return m_sourceRate; }
    int32_t targetRate() const { return m_targetRate; }
    bool passThrough() const { return m_passThrough; }
    int32_t halfLength() const { return m_halfLength; }
    int32_t tapsPerPhase() const { return m_taps; }
    const float *phaseRow(int phase) const { return m_table.data() + size_t(phase) * size_t(m_taps); }
    int64_t produced() const { return m_produced; }

private:
    // Computes outputs [first, first + count) into out; the history must hold all their taps.
    void computeOutputs(int64_t first, int64_t count, float *out) const;
    void computeRange(int64_t first, int64_t count, float *out) const;
    // Where the phases repeat within few outputs: the coefficients of eight consecutive outputs
    // laid side by side, so that one pass over their inputs sums all eight as vector lanes.
    void buildLaneTable();

    // Output n's first input and the row of its phase.
    int64_t firstInputOf(int64_t n) const
    {
        return (int64_t(m_sourceRate) * n) / m_targetRate - m_halfLength + 1;
    }
    int phaseOf(int64_t n) const;

    int32_t m_sourceRate;
    int32_t m_targetRate;
    bool m_passThrough;
    int32_t m_halfLength = 0;
    int32_t m_taps = 0;
    std::vector<float> m_table;
    std::vector<float> m_history;
    int64_t m_buffered = 0;
    int64_t m_historyStart = 0;
    int64_t m_produced = 0;
    std::vector<float> m_output;
    // Lane groups: outputs n = 8·g (mod 8·m_laneGroups) read input k of their span with the
    // coefficients m_laneTable[(g·m_laneSpan + k)·8 + lane], zero outside a lane's own taps. Empty
    // where the period of the phases is too long for a table of reasonable size.
    int32_t m_laneGroups = 0;
    int32_t m_laneSpan = 0;
    std::vector<float> m_laneTable;
};

// A resampler from sourceRate to 8000 Hz.
std::unique_ptr<Resampler> makeResampler(int32_t sourceRate);
