/*
 * Keeps the observable list of imported dictionaries in step with the store and runs loads,
 * imports, lookups and sound playback over it. Public calls mostly wrap a private coroutine in a
 * future. Lookups and imports first wait for the load started by onInit, so they don't judge an
 * empty list. Published state is changed after a wait only while the shared alive flag is still
 * true. Playback is ordered by a generation counter: a newer play or stop makes an older play give
 * up at its next check.
 */
#include "services/dict/mdict/mdict_service.h"

#include "app/main.h"
#include "dict_reader/mdict_resource_refs.h"
#include "services/audio/audio_backend.h"
#include "services/audio/caching_audio_engine.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/mdict/mdict_document.h"
#include "services/logger/app_logger.h"

#include <QDir>
#include <QStringDecoder>
#include <QUrl>

MdictService::MdictService(DictionarySettingsService *settings, Options options, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_options(std::move(options))
{
    if (m_options.root.isEmpty())
        m_options.root = QDir(app::applicationSupportFolder()).filePath(QStringLiteral("mdict"));
    if (!m_options.createAudioPlayer)
        m_options.createAudioPlayer = [] { return std::make_unique<CachingAudioEngine>(); };
    if (!m_options.canPlayAudio)
        m_options.canPlayAudio = [] { return AudioBackend::isAvailable(); };
    // Must follow the root default above, because the store is rooted at whatever m_options.root
    // holds here.
    m_store = createStore(m_options.root);
}

// The flag itself lives on in the copies held by running coroutines and callbacks, so a check made
// after destruction still reads valid memory and finds false.
MdictService::~MdictService()
{
    *m_alive = false;
}

void MdictService::onInit()
{
    // Kept so that lookupTask and importTask can wait for it. Without onInit the optional stays
    // empty and both go on at once.
    m_initialization = reload();
}

void MdictService::onClose()
{
    // A running import sees this the next time it polls isCancelled; nothing here waits for it to
    // end.
    m_cancelRequested = true;
    if (m_audioPlayer) {
        m_audioPlayer->dispose();
        m_audioPlayer.reset();
    }
    (void)m_store->close();
}

qk::Future<void> MdictService::reload()
{
    return qk::toFuture(reloadTask());
}

QCoro::Task<void> MdictService::reloadTask()
{
    // The copy sits in the coroutine frame. Reading m_alive itself after a wait would touch a
    // destroyed object.
    const std::shared_ptr<bool> alive = m_alive;
    try {
        qk::Future<QList<MdictBundle>> loading = m_store->load();
        const QList<MdictBundle> list = co_await loading;
        if (!*alive)
            co_return;
        bundles.set(list);
        loadFailed.set(false);
        // The saved id may name a dictionary that is no longer in the catalogue. This has to come
        // after bundles.set, since selected() searches that list.
        if (m_settings && m_settings->source.value() == DictSource::mdict && !selected()) {
            qk::Future<void> fallback = m_settings->useDefaultDictionary();
            co_await fallback;
        }
    } catch (const std::exception &e) {
        AppLogger::instance().e(QStringLiteral("[MDict] catalogue could not be loaded"), e);
        // While this is true importTask drops every import; a later reload that succeeds clears
        // it.
        if (*alive)
            loadFailed.set(true);
    }
    // Set after a failure too: it means the attempt has ended, and loadFailed tells how.
    if (*alive)
        loaded.set(true);
}

// Resolves the saved id against the current list. The result is empty without settings, without an
// id, or when no listed bundle has it; whether MDict is the active source is not considered.
std::optional<MdictBundle> MdictService::selected() const
{
    const std::optional<QString> id = m_settings ? m_settings->mdictId.value() : std::nullopt;
    if (!id)
        return std::nullopt;
    for (const MdictBundle &bundle : bundles.value()) {
        if (bundle.id == *id)
            return bundle;
    }
    return std::nullopt;
}

qk::Future<std::optional<MdictEntry>> MdictService::lookup(const QString &word)
{
    return qk::toFuture(lookupTask(word));
}

// The word is taken by value because the coroutine may suspend and outlast the caller's string.
QCoro::Task<std::optional<MdictEntry>> MdictService::lookupTask(QString word)
{
    if (m_initialization) {
        const qk::Future<void> initialization = *m_initialization;
        co_await initialization;
    }
    // Read only after the wait: before the first load has filled the list, a valid saved id would
    // find nothing.
    const std::optional<MdictBundle> bundle = selected();
    if (!bundle)
        co_return std::nullopt;
    qk::Future<std::optional<MdictEntry>> looking = m_store->lookup(*bundle, word);
    std::optional<MdictEntry> entry = co_await looking;
    co_return entry;
}

qk::Future<void>
MdictService::importFiles(QList<MdictPickedFile> files,
                          std::function<qk::Future<bool>(const MdictBundle &)> confirmReplace,
                          std::optional<MdictBundle> supplement)
{
    // The raw pointer is used when importTask calls the closure, which happens right after its
    // alive check, while the service still owns the store.
    MdictStore *store = m_store.get();
    return qk::toFuture(importTask(
        [store, files, confirmReplace, supplement](std::function<bool()> isCancelled,
                                                   std::function<void(double, const QString &)> progress) {
            MdictImportRequest request;
            request.files = files;
            request.confirmReplace = confirmReplace;
            request.supplement = supplement;
            request.isCancelled = std::move(isCancelled);
            request.progress = std::move(progress);
            return store->importFiles(std::move(request));
        }));
}

qk::Future<void> MdictService::importZipUrl(QUrl link)
{
    MdictStore *store = m_store.get();
    return qk::toFuture(importTask([store, link](std::function<bool()> isCancelled,
                                                 std::function<void(double, const QString &)> progress) {
        return store->importZipUrl(link, std::move(isCancelled), std::move(progress));
    }));
}

// Shared frame of both kinds of import: it owns the flags, the progress and the list update, while
// start does the actual work.
QCoro::Task<void> MdictService::importTask(ImportStart start)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (m_initialization) {
        const qk::Future<void> initialization = *m_initialization;
        co_await initialization;
    }
    // Tested after the wait, not at the call. If two imports are requested during startup, the
    // first to resume sets importing and the second ends here.
    if (!*alive || importing.value() || loadFailed.value())
        co_return;
    importing.set(true);
    // Clears a cancel left over from an earlier import, which would otherwise stop this one at its
    // first poll.
    m_cancelRequested = false;
    importProgress.set(0);
    // A destroyed service counts as cancelled. The alive test comes first so that the member is
    // not read once the object is gone.
    const std::function<bool()> isCancelled = [this, alive] { return !*alive || m_cancelRequested; };
    const std::function<void(double, const QString &)> progress = [this, alive](double fraction,
                                                                                const QString &status) {
        if (!*alive)
            return;
        importProgress.set(fraction);
        importStatus.set(status);
    };
    try {
        qk::Future<MdictBundle> running = start(isCancelled, progress);
        const MdictBundle bundle = co_await running;
        if (*alive) {
            QList<MdictBundle> list = bundles.value();
            // A replaced dictionary leaves its old place and goes to the end: importing b into a,
            // b, c gives a, c, b.
            list.removeIf([&bundle](const MdictBundle &b) { return b.id == bundle.id; });
            list.append(bundle);
            bundles.set(list);
            // The selected dictionary was replaced: views showing it reload.
            if (m_settings && m_settings->source.value() == DictSource::mdict &&
                m_settings->mdictId.value() == bundle.id)
                m_settings->source.refresh();
            importing.set(false);
        }
    } catch (...) {
        // Failure and cancellation both pass here. Without the reset every later import and
        // removal would be dropped; the rethrow keeps the error from being swallowed.
        if (*alive)
            importing.set(false);
        throw;
    }
}

qk::Future<void> MdictService::remove(const MdictBundle &bundle)
{
    if (importing.value())
        return qk::Future<void>::ready();
    return qk::toFuture(removeTask(bundle));
}

QCoro::Task<void> MdictService::removeTask(MdictBundle bundle)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Silences the player before the dictionary's files go, and the raised generation makes a play
    // still being prepared give up.
    qk::Future<void> stopping = stopAudio();
    co_await stopping;
    qk::Future<void> removing = m_store->remove(bundle);
    co_await removing;
    if (!*alive)
        co_return;
    // Reached only when the store has removed the bundle; if that throws, the entry stays listed.
    QList<MdictBundle> list = bundles.value();
    list.removeIf([&bundle](const MdictBundle &b) { return b.id == bundle.id; });
    bundles.set(list);
    // The saved id would otherwise keep naming a removed dictionary. An empty id never equals a
    // bundle's id.
    if (m_settings && m_settings->mdictId.value() == bundle.id) {
        qk::Future<void> fallback = m_settings->useDefaultDictionary();
        co_await fallback;
    }
}

qk::Future<void> MdictService::select(const MdictBundle &bundle)
{
    if (!m_settings)
        return qk::Future<void>::ready();
    return m_settings->setMdict(bundle.id);
}

// The list changes only after the store has saved the language, and a failed save is passed to the
// returned future. The entry is replaced in place, so the order stays. The future completes even
// if the service has gone meanwhile.
qk::Future<void> MdictService::setLanguage(const MdictBundle &bundle, DefinitionLanguage language)
{
    const std::shared_ptr<bool> alive = m_alive;
    qk::Promise<void> done;
    qk::Future<void> saving = m_store->saveLanguage(bundle, language);
    saving.onFinished([this, alive, saving, done, bundle, language] {
        if (saving.hasError()) {
            done.setException(saving.error());
            return;
        }
        if (*alive) {
            QList<MdictBundle> list = bundles.value();
            for (MdictBundle &b : list) {
                if (b.id == bundle.id)
                    b = bundle.withLanguage(language);
            }
            bundles.set(list);
        }
        done.setValue();
    });
    return done.future();
}

qk::Future<bool> MdictService::playAudio(const MdictBundle &bundle, const QString &reference)
{
    return qk::toFuture(playTask(bundle, reference));
}

// Stops the old sound, gets the file from the store, then loads and plays it. False means that
// there is no such sound or that audio cannot play here; a call overtaken by a newer one answers
// true, as nothing went wrong.
QCoro::Task<bool> MdictService::playTask(MdictBundle bundle, QString reference)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Example: sound A takes 1 and waits for its file, then sound B takes 2. When A resumes, 1
    // differs from 2 and it leaves the player to B.
    const int generation = ++m_audioGeneration;
    if (m_audioPlayer) {
        qk::Future<void> stopping = m_audioPlayer->stop();
        co_await stopping;
    }
    if (!*alive || generation != m_audioGeneration)
        co_return true;
    qk::Future<std::optional<QString>> preparing = m_store->audioPath(bundle, reference);
    const std::optional<QString> path = co_await preparing;
    if (!*alive || generation != m_audioGeneration)
        co_return true;
    if (!path || !m_options.canPlayAudio())
        co_return false;
    if (!m_audioPlayer)
        m_audioPlayer = m_options.createAudioPlayer();
    qk::Future<void> loading = m_audioPlayer->load(QUrl::fromLocalFile(*path).toString(), std::nullopt);
    co_await loading;
    // The player is tested again because onClose drops it without raising the generation.
    if (*alive && generation == m_audioGeneration && m_audioPlayer) {
        qk::Future<void> starting = m_audioPlayer->play();
        co_await starting;
    }
    co_return true;
}

qk::Future<std::optional<MdictResource>> MdictService::pageResource(const MdictBundle &bundle,
                                                                    const QString &path)
{
    qk::Promise<std::optional<MdictResource>> out;
    const qk::Future<std::optional<MdictResource>> asked = m_store->resource(bundle, path);
    // An error and a missing resource both give none, so callers need no error path. The callback
    // captures no service pointer and therefore needs no alive check.
    asked.onFinished([asked, out, id = bundle.id, path] {
        if (asked.hasError() || !asked.result()) {
            out.setValue(std::nullopt);
            return;
        }
        MdictResource resource = *asked.result();
        if (resource.mimeType == u"text/css") {
            // Relative url()s of a style sheet are taken from its own folder.
            QString base = normalizeMdictResource(path).value_or(QString());
            // "css/main.css" gives "css". For "main.css" lastIndexOf is -1, and the clamp to 0
            // gives an empty folder; left(-1) would return the whole name.
            base = base.left(std::max<qsizetype>(0, base.lastIndexOf(u'/')));
            QStringDecoder decoder(QStringDecoder::Utf8);
            // Bytes that are not valid UTF-8 become replacement characters instead of failing the
            // request.
            const QString css = decoder(resource.data);
            resource.data = MdictDocument::rewriteCss(css, id, base).toUtf8();
        }
        out.setValue(std::move(resource));
    });
    return out.future();
}

qk::Future<void> MdictService::stopAudio()
{
    return qk::toFuture(stopTask());
}

QCoro::Task<void> MdictService::stopTask()
{
    // Raised even when there is no player: the first sound may still be waiting for its file,
    // before a player exists.
    ++m_audioGeneration;
    if (m_audioPlayer) {
        qk::Future<void> stopping = m_audioPlayer->stop();
        co_await stopping;
    }
}
