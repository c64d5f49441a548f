/*
 * Starts a throwaway player, looks for "mp3" in its decoder list and keeps the outcome as a text,
 * where empty means that playback can work. Both public queries read that one text. Errors met
 * later, during playback, are judged separately by their code or message.
 */
#include "services/audio/audio_backend.h"

#include "services/audio/audio_engine.h"
#include "services/audio/caching_audio_engine.h"

#include "services/audio/mpv_library.h"

#include <optional>

namespace {

QString probe()
{
    QString error;
    mpv_handle *h = CachingAudioEngine::createPlayer({}, &error);
    if (!h)
        return QStringLiteral("the audio player could not start (%1)").arg(error);
    mpv_node list;
    bool mp3 = false;
    // The list is an array of maps, one per decoder. It is filled only when the call succeeds, so
    // only then is it freed.
    if (mpv().getProperty(h, "decoder-list", MPV_FORMAT_NODE, &list) >= 0) {
        if (list.format == MPV_FORMAT_NODE_ARRAY)
            for (int i = 0; i < list.u.list->num && !mp3; ++i) {
                const mpv_node &entry = list.u.list->values[i];
                if (entry.format != MPV_FORMAT_NODE_MAP)
                    continue;
                for (int k = 0; k < entry.u.list->num; ++k)
                    if (qstrcmp(entry.u.list->keys[k], "codec") == 0 &&
                        entry.u.list->values[k].format == MPV_FORMAT_STRING &&
                        qstrcmp(entry.u.list->values[k].u.string, "mp3") == 0)
                        mp3 = true;
            }
        mpv().freeNodeContents(&list);
    }
    mpv().terminateDestroy(h);
    return mp3 ? QString() : QStringLiteral("the audio player has no MP3 decoder");
}

// The static runs probe() on the first call only, even when several threads ask at once; a later
// change on the machine goes unnoticed.
const QString &reason()
{
    static const QString r = probe();
    return r;
}

} // namespace

bool AudioBackend::isAvailable()
{
    return reason().isEmpty();
}

QString AudioBackend::unavailableReason()
{
    return reason();
}

bool AudioBackend::isBackendMissingError(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const AudioEngineError &e) {
        // The codes decide first; the message is searched, in lower case, for failures that carry
        // another code.
        if (e.code() == MPV_ERROR_AO_INIT_FAILED || e.code() == MPV_ERROR_UNINITIALIZED)
            return true;
        const QString m = e.message().toLower();
        return m.contains(QLatin1String("audio output initialization failed")) ||
               m.contains(QLatin1String("no decoder"));
    } catch (...) {
        return false;
    }
}
