#include "host/plugins/sapi_tts_plugin.h"

#include <espeak-ng/speak_lib.h>

#include <QMetaObject>

#include <cstring>

namespace {

// Lives on the speech thread; only it calls eSpeak.
class Speaker : public QObject
{
public:
    ~Speaker() override
    {
        if (m_ready) {
            espeak_Cancel();
            espeak_Terminate();
        }
    }

    // True once a voice for one of the languages is chosen and playback has started.
    bool speak(const QByteArray &text, const QStringList &languages)
    {
        if (!start())
            return false;
        espeak_Cancel();
        const std::optional<QByteArray> voice = voiceFor(languages);
        if (!voice || espeak_SetVoiceByName(voice->constData()) != EE_OK)
            return false;
        if (text.isEmpty())
            return true;
        return espeak_Synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                            nullptr, nullptr) == EE_OK;
    }

    void stop()
    {
        if (m_ready)
            espeak_Cancel();
    }

private:
    bool start()
    {
        if (m_ready)
            return true;
        // Without the flag a missing data folder ends the process.
        m_ready = espeak_Initialize(AUDIO_OUTPUT_PLAYBACK, 0, nullptr, espeakINITIALIZE_DONT_EXIT) > 0;
        return m_ready;
    }

    // The first installed voice among the languages, in their order. MBROLA voices are left out:
    // they need a separate synthesiser that is rarely installed, and then speak nothing.
    static std::optional<QByteArray> voiceFor(const QStringList &languages)
    {
        const espeak_VOICE **voices = espeak_ListVoices(nullptr);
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
