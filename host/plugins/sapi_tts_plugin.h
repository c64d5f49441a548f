// The host's speech channel "quokka/sapi_tts": English words and sentences spoken by eSpeak NG in
// an American or British voice, for when the application's own speech engine has none. eSpeak is
// not thread-safe and its start reads its voice data from disk, so every call into it runs on one
// speech thread of its own; it plays through the sound server itself.
#pragma once

#include "platform/method_channel.h"

#include <QObject>
#include <QStringList>
#include <QThread>

#include <optional>

class SapiTtsPlugin : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kChannel = "quokka/sapi_tts";

    explicit SapiTtsPlugin(qk::BinaryMessenger *messenger);
    // Silences speech in progress and ends the speech thread.
    ~SapiTtsPlugin() override;

    // The eSpeak voice for a language tag: only "en-US" and "en-GB", exactly as written. None for
    // every other tag.
    static std::optional<QString> espeakLanguage(const QString &tag);

private:
    qk::MethodChannel m_channel;
    QThread m_thread;
};
