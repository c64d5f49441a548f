/*
 * Loads one vocabulary word, looks up its dictionary entry, speaks it and deletes it, publishing
 * progress and results through observable values. onInit starts load, which stores the item and
 * then runs the first lookup; retryLookup, lookupWithLlm, speak and deleteWord all depend on that
 * stored item and finish at once without it. The work runs in coroutines that can outlive the
 * controller, so each holds a QPointer to it and checks that after waiting, before touching
 * members. Failures end up in the observable values and the log.
 */
#include "features/vocabulary/vocab_detail_controller.h"

#include "app/localization/translator.h"
#include "platform/registry.h"
#include "services/api/api_exception.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"
#include "services/tts/word_pronouncer.h"

#include <QPointer>

namespace {
// Takes a non-null exception, since rethrowing a null one is undefined. Any other exception type
// counts as a different failure.
bool isWordNotFound(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.code == VocabDetailController::kWordNotFound;
    } catch (...) {
    }
    return false;
}
} // namespace

// The services are used later without null checks, so they must stay valid while the controller
// can start requests. onDeleted may be empty.
VocabDetailController::VocabDetailController(PodcastDictApi *dictApi,
                                             LanguageSettingsService *languageSettings,
                                             std::function<void(const PodcastVocabItem &)> onDeleted,
                                             PodcastVocabApi *vocabApi, QString vocabId, QObject *parent)
    : QObject(parent)
    , m_vocabId(std::move(vocabId))
    , m_vocabApi(vocabApi)
    , m_dictApi(dictApi)
    , m_language(languageSettings)
    , m_onDeleted(std::move(onDeleted))
{}

VocabDetailController::~VocabDetailController() = default;

VocabDetailController &VocabDetailController::to()
{
    return qk::Registry::instance().find<VocabDetailController>();
}

void VocabDetailController::onInit()
{
    (void)load();
}

void VocabDetailController::onClose()
{
    // The pronouncer exists only once speak has needed it.
    if (m_pronouncer)
        m_pronouncer->dispose();
}

qk::Future<void> VocabDetailController::load()
{
    loading.set(true);
    error.set(std::nullopt);
    return qk::toFuture(runLoad());
}

// The returned task covers both the item request and the first lookup, but loading drops in
// between, so the word can be shown while its definitions are still on the way. On failure the
// previous item is left in place.
QCoro::Task<void> VocabDetailController::runLoad()
{
    QPointer<VocabDetailController> self(this);
    const qk::Future<PodcastVocabItem> asked =
        m_vocabApi->getVocab(m_vocabId, m_language->nativeLang.value());
    std::exception_ptr failure;
    try {
        const PodcastVocabItem got = co_await asked;
        Q_UNUSED(got);
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller may have been destroyed during the wait, so no member is read before this
    // check.
    if (!self)
        co_return;
    if (failure) {
        AppLogger::instance().w(QStringLiteral("Load vocab detail failed id=%1").arg(m_vocabId),
                                AppLogger::describe(failure));
        error.set(trKey(QStringLiteral("vocabulary.detail.loadError")));
        loading.set(false);
        co_return;
    }
    item.set(asked.result());
    loading.set(false);
    const qk::Future<void> looked = qk::toFuture(lookupDefinitions(asked.result().word, false));
    co_await looked;
}

// Picks a source, then falls back once if the word is unknown. The offline database serves only
// zh-Hans without the AI source; "ja" goes to the AI source even when useLlm is false, and other
// languages go to the online dictionary. The word is taken by value because it must survive the
// suspensions. An empty word changes nothing.
QCoro::Task<void> VocabDetailController::lookupDefinitions(QString word, bool useLlm)
{
    if (word.isEmpty())
        co_return;
    QPointer<VocabDetailController> self(this);
    m_lastUseLlm = useLlm;
    lookingUp.set(true);
    notFound.set(false);
    lookupFailed.set(false);
    const QString lang = m_language->nativeLang.value();
    // Without the dictionary settings the enhanced switch counts as off; without the offline
    // database the online road is taken.
    auto &registry = qk::Registry::instance();
    DictionarySettingsService *settings = registry.tryFind<DictionarySettingsService>();
    const bool enhanced = settings && settings->ecdictEnhanced.value();
    LocalDictService *local = registry.tryFind<LocalDictService>();
    const bool zhHans = lang == QLatin1String("zh-Hans");

    std::exception_ptr failure;
    std::optional<DictEntry> found;
    try {
        if (!useLlm && zhHans && local && local->isReady()) {
            const qk::Future<std::optional<DictEntry>> offline = local->lookup(word, enhanced);
            const std::optional<DictEntry> hit = co_await offline;
            // Throwing turns an offline miss into the same error an online miss is tested for, so
            // both reach the cached fallback below.
            if (!hit)
                throw ApiException(QStringLiteral("Word not found"), std::nullopt, kWordNotFound);
            found = hit;
        } else {
            const DictSource source =
                useLlm || lang == QLatin1String("ja") ? DictSource::llm : DictSource::ecdictOnline;
            DictLookupOptions options;
            options.enhanced = enhanced;
            const qk::Future<DictEntry> online = m_dictApi->lookup(lang, source, word, options);
            const DictEntry hit = co_await online;
            found = hit;
        }
    } catch (...) {
        // The error is stored because co_await is not allowed inside a catch block, and the
        // fallback has to wait.
        failure = std::current_exception();
    }
    // Simplified Chinese learners get the AI source's cached entry before giving up.
    if (failure && self && !useLlm && zhHans && isWordNotFound(failure)) {
        failure = nullptr;
        try {
            DictLookupOptions options;
            options.cachedOnly = true;
            const qk::Future<DictEntry> cached = m_dictApi->lookup(lang, DictSource::llm, word, options);
            const DictEntry hit = co_await cached;
            found = hit;
        } catch (...) {
            // This error replaces the first one, so notFound below depends on how the cached
            // request failed.
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    if (failure) {
        AppLogger::instance().w(QStringLiteral("Dict lookup (detail) failed word=%1").arg(word),
                                AppLogger::describe(failure));
        // notFound narrows lookupFailed: both are set for an unknown word, but a lookup asked of
        // the AI source with useLlm sets only lookupFailed. Clearing entry keeps an earlier result
        // from standing beside the failure.
        notFound.set(!useLlm && isWordNotFound(failure));
        entry.set(std::nullopt);
        lookupFailed.set(true);
    } else {
        entry.set(found);
    }
    lookingUp.set(false);
}

// Repeats the last lookup with the same useLlm choice, so a failed AI request is retried as one.
qk::Future<void> VocabDetailController::retryLookup()
{
    const QString word = item.value() ? item.value()->word : QString();
    if (word.isEmpty())
        return qk::Future<void>::ready();
    return qk::toFuture(lookupDefinitions(word, m_lastUseLlm));
}

qk::Future<void> VocabDetailController::lookupWithLlm()
{
    const QString word = item.value() ? item.value()->word : QString();
    if (word.isEmpty())
        return qk::Future<void>::ready();
    return qk::toFuture(lookupDefinitions(word, true));
}

qk::Future<void> VocabDetailController::speak()
{
    const std::optional<PodcastVocabItem> current = item.value();
    if (!current || current->word.isEmpty())
        return qk::Future<void>::ready();
    // The entry may be another word (a base form); its audio then is not this word's.
    const std::optional<DictEntry> &e = entry.value();
    // Id and media are taken from the same record. For the item "running" with the entry "run" the
    // comparison fails and the item's own pair is used.
    const bool useEntry = e && e->meadowId && e->word.compare(current->word, Qt::CaseInsensitive) == 0;
    if (!m_pronouncer)
        m_pronouncer =
            std::make_unique<WordPronouncer>(qk::Registry::instance().tryFind<DictionarySettingsService>());
    return m_pronouncer->speakWord(current->word, useEntry ? e->meadowId : current->meadowId,
                                   useEntry ? e->media : current->meadowMedia);
}

qk::Future<bool> VocabDetailController::deleteWord()
{
    const std::optional<PodcastVocabItem> current = item.value();
    // A second call while a delete is running returns false and sends no request.
    if (!current || deleting.value())
        return qk::Future<bool>::ready(false);
    deleting.set(true);
    return qk::toFuture(runDelete(*current));
}

// Works on its own copy of the item, so the id and the callback argument stay the same even if the
// stored item changes during the wait.
QCoro::Task<bool> VocabDetailController::runDelete(PodcastVocabItem current)
{
    QPointer<VocabDetailController> self(this);
    const qk::Future<void> deleted = m_vocabApi->deleteVocab(current.id);
    std::exception_ptr failure;
    try {
        co_await deleted;
    } catch (...) {
        failure = std::current_exception();
    }
    // With the controller gone, the caller still learns whether the request succeeded, but
    // m_onDeleted is not called.
    if (!self)
        co_return !failure;
    if (failure) {
        AppLogger::instance().w(QStringLiteral("Delete vocab (detail) failed id=%1").arg(current.id),
                                AppLogger::describe(failure));
        // Clearing the flag lets the user try again; the item is untouched.
        deleting.set(false);
        co_return false;
    }
    if (m_onDeleted)
        m_onDeleted(current);
    AppLogger::instance().i(QStringLiteral("Vocabulary deleted (detail) id=%1").arg(current.id));
    deleting.set(false);
    co_return true;
}
