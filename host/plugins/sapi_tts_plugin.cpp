#include "host/plugins/sapi_tts_plugin.h"

#include <espeak-ng/speak_lib.h>

#include <QLibrary>
#include <QMetaObject>

#include <cstring>

namespace {

// eSpeak NG and the sound libraries it pulls in (PulseAudio, ALSA, libsndfile and its codecs) are
// loaded with the first "speak", not at every start of the program.
struct Espeak
{
    decltype(&espeak_Initialize) initialize = nullptr;
    decltype(&espeak_ListVoices) listVoices = nullptr;
    decltype(&espeak_SetVoiceByName) setVoiceByName = nullptr;
    decltype(&espeak_Synth) synth = nullptr;
    decltype(&espeak_Cancel) cancel = nullptr;
    decltype(&espeak_Terminate) terminate = nullptr;

    bool load(QLibrary &library)
    {
        library.setFileNameAndVersion(QStringLiteral("espeak-ng"), 1);
        if (!library.load())
            return false;
        initialize = reinterpret_cast<decltype(initialize)>(library.resolve("espeak_Initialize"));
        listVoices = reinterpret_cast<decltype(listVoices)>(library.resolve("espeak_ListVoices"));
        setVoiceByName = reinterpret_cast<decltype(setVoiceByName)>(library.resolve("espeak_SetVoiceByName"));
        synth = reinterpret_cast<decltype(synth)>(library.resolve("espeak_Synth"));
        cancel = reinterpret_cast<decltype(cancel)>(library.resolve("espeak_Cancel"));
        terminate = reinterpret_cast<decltype(terminate)>(library.resolve("espeak_Terminate"));
        return initialize && listVoices && setVoiceByName && synth && cancel && terminate;
    }
};

// Lives on the speech thread; only it calls eSpeak.
class Speaker : public QObject
{
public:
    ~Speaker() override
    {
        if (m_ready) {
            m_espeak.cancel();
            m_espeak.terminate();
        }
    }

    // True once a voice for one of the languages is chosen and playback has started.
    bool speak(const QByteArray &text, const QStringList &languages)
    {
        if (!start())
            return false;
        m_espeak.cancel();
        const std::optional<QByteArray> voice = voiceFor(languages);
        if (!voice || m_espeak.setVoiceByName(voice->constData()) != EE_OK)
            return false;
        if (text.isEmpty())
            return true;
        return m_espeak.synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER, 0,
                              espeakCHARS_UTF8, nullptr, nullptr) == EE_OK;
    }

    void stop()
    {
        if (m_ready)
            m_espeak.cancel();
    }

private:
    bool start()
    {
        if (m_ready)
            return true;
        if (!m_loaded && !(m_loaded = m_espeak.load(m_library)))
            return false;
        // Without the flag a missing data folder ends the process.
        m_ready = m_espeak.initialize(AUDIO_OUTPUT_PLAYBACK, 0, nullptr, espeakINITIALIZE_DONT_EXIT) > 0;
        return m_ready;
    }

    // The first installed voice among the languages, in their order. MBROLA voices are left out:
    // they need a separate synthesiser that is rarely installed, and then speak nothing.
    std::optional<QByteArray> voiceFor(const QStringList &languages) const
    {
        const espeak_VOICE **voices = m_espeak.listVoices(nullptr);
        if (!voices)
            return std::nullopt;
        for (const QString &tag : languages) {
            const std::optional<QString> language = SapiTtsPlugin::espeakLanguage(tag);
            if (!language)
                continue;
            const QByteArray wanted = language->toLatin1();
            for (const espeak_VOICE **v = voices; *v; ++v) {
                const char *identifier = (*v)->identifier;
                if (!identifier || std::strncmp(identifier, "mb/", 3) == 0)
                    continue;
                // Pairs of a priority byte and a language name, ended by a zero priority.
                for (const char *p = (*v)->languages; p && *p; p += std::strlen(p + 1) + 2)
                    if (wanted == p + 1)
                        return QByteArray(identifier);
            }
        }
        return std::nullopt;
    }

    QLibrary m_library;
    Espeak m_espeak;
    bool m_loaded = false;
    bool m_ready = false;
};

} // namespace

SapiTtsPlugin::SapiTtsPlugin(qk::BinaryMessenger *messenger)
    : m_channel(QString::fromLatin1(kChannel), messenger)
{
    m_thread.setObjectName(QStringLiteral("speech"));
    auto *speaker = new Speaker;
    speaker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, speaker, &QObject::deleteLater);
    m_thread.start();

    m_channel.setMethodCallHandler(
        [this, speaker](const qk::MethodCall &call, const qk::MethodReplier &reply) {
            if (call.method == QLatin1String("speak")) {
                const qk::ChannelValue text = call.arguments.value(QStringLiteral("text"));
                if (!call.arguments.isMap() || !text.isString())
                    return reply.error(QStringLiteral("bad_args"), QStringLiteral("text is required"));
                QStringList languages;
                for (const qk::ChannelValue &tag : call.arguments.value(QStringLiteral("languages")).toList())
                    if (tag.isString())
                        languages << tag.toString();
                QMetaObject::invokeMethod(
                    speaker, [this, speaker, reply, text = text.toString().toUtf8(), languages] {
                        const bool started = speaker->speak(text, languages);
                        // The reply goes out on the UI thread, and not at all once the plug-in is gone.
                        QMetaObject::invokeMethod(this, [reply, started] { reply.success(started); });
                    });
            } else if (call.method == QLatin1String("stop")) {
                QMetaObject::invokeMethod(speaker, [speaker] { speaker->stop(); });
                reply.success();
            } else {
                reply.notImplemented();
            }
        });
}

SapiTtsPlugin::~SapiTtsPlugin()
{
    m_channel.setMethodCallHandler(nullptr);
    m_thread.quit();
    m_thread.wait();
}

std::optional<QString> SapiTtsPlugin::espeakLanguage(const QString &tag)
{
    if (tag == QLatin1String("en-US"))
        return QStringLiteral("en-us");
    if (tag == QLatin1String("en-GB"))
        return QStringLiteral("en-gb");
    return std::nullopt;
}
