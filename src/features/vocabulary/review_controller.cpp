/*
 * Runs a review session as coroutines over the vocabulary API and publishes its state through
 * observable fields. load() fills the queue and goes back to the first card; rate() submits the
 * current card and, on success, stores the returned copy and steps on; lookupWithLlm() refreshes a
 * card in place. After awaiting, the coroutines check a QPointer to the controller before they
 * touch a member, because it may have been destroyed meanwhile. submitting and lookingUp go up
 * before their coroutine starts, so a second call of the same kind is refused.
 */
#include "features/vocabulary/review_controller.h"

#include "app/localization/translator.h"
#include "platform/registry.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"
#include "services/tts/word_pronouncer.h"

#include <QPointer>

ReviewController::ReviewController(PodcastVocabApi *vocabApi, QObject *parent)
    : QObject(parent)
    , m_vocabApi(vocabApi)
{}

ReviewController::~ReviewController() = default;

ReviewController &ReviewController::to()
{
    return qk::Registry::instance().find<ReviewController>();
}

void ReviewController::onInit()
{
    (void)load();
}

void ReviewController::onClose()
{
    // runLookup reads this after its awaits, so a lookup that ends after closing leaves the queue
    // alone.
    m_closed = true;
    if (m_pronouncer)
        m_pronouncer->dispose();
}

std::optional<PodcastVocabItem> ReviewController::currentCard() const
{
    const int i = index.value();
    // An index equal to total() is the normal end of a session: with 3 cards, rating the last one
    // moves index to 3 and there is no current card.
    if (i < 0 || i >= total())
        return std::nullopt;
    return queue.value()[i];
}

qk::Future<void> ReviewController::load()
{
    loading.set(true);
    error.set(std::nullopt);
    return qk::toFuture(runLoad());
}

QCoro::Task<void> ReviewController::runLoad()
{
    QPointer<ReviewController> self(this);
    const std::optional<QString> lang = LanguageSettingsService::registeredNativeLang();
    const qk::Future<QList<PodcastVocabItem>> asked = m_vocabApi->dueVocab(lang);
    std::exception_ptr failure;
    try {
        const QList<PodcastVocabItem> items = co_await asked;
        Q_UNUSED(items);
    } catch (...) {
        // Kept for later, so that both outcomes pass the same check of self before a member is
        // used.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        AppLogger::instance().w(QStringLiteral("Load review queue failed"), AppLogger::describe(failure));
        error.set(trKey(QStringLiteral("vocabulary.review.loadError")));
    } else {
        // Only success touches the queue; after a failed reload the earlier cards and position
        // stay. The tallies are not reset, so they run on across loads.
        queue.set(asked.result());
        index.set(0);
        flipped.set(false);
        AppLogger::instance().i(QStringLiteral("Review queue loaded due=%1").arg(total()));
    }
    loading.set(false);
}

bool ReviewController::flip()
{
    flipped.set(!flipped.value());
    return flipped.value();
}

qk::Future<bool> ReviewController::rate(ReviewRating rating)
{
    const std::optional<PodcastVocabItem> card = currentCard();
    if (!card || submitting.value())
        return qk::Future<bool>::ready(false);
    submitting.set(true);
    return qk::toFuture(runRate(*card, rating));
}

// The card comes by value because the coroutine's frame must own it: the local in rate() is gone
// when the reply arrives.
QCoro::Task<bool> ReviewController::runRate(PodcastVocabItem card, ReviewRating rating)
{
    QPointer<ReviewController> self(this);
    const qk::Future<PodcastVocabItem> sent = m_vocabApi->reviewVocab(card.id, rating);
    std::exception_ptr failure;
    try {
        const PodcastVocabItem updated = co_await sent;
        Q_UNUSED(updated);
    } catch (...) {
        failure = std::current_exception();
    }
    // The outcome is still reported when the controller is gone; only the state updates are
    // skipped.
    if (!self)
        co_return !failure;
    if (failure) {
        AppLogger::instance().w(QStringLiteral("Review submit failed id=%1").arg(card.id),
                                AppLogger::describe(failure));
        submitting.set(false);
        co_return false;
    }
    // Must come before index moves, since replaceCurrent writes at the current index.
    replaceCurrent(sent.result());
    reviewedCount.set(reviewedCount.value() + 1);
    qk::Rx<int> &tally = rating == ReviewRating::known   ? knownCount
                         : rating == ReviewRating::fuzzy ? fuzzyCount
                                                         : forgotCount;
    tally.set(tally.value() + 1);
    // Turned back before index moves, so the next card does not become current with its answer
    // showing.
    flipped.set(false);
    index.set(index.value() + 1);
    submitting.set(false);
    co_return true;
}

void ReviewController::replaceCurrent(const PodcastVocabItem &item)
{
    QList<PodcastVocabItem> cards = queue.value();
    const int i = index.value();
    if (i < 0 || i >= cards.size())
        return;
    cards[i] = item;
    queue.set(std::move(cards));
}

qk::Future<void> ReviewController::speak()
{
    const std::optional<PodcastVocabItem> card = currentCard();
    if (!card || card->word.isEmpty())
        return qk::Future<void>::ready();
    // Created on the first card that has a word to speak, so a silent session has no pronouncer to
    // dispose of.
    if (!m_pronouncer)
        m_pronouncer =
            std::make_unique<WordPronouncer>(qk::Registry::instance().tryFind<DictionarySettingsService>());
    return m_pronouncer->speakWord(card->word, card->meadowId, card->meadowMedia);
}

qk::Future<bool> ReviewController::lookupWithLlm()
{
    const std::optional<PodcastVocabItem> card = currentCard();
    if (!card || lookingUp.value())
        return qk::Future<bool>::ready(false);
    lookingUp.set(true);
    return qk::toFuture(runLookup(*card));
}

QCoro::Task<bool> ReviewController::runLookup(PodcastVocabItem card)
{
    QPointer<ReviewController> self(this);
    const QString lang = LanguageSettingsService::registeredNativeLang().value_or(QStringLiteral("zh-Hans"));
    std::exception_ptr failure;
    std::optional<PodcastVocabItem> fetched;
    try {
        // A missing client is thrown, so it takes the same path as a failed request: logged,
        // lookingUp lowered, false returned.
        PodcastDictApi *dict = qk::Registry::instance().require<PodcastDictApi>();
        if (!dict)
            throw std::runtime_error("no dictionary client is registered");
        const qk::Future<DictEntry> looked = dict->lookup(lang, DictSource::llm, card.word);
        const DictEntry entry = co_await looked;
        // The entry is not used. The card is read again from the vocabulary API, and that copy
        // reaches the queue.
        Q_UNUSED(entry);
        if (!self)
            co_return false;
        const qk::Future<PodcastVocabItem> refreshed = m_vocabApi->getVocab(card.id, lang);
        const PodcastVocabItem item = co_await refreshed;
        fetched = item;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_closed)
        co_return !failure;
    if (failure) {
        AppLogger::instance().w(QStringLiteral("Review dictionary lookup failed"),
                                AppLogger::describe(failure));
        lookingUp.set(false);
        co_return false;
    }
    // The user may have rated on during the lookup. replaceCurrent writes at the index, so without
    // comparing ids it could overwrite another card.
    const std::optional<PodcastVocabItem> current = currentCard();
    if (current && current->id == card.id)
        replaceCurrent(*fetched);
    lookingUp.set(false);
    co_return true;
}
