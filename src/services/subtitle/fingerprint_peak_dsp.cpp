/*
 * Reduces PCM samples to a sparse list of spectral peaks. feed buffers the samples and passes each
 * complete frame to processFrame, which windows and transforms it and keeps the strongest bin per
 * band in the cell of the current row; finish turns the cells into the sorted blob. The frame
 * counter links these steps, since it selects the row and is stored as the peak's position, so
 * audio must be fed in order and without gaps. peaksFromPcmFile drives one accumulator over a
 * whole file.
 */
#include "services/subtitle/fingerprint_peak_dsp.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace {

constexpr std::int64_t kInitialSampleCapacity = 65536;
// 32 rows of 8 bands, enough for 512 frames or about 33 seconds before the first growth.
constexpr std::int64_t kInitialCellCapacity = 256;
constexpr std::int64_t kPcmBlockSamples = 65536; // 256 KiB of float samples
constexpr int kLowestBin = PeakGridAccumulator::kBandEdges[0];
// Exclusive. With bins 8 to 503 in use, everything stays in the lower half of the spectrum, which
// is all that real input needs.
constexpr int kHighestBin = PeakGridAccumulator::kBandEdges[PeakGridAccumulator::kBands];

// Grows by doubling until `need` fits; contents are kept and the new tail is zero.
template<typename T>
void growToFit(std::vector<T> &array, std::int64_t need)
{
    auto capacity = std::int64_t(array.size());
    if (capacity >= need)
        return;
    // Doubling zero would never end.
    if (capacity == 0)
        capacity = 1;
    while (capacity < need)
        capacity *= 2;
    array.resize(std::size_t(capacity));
}

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void appendU32(QByteArray &out, std::uint32_t v)
{
    const char bytes[4] = {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
    out.append(bytes, 4);
}

void appendU16(QByteArray &out, std::uint16_t v)
{
    const char bytes[2] = {char(v & 0xff), char(v >> 8 & 0xff)};
    out.append(bytes, 2);
}

} // namespace

PeakGridAccumulator::PeakGridAccumulator()
    : m_window(kFrameSize)
    , m_cosTable(kFrameSize / 2)
    , m_sinTable(kFrameSize / 2)
    , m_bitReverse(kFrameSize)
    , m_re(kFrameSize)
    , m_im(kFrameSize)
    , m_samples(kInitialSampleCapacity)
    , m_cellStrength(kInitialCellCapacity)
    , m_cellFrame(kInitialCellCapacity)
    , m_cellBin(kInitialCellCapacity)
    , m_stageCos(kFrameSize - 1)
    , m_stageSin(kFrameSize - 1)
    , m_magnitude(kFrameSize / 2)
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    // Divides by the frame size, not by one less, which makes the window periodic: 0 at i = 0 and
    // exactly 1 at i = 512.
    for (int i = 0; i < kFrameSize; ++i)
        m_window[std::size_t(i)] = 0.5 - 0.5 * std::cos(twoPi * i / kFrameSize);
    for (int i = 0; i < kFrameSize / 2; ++i) {
        m_cosTable[std::size_t(i)] = std::cos(-twoPi * i / kFrameSize);
        m_sinTable[std::size_t(i)] = std::sin(-twoPi * i / kFrameSize);
    }
    for (int i = 0; i < kFrameSize; ++i) {
        int reversed = 0;
        // The 10 and the 9 follow from 1024 = 2^10 and must change along with kFrameSize. Index 1
        // maps to 512, index 3 to 768.
        for (int bit = 0; bit < 10; ++bit)
            reversed |= ((i >> bit) & 1) << (9 - bit);
        m_bitReverse[std::size_t(i)] = reversed;
    }
    // Stage with half-size h keeps its h twiddles at [h - 1, 2h - 1).
    for (int half = 1; half < kFrameSize; half *= 2) {
        // Smaller stages use every stride-th entry of the full table: half = 2 takes entries 0 and
        // 256 and stores them at 1 and 2. The stages together need 1 + 2 + ... + 512 = 1023
        // places, the size of these arrays.
        const int stride = kFrameSize / (2 * half);
        for (int j = 0; j < half; ++j) {
            m_stageCos[std::size_t(half - 1 + j)] = m_cosTable[std::size_t(j * stride)];
            m_stageSin[std::size_t(half - 1 + j)] = m_sinTable[std::size_t(j * stride)];
        }
    }
}

// How the audio is cut into calls does not affect the peaks, because unfinished samples stay at
// the front of the buffer for the next call.
void PeakGridAccumulator::feed(const float *samples, std::int64_t count)
{
    if (count <= 0)
        return;
    growToFit(m_samples, m_sampleCount + count);
    std::memcpy(m_samples.data() + m_sampleCount, samples, std::size_t(count) * sizeof(float));
    m_sampleCount += count;

    std::int64_t offset = 0;
    // Frames overlap by half. With 1600 samples buffered, frames start at 0 and 512, and 576
    // samples remain, 512 of which were already part of the second frame.
    while (m_sampleCount >= offset + kFrameSize) {
        processFrame(offset);
        offset += kHop;
    }
    if (offset > 0) {
        // Source and destination can overlap, so this must be memmove. One move after the loop
        // serves all frames of the call.
        std::memmove(m_samples.data(), m_samples.data() + offset,
                     std::size_t(m_sampleCount - offset) * sizeof(float));
        m_sampleCount -= offset;
    }
}

void PeakGridAccumulator::processFrame(std::int64_t offset)
{
    const float *frame = m_samples.data() + offset;
    double *re = m_re.data();
    double *im = m_im.data();
    // Windowing straight into bit-reversed order is the same permutation as swapping afterwards.
    for (int i = 0; i < kFrameSize; ++i) {
        const int target = m_bitReverse[std::size_t(i)];
        re[target] = double(frame[i]) * m_window[std::size_t(i)];
        // The transform works in place, so the previous frame's result has to be cleared here.
        im[target] = 0.0;
    }
    fft();

    const std::int64_t row = m_frameIndex / kFramesPerRow;
    // Must come before the cells are touched: frame 35 lies in row 2 and uses cells 16 to 23, so
    // 24 cells are needed.
    ensureCells(kBands * (row + 1));

    double *magnitude = m_magnitude.data();
    for (int j = kLowestBin; j < kHighestBin; ++j)
        magnitude[j] = std::sqrt(re[j] * re[j] + im[j] * im[j]);

    for (int band = 0; band < kBands; ++band) {
        const auto cell = std::size_t(kBands * row + band);
        // Starting from the cell's stored strength makes the maximum run over all frames of the
        // row. The strict comparison lets the earlier frame, and within a frame the lower bin, win
        // a tie.
        double best = m_cellStrength[cell];
        int bestBin = -1;
        for (int j = kBandEdges[band]; j < kBandEdges[band + 1]; ++j) {
            if (magnitude[j] > best) {
                best = magnitude[j];
                bestBin = j;
            }
        }
        if (bestBin >= 0) {
            m_cellStrength[cell] = best;
            m_cellFrame[cell] = std::int32_t(m_frameIndex);
            m_cellBin[cell] = bestBin;
        }
    }
    // Last, because the row and the stored peak positions above refer to the current frame.
    ++m_frameIndex;
}

void PeakGridAccumulator::fft()
{
    // The input is already in bit-reversed order (processFrame); unscaled radix-2 butterflies.
    double *re = m_re.data();
    double *im = m_im.data();
    for (int half = 1; half < kFrameSize; half *= 2) {
        const double *wr = m_stageCos.data() + (half - 1);
        const double *wi = m_stageSin.data() + (half - 1);
        for (int block = 0; block < kFrameSize; block += 2 * half) {
            double *ar = re + block;
            double *ai = im + block;
            double *br = ar + half;
            double *bi = ai + half;
            for (int j = 0; j < half; ++j) {
                // The rotated lower half is computed first, and br and bi are written before ar
                // and ai, since both results need the old upper values.
                const double tr = br[j] * wr[j] - bi[j] * wi[j];
                const double ti = br[j] * wi[j] + bi[j] * wr[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] = ar[j] + tr;
                ai[j] = ai[j] + ti;
            }
        }
    }
}

// Callers ask for whole rows, so the count stays a multiple of kBands. The three arrays grow alike
// and share one index.
void PeakGridAccumulator::ensureCells(std::int64_t n)
{
    if (m_cellCount >= n)
        return;
    // Cells beyond the count are still zero: they were zero-filled when allocated and never written.
    growToFit(m_cellStrength, n);
    growToFit(m_cellFrame, n);
    growToFit(m_cellBin, n);
    m_cellCount = n;
}

// Changes nothing, so it can be called between feeds; the row in progress is included with its
// best so far.
QByteArray PeakGridAccumulator::finish() const
{
    struct Peak
    {
        std::int32_t frame;
        std::int32_t bin;
    };
    std::vector<Peak> peaks;
    for (std::int64_t i = 0; i < m_cellCount; ++i) {
        // Also drops cells that never received a bin, whose strength is still zero and whose frame
        // and bin mean nothing.
        if (m_cellStrength[std::size_t(i)] >= kMinStrength)
            peaks.push_back({m_cellFrame[std::size_t(i)], m_cellBin[std::size_t(i)]});
    }
    // Cells are ordered by row and band, not by frame: band 0 may peak in frame 9 of a row and
    // band 1 in frame 2.
    std::sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) {
        return a.frame != b.frame ? a.frame < b.frame : a.bin < b.bin;
    });
    QByteArray blob;
    // A 4-byte count and 6 bytes per peak, so 3 peaks take 22 bytes.
    blob.reserve(qsizetype(4 + 6 * peaks.size()));
    appendU32(blob, std::uint32_t(peaks.size()));
    for (const Peak &peak : peaks) {
        appendU32(blob, std::uint32_t(peak.frame));
        appendU16(blob, std::uint16_t(peak.bin));
    }
    return blob;
}

std::optional<QByteArray> peaksFromPcmFile(const QString &path, std::int64_t samples)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open PCM file " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    // The range is checked before the multiplication, which could otherwise overflow. Zero samples
    // with an empty file pass and give a blob with count 0.
    if (samples < 0 || samples > std::numeric_limits<std::int64_t>::max() / 4 || file.size() != samples * 4)
        return std::nullopt;

    PeakGridAccumulator accumulator;
    std::vector<float> block(static_cast<std::size_t>(kPcmBlockSamples));
    char *bytes = reinterpret_cast<char *>(block.data());
    constexpr qint64 blockBytes = kPcmBlockSamples * qint64(sizeof(float));
    qint64 bytesRead = 0;
    do {
        bytesRead = 0;
        // A read may return less than asked for. Filling the block completely keeps a sample from
        // being split between two blocks.
        while (bytesRead < blockBytes) {
            const qint64 n = file.read(bytes + bytesRead, blockBytes - bytesRead);
            if (n < 0)
                throw std::runtime_error("Cannot read PCM file " + path.toStdString() + ": " +
                                         file.errorString().toStdString());
            if (n == 0)
                break;
            bytesRead += n;
        }
        const qint64 count = bytesRead / 4;
        if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
            for (qint64 i = 0; i < count; ++i)
                block[std::size_t(i)] = qFromLittleEndian<float>(bytes + 4 * i);
        }
        // A short block marks the end. When the length is an exact multiple of the block, one more
        // round reads nothing and feeds zero samples, which feed ignores.
        accumulator.feed(block.data(), count);
    } while (bytesRead == blockBytes);
    return accumulator.finish();
}
