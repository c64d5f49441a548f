// Spectral peaks of 8 kHz mono audio: a periodic Hann window and a 1024-point FFT every 512 samples;
// the strongest bin of each of 8 frequency bands over each row of 16 frames becomes a peak.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class PeakGridAccumulator
{
public:
    static constexpr int kFrameSize = 1024;
    static constexpr int kHop = 512;
    static constexpr int kFramesPerRow = 16;
    static constexpr int kBands = 8;
    static constexpr int kBandEdges[kBands + 1] = {8, 13, 22, 38, 63, 107, 179, 300, 504};
    // Weaker cells are not peaks (silence gives none).
    static constexpr double kMinStrength = 1e-5;

    PeakGridAccumulator();

    // Appends count samples; every complete frame is processed, the rest waits for the next call.
    void feed(const float *samples, std::int64_t count);
    // The client peaks blob: count, then frame (u32) and bin (u16) of each peak, little-endian,
    // ordered by frame and bin. Samples that do not complete a frame are dropped.
    QByteArray finish() const;

    std::int64_t frameCount() const { return m_frameIndex; }

private:
    void processFrame(std::int64_t offset);
    void fft();
    void ensureCells(std::int64_t n);

    std::vector<double> m_window;
    std::vector<double> m_cosTable;
    std::vector<double> m_sinTable;
    std::vector<int> m_bitReverse;
    std::vector<double> m_re;
    std::vector<double> m_im;
    std::vector<float> m_samples;
    std::int64_t m_sampleCount = 0;
    std::int64_t m_frameIndex = 0;
    std::vector<double> m_cellStrength;
    std::vector<std::int32_t> m_cellFrame;
    std::vector<std::int32_t> m_cellBin;
    std::int64_t m_cellCount = 0;

    // Per stage twiddles laid out contiguously (the same values as the tables) so the butterfly loops
    // run over adjacent memory; and the bin magnitudes of the current frame.
    std::vector<double> m_stageCos;
    std::vector<double> m_stageSin;
    std::vector<double> m_magnitude;
};

// Peaks of a raw PCM file (32-bit float, little-endian, mono, 8000 Hz) holding `samples` samples,
// read in 256 KiB blocks. None when the file's length is not exactly samples * 4 bytes. Throws
// std::runtime_error when the file cannot be opened or read. Plain and blocking: call it in a worker.
std::optional<QByteArray> peaksFromPcmFile(const QString &path, std::int64_t samples);
