// The parts of the decoder that need no FFmpeg: outcomes and mixing. They stay in the host while
// the decoder itself is a module loaded on first use.
#include "host/platform/pcm_decoder.h"

DecodeOutcome DecodeOutcome::failure(QString code, QString message)
{
    DecodeOutcome outcome;
    outcome.code = std::move(code);
    outcome.message = std::move(message);
    return outcome;
}

DecodeOutcome cancelledOutcome()
{
    return DecodeOutcome::failure(QStringLiteral("cancelled"), QStringLiteral("plugin unregistered"));
}

float mixFloatFrame(const float *frame, int channels)
{
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        sum += frame[c];
    return sum / float(channels);
}

float mixInt16Frame(const int16_t *frame, int channels)
{
    int32_t sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += frame[c];
    return (float(sum) / float(channels)) * 3.0517578e-05f;
}
