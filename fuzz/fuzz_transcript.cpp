// Transcript and translation JSON files into timed lines; the input holds both, split at the first
// zero byte (none: no translation).
#include "models/sentence_list.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\0');
    if (split < 0) {
        (void)parseSentences(bytes);
        return 0;
    }
    const QList<Sentence> lines = parseSentences(bytes.first(split), bytes.sliced(split + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].startMs < lines[i - 1].startMs)
            std::abort(); // lines come sorted by start
    }
    return 0;
}
