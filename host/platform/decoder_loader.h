// Decoding through the decode module (FFmpeg), loaded on the first request: linked into the host,
// FFmpeg and its hundred libraries would load at every start.
#pragma once

#include "host/platform/pcm_decoder.h"

// As decodeToPcmFile; a module that cannot be loaded fails as "mf_unavailable", the
// code of a machine without its system decoder.
DecodeOutcome decodeToPcmFileOnDemand(const QString &path, const QString &outPath,
                                      const std::atomic<bool> &cancel);
