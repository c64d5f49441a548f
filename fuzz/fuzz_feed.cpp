// Feed parsing over arbitrary bytes (decoded as UTF-8, as fetched bodies are), in runs of items side
// by side (what large feeds get) and in one pass, then the cache file of what was parsed
// (feed_check.h).
#include "fuzz_support.h"

#include "feed_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const char *fault =
            fuzz::feedFault(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))))
        fuzz::fail(fault);
    return 0;
}
