// Guessing an audio file's content type from its first bytes and from its name.
#include "platform/audio_content_type.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)sniffContentType(data, size);
    (void)contentTypeFromExtension(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
