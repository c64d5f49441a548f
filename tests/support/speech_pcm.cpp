/*
 * Produces speech samples for tests by running two command-line tools: espeak-ng turns text into a
 * WAV file and sox converts that to raw 8 kHz mono floats, which are read back into memory. The
 * steps pass their data through files in the caller's work folder, and a failed step yields an
 * empty vector. Beside this it makes repeatable sentences to speak and writes samples out in the
 * same raw float layout.
 */
#include "support/speech_pcm.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cstring>
#include <random>

namespace qktest {

namespace {

bool run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    // A tool that isn't installed, runs beyond two minutes, crashes or exits with an error ends up
    // here, and its standard error goes to the test log.
    if (!process.waitForStarted() || !process.waitForFinished(120000) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << args << "failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}

} // namespace

std::vector<float> speechPcm8k(const QString &text, const Voice &voice, const QString &workDir)
{
    // The counter gives each call in this process its own set of files, speech_1, speech_2 and so
    // on, so calls sharing a work folder don't overwrite each other.
    static int serial = 0;
    const QString base = QDir(workDir).filePath(QStringLiteral("speech_%1").arg(++serial));
    QFile textFile(base + QStringLiteral(".txt"));
    if (!textFile.open(QIODevice::WriteOnly) || textFile.write(text.toUtf8()) < 0)
        return {};
    // Closing flushes the buffered text to disk before espeak-ng opens the file by name.
    textFile.close();
    if (!run(QStringLiteral("espeak-ng"),
             {QStringLiteral("-v"), voice.name, QStringLiteral("-s"), QString::number(voice.wordsPerMinute),
              QStringLiteral("-p"), QString::number(voice.pitch), QStringLiteral("-w"),
              base + QStringLiteral(".wav"), QStringLiteral("-f"), textFile.fileName()}))
        return {};
    // Raw output has no header, so the file is nothing but 4-byte samples and can be copied
    // straight into floats below.
    if (!run(QStringLiteral("sox"),
             {base + QStringLiteral(".wav"), QStringLiteral("-r"), QStringLiteral("8000"),
              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-e"), QStringLiteral("float"),
              QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-t"), QStringLiteral("raw"),
              base + QStringLiteral(".f32")}))
        return {};
    QFile pcm(base + QStringLiteral(".f32"));
    if (!pcm.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = pcm.readAll();
    // The division rounds down, so stray bytes after the last whole sample are dropped: 4002 bytes
    // give 1000 samples.
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// The same seed, count and words give the same text with a given standard library; the
// distributions may draw differently in another one.
QString variedSentences(int count, std::uint32_t seed, const QStringList &words)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(6, 14);
    // The word list must not be empty, or the upper bound would be -1, below the lower one.
    std::uniform_int_distribution<qsizetype> pick(0, words.size() - 1);
    QStringList sentences;
    for (int i = 0; i < count; ++i) {
        QStringList sentence;
        const int n = length(random);
        for (int w = 0; w < n; ++w)
            sentence << words[pick(random)];
        // Sentences have 6 to 14 words, so a first word exists; it must have at least one letter.
        // The change is made to the sentence's own copy, not to the list.
        sentence.first()[0] = sentence.first()[0].toUpper();
        // Each fifth sentence is a question: those with i = 4, 9, 14 and so on.
        sentences << sentence.join(u' ') + (i % 5 == 4 ? QStringLiteral("?") : QStringLiteral("."));
    }
    return sentences.join(u' ');
}

QStringList contentWords()
{
    // Each literal but the last ends in a space; without it the words on either side of the break
    // would fuse, and a space at the very end would add an empty word.
    return QStringLiteral(
               "apple river quiet lantern harbour seven baker sunrise mountain purple garden window thunder "
               "silver morning yellow candle forest journey winter station captain whisper ocean library "
               "village bicycle painter kitchen meadow orchestra pebble dragon velvet compass teacher market "
               "island shadow blanket engine festival glacier hammer jungle kettle ladder mirror needle "
               "orange pocket rabbit saddle tunnel umbrella valley wagon zebra anchor basket cottage desert "
               "elephant feather guitar helmet jacket keyboard lemon magnet notebook oyster pillow quilt "
               "rocket sandal tiger violin walnut yogurt slowly quickly gently bravely carefully suddenly "
               "carried painted opened followed borrowed whispered collected measured remembered discovered")
        .split(u' ');
}

bool writeFloatPcm(const QString &path, const std::vector<float> &samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const auto bytes = qint64(samples.size() * sizeof(float));
    // A short write counts as failure, since the result is compared with the full byte count. An
    // empty vector succeeds and leaves an empty file.
    return file.write(reinterpret_cast<const char *>(samples.data()), bytes) == bytes;
}

} // namespace qktest
