// One saved word for its page: the word as the server holds it, its definitions looked up afresh
// in the dictionary that suits the learner's native language (offline, the server's word database
// or its AI source, falling back when the word is not found), pronouncing and deleting it.
#pragma once

#include "models/dict_entry.h"
#include "models/vocab_records.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class DictionarySettingsService;
class LanguageSettingsService;
class LocalDictService;
class PodcastDictApi;
class PodcastVocabApi;
class WordPronouncer;

class VocabDetailController : public QObject
{
    Q_OBJECT
public:
    // The server's code for a word no dictionary knows; the offline road raises it too.
    static constexpr qint64 kWordNotFound = 9043;

    VocabDetailController(PodcastDictApi *dictApi, LanguageSettingsService *languageSettings,
                          std::function<void(const PodcastVocabItem &)> onDeleted, PodcastVocabApi *vocabApi,
                          QString vocabId, QObject *parent = nullptr);
    ~VocabDetailController() override;

    static VocabDetailController &to();

    const QString &vocabId() const { return m_vocabId; }

    qk::Rx<std::optional<PodcastVocabItem>> item;
    qk::Rx<std::optional<DictEntry>> entry;
    qk::Rx<bool> loading{true};
    qk::Rx<bool> lookingUp{false};
    qk::Rx<bool> notFound{false};
    qk::Rx<bool> lookupFailed{false};
    qk::Rx<std::optional<QString>> error;
    qk::Rx<bool> deleting{false};
    bool lastUseLlm() const { return m_lastUseLlm; }
    bool hasPronouncer() const { return m_pronouncer != nullptr; }

    void onInit();
    void onClose();

    qk::Future<void> load();
    qk::Future<void> retryLookup();
    qk::Future<void> lookupWithLlm();
    qk::Future<void> speak();
    qk::Future<bool> deleteWord();

private:
    QCoro::Task<void> runLoad();
    QCoro::Task<void> lookupDefinitions(QString word, bool useLlm);
    QCoro::Task<bool> runDelete(PodcastVocabItem current);

    QString m_vocabId;
    PodcastVocabApi *m_vocabApi;
    PodcastDictApi *m_dictApi;
    LanguageSettingsService *m_language;
    std::function<void(const PodcastVocabItem &)> m_onDeleted;
    std::unique_ptr<WordPronouncer> m_pronouncer;
    bool m_lastUseLlm = false;
};
