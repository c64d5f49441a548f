/*
 * Decodes two little-endian binary formats, a reference fingerprint and a list of client peaks,
 * and prepares both for matching. The reference becomes a sorted table from hash to frames that is
 * searched by bisection. Client peaks are combined into pairs whose hashes are of the same 32-bit
 * kind. Both parsers check the announced count against the size before they allocate or read
 * entries, and extra bytes at the end are accepted.
 */
#include "services/subtitle/fingerprint_data.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

constexpr qint64 kReferenceHeaderBytes = 20;
constexpr qint64 kReferenceEntryBytes = 8;
constexpr qint64 kPeaksHeaderBytes = 4;
constexpr qint64 kPeakBytes = 6;

// Assembled byte by byte, so neither the alignment of p nor the host's byte order matters: 01 02
// 00 00 gives 513. Each byte is widened before the shift, as a top byte of 128 or more would not
// fit a signed int.
std::uint32_t readU32(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

std::uint16_t readU16(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return std::uint16_t(b[0] | b[1] << 8);
}

std::int32_t readI32(const char *p)
{
    return static_cast<std::int32_t>(readU32(p));
}

} // namespace

std::optional<ReferenceFingerprint> ReferenceFingerprint::parse(const QByteArray &bytes)
{
    const qint64 size = bytes.size();
    if (size < kReferenceHeaderBytes)
        return std::nullopt;
    const char *data = bytes.constData();
    if (std::memcmp(data, "QKFP", 4) != 0 || static_cast<unsigned char>(data[4]) != 1)
        return std::nullopt;
    if (readI32(data + 8) != kFingerprintSampleRate || readI32(data + 12) != kFingerprintHop)
        return std::nullopt;
    // An entry is a 32-bit hash followed by a 32-bit frame. A count of 3 needs 20 + 3 * 8 = 44
    // bytes.
    const qint64 count = readU32(data + 16);
    // 64-bit arithmetic: a huge count must not wrap around and pass.
    if (size < kReferenceHeaderBytes + kReferenceEntryBytes * count)
        return std::nullopt;

    const char *entries = data + kReferenceHeaderBytes;
    std::vector<std::uint32_t> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0u);
    auto hashAt = [entries](std::uint32_t i) { return readU32(entries + kReferenceEntryBytes * i); };
    // Stable, so that each hash keeps its frames in file order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return hashAt(a) < hashAt(b); });

    // Hashes 7, 3, 7 with frames 10, 20, 30 become hashes [3, 7], frames [20, 10, 30] and starts
    // [0, 1, 3]. The frames of hash i run from starts[i] up to, not including, starts[i + 1].
    ReferenceFingerprint reference;
    reference.m_frames.reserve(order.size());
    for (const std::uint32_t i : order) {
        const std::uint32_t hash = hashAt(i);
        if (reference.m_hashes.empty() || reference.m_hashes.back() != hash) {
            reference.m_hashes.push_back(hash);
            reference.m_starts.push_back(std::uint32_t(reference.m_frames.size()));
        }
        reference.m_frames.push_back(readU32(entries + kReferenceEntryBytes * i + 4));
    }
    // The closing start gives the last hash an end, so framesOf can read starts[i + 1] without a
    // special case.
    reference.m_starts.push_back(std::uint32_t(reference.m_frames.size()));
    return reference;
}

// The span points into this object's own frames and is valid only as long as they are. An unknown
// hash gives an empty span.
std::span<const std::uint32_t> ReferenceFingerprint::framesOf(std::uint32_t hash) const
{
    const auto it = std::lower_bound(m_hashes.begin(), m_hashes.end(), hash);
    if (it == m_hashes.end() || *it != hash)
        return {};
    const auto i = std::size_t(it - m_hashes.begin());
    return std::span<const std::uint32_t>(m_frames.data() + m_starts[i], m_starts[i + 1] - m_starts[i]);
}

std::optional<ClientPeaks> ClientPeaks::parse(const QByteArray &bytes)
{
    const qint64 size = bytes.size();
    if (size < kPeaksHeaderBytes)
        return std::nullopt;
    const char *data = bytes.constData();
    const qint64 count = readU32(data);
    // Each peak takes a 32-bit frame and a 16-bit bin, so 2 peaks need 4 + 2 * 6 = 16 bytes.
    if (size < kPeaksHeaderBytes + kPeakBytes * count)
        return std::nullopt;
    ClientPeaks peaks;
    peaks.frames.resize(static_cast<std::size_t>(count));
    peaks.bins.resize(static_cast<std::size_t>(count));
    for (qint64 i = 0; i < count; ++i) {
        const char *p = data + kPeaksHeaderBytes + kPeakBytes * i;
        peaks.frames[std::size_t(i)] = readU32(p);
        peaks.bins[std::size_t(i)] = readU16(p + 4);
    }
    return peaks;
}

// Each peak in turn is the anchor and is paired with the nearest later ones, up to
// kPairsPerAnchor. Peaks in the anchor's own frame are skipped without using up that number.
std::vector<PeakPair> pairPeaks(const ClientPeaks &peaks)
{
    const std::size_t n = peaks.size();
    std::vector<PeakPair> pairs;
    pairs.reserve(n * kPairsPerAnchor);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t anchorFrame = peaks.frames[i];
        int made = 0;
        for (std::size_t k = i + 1; k < n && made < kPairsPerAnchor; ++k) {
            // 64-bit, so that a later peak with a smaller frame counts as "same frame or before".
            const qint64 dt = qint64(peaks.frames[k]) - qint64(anchorFrame);
            if (dt < 1)
                continue;
            // Ending the search here relies on frames in ascending order, where the peaks that
            // follow are at least as far away.
            if (dt > kPairMaxFrameDistance)
                break;
            pairs.push_back({anchorFrame, peakPairHash(peaks.bins[i], peaks.bins[k], std::uint32_t(dt))});
            ++made;
        }
    }
    return pairs;
}
