/*
 * Serialises test fingerprints by hand, field by field in little-endian order, so the bytes don't
 * depend on the host or on struct padding. The builder collects hash and frame pairs, from add
 * directly or derived from peaks, and build writes them after a 20-byte header. The peaks blob is
 * simpler: a 4-byte count, then 6 bytes for each peak.
 */
#include "support/qkfp_builder.h"

#include <QtEndian>

namespace qktest {

namespace {

// The width written is sizeof(T), so callers name T explicitly rather than let it follow from the
// argument.
template<typename T>
void appendLe(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

} // namespace

QkfpBuilder &QkfpBuilder::add(std::uint32_t hash, std::uint32_t frame)
{
    m_entries.emplace_back(hash, frame);
    return *this;
}

QkfpBuilder &QkfpBuilder::addPeaks(const std::vector<Peak> &peaks)
{
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        int made = 0;
        for (std::size_t k = i + 1; k < peaks.size() && made < 4; ++k) {
            // Peaks in the anchor's own frame are passed over without using up one of its four
            // pairs.
            if (peaks[k].frame <= peaks[i].frame)
                continue;
            const std::uint32_t dt = peaks[k].frame - peaks[i].frame;
            // Stopping here is right only because the peaks are ordered by frame: later ones are
            // at least as far away.
            if (dt > 48)
                break;
            // An anchor at frame 0, bin 10 and a target at frame 5, bin 20 give 327680 + 1280 + 5
            // = 328965, stored with frame 0. The fields stay apart while the target bin is below
            // 512.
            add(std::uint32_t(peaks[i].bin) * 32768u + std::uint32_t(peaks[k].bin) * 64u + dt,
                peaks[i].frame);
            ++made;
        }
    }
    return *this;
}

QByteArray QkfpBuilder::build() const
{
    QByteArray out("QKFP");
    out.append(char(m_version));
    out.append(3, '\0');
    appendLe<std::int32_t>(out, m_sampleRate);
    appendLe<std::int32_t>(out, m_hop);
    appendLe<std::uint32_t>(out, m_declaredCount.value_or(std::uint32_t(m_entries.size())));
    for (const auto &[hash, frame] : m_entries) {
        appendLe<std::uint32_t>(out, hash);
        appendLe<std::uint32_t>(out, frame);
    }
    out.append(m_trailing);
    return out;
}

QByteArray peaksBlob(const std::vector<Peak> &peaks, std::optional<std::uint32_t> declaredCount)
{
    QByteArray out;
    appendLe<std::uint32_t>(out, declaredCount.value_or(std::uint32_t(peaks.size())));
    for (const Peak &peak : peaks) {
        appendLe<std::uint32_t>(out, peak.frame);
        appendLe<std::uint16_t>(out, peak.bin);
    }
    return out;
}

std::vector<Peak> peaksOfBlob(const QByteArray &blob)
{
    std::vector<Peak> peaks;
    if (blob.size() < 4)
        return peaks;
    const auto count = qFromLittleEndian<std::uint32_t>(blob.constData());
    // The size check also bounds a count that is too high: with a count of 3 and 16 bytes, two
    // peaks are read and the third is left out.
    for (std::uint32_t i = 0; i < count && 4 + 6 * qsizetype(i) + 6 <= blob.size(); ++i) {
        const char *p = blob.constData() + 4 + 6 * qsizetype(i);
        peaks.push_back({qFromLittleEndian<std::uint32_t>(p), qFromLittleEndian<std::uint16_t>(p + 4)});
    }
    return peaks;
}

} // namespace qktest
