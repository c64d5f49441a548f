/*
 * Runs dictionary lookups and publishes their state (word, entry, error, loading, back stack) in
 * observable values. beginLookup() pauses playback and starts the first word, fetch() asks the
 * query for an answer, accept() publishes it and may pronounce it, and endLookup() lets playback
 * go on. Each new request raises m_generation, and a reply or pronunciation carrying an older
 * number gives up, so overlapping requests cannot overwrite each other. Changes of source,
 * dictionary or language made in the settings look the shown word up again. The controller also
 * keeps the set of saved words and adds the current one.
 */
#include "features/player/dictionary_controller.h"

#include "app/nav/sign_in_gate.h"
#include "dict_reader/mdict_resource_refs.h"
#include "features/vocabulary/vocabulary_controller.h"
#include "models/vocab_records.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "services/api/podcast_vocab_api.h"
#include "services/auth/auth_controller.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/mdict_lookup_source.h"
#include "services/language/language_settings_service.h"
#include "services/logger/app_logger.h"
#include "services/tts/word_pronouncer.h"

#include <QDateTime>
#include <QPointer>

namespace {

// Read from the app's own clock, which the download prompt's timing is therefore measured by.
QDateTime now()
{
    return QDateTime::fromMSecsSinceEpoch(qk::Clock::instance().nowMs());
}

} // namespace

// The settings must not be null, as they are used unchecked. The language, local dictionary, MDict
// and vocabulary services are tested here before use and may be null. Without a given pronouncer a
// default one is made from the settings.
DictionaryController::DictionaryController(DictPlaybackControl player, PodcastDictApi *dictApi,
                                           LanguageSettingsService *language, LocalDictService *localDict,
                                           MdictLookupSource *mdict, DictionarySettingsService *settings,
                                           PodcastVocabApi *vocabApi,
                                           std::unique_ptr<WordPronouncer> pronouncer, QObject *parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_vocabApi(vocabApi)
    , m_language(language)
    , m_localDict(localDict)
    , m_mdict(mdict)
    , m_settings(settings)
    , m_query(dictApi, language, localDict, mdict)
    , m_pronouncer(pronouncer ? std::move(pronouncer) : std::make_unique<WordPronouncer>(settings))
{}

DictionaryController::~DictionaryController()
{
    onClose();
}

DictionaryController &DictionaryController::to()
{
    return qk::Registry::instance().find<DictionaryController>();
}

bool DictionaryController::sourceIsEcdict() const
{
    return isEcdictSource(m_settings->source.value());
}

// Without a language service the native language counts as kZhHans, which also keeps the local
// dictionary available.
static QString nativeLangOf(LanguageSettingsService *language)
{
    return language ? language->nativeLang.value() : QString::fromLatin1(LanguageSettingsService::kZhHans);
}

// Wires the settings to the open lookup. With no word shown, the reloads do nothing, so these
// subscriptions can stay in place between lookups.
void DictionaryController::onInit()
{
    m_settings->bindAvailability(m_language, m_localDict);
    m_subscriptions.append(qk::ever(m_settings->source, this, [this] { reloadWord(); }));
    // The chosen MDict dictionary matters only while MDict is the source; otherwise a reload would
    // repeat the same lookup. The enhanced switch for ECDICT below is handled the same way.
    m_subscriptions.append(qk::ever(m_settings->mdictId, this, [this] {
        if (m_settings->source.value() == DictSource::mdict)
            reloadWord();
    }));
    m_subscriptions.append(qk::ever(m_settings->ecdictEnhanced, this, [this] {
        if (sourceIsEcdict())
            reloadWord();
    }));
    if (m_language) {
        m_subscriptions.append(qk::ever(m_language->nativeLang, this, [this](const QString &lang) {
            // ECDICT is kept for kZhHans only, so any other language moves the source to the LLM.
            // Reloading here as well would look the word up twice.
            if (lang != QLatin1String(LanguageSettingsService::kZhHans) && sourceIsEcdict())
                m_settings->setSource(DictSource::llm); // the source subscription reloads
            else
                reloadWord();
        }));
    }
    // The same rule for a language that was already set before the subscription existed.
    if (nativeLangOf(m_language) != QLatin1String(LanguageSettingsService::kZhHans) && sourceIsEcdict())
        m_settings->setSource(DictSource::llm);
    // The saved words follow the signed-in user; a refreshed token of the same user is no change.
    if (AuthController *auth = AuthController::to()) {
        // The last seen user id, empty when signed out, shared with the listener so that it lasts
        // from one session change to the next.
        auto user = std::make_shared<QString>(auth->isLoggedIn() ? auth->session.value()->userId : QString());
        m_subscriptions.append(auth->session.listen(this, [this, auth, user] {
            const QString now = auth->isLoggedIn() ? auth->session.value()->userId : QString();
            if (now == *user)
                return;
            *user = now;
            // The next beginLookup() fetches the list of the new user, because the request flag is
            // cleared with the words.
            savedWords.set({});
            m_savedWordsRequested = false;
            savedWordsLoaded.set(false);
        }));
    }
}

// Runs once, whether called directly or by the destructor. The flag also tells a pronunciation
// still under way to stop.
void DictionaryController::onClose()
{
    if (m_closed)
        return;
    m_closed = true;
    for (auto &s : m_subscriptions)
        s.cancel();
    m_subscriptions.clear();
    stopMdictAudio();
    if (m_pronouncer)
        (void)m_pronouncer->stop();
}

void DictionaryController::stopMdictAudio()
{
    if (m_mdict)
        (void)m_mdict->stopAudio();
}

// Repeats the shown word with the same exactness and leaves the back stack alone.
void DictionaryController::reloadWord()
{
    const std::optional<QString> w = word.value();
    if (w && !w->isEmpty())
        startLookup(*w, m_exact);
}

DictSource DictionaryController::effectiveSource() const
{
    return m_query.effectiveSource(m_settings->source.value());
}

bool DictionaryController::localDictAvailable() const
{
    return nativeLangOf(m_language) == QLatin1String(LanguageSettingsService::kZhHans);
}

// Opens a lookup session. The sentence and episode are kept for addCurrentWord(), and the last
// spoken word is forgotten so that looking up the same word again pronounces it again.
void DictionaryController::beginLookup(const std::optional<QString> &episodeId,
                                       const std::optional<Sentence> &sentence, const QString &w)
{
    m_sentence = sentence;
    m_episodeId = episodeId;
    m_lastSpokenWord.reset();
    backStack.set({});
    // Must be read before the pause, since resumeAfterLookup() restarts playback only if it was
    // running here. The player's callbacks may be unset.
    m_wasPlaying = m_player.isPlaying && m_player.isPlaying();
    if (m_wasPlaying && m_player.pause)
        m_player.pause();
    (void)loadSavedWords();
    startLookup(w, false);
}

// Clears the previous answer before fetching, so the old entry is not shown under the new word. It
// also ends a one-off LLM lookup and returns to the source from the settings.
void DictionaryController::startLookup(const QString &w, bool exact)
{
    m_usingLlm = false;
    m_exact = exact;
    stopMdictAudio();
    if (word.value())
        (void)m_pronouncer->stop();
    word.set(w);
    entry.set(std::nullopt);
    error.set(std::nullopt);
    showDownloadPrompt.set(false);
    // From here on, replies to earlier requests are ignored.
    const quint64 g = ++m_generation;
    fetch(w, g, effectiveSource());
}

// The caller must pass a generation it has just raised. The entry is not cleared here; callers
// that want it gone do so first.
void DictionaryController::fetch(const QString &w, quint64 g, DictSource source)
{
    loading.set(true);
    error.set(std::nullopt);
    const qk::Future<DictEntry> reply =
        m_query.lookup(w, source, m_settings->ecdictEnhanced.value(), m_exact);
    QPointer<DictionaryController> self(this);
    reply.onFinished([self, reply, g] {
        if (!self || self->m_generation != g)
            return; // an answer of a lookup that is no longer current changes nothing
        if (reply.hasError()) {
            try {
                std::rethrow_exception(reply.error());
            } catch (const DictLookupException &e) {
                // A lookup exception names its own kind of error; anything else is logged and
                // shown as generic.
                self->error.set(e.kind);
            } catch (...) {
                AppLogger::instance().w(QStringLiteral("Dict lookup failed"),
                                        AppLogger::describe(reply.error()));
                self->error.set(DictErrorKind::generic);
            }
        } else {
            const DictEntry found = reply.result();
            self->accept(found, g);
            // Publishing the entry can run observers. If one of them started another lookup, the
            // prompt and the loading flag now belong to that one.
            if (self->m_generation != g)
                return;
            // The prompt is for an answer that came from online ECDICT while the local copy is not
            // downloaded, for a kZhHans reader, and when the settings allow asking at this time.
            self->showDownloadPrompt.set(
                found.source == DictSource::ecdictOnline &&
                nativeLangOf(self->m_language) == QLatin1String(LanguageSettingsService::kZhHans) &&
                self->m_localDict && self->m_localDict->status.value() == LocalDictStatus::notDownloaded &&
                self->m_settings->shouldPromptDownload(now()));
        }
        if (self->m_generation == g)
            self->loading.set(false);
    });
}

// Publishes the entry and pronounces it unless the settings or an external lookup are open. The
// word is noted before playing, so reloading it from another source does not speak it a second
// time.
void DictionaryController::accept(const DictEntry &found, quint64 g)
{
    entry.set(found);
    const QString normalised = norm(found.word);
    if (!m_settings->autoPronounce.value() || m_settingsOpen || m_externalLookupOpen ||
        normalised.isEmpty() || normalised == m_lastSpokenWord)
        return;
    m_lastSpokenWord = normalised;
    (void)autoPronounce(found, g);
}

// Tries the entry's own MDict recordings in order and falls back to the pronouncer when none
// played.
qk::Future<void> DictionaryController::autoPronounce(DictEntry found, quint64 g)
{
    QPointer<DictionaryController> guard(this);
    // The data goes in as parameters, which are copied into the coroutine's frame. Captures would
    // belong to the temporary lambda and be gone after the first suspension.
    return qk::toFuture([](DictionaryController *self, QPointer<DictionaryController> guard, DictEntry found,
                           quint64 g) -> QCoro::Task<void> {
        auto current = [&] {
            // Asked again after waiting, as the lookup may have changed meanwhile. The guard comes
            // first, so self is not touched once the controller is destroyed.
            return guard && self->m_generation == g && !self->m_closed && !self->m_settingsOpen &&
                   !self->m_externalLookupOpen && self->m_settings->autoPronounce.value();
        };
        if (found.mdictEntry && found.mdictEntry->hasAudio && self->m_mdict) {
            QStringList references;
            auto gen = mdictWordAudioReferences(found.mdictEntry->html,
                                                Accent::name(self->m_settings->accent.value()));
            for (auto it = gen.begin(); it != gen.end(); ++it)
                references << *it;
            for (const QString &ref : references) {
                if (!current())
                    co_return;
                bool played = false;
                try {
                    played = co_await self->playMdictAudio(ref);
                } catch (const std::exception &e) {
                    AppLogger::instance().w(QStringLiteral("MDict auto pronunciation failed"), e);
                    // A recording that fails is no reason to stay silent: the next one is tried,
                    // then the pronouncer.
                    continue;
                }
                if (played)
                    co_return;
            }
        }
        if (current())
            co_await self->speaker(found.word, std::nullopt);
    }(this, guard, std::move(found), g));
}

// The entry's id and media are passed on only if the entry is for this word; another word is
// spoken by its text alone.
qk::Future<void> DictionaryController::speaker(const QString &w, std::optional<PronunciationAccent> accent)
{
    const std::optional<DictEntry> &current = entry.value();
    std::optional<QString> id;
    qint64 media = 0;
    if (current && norm(current->word) == norm(w)) {
        id = current->meadowId;
        media = current->media;
    }
    return m_pronouncer->speakWord(w, id, media, accent);
}

// Speaks on request. Before an entry has arrived the looked-up word is used, and noting it as
// spoken keeps accept() from repeating it when the entry comes.
qk::Future<void> DictionaryController::speak(std::optional<PronunciationAccent> accent)
{
    return qk::toFuture(
        [](DictionaryController *self, std::optional<PronunciationAccent> accent) -> QCoro::Task<void> {
            if (self->m_mdict)
                co_await self->m_mdict->stopAudio();
            const QString text =
                self->entry.value() ? self->entry.value()->word : self->word.value().value_or(QString());
            if (text.isEmpty())
                co_return;
            self->m_lastSpokenWord = norm(text);
            co_await self->speaker(text, accent);
        }(this, accent));
}

qk::Future<void> DictionaryController::speakExample(const DictExample &example)
{
    // The example is taken by value, because the caller's reference need not outlive the wait
    // below.
    return qk::toFuture([](DictionaryController *self, DictExample example) -> QCoro::Task<void> {
        if (self->m_mdict)
            co_await self->m_mdict->stopAudio();
        const std::optional<QString> id = self->entry.value() ? self->entry.value()->meadowId : std::nullopt;
        co_await self->m_pronouncer->speakExample(example.text, id, example.audio);
    }(this, example));
}

// False means this recording did not play and the caller may try something else; true means it
// played or that playing is no longer wanted.
qk::Future<bool> DictionaryController::playMdictAudio(const QString &reference)
{
    return qk::toFuture([](DictionaryController *self, QString reference) -> QCoro::Task<bool> {
        // A copy, since a new lookup can replace the entry during the wait below while the bundle
        // is still needed.
        const std::optional<DictEntry> current = self->entry.value();
        if (!current || !current->mdictEntry || !self->m_mdict)
            co_return false;
        const quint64 g = self->m_generation;
        co_await self->m_pronouncer->stop();
        // Answering false here would make autoPronounce() go on to the next recording.
        if (self->m_generation != g || self->m_settingsOpen)
            co_return true; // handled: nothing is played
        co_return co_await self->m_mdict->playAudio(current->mdictEntry->bundle, reference);
    }(this, reference));
}

// Follows a word inside the card. Blank text and the word already shown are ignored, so the back
// stack gets no entry for a tap that leads nowhere.
void DictionaryController::lookupWord(const QString &raw)
{
    const QString w = raw.trimmed();
    if (w.isEmpty())
        return;
    const std::optional<QString> shown = word.value();
    if (shown && norm(*shown) == norm(w))
        return;
    if (shown) {
        QList<DictBackEntry> stack = backStack.value();
        // The exactness goes with the word. After opening "run" (not exact) and following "ran",
        // the stack holds run with false, and goBack() repeats precisely that lookup.
        stack.append({*shown, m_exact});
        backStack.set(stack);
    }
    startLookup(w, true);
}

void DictionaryController::goBack()
{
    QList<DictBackEntry> stack = backStack.value();
    if (stack.isEmpty())
        return;
    const DictBackEntry last = stack.takeLast();
    backStack.set(stack);
    // Goes straight to startLookup(), as lookupWord() would push the word being left and the user
    // could never get back to the start.
    startLookup(last.word, last.exact);
}

// Asks the same kind of source again: the LLM if the last lookup was switched to it, otherwise the
// one the settings give now.
void DictionaryController::retry()
{
    const std::optional<QString> w = word.value();
    if (!w || w->isEmpty())
        return;
    if (m_usingLlm) {
        fetch(*w, ++m_generation, DictSource::llm);
        return;
    }
    showDownloadPrompt.set(false);
    fetch(*w, ++m_generation, effectiveSource());
}

// Asks the LLM for this word without changing the source in the settings. The flag makes retry()
// stay with the LLM until startLookup() clears it.
void DictionaryController::lookupWithLlm()
{
    m_usingLlm = true;
    const std::optional<QString> w = word.value();
    if (!w)
        return;
    showDownloadPrompt.set(false);
    entry.set(std::nullopt);
    fetch(*w, ++m_generation, DictSource::llm);
}

// Clearing the flag makes a second call harmless, which matters because both endLookup() and
// endExternalLookup() come here.
void DictionaryController::resumeAfterLookup()
{
    if (m_wasPlaying && m_player.resume)
        m_player.resume();
    m_wasPlaying = false;
}

void DictionaryController::endLookup()
{
    showDownloadPrompt.set(false);
    stopMdictAudio();
    // Drops a reply still on its way; clearing the word below also turns later setting changes
    // into no-ops.
    ++m_generation;
    backStack.set({});
    word.set(std::nullopt);
    (void)m_pronouncer->stop();
    // With an external lookup still open, playback waits for endExternalLookup().
    if (!m_externalLookupOpen)
        resumeAfterLookup();
}

// While the flag is set, answers are shown but not pronounced.
void DictionaryController::beginExternalLookup()
{
    stopMdictAudio();
    m_externalLookupOpen = true;
    (void)m_pronouncer->stop();
}

void DictionaryController::endExternalLookup()
{
    m_externalLookupOpen = false;
    resumeAfterLookup();
}

// Changing the source in the settings reloads the word behind them; the flag keeps that reload
// silent.
void DictionaryController::beginSettings()
{
    m_settingsOpen = true;
    stopMdictAudio();
    (void)m_pronouncer->stop();
}

void DictionaryController::endSettings()
{
    m_settingsOpen = false;
}

qk::Future<bool> DictionaryController::ensureLogin()
{
    // Without sign-in in this build everyone may look words up.
    if (!AuthController::to())
        return qk::Future<bool>::ready(true);
    return requireLogin();
}

// Fetches the list once per signed-in user. A call while the first request is running returns a
// finished future at once, so savedWordsLoaded, not the future, tells whether the words are there.
qk::Future<void> DictionaryController::loadSavedWords()
{
    if (m_savedWordsRequested || !m_vocabApi)
        return qk::Future<void>::ready();
    m_savedWordsRequested = true;
    const qk::Future<QList<PodcastVocabItem>> listed = m_vocabApi->listVocab();
    QPointer<DictionaryController> self(this);
    qk::Promise<void> done;
    listed.onFinished([self, listed, done] {
        if (!self)
            return done.setValue();
        if (listed.hasError()) {
            // Lets the next beginLookup() try again. The future still finishes normally.
            self->m_savedWordsRequested = false;
            self->savedWordsLoaded.set(false);
            AppLogger::instance().w(QStringLiteral("Load saved vocab failed"),
                                    AppLogger::describe(listed.error()));
            return done.setValue();
        }
        // Merged into the present set, so a word added while the list was loading is not lost.
        QSet<QString> words = self->savedWords.value();
        for (const PodcastVocabItem &item : listed.result()) {
            const QString n = norm(item.word);
            if (!n.isEmpty())
                words.insert(n);
        }
        self->savedWords.set(words);
        self->savedWordsLoaded.set(true);
        done.setValue();
    });
    return done.future();
}

bool DictionaryController::isSaved(const QString &w) const
{
    return savedWords.value().contains(norm(w));
}

// Changes only the local set and sends nothing to the server.
void DictionaryController::forgetSavedWord(const QString &w)
{
    QSet<QString> words = savedWords.value();
    if (words.remove(norm(w)))
        savedWords.set(words);
}

// Saves the shown entry with the sentence and episode of the lookup. One addition runs at a time:
// a call during another returns failed, and a word already in the set returns alreadySaved without
// a request.
qk::Future<VocabAddOutcome> DictionaryController::addCurrentWord()
{
    const std::optional<DictEntry> current = entry.value();
    if (!current || adding.value() || !m_vocabApi)
        return qk::Future<VocabAddOutcome>::ready(VocabAddOutcome::failed);
    if (isSaved(current->word))
        return qk::Future<VocabAddOutcome>::ready(VocabAddOutcome::alreadySaved);
    adding.set(true);
    VocabAddition addition;
    addition.word = current->word;
    addition.lang = nativeLangOf(m_language);
    addition.episodeId = m_episodeId;
    if (m_sentence) {
        addition.contextSentence = m_sentence->text;
        addition.timestampMs = m_sentence->startMs;
    }
    const qk::Future<PodcastVocabItem> added = m_vocabApi->addVocab(addition);
    QPointer<DictionaryController> self(this);
    qk::Promise<VocabAddOutcome> done;
    // Kept for the reply, by which time the card may show another word.
    const QString entryWord = current->word;
    added.onFinished([self, added, done, entryWord] {
        if (!self)
            return done.setValue(VocabAddOutcome::failed);
        if (added.hasError()) {
            AppLogger::instance().w(QStringLiteral("Add vocab failed word=%1").arg(entryWord),
                                    AppLogger::describe(added.error()));
            self->adding.set(false);
            return done.setValue(VocabAddOutcome::failed);
        }
        const PodcastVocabItem item = added.result();
        QSet<QString> words = self->savedWords.value();
        // The server's spelling is preferred; if it sends none, the requested word is marked as
        // saved.
        words.insert(norm(item.word.isEmpty() ? entryWord : item.word));
        self->savedWords.set(words);
        // The vocabulary lists exist once a view has built them.
        if (auto *vocabulary = qk::Registry::instance().tryFind<VocabularyController>())
            vocabulary->insertAdded(item);
        // Cleared before the result is delivered, so whoever waits for it can add another word at
        // once.
        self->adding.set(false);
        done.setValue(VocabAddOutcome::added);
    });
    return done.future();
}

// The source is resolved again whether or not the download succeeded, and the future finishes even
// if the controller is gone by then.
qk::Future<void> DictionaryController::downloadEcdict()
{
    showDownloadPrompt.set(false);
    if (!m_localDict)
        return qk::Future<void>::ready();
    const qk::Future<bool> downloaded = m_localDict->download();
    QPointer<DictionaryController> self(this);
    qk::Promise<void> done;
    downloaded.onFinished([self, done] {
        if (self)
            self->m_settings->resolveEcdictSource();
        done.setValue();
    });
    return done.future();
}

// Records the time only while the prompt is really up, since shouldPromptDownload() decides later
// prompts; the prompt itself stays visible.
void DictionaryController::markDownloadPromptShown()
{
    if (showDownloadPrompt.value())
        m_settings->markDownloadPromptShown(now());
}
