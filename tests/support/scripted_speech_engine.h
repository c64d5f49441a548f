// A speech engine that plays nothing: it offers the voices it is given and records every request,
// so tests can tell what would have been spoken and in which voice.
#pragma once

#include "services/tts/speech_engine.h"

#include <QStringList>
#include <QVariantList>

#include <memory>

// Holds the answers a scripted speech engine gives and the record of what it was asked, apart from
// the engine itself. The engine shares ownership of it with the test, so the record outlives the
// engine, and engines made by one factory write to the same script. A test can change the results
// between calls, because each call reads them afresh.
struct SpeechScript
{
    // The two locales are spelled differently, one with a hyphen and one with an underscore, so
    // code matching on locale meets both forms.
    QVariantList voices{QVariantMap{{"name", "Ava"}, {"locale", "en-US"}},
                        QVariantMap{{"name", "Oliver"}, {"locale", "en_GB"}}};
    QVariant setVoiceResult{true};
    QVariant speakResult{1};
    QStringList spoken; // "<voice>: <text>"
    QStringList calls;  // every call in order
    QString currentVoice;
};

class ScriptedSpeechEngine final : public SpeechEngine
{
public:
    explicit ScriptedSpeechEngine(std::shared_ptr<SpeechScript> script)
        : m_script(std::move(script))
    {}
    qk::Future<QVariant> voices() override
    {
        m_script->calls << QStringLiteral("voices");
        return qk::Future<QVariant>::ready(QVariant(m_script->voices));
    }
    qk::Future<QVariant> setVoice(const QVariantMap &voice) override
    {
        // The voice is noted whatever setVoiceResult says; a map without a name leaves it empty.
        m_script->currentVoice = voice.value(QStringLiteral("name")).toString();
        m_script->calls << QStringLiteral("setVoice ") + m_script->currentVoice;
        return qk::Future<QVariant>::ready(m_script->setVoiceResult);
    }
    qk::Future<QVariant> speak(const QString &text) override
    {
        m_script->calls << QStringLiteral("speak ") + text;
        // After setVoice with Ava, speaking "hi" records "Ava: hi"; with no voice set it records
        // ": hi".
        m_script->spoken << m_script->currentVoice + QStringLiteral(": ") + text;
        return qk::Future<QVariant>::ready(m_script->speakResult);
    }
    qk::Future<void> stop() override
    {
        m_script->calls << QStringLiteral("stop");
        return qk::Future<void>::ready();
    }
    void setErrorHandler(std::function<void(const QString &)> handler) override
    {
        onError = std::move(handler);
    }
    // Public so that a test can call it to report an engine error; it is empty until a handler has
    // been set.
    std::function<void(const QString &)> onError;

private:
    std::shared_ptr<SpeechScript> m_script;
};

inline SpeechEngineFactory scriptedEngine(std::shared_ptr<SpeechScript> script)
{
    return [script] { return std::unique_ptr<SpeechEngine>(new ScriptedSpeechEngine(script)); };
}
