// Real speech for audio tests: espeak-ng speaks a text and sox turns it into raw 8 kHz mono float
// samples, the form the host decodes episodes to.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace qktest {

struct Voice
{
    QString name; // espeak-ng voice, e.g. "en-us" or "en-gb+f3"
    int wordsPerMinute = 165;
    int pitch = 50; // 0 ... 99
};

// Samples of `text` spoken by `voice`; work files go to workDir. Empty (with a warning) when a tool
// is missing or fails.
std::vector<float> speechPcm8k(const QString &text, const Voice &voice, const QString &workDir);

// `count` sentences of plain English, different from each other, picked with a fixed seed from the
// given word lists so that the same seed gives the same text.
QString variedSentences(int count, std::uint32_t seed, const QStringList &words);

// The words of the default vocabulary for episode-like content.
QStringList contentWords();

// Raw little-endian float file of the samples.
bool writeFloatPcm(const QString &path, const std::vector<float> &samples);

} // namespace qktest
