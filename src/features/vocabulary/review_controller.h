// One review session over the words the server lists as due: the queue, the current card and its
// side, the calls in flight, the load error and the session's tallies. The server owns the
// schedule; the controller sends one rating per card and keeps the copy the server returns.
#pragma once

#include "models/vocab_records.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class DictionarySettingsService;
class PodcastDictApi;
class PodcastVocabApi;
class WordPronouncer;

class ReviewController : public QObject
{
    Q_OBJECT
public:
    // The native language, the dictionary client of the AI lookup and the dictionary settings of
    // the pronouncer are the registered ones.
    explicit ReviewController(PodcastVocabApi *vocabApi, QObject *parent = nullptr);
    ~ReviewController() override;

    static ReviewController &to();

    qk::Rx<bool> lookingUp{false};
    qk::Rx<QList<PodcastVocabItem>> queue;
    qk::Rx<int> index{0};
    qk::Rx<bool> flipped{false};
    qk::Rx<bool> loading{true};
    qk::Rx<bool> submitting{false};
    qk::Rx<std::optional<QString>> error;
    qk::Rx<int> reviewedCount{0};
    qk::Rx<int> forgotCount{0};
    qk::Rx<int> fuzzyCount{0};
    qk::Rx<int> knownCount{0};

    void onInit();
    void onClose();

    int total() const { return int(queue.value().size()); }
    std::optional<PodcastVocabItem> currentCard() const;
    bool isFinished() const { return !loading.value() && index.value() >= total(); }
    bool isClosed() const { return m_closed; }
    bool hasPronouncer() const { return m_pronouncer != nullptr; }

    qk::Future<void> load();
    bool flip();
    // False when refused (no card, a rating in flight) or failed; the card then stays as it was.
    qk::Future<bool> rate(ReviewRating rating);
    qk::Future<void> speak();
    // True when the lookup ran, also when its card was no longer current and the result dropped.
    qk::Future<bool> lookupWithLlm();

private:
    QCoro::Task<void> runLoad();
    QCoro::Task<bool> runRate(PodcastVocabItem card, ReviewRating rating);
    QCoro::Task<bool> runLookup(PodcastVocabItem card);
    void replaceCurrent(const PodcastVocabItem &item);

    PodcastVocabApi *m_vocabApi;
    std::unique_ptr<WordPronouncer> m_pronouncer;
    bool m_closed = false;
};
