// The text-to-speech engine behind TtsSpeaker: voices by locale, one current voice, speech of one
// text at a time. Results follow the engine's own convention: the number 1 or true is success.
#pragma once

#include "platform/future.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class SpeechEngine
{
public:
    virtual ~SpeechEngine() = default;
    // A list of maps with at least "name" and "locale" (a BCP-47 tag).
    virtual qk::Future<QVariant> voices() = 0;
    virtual qk::Future<QVariant> setVoice(const QVariantMap &voice) = 0;
    virtual qk::Future<QVariant> speak(const QString &text) = 0;
    virtual qk::Future<void> stop() = 0;
    // Called with the engine's message whenever it reports an error.
    virtual void setErrorHandler(std::function<void(const QString &)> handler) = 0;
};

using SpeechEngineFactory = std::function<std::unique_ptr<SpeechEngine>()>;

// The desktop's engine: QTextToSpeech (speech-dispatcher with espeak-ng on Linux).
std::unique_ptr<SpeechEngine> makeQtSpeechEngine();
