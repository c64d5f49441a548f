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

// What the store needs from services that may be missing; each may be left empty.
struct VocabularyControllerHooks
{
    // The learner's native language; empty: none is sent.
    std::function<std::optional<QString>()> nativeLang;
    // Calls onChange on every later change of the signed-in session.
    std::function<qk::Worker(QObject *owner, std::function<void()> onChange)> watchSession;
    // Calls onChange on every later change of the enhanced-dictionary switch.
    std::function<qk::Worker(QObject *owner, std::function<void()> onChange)> watchEnhanced;
    // The local offset from UTC in minutes now; empty: the system time zone's.
    std::function<int()> tzOffsetMinutes;

    // The hooks over the registered language settings, sign-in controller and dictionary settings.
    static VocabularyControllerHooks fromRegistry();
};

class VocabularyController : public QObject
{
    Q_OBJECT
public:
    VocabularyController(PodcastVocabApi *api, std::function<void(const QString &word)> onWordDeleted,
                         VocabularyControllerHooks hooks = VocabularyControllerHooks::fromRegistry(),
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
    void insertAdded(const PodcastVocabItem &item);
    void removeById(const QString &id);
    qk::Future<bool> deleteWord(const VocabItemPtr &item);

    // The group a status text selects: only the exact texts "learning" and "mastered" pick those.
    static VocabGroup groupOf(const std::optional<QString> &wordStatus);
    // Offset of a time zone from UTC at a moment, in whole minutes truncated toward zero.
    static int offsetMinutes(const QDateTime &at);

private:
    QCoro::Task<void> runLoad(quint64 generation);
    qk::Future<void> loadActivity(quint64 generation);
    void regroup(const QList<PodcastVocabItem> &items);
    void resetLists();
    void removeWhere(const std::function<bool(const VocabItemPtr &)> &pred);

    PodcastVocabApi *m_api;
    std::function<void(const QString &)> m_onWordDeleted;
    VocabularyControllerHooks m_hooks;
    qk::Worker m_sessionWatch;
    qk::Worker m_enhancedWatch;
    // A reset outdates the running load: its replies are dropped and a new load may start.
    quint64 m_generation = 0;
    bool m_reloadAfterLoad = false;
};
