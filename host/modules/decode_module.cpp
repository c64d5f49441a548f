// The decode module: the FFmpeg decoder behind one C entry point, loaded by the host on the first
// decode request.
#include "host/platform/pcm_decoder.h"

extern "C" Q_DECL_EXPORT void quokkaDecodeToPcmFile(const QString &path, const QString &outPath,
                                                    const std::atomic<bool> &cancel, DecodeOutcome *outcome)
{
    *outcome = decodeToPcmFile(path, outPath, cancel);
}
