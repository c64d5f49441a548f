// qk-reference-fingerprint PCM OUT: the reference fingerprint of a raw PCM file (32-bit float,
// little-endian, mono, 8000 Hz), from the same spectral peaks the client computes.
#include "services/subtitle/fingerprint_peak_dsp.h"
#include "support/qkfp_builder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: qk-reference-fingerprint PCM OUT\n");
        return 2;
    }
    // size() is 0 for a file that does not exist, so the check below rejects missing and empty
    // files alike, and those that end inside a sample.
    const qint64 bytes = QFileInfo(args[0]).size();
    if (bytes <= 0 || bytes % 4 != 0) {
        std::fprintf(stderr, "not a float PCM file: %s\n", qPrintable(args[0]));
        return 1;
    }
    std::optional<QByteArray> peaks;
    try {
        // Four bytes per sample: 32000 bytes are 8000 samples, one second of audio.
        peaks = peaksFromPcmFile(args[0], bytes / 4);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (!peaks)
        return 1;
    // The peaks come back as a blob and are unpacked again for the builder.
    const QByteArray reference = qktest::QkfpBuilder().addPeaks(qktest::peaksOfBlob(*peaks)).build();
    QFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly) || out.write(reference) != reference.size())
        return 1;
    // The count is worked out from the size, 20 fixed bytes and 8 per entry: 180 bytes give 20
    // entries.
    std::printf("%lld entries\n", static_cast<long long>((reference.size() - 20) / 8));
    return 0;
}
