// Decodes one audio file (any container and codec FFmpeg reads, possibly a download still in progress)
// to a headerless file of little-endian 32-bit float mono samples at 8000 Hz for the fingerprinting.
// The audio is streamed to disk; a failed or cancelled decode leaves no output file behind.
#pragma once

#include "platform/channel_value.h"

#include <QString>

#include <atomic>

struct DecodeOutcome
{
    bool ok = false;
    QString code;    // snake_case error code on failure
    QString message; // English explanation on failure
    // On success: "samples", "sampleRate", "sourceRate", "channels", "contentType", "truncated",
    // "elapsedMs".
    qk::ChannelMap values;

    static DecodeOutcome failure(QString code, QString message);
};

DecodeOutcome cancelledOutcome();

// Never throws for expected failures; cancel is polled between reads.
DecodeOutcome decodeToPcmFile(const QString &path, const QString &outPath, const std::atomic<bool> &cancel);

// Mixing one interleaved frame of c channels to mono, as the decoder does it.
float mixFloatFrame(const float *frame, int channels);
float mixInt16Frame(const int16_t *frame, int channels);
