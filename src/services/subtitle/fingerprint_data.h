// The two fingerprint formats and the pairing of client peaks into hashes comparable with the
// reference. Units: 8 kHz audio, frames of 1024 samples every 512 samples (64 ms per frame step).
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline constexpr int kFingerprintSampleRate = 8000;
inline constexpr int kFingerprintHop = 512;
inline constexpr int kFingerprintFrameMs = 64;
// Farthest frame distance of a pair, and the most pairs one anchor makes.
inline constexpr int kPairMaxFrameDistance = 48;
inline constexpr int kPairsPerAnchor = 4;

// The server's reference fingerprint ("QKFP" file): for each hash, the reference frames carrying it,
// in file order.
class ReferenceFingerprint
{
public:
    // None for anything malformed; bytes after the last entry are ignored.
    static std::optional<ReferenceFingerprint> parse(const QByteArray &bytes);

    // Frames of one hash, in file order; empty when the hash does not occur.
    std::span<const std::uint32_t> framesOf(std::uint32_t hash) const;

    std::size_t hashCount() const { return m_hashes.size(); }
    std::size_t entryCount() const { return m_frames.size(); }

private:
    // Distinct hashes ascending; the frames of m_hashes[i] are m_frames[m_starts[i] .. m_starts[i + 1]).
    std::vector<std::uint32_t> m_hashes;
    std::vector<std::uint32_t> m_starts;
    std::vector<std::uint32_t> m_frames;
};

// The peaks computed on this machine, in blob order (by frame, then bin).
struct ClientPeaks
{
    std::vector<std::uint32_t> frames;
    std::vector<std::uint16_t> bins;

    // None when the blob is shorter than its count says; trailing bytes are ignored.
    static std::optional<ClientPeaks> parse(const QByteArray &bytes);

    std::size_t size() const { return frames.size(); }
};

struct PeakPair
{
    std::uint32_t frame = 0; // the anchor's frame
    std::uint32_t hash = 0;

    bool operator==(const PeakPair &) const = default;
};

// anchorBin * 32768 + targetBin * 64 + dt; the parts do not overlap for bins below 512.
constexpr std::uint32_t peakPairHash(std::uint32_t anchorBin, std::uint32_t targetBin, std::uint32_t dt)
{
    return anchorBin * 32768u + targetBin * 64u + dt;
}

// Each anchor pairs with up to 4 peaks of later frames no more than 48 frames away; in anchor order.
std::vector<PeakPair> pairPeaks(const ClientPeaks &peaks);
