// qk-pcm-decode AUDIO OUT.f32 [--peaks PEAKS.bin]: writes headerless little-endian float32 mono
// samples at 8000 Hz and prints the decode summary as JSON on standard output; with --peaks it also
// writes the client peaks blob computed from that PCM, the input of the fingerprint matcher. Exit
// code 0 on success, 1 on a failure (the error is printed as JSON too), 2 on bad usage.
#include "host/platform/pcm_decoder.h"
#include "services/subtitle/fingerprint_peak_dsp.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool withPeaks = args.size() == 5 && args.at(3) == QLatin1String("--peaks");
    if (args.size() != 3 && !withPeaks) {
        std::fprintf(stderr, "usage: qk-pcm-decode AUDIO OUT.f32 [--peaks PEAKS.bin]\n");
        return 2;
    }
    std::atomic<bool> cancel{false};
    const DecodeOutcome outcome = decodeToPcmFile(args.at(1), args.at(2), cancel);
    nlohmann::json out;
    out["ok"] = outcome.ok;
    if (!outcome.ok) {
        out["code"] = outcome.code.toStdString();
        out["message"] = outcome.message.toStdString();
    }
    for (auto it = outcome.values.cbegin(); it != outcome.values.cend(); ++it) {
        const qk::ChannelValue &v = it.value();
        const std::string key = it.key().toStdString();
        if (v.isBool())
            out[key] = v.toBool();
        else if (v.isInteger())
            out[key] = v.toInt();
        else
            out[key] = v.toString().toStdString();
    }
    bool ok = outcome.ok;
    if (ok && withPeaks) {
        try {
            const auto blob = peaksFromPcmFile(args.at(2), outcome.values.value("samples").toInt());
            QFile peaks(args.at(4));
            if (!blob || !peaks.open(QIODevice::WriteOnly) || peaks.write(*blob) != blob->size()) {
                ok = false;
                out["peaksError"] = "cannot write the peaks";
            } else {
                out["peaks"] = (blob->size() - 4) / 6;
            }
        } catch (const std::exception &e) {
            ok = false;
            out["peaksError"] = e.what();
        }
    }
    out["ok"] = ok;
    std::printf("%s\n", out.dump().c_str());
    return ok ? 0 : 1;
}
