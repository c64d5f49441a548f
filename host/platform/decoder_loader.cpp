/*
 * Forwards a decode request to a function looked up by name in a separately loaded module, and
 * turns a failed lookup into an ordinary failed outcome.
 */
#include "host/platform/decoder_loader.h"

#include "platform/module_loader.h"

namespace {

using DecodeEntry = void (*)(const QString &, const QString &, const std::atomic<bool> &, DecodeOutcome *);

} // namespace

DecodeOutcome decodeToPcmFileOnDemand(const QString &path, const QString &outPath,
                                      const std::atomic<bool> &cancel)
{
    QString error;
    // The cast is unchecked: DecodeEntry must match the module's exported function exactly,
    // argument by argument.
    const auto entry = reinterpret_cast<DecodeEntry>(
        qk::resolveModuleSymbol(QStringLiteral("quokka_decode"), "quokkaDecodeToPcmFile", &error));
    if (!entry)
        return DecodeOutcome::failure(QStringLiteral("mf_unavailable"),
                                      QStringLiteral("the FFmpeg decoder is not installed: ") + error);
    DecodeOutcome outcome;
    entry(path, outPath, cancel, &outcome);
    return outcome;
}
