// qk-align: extracts the spectral peaks of raw PCM (32-bit float, little-endian, mono, 8000 Hz),
// matches them against a "QKFP" reference fingerprint and prints the alignment as JSON:
//   {"matched": true, "peaks": 28125, "coverage": 0.97,
//    "segments": [{"offset_ms": 0, "player_start_ms": 0}, ...],
//    "ad_ranges": [{"start_ms": 317000, "end_ms": 365000, "offset_before_ms": 0, "offset_after_ms": -47104}]}
// "matched" is false when the inputs hold no usable fingerprint. Exit code 1 for unreadable input.
#include "services/subtitle/fingerprint_matcher.h"
#include "services/subtitle/fingerprint_peak_dsp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>

namespace {

using nlohmann::json;

// An absent value becomes null, so the key stays in the output. Both branches are wrapped in json
// because the conditional needs one common type.
json optionalMs(const std::optional<qint64> &value)
{
    return value ? json(*value) : json(nullptr);
}

// Writes to stderr, which keeps stdout for the JSON alone, and returns the exit code so that main
// can return the call directly.
int fail(const QString &message)
{
    std::fprintf(stderr, "qk-align: %s\n", qPrintable(message));
    return 1;
}

// Leaves ok untouched when the option is not given, so the caller must set it to true beforehand.
// Text that is not a number sets it to false and yields 0, so ok has to be checked before the
// value is used.
std::optional<qint64> msOption(const QCommandLineParser &parser, const QString &name, bool *ok)
{
    if (!parser.isSet(name))
        return std::nullopt;
    const qint64 value = parser.value(name).toLongLong(ok);
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qk-align"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Aligns 8 kHz mono float PCM with a QKFP reference fingerprint and prints JSON."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("pcm"),
                                 QStringLiteral("Raw PCM file (f32le, mono, 8000 Hz)."));
    parser.addPositionalArgument(QStringLiteral("reference"), QStringLiteral("QKFP reference fingerprint."));
    parser.addOption({QStringLiteral("player-ms"), QStringLiteral("Duration of the player's audio."),
                      QStringLiteral("ms")});
    parser.addOption({QStringLiteral("transcript-ms"), QStringLiteral("Duration of the transcript's audio."),
                      QStringLiteral("ms")});
    parser.addOption(
        {QStringLiteral("partial"), QStringLiteral("The PCM covers only the start of the audio.")});
    // Ends the program itself for --help and for unknown options, so the code below runs only with
    // options that parsed.
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2)
        return fail(QStringLiteral("expected a PCM file and a reference file (see --help)"));
    bool playerOk = true;
    bool transcriptOk = true;
    const auto playerMs = msOption(parser, QStringLiteral("player-ms"), &playerOk);
    const auto transcriptMs = msOption(parser, QStringLiteral("transcript-ms"), &transcriptOk);
    if (!playerOk || !transcriptOk)
        return fail(QStringLiteral("durations must be whole milliseconds"));

    // A sample takes 4 bytes, so a size that is not a multiple of 4 is refused: 10 bytes would
    // leave half a sample. An empty file passes this check.
    const QFileInfo pcm(args[0]);
    if (!pcm.isFile() || pcm.size() % 4 != 0)
        return fail(QStringLiteral("%1 is not a float PCM file").arg(args[0]));
    QFile referenceFile(args[1]);
    if (!referenceFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(args[1], referenceFile.errorString()));
    const QByteArray reference = referenceFile.readAll();

    std::optional<QByteArray> peaks;
    try {
        // The sample count comes from the size read earlier. An empty result is reported as a file
        // that changed in the meantime, while an exception brings its own message.
        peaks = peaksFromPcmFile(pcm.filePath(), pcm.size() / 4);
    } catch (const std::exception &e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
    if (!peaks)
        return fail(QStringLiteral("%1 changed while it was read").arg(args[0]));

    // Durations that were not given are passed on as empty. The last value is true unless
    // --partial is set.
    const auto alignment =
        matchInIsolate({*peaks, reference, playerMs, transcriptMs, !parser.isSet(QStringLiteral("partial"))});
    json out = json::object();
    out["matched"] = alignment.has_value();
    // The peak data is 4 bytes followed by 6 for each peak: 168754 bytes give (168754 - 4) / 6 =
    // 28125. The count is printed even without a match.
    out["peaks"] = (peaks->size() - 4) / 6;
    // Without an alignment these keys are left out and not set to null, so a reader has to look at
    // matched first.
    if (alignment) {
        out["coverage"] = alignment->coverage;
        // Starting from an array makes an empty list print as [] and not as null. The braced pairs
        // pushed into it become objects, because each pair begins with a string.
        json segments = json::array();
        for (const AlignmentSegment &s : alignment->segments)
            segments.push_back({{"offset_ms", s.offsetMs}, {"player_start_ms", s.playerStartMs}});
        out["segments"] = std::move(segments);
        json ranges = json::array();
        for (const AdRange &r : alignment->adRanges)
            ranges.push_back({{"start_ms", r.startMs},
                              {"end_ms", r.endMs},
                              {"offset_before_ms", optionalMs(r.offsetBeforeMs)},
                              {"offset_after_ms", optionalMs(r.offsetAfterMs)}});
        out["ad_ranges"] = std::move(ranges);
    }
    std::printf("%s\n", out.dump(2).c_str());
    // Finding no match is a valid result and also ends with 0; only the failures above return 1.
    return 0;
}
