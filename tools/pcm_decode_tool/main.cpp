// qk-pcm-decode AUDIO OUT.f32: writes headerless little-endian float32 mono samples at 8000 Hz and
// prints the decode summary as JSON on standard output. Exit code 0 on success, 1 on a decode
// failure (the error is printed as JSON too), 2 on bad usage.
#include "host/platform/pcm_decoder.h"

#include <QCoreApplication>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: qk-pcm-decode AUDIO OUT.f32\n");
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
    std::printf("%s\n", out.dump().c_str());
    return outcome.ok ? 0 : 1;
}
