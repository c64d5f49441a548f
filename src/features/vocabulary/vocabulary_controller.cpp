/*
 * Loads the user's saved words, due list and study activity, publishes them through observables,
 * and keeps the lists in step when single words are added or deleted. A load asks for everything
 * at once, groups the words on a worker, and then sets the lists together. The loading flag admits
 * one load at a time; requests made meanwhile can be folded into one more load afterwards. A
 * generation number ties each load to its session: a reset raises it, and after every wait a load
 * compares it before touching shared state.
 */
#include "features/vocabulary/vocabulary_controller.h"

#include "app/localization/translator.h"
#include "features/player/dictionary_controller.h"
#include "platform/registry.h"
#include "platform/worker.h"
#include "services/api/podcast_vocab_api.h"
#include "services/auth/auth_controller.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"

#include <QPointer>

VocabularyController::VocabularyController(PodcastVocabApi *api,
                                           std::function<void(const QString &)> onWordDeleted,
                                           QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_onWordDeleted(std::move(onWordDeleted))
{}

VocabularyController::~VocabularyController() = default;

VocabularyController &VocabularyController::to()
{
    return qk::Registry::instance().find<VocabularyController>();
}

VocabularyController &VocabularyController::ensureRegistered()
{
    auto &registry = qk::Registry::instance();
    return *registry.putIfAbsent<VocabularyController>([&registry] {
        return std::make_unique<VocabularyController>(
            &registry.find<PodcastVocabApi>(), [](const QString &word) {
                // The dictionary controller is looked up at each deletion, so it may be registered
                // after this store or be absent.
                if (auto *dict = qk::Registry::instance().tryFind<DictionaryController>())
                    dict->forgetSavedWord(word);
            });
    });
}

void VocabularyController::onInit()
{
    (void)load();
    auto &registry = qk::Registry::instance();
    // The reset must come before the load: it clears the loading flag, without which load() would
    // return at once while the previous session's load is still running.
    if (AuthController *auth = AuthController::to())
        m_sessionWatch = auth->session.listen(this, [this] {
            resetLists();
            (void)load();
        });
    if (auto *settings = registry.tryFind<DictionarySettingsService>())
        // A change during a load would be lost: the running load asked with the old setting.
        m_enhancedWatch = settings->ecdictEnhanced.listen(this, [this] { reloadSoon(); });
}

void VocabularyController::onClose()
{
    // Stops the two subscriptions only. A load under way runs on and checks for itself whether the
    // controller still exists.
    m_sessionWatch.cancel();
    m_enhancedWatch.cancel();
}

qk::Future<void> VocabularyController::load()
{
    if (loading.value())
        return qk::Future<void>::ready();
    // Set before the coroutine starts, so a second call made before the first reply already meets
    // the check above.
    loading.set(true);
    errorText.set(std::nullopt);
    return qk::toFuture(runLoad(m_generation));
}

QCoro::Task<void> VocabularyController::runLoad(quint64 generation)
{
    // The controller may be destroyed while the coroutine is suspended, so self is tested after
    // each wait before any member is used.
    QPointer<VocabularyController> self(this);
    const std::optional<QString> lang = LanguageSettingsService::registeredNativeLang();
    // All three requests are made before the first wait, so none of them waits for another's
    // reply.
    const qk::Future<void> activityDone = loadActivity(generation);
    const qk::Future<QList<PodcastVocabItem>> listed = m_api->listVocab(lang);
    const qk::Future<QList<PodcastVocabItem>> due = m_api->dueVocab(lang);
    // The replies are read from the futures afterwards (their lists are shared, not copied).
    std::exception_ptr failure;
    // Either request failing fails the load as a whole, and the lists keep what they held.
    try {
        const QList<PodcastVocabItem> words = co_await listed;
        const QList<PodcastVocabItem> dueItems = co_await due;
        Q_UNUSED(words);
        Q_UNUSED(dueItems);
    } catch (...) {
        failure = std::current_exception();
    }
    // An outdated load leaves without clearing the loading flag, because after a reset that flag
    // belongs to the newer load.
    if (!self || self->m_generation != generation)
        co_return;
    if (failure) {
        AppLogger::instance().w(QStringLiteral("Load vocabulary failed"), AppLogger::describe(failure));
        errorText.set(trKey(QStringLiteral("vocabulary.loadError")));
    } else {
        // The words are shared and sorted into their groups on a worker: at tens of thousands that
        // would hold up the UI thread.
        const qk::Future<Grouped> grouping =
            qk::runInWorker([words = listed.result()] { return groupWords(words); });
        Grouped grouped = co_await grouping;
        // The grouping was another wait, so the session may have changed since the last check.
        if (!self || self->m_generation != generation)
            co_return;
        allWords.set(std::move(grouped.all));
        newWords.set(std::move(grouped.fresh));
        learningWords.set(std::move(grouped.learning));
        masteredWords.set(std::move(grouped.mastered));
        dueCount.set(int(due.result().size()));
        // Activity problems are logged by loadActivity and do not surface here; this wait just
        // keeps the loading flag up until the activity has been handled too.
        co_await activityDone;
        if (!self || self->m_generation != generation)
            co_return;
        loaded = true;
        AppLogger::instance().i(
            QStringLiteral("Vocabulary loaded total=%1 due=%2").arg(totalCount()).arg(dueCount.value()));
    }
    // The flag has to drop before the follow-up load, which would otherwise return at once.
    // However many reloads were asked for during this load, one follows, after a failure as well.
    loading.set(false);
    if (m_reloadAfterLoad) {
        m_reloadAfterLoad = false;
        (void)load();
    }
}

// The returned future completes without an error in every case. If the request fails, the activity
// shown so far stays.
qk::Future<void> VocabularyController::loadActivity(quint64 generation)
{
    const int offset = offsetMinutes(QDateTime::currentDateTime());
    const qk::Future<VocabActivity> asked = m_api->activity(offset);
    QPointer<VocabularyController> self(this);
    qk::Promise<void> done;
    asked.onFinished([self, asked, done, generation] {
        if (self && self->m_generation == generation) {
            if (asked.hasError())
                AppLogger::instance().w(QStringLiteral("Load vocab activity failed"),
                                        AppLogger::describe(asked.error()));
            else
                self->activity.set(asked.result());
        }
        // Completed even when the controller is gone or the reply is outdated, since runLoad may
        // be suspended on this future.
        done.setValue();
    });
    return done.future();
}

int VocabularyController::totalCount() const
{
    // Each loaded word sits in exactly one group, so the sum equals the number of all words.
    return int(newWords.value().size() + learningWords.value().size() + masteredWords.value().size());
}

// Returns the live observable, not a copy; no group means all words.
qk::Rx<VocabItemList> &VocabularyController::wordsFor(std::optional<VocabGroup> group)
{
    if (!group)
        return allWords;
    switch (*group) {
    case VocabGroup::newWord:
        return newWords;
    case VocabGroup::learning:
        return learningWords;
    case VocabGroup::mastered:
        break;
    }
    return masteredWords;
}

// A missing or unknown status counts as a new word, and case matters: "Learning" gives newWord.
VocabGroup VocabularyController::groupOf(const std::optional<QString> &wordStatus)
{
    if (wordStatus == QStringLiteral("mastered"))
        return VocabGroup::mastered;
    if (wordStatus == QStringLiteral("learning"))
        return VocabGroup::learning;
    return VocabGroup::newWord;
}

int VocabularyController::offsetMinutes(const QDateTime &at)
{
    // Integer division truncates toward zero, as the server expects (UTC+5:30 is 330).
    return at.toLocalTime().offsetFromUtc() / 60;
}

QList<int> VocabularyController::upcomingDueCounts(const QDateTime &now) const
{
    QList<int> counts(7, 0);
    // The local midnights from today's to the one after day 6, as instants: a word's day is the
    // number of midnights up to its next review, on the calendar, whatever the clocks did between.
    const QDate today = now.toLocalTime().date();
    // On a Monday, entry 0 is that Monday's midnight and entry 7 the next Monday's. A review on
    // Wednesday at 09:00 has passed entries 1 and 2, so it counts on day 2.
    qint64 midnights[8];
    for (int i = 0; i < 8; ++i)
        midnights[i] = QDateTime(today.addDays(i), QTime(0, 0)).toMSecsSinceEpoch();
    for (const VocabItemPtr &item : allWords.value()) {
        if (!item->nextReviewAt)
            continue;
        const qint64 at = item->nextReviewAt->toMSecsSinceEpoch();
        if (at >= midnights[7])
            continue;
        int day = 0;
        // An overdue time lies before entry 1, so the loop does not start and the word counts
        // today.
        while (day < 6 && at >= midnights[day + 1])
            ++day;
        ++counts[day];
    }
    return counts;
}

VocabularyController::Grouped VocabularyController::groupWords(const QList<PodcastVocabItem> &items)
{
    Grouped g;
    g.all.reserve(items.size());
    for (const PodcastVocabItem &item : items) {
        auto shared = std::make_shared<const PodcastVocabItem>(item);
        // The copy into all comes first, because the group append below moves the pointer and
        // leaves it null.
        g.all.append(shared);
        switch (groupOf(item.wordStatus)) {
        case VocabGroup::newWord:
            g.fresh.append(std::move(shared));
            break;
        case VocabGroup::learning:
            g.learning.append(std::move(shared));
            break;
        case VocabGroup::mastered:
            g.mastered.append(std::move(shared));
            break;
        }
    }
    return g;
}

// Empties everything that belongs to a session; the chosen list filter stays as it is.
void VocabularyController::resetLists()
{
    // The running load belongs to the previous session: its replies must not fill the new lists.
    ++m_generation;
    m_reloadAfterLoad = false;
    loading.set(false);
    allWords.set({});
    newWords.set({});
    learningWords.set({});
    masteredWords.set({});
    dueCount.set(0);
    activity.set(VocabActivity{});
    loaded = false;
}

void VocabularyController::removeWhere(const std::function<bool(const VocabItemPtr &)> &pred)
{
    for (qk::Rx<VocabItemList> *list : {&allWords, &newWords, &learningWords, &masteredWords}) {
        // Works on a copy and sets it back only if something was removed, so lists without a match
        // do not notify their listeners.
        VocabItemList kept = list->value();
        if (kept.removeIf(pred) > 0)
            list->set(std::move(kept));
    }
}

void VocabularyController::insertAdded(const PodcastVocabItem &item)
{
    // Removes an earlier entry with the same id first, so saving a word again moves it to the top
    // and does not list it twice.
    removeById(item.id);
    auto shared = std::make_shared<const PodcastVocabItem>(item);
    VocabItemList all = allWords.value();
    all.prepend(shared);
    allWords.set(std::move(all));
    VocabItemList fresh = newWords.value();
    fresh.prepend(shared);
    newWords.set(std::move(fresh));
    // The due list and the activity are the server's: a new word may be due at once and counts as
    // added today, so both are asked again (after a running load, which may have missed the word).
    reloadSoon();
}

void VocabularyController::reloadSoon()
{
    if (loading.value())
        m_reloadAfterLoad = true;
    else
        (void)load();
}

// Matches by id, so it also finds a word whose object has been replaced by a later load. It
// changes the local lists alone and sends no request.
void VocabularyController::removeById(const QString &id)
{
    removeWhere([&id](const VocabItemPtr &p) { return p->id == id; });
}

// The word leaves the lists after the server confirms, so a failed delete needs no rollback. The
// future yields false for a null item or a failed request and carries no error of its own.
qk::Future<bool> VocabularyController::deleteWord(const VocabItemPtr &item)
{
    if (!item)
        return qk::Future<bool>::ready(false);
    const qk::Future<void> deleted = m_api->deleteVocab(item->id);
    QPointer<VocabularyController> self(this);
    qk::Promise<bool> done;
    deleted.onFinished([self, deleted, done, item] {
        if (deleted.hasError()) {
            AppLogger::instance().w(QStringLiteral("Delete vocabulary failed id=%1").arg(item->id),
                                    AppLogger::describe(deleted.error()));
            return done.setValue(false);
        }
        // If the controller is gone there are no lists to update, but the caller still learns that
        // the delete succeeded.
        if (self) {
            self->removeWhere([&item](const VocabItemPtr &p) { return p == item; });
            if (self->m_onWordDeleted)
                self->m_onWordDeleted(item->word);
        }
        AppLogger::instance().i(QStringLiteral("Vocabulary deleted id=%1").arg(item->id));
        done.setValue(true);
    });
    return done.future();
}
