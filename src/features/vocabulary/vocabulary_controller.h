// The signed-in user's saved words as the server holds them, kept in memory only: all words, the
// three groups, the number due, the study activity, and the filter of the word list. Every load
// replaces it from the server; other features insert, remove or delete single words.
//
// The group lists share their items with allWords: the same shared objects, compared by identity.
#pragma once

#include "models/vocab_records.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class PodcastVocabApi;

enum class VocabGroup
{
    newWord,
    learning,
    mastered
};

using VocabItemPtr = std::shared_ptr<const PodcastVocabItem>;
using VocabItemList = QList<VocabItemPtr>;

class VocabularyController : public QObject
{
    Q_OBJECT
public:
    // Follows the registered sign-in state and enhanced-dictionary switch and asks in the registered
    // native language; each is left out while it is not registered.
    VocabularyController(PodcastVocabApi *api, std::function<void(const QString &word)> onWordDeleted,
                         QObject *parent = nullptr);
    ~VocabularyController() override;

    static VocabularyController &to();
    // The registered store, built and registered first when there is none. Deleting a word also
    // forgets it in the dictionary's saved words while that controller is registered.
    static VocabularyController &ensureRegistered();

    qk::Rx<VocabItemList> allWords;
    qk::Rx<VocabItemList> newWords;
    qk::Rx<VocabItemList> learningWords;
    qk::Rx<VocabItemList> masteredWords;
    qk::Rx<std::optional<VocabGroup>> listFilter;
    qk::Rx<int> dueCount{0};
    qk::Rx<VocabActivity> activity;
    qk::Rx<bool> loading{false};
    qk::Rx<std::optional<QString>> errorText;
    bool loaded = false;

    void onInit();
    void onClose();

    // Never fails. A call while a load runs returns a finished future and sends nothing.
    qk::Future<void> load();
    int totalCount() const;
    qk::Rx<VocabItemList> &wordsFor(std::optional<VocabGroup> group);
    // Words whose next review falls on each of the seven local calendar days from now's date on;
    // overdue words count on day 0.
    QList<int> upcomingDueCounts(const QDateTime &now) const;
    // Puts a word just saved elsewhere at the top of all words and of the new words, then loads the
    // server's counts again.
    void insertAdded(const PodcastVocabItem &item);
    void removeById(const QString &id);
    qk::Future<bool> deleteWord(const VocabItemPtr &item);

    // The group a status text selects: only the exact texts "learning" and "mastered" pick those.
    static VocabGroup groupOf(const std::optional<QString> &wordStatus);
    // Offset of a time zone from UTC at a moment, in whole minutes truncated toward zero.
    static int offsetMinutes(const QDateTime &at);

    // All words shared, and the same objects in their three groups, in the given order. Pure: runs
    // on a worker.
    struct Grouped
    {
        VocabItemList all, fresh, learning, mastered;
    };
    static Grouped groupWords(const QList<PodcastVocabItem> &items);

private:
    QCoro::Task<void> runLoad(quint64 generation);
    qk::Future<void> loadActivity(quint64 generation);
    void resetLists();
    // Loads now, or once more after the running load.
    void reloadSoon();
    void removeWhere(const std::function<bool(const VocabItemPtr &)> &pred);

    PodcastVocabApi *m_api;
    std::function<void(const QString &)> m_onWordDeleted;
    qk::Worker m_sessionWatch;
    qk::Worker m_enhancedWatch;
    // A reset outdates the running load: its replies are dropped and a new load may start.
    quint64 m_generation = 0;
    bool m_reloadAfterLoad = false;
};
