// Writers for the two fingerprint formats, for tests: the reference "QKFP" file as the server
// writes it and the client peaks blob. The reference builder pairs peaks on its own, with the
// server's pairing rule, instead of reusing the code under test.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace qktest {

struct Peak
{
    std::uint32_t frame = 0;
    std::uint16_t bin = 0;
};

class QkfpBuilder
{
public:
    QkfpBuilder &version(std::uint8_t v)
    {
        m_version = v;
        return *this;
    }
    QkfpBuilder &sampleRate(std::int32_t rate)
    {
        m_sampleRate = rate;
        return *this;
    }
    QkfpBuilder &hop(std::int32_t hop)
    {
        m_hop = hop;
        return *this;
    }
    // Writes this count instead of the number of entries (for truncated or lying headers).
    QkfpBuilder &declaredCount(std::uint32_t count)
    {
        m_declaredCount = count;
        return *this;
    }
    QkfpBuilder &trailing(QByteArray bytes)
    {
        m_trailing = std::move(bytes);
        return *this;
    }

    QkfpBuilder &add(std::uint32_t hash, std::uint32_t frame);
    // Entries for reference audio with these peaks (ordered by frame, then bin): each anchor with up
    // to 4 later-frame peaks at most 48 frames away, hash = anchorBin * 32768 + targetBin * 64 + dt.
    QkfpBuilder &addPeaks(const std::vector<Peak> &peaks);

    std::size_t entryCount() const { return m_entries.size(); }
    QByteArray build() const;

private:
    std::uint8_t m_version = 1;
    std::int32_t m_sampleRate = 8000;
    std::int32_t m_hop = 512;
    std::optional<std::uint32_t> m_declaredCount;
    QByteArray m_trailing;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_entries;
};

// A client peaks blob; declaredCount replaces the true count in the header when given.
QByteArray peaksBlob(const std::vector<Peak> &peaks,
                     std::optional<std::uint32_t> declaredCount = std::nullopt);

// The peaks held in a client peaks blob (the blob must be well formed).
std::vector<Peak> peaksOfBlob(const QByteArray &blob);

} // namespace qktest
