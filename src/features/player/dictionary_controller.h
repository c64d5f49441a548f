// The state of the in-app dictionary card: the word being looked up, its entry or error, the
// loading flag, the words visited by following links, the user's saved words and the once-a-day
// offer of the offline database. Lookups run through its own DictQuery on the source the settings
// give; answers of lookups that are no longer current are dropped. It pronounces new words, adds
// words to the vocabulary, and pauses playback while a card is open.
//
// The card reads it in this order: closed (word none), loading, failed (error set), showing
// (entry set). showDownloadPrompt is true only while showing.
#pragma once

#include "models/dict_entry.h"
#include "models/sentence.h"
#include "platform/future.h"
#include "platform/observable.h"
#include "services/dict/dict_errors.h"
#include "services/dict/dict_query.h"
#include "services/dict/pronunciation_accent.h"
#include "services/tts/word_pronouncer.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class DictionarySettingsService;
class LanguageSettingsService;
class LocalDictService;
class MdictLookupSource;
class PodcastDictApi;
class PodcastVocabApi;
struct PodcastVocabItem;
struct DictExample;

enum class VocabAddOutcome
{
    added,
    alreadySaved,
    failed
};

struct DictBackEntry
{
    QString word;
    bool exact = false;
    bool operator==(const DictBackEntry &) const = default;
};

// The playback the card pauses while it is open.
struct DictPlaybackControl
{
    std::function<bool()> isPlaying;
    std::function<void()> pause;
    std::function<void()> resume;
};

class DictionaryController : public QObject
{
    Q_OBJECT
public:
    // Without a pronouncer the controller makes one over the dictionary settings.
    DictionaryController(DictPlaybackControl player, PodcastDictApi *dictApi,
                         LanguageSettingsService *language, LocalDictService *localDict,
                         MdictLookupSource *mdict, DictionarySettingsService *settings,
                         PodcastVocabApi *vocabApi, std::unique_ptr<WordPronouncer> pronouncer = nullptr,
                         QObject *parent = nullptr);
    ~DictionaryController() override;

    static DictionaryController &to();

    // Observable state, read by the card.
    qk::Rx<bool> loading{false};
    qk::Rx<bool> showDownloadPrompt{false};
    qk::Rx<std::optional<DictErrorKind>> error;
    qk::Rx<std::optional<DictEntry>> entry;
    qk::Rx<std::optional<QString>> word; // none while no card is open
    qk::Rx<QList<DictBackEntry>> backStack;
    qk::Rx<bool> adding{false};
    qk::Rx<QSet<QString>> savedWords; // normalised
    qk::Rx<bool> savedWordsLoaded{false};

    void onInit();
    void onClose();

    // A card opens for a word tapped in an episode's subtitles or text.
    void beginLookup(const std::optional<QString> &episodeId, const std::optional<Sentence> &sentence,
                     const QString &word);
    void endLookup();
    // Follows a word shown inside the entry (exact lookup).
    void lookupWord(const QString &word);
    void goBack();
    bool canGoBack() const { return !backStack.value().isEmpty(); }
    void retry();
    void lookupWithLlm();

    DictSource effectiveSource() const;
    bool localDictAvailable() const;

    qk::Future<void> speak(std::optional<PronunciationAccent> accent = std::nullopt);
    qk::Future<void> speakExample(const DictExample &example);
    qk::Future<bool> playMdictAudio(const QString &reference);

    qk::Future<VocabAddOutcome> addCurrentWord();
    bool isSaved(const QString &word) const;
    void forgetSavedWord(const QString &word);
    qk::Future<void> loadSavedWords();

    qk::Future<void> downloadEcdict();
    void markDownloadPromptShown();

    void beginSettings();
    void endSettings();
    void beginExternalLookup();
    void endExternalLookup();
    qk::Future<bool> ensureLogin();

    // Plain state, for tests and the card.
    bool settingsOpen() const { return m_settingsOpen; }
    bool externalLookupOpen() const { return m_externalLookupOpen; }
    bool usingLlm() const { return m_usingLlm; }
    bool isExact() const { return m_exact; }
    quint64 generation() const { return m_generation; }
    WordPronouncer &pronouncer() { return *m_pronouncer; }

    static QString norm(const QString &word) { return word.trimmed().toLower(); }

private:
    void startLookup(const QString &word, bool exact);
    void fetch(const QString &word, quint64 g, DictSource source);
    void accept(const DictEntry &entry, quint64 g);
    qk::Future<void> autoPronounce(DictEntry entry, quint64 g);
    qk::Future<void> speaker(const QString &word, std::optional<PronunciationAccent> accent);
    void reloadWord();
    void resumeAfterLookup();
    void stopMdictAudio();
    bool sourceIsEcdict() const;

    DictPlaybackControl m_player;
    PodcastVocabApi *m_vocabApi;
    LanguageSettingsService *m_language;
    LocalDictService *m_localDict;
    MdictLookupSource *m_mdict;
    DictionarySettingsService *m_settings;
    DictQuery m_query;
    std::unique_ptr<WordPronouncer> m_pronouncer;

    std::optional<Sentence> m_sentence;
    std::optional<QString> m_episodeId;
    bool m_wasPlaying = false;
    bool m_externalLookupOpen = false;
    bool m_settingsOpen = false;
    bool m_savedWordsRequested = false;
    std::optional<QString> m_lastSpokenWord;
    quint64 m_generation = 0;
    bool m_usingLlm = false;
    bool m_exact = false;
    bool m_closed = false;
    QList<qk::Worker> m_subscriptions;
};
