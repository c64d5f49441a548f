// The reference fingerprint file ("QKFP") and the client peaks blob, and the pairing of parsed peaks.
#include "services/subtitle/fingerprint_data.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto reference = ReferenceFingerprint::parse(bytes)) {
        for (std::uint32_t hash : {0u, 1u, 0xFFFFFFFFu})
            (void)reference->framesOf(hash);
    }
    if (const auto peaks = ClientPeaks::parse(bytes)) {
        const auto pairs = pairPeaks(*peaks);
        (void)pairs;
    }
    return 0;
}
