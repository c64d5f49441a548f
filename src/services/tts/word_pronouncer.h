// Speaks a word or an example sentence: first the Word Meadow recordings on the content network,
// one address after another (each may take 6 s to load), then text-to-speech. The newest request
// always wins: every awaited step re-checks the generation.
#pragma once

#include "platform/future.h"
#include "services/dict/pronunciation_accent.h"
#include "services/tts/tts_speaker.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AudioEngine;
class DictionarySettingsService;

struct WordPronouncerSeams
{
    // Makes the clip player on the first clip; none: the caching engine.
    std::function<std::unique_ptr<AudioEngine>()> clipPlayerFactory;
    // Whether clips can play here; none: AudioBackend::isAvailable.
    std::function<bool()> mediaAvailable;
    // Speech; none: a TtsSpeaker over the same settings.
    std::unique_ptr<TtsSpeaker> tts;
};

class WordPronouncer
{
public:
    static constexpr int kClipLoadLimitMs = 6000;

    explicit WordPronouncer(DictionarySettingsService *settings = nullptr, WordPronouncerSeams seams = {});
    ~WordPronouncer();

    // meadowId and media: the Word Meadow id and media bits of the entry the word came from.
    qk::Future<void> speakWord(const QString &word, const std::optional<QString> &meadowId, qint64 media,
                               std::optional<PronunciationAccent> accent = std::nullopt);
    qk::Future<void> speakExample(const QString &text, const std::optional<QString> &meadowId,
                                  const std::optional<QString> &slot);
    qk::Future<void> stop();
    void dispose();

    TtsSpeaker &tts() { return *m_tts; }
    quint64 generation() const { return *m_generation; }

private:
    qk::Future<void> speakText(const QString &text, const QStringList &urls,
                               std::optional<PronunciationAccent> accent);
    qk::Future<void> playClip(const QString &url);
    AudioEngine &clipPlayer();

    DictionarySettingsService *m_settings;
    std::function<std::unique_ptr<AudioEngine>()> m_clipFactory;
    std::function<bool()> m_mediaAvailable;
    std::unique_ptr<TtsSpeaker> m_tts;
    std::unique_ptr<AudioEngine> m_clip;
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
