// Speaks text with the text-to-speech engine in an installed voice of the accent; when the engine
// has no such voice, asks the host program to speak through its own voices. Every awaited step
// re-checks the generation, so the newest request wins and a stopped one never starts later.
#pragma once

#include "platform/future.h"
#include "services/dict/pronunciation_accent.h"
#include "services/tts/speech_engine.h"
#include "services/tts/windows_sapi_tts.h"

#include <QVariant>

#include <memory>
#include <optional>

class DictionarySettingsService;

class TtsSpeaker
{
public:
    // settings: none uses the registered service, if any. engineFactory: none uses the desktop's.
    explicit TtsSpeaker(DictionarySettingsService *settings = nullptr, SpeechEngineFactory engineFactory = {},
                        std::unique_ptr<WindowsSapiTts> sapi = nullptr);
    ~TtsSpeaker();

    qk::Future<void> speak(const QString &text, std::optional<PronunciationAccent> accent = std::nullopt);
    qk::Future<void> stop();

    // The first voice whose locale (with "_" as "-", any letter case) equals a language, languages in
    // order; none when voices is not a list or nothing matches.
    static std::optional<QVariantMap> windowsVoiceFor(const QStringList &languages, const QVariant &voices);

    quint64 generation() const { return *m_generation; }

private:
    PronunciationAccent accentOr(std::optional<PronunciationAccent> accent) const;
    SpeechEngine &engine();

    DictionarySettingsService *m_settings;
    SpeechEngineFactory m_factory;
    std::unique_ptr<WindowsSapiTts> m_sapi;
    std::unique_ptr<SpeechEngine> m_engine;
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Whether an engine result means success: the number 1 or true.
bool isSpeechSuccess(const QVariant &result);
