/*
 * Connects the lookup settings, the sign-in flag and the application lifecycle to the platform
 * host, and answers the calls the host's panel makes. Configuration flows out through applyConfig,
 * and the replies land in observables from which the current issue and its alert are worked out. A
 * lookup runs from onCall through start and fetch to render, which sends a fresh view model built
 * from the members. Replies arrive asynchronously, so m_generation marks the lookup they belong to
 * and QPointer guards against a destroyed controller. Nothing reaches the host for configuration
 * until onInit runs, and onClose undoes its subscriptions.
 */
#include "features/screen_lookup/screen_lookup_controller.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/screen_lookup/screen_lookup_view_model.h"
#include "platform/registry.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/mdict/mdict_document.h"
#include "services/dict/mdict/mdict_service.h"
#include "services/logger/app_logger.h"
#include "services/tts/word_pronouncer.h"
#include "widgets/layout/adaptive_dialogs.h"

#include <qcoro/qcorotask.h>

#include <QFile>
#include <QUrl>

namespace {

QString norm(const QString &word)
{
    // Used for comparing and for remembering the last spoken word, so " Run " and "run" count as
    // the same. Lookups and speech are given the word in its own spelling.
    return word.trimmed().toLower();
}

QString tr(const char *key)
{
    return AppTranslator::instance().lookup(QString::fromLatin1(key));
}

} // namespace

std::optional<ScreenLookupIssue> ScreenLookupIssue::evaluate(bool active, HotkeyStatus status)
{
    // An inactive feature has no issue, whatever the host last reported. Without this test an old
    // conflict status would go on alerting a user who has switched screen lookup off.
    if (!active)
        return std::nullopt;
    if (status == HotkeyStatus::restricted)
        return ScreenLookupIssue{ScreenLookupIssueKind::restricted};
    if (status == HotkeyStatus::conflict)
        return ScreenLookupIssue{ScreenLookupIssueKind::conflict};
    return std::nullopt;
}

QString ScreenLookupIssue::message() const
{
    return kind == ScreenLookupIssueKind::restricted ? tr("screenLookup.issue.restricted.windows")
                                                     : tr("screenLookup.hotkey.conflict");
}

qk::Future<bool> showScreenLookupIssueDialog(const ScreenLookupIssue &issue)
{
    ConfirmDialogOptions options;
    options.title = tr("screenLookup.issue.dialogTitle");
    options.cancelLabel = tr("screenLookup.issue.ok");
    // Only the buttons close it: neither the barrier nor the back action.
    const qk::Future<QVariant> closed = AppNav::showGlobalDialog(
        [issue, options](OverlayRoute &route) {
            return buildConfirmCard(route, tr("screenLookup.issue.fix"), issue.message(), options);
        },
        false);
    qk::Promise<bool> promise;
    // The callback holds a copy of the future so that it can read the outcome. A failed dialog, or
    // one closed without a result, counts as false, because an empty QVariant converts to false.
    closed.onFinished(
        [closed, promise] { promise.setValue(!closed.hasError() && closed.result().toBool()); });
    return promise.future();
}

ScreenLookupController::ScreenLookupController(ScreenLookupControllerDeps deps, QObject *parent)
    : QObject(parent)
    , m_settings(deps.settings)
    , m_isPlaying(std::move(deps.isPlaying))
    , m_isLoggedIn(deps.isLoggedIn)
    , m_minorMode(std::move(deps.minorMode))
    , m_openDictionarySettings(std::move(deps.openDictionarySettings))
    , m_platform(std::move(deps.platform))
    , m_query(std::move(deps.query))
    , m_lookupSettings(deps.lookupSettings ? std::move(deps.lookupSettings)
                                           : std::make_unique<ScreenLookupSettings>())
    , m_issueDialog(deps.issueDialog ? std::move(deps.issueDialog) : &showScreenLookupIssueDialog)
    , m_pronouncer(deps.makePronouncer ? deps.makePronouncer(deps.settings)
                                       : std::make_unique<WordPronouncer>(deps.settings))
    , m_lifecycle(deps.lifecycle)
    , m_healthIntervalMs(deps.healthIntervalMs)
    , m_mdict(deps.mdict)
{
    // A lifecycle passed in by the caller wins over the application's own. With neither,
    // m_foreground keeps its initial true and alerts aren't held back for the background.
    if (!m_lifecycle && qk::Binding::instance())
        m_lifecycle = &qk::Binding::instance()->lifecycle();
}

ScreenLookupController::~ScreenLookupController()
{
    onClose();
}

ScreenLookupController *ScreenLookupController::to()
{
    return qk::Registry::instance().tryFind<ScreenLookupController>();
}

bool ScreenLookupController::active() const
{
    // A missing sign-in flag counts as signed out, so a controller built without one is never
    // active, even with the setting switched on.
    return m_lookupSettings->enabled.value() && m_isLoggedIn && m_isLoggedIn->value();
}

void ScreenLookupController::warn(const char *message, std::exception_ptr error)
{
    AppLogger::instance().w(QString::fromLatin1(message), AppLogger::describe(error));
}

void ScreenLookupController::onInit()
{
    // A second call would subscribe every listener twice and start another polling loop, so the
    // flag lets setup run once until onClose clears it.
    if (m_started)
        return;
    m_started = true;
    QPointer<ScreenLookupController> self(this);
    // The platform keeps this handler, so it captures a QPointer rather than this. A call that
    // arrives after the controller is gone gets an empty value as its reply.
    m_platform->setCallHandler([self](const QString &method, const qk::ChannelMap &arguments) {
        return self ? self->onCall(method, arguments) : qk::Future<qk::ChannelValue>::ready({});
    });
    // All the inputs of the configuration share one reaction: the whole configuration is sent
    // again, read from the current values, so it doesn't matter which of them changed.
    auto reconfigure = [this] { (void)applyConfig(); };
    m_workers.push_back(m_lookupSettings->enabled.listen(this, reconfigure));
    m_workers.push_back(m_lookupSettings->hotkey.listen(this, reconfigure));
    m_workers.push_back(m_lookupSettings->enhanced.listen(this, reconfigure));
    if (m_isLoggedIn)
        m_workers.push_back(m_isLoggedIn->listen(this, reconfigure));
    if (m_lifecycle) {
        // Listening reports later changes, so the state at start has to be read here. Otherwise an
        // application started in the background could open the issue dialog there.
        m_foreground = m_lifecycle->value() == qk::AppLifecycleState::Resumed;
        m_workers.push_back(m_lifecycle->listen(
            this, std::function<void(const qk::AppLifecycleState &)>(
                      [this](const qk::AppLifecycleState &s) { didChangeAppLifecycleState(s); })));
    }
    std::function<void()> tick;
    auto schedule = std::make_shared<std::function<void()>>();
    *schedule = [this, schedule] {
        m_healthTimer = qk::Clock::instance().singleShot(m_healthIntervalMs, this, [this, schedule] {
            (void)refreshHealth();
            (*schedule)();
        });
    };
    (*schedule)();
    (void)applyConfig();
    (void)refreshPermissions();
}

void ScreenLookupController::onClose()
{
    // The destructor also calls this method, so it has to tolerate a controller that was never
    // started or is already closed.
    if (!m_started)
        return;
    m_started = false;
    for (qk::Worker &w : m_workers)
        w.cancel();
    m_workers.clear();
    // Each health tick stores a new one-shot handle here, so cancelling the latest one ends the
    // polling.
    m_healthTimer.cancel();
    m_platform->setCallHandler({});
}

void ScreenLookupController::didChangeAppLifecycleState(qk::AppLifecycleState state)
{
    m_foreground = state == qk::AppLifecycleState::Resumed;
    // Both refreshes end in recomputeIssue, so an alert held back while the application was in the
    // background gets another chance to open on return.
    if (m_foreground) {
        (void)refreshPermissions();
        (void)refreshHealth();
    }
}

void ScreenLookupController::setEnabled(bool enabled)
{
    // Only switching on requires a signed-in user; switching off goes through in either state.
    if (enabled && !(m_isLoggedIn && m_isLoggedIn->value()))
        return;
    (void)m_lookupSettings->setEnabled(enabled);
}

void ScreenLookupController::setEnhanced(bool enhanced)
{
    (void)m_lookupSettings->setEnhanced(enhanced);
}

void ScreenLookupController::setHotkey(const ScreenLookupHotkey &hotkey)
{
    (void)m_lookupSettings->setHotkey(hotkey);
}

void ScreenLookupController::resetHotkey()
{
    setHotkey(ScreenLookupHotkey::defaultHotkey());
}

void ScreenLookupController::setRecording(bool recording)
{
    QPointer<ScreenLookupController> self(this);
    const qk::Future<void> sent = m_platform->setRecording(recording);
    sent.onFinished([self, sent] {
        if (self && sent.hasError())
            self->warn("Screen lookup recording failed", sent.error());
    });
}

qk::Future<void> ScreenLookupController::applyConfig()
{
    // The lambda captures nothing and takes the controller as a parameter, because parameters live
    // in the coroutine frame while captures would go with the temporary lambda. A QCoro task
    // starts running at once, so self is valid up to the first co_await and has to be tested after
    // each one.
    return qk::toFuture([](QPointer<ScreenLookupController> self) -> QCoro::Task<void> {
        qk::Future<HotkeyStatus> reply =
            self->m_platform->configure(self->active(), self->m_lookupSettings->hotkey.value().toChannelMap(),
                                        self->m_lookupSettings->enhanced.value());
        try {
            const HotkeyStatus s = co_await reply;
            if (self)
                self->status.set(s);
        } catch (...) {
            // A failed call leaves status at its previous value. The coroutine then carries on to
            // the health refresh, so the issue is still worked out again.
            if (self)
                self->warn("Screen lookup configure failed", std::current_exception());
        }
        if (!self)
            co_return;
        // Health is asked for after the configure reply, so that status is already up to date when
        // refreshHealth recomputes the issue. This also clears the health report when the
        // configuration just sent was an inactive one.
        qk::Future<void> healthDone = self->refreshHealth();
        co_await healthDone;
    }(this));
}

qk::Future<void> ScreenLookupController::refreshPermissions()
{
    return qk::toFuture([](QPointer<ScreenLookupController> self) -> QCoro::Task<void> {
        qk::Future<ScreenLookupPermissions> reply = self->m_platform->permissions();
        try {
            const ScreenLookupPermissions p = co_await reply;
            if (self)
                self->permissions.set(p);
        } catch (...) {
            if (self)
                self->warn("Screen lookup permissions failed", std::current_exception());
        }
        if (self)
            self->recomputeIssue();
    }(this));
}

qk::Future<void> ScreenLookupController::refreshHealth()
{
    // While inactive the host isn't asked at all. Health goes back to its default value, so
    // readers don't keep seeing the report from the last active period.
    if (!active()) {
        health.set(HotkeyHealth{});
        recomputeIssue();
        return qk::Future<void>::ready();
    }
    return qk::toFuture([](QPointer<ScreenLookupController> self) -> QCoro::Task<void> {
        qk::Future<HotkeyHealth> reply = self->m_platform->health();
        try {
            const HotkeyHealth h = co_await reply;
            if (self)
                self->health.set(h);
        } catch (...) {
            if (self)
                self->warn("Screen lookup health failed", std::current_exception());
        }
        if (self)
            self->recomputeIssue();
    }(this));
}

void ScreenLookupController::recomputeIssue()
{
    // The issue depends on active() and status, not on the health or permissions reports. Those
    // refreshes still come through here, which gives maybeAlert a regular chance to show a dialog
    // it had to put off.
    issue.set(ScreenLookupIssue::evaluate(active(), status.value()));
    maybeAlert();
}

void ScreenLookupController::maybeAlert()
{
    const std::optional<ScreenLookupIssue> current = issue.value();
    if (!current) {
        // Once the issue is gone the record is emptied, so a conflict that is solved and later
        // comes back alerts again. While it persists, the repeated health checks stay silent.
        m_alerted.clear();
        return;
    }
    const int kind = int(current->kind);
    if (m_alerted.contains(kind))
        return;
    if (m_settingsVisible > 0) {
        // The settings section shows the issue itself.
        m_alerted.insert(kind);
        return;
    }
    // Neither case marks the kind as alerted, so the alert is postponed rather than dropped. The
    // m_alerting test keeps a second dialog from opening over the first, since health checks go on
    // while one is open.
    if (!m_foreground || m_alerting)
        return;
    m_alerting = current->kind;
    QPointer<ScreenLookupController> self(this);
    const qk::Future<bool> chosen = m_issueDialog(*current);
    chosen.onFinished([self, chosen, kind] {
        if (!self)
            return;
        self->m_alerting.reset();
        // A dialog that failed isn't counted as seen, so the next recompute may try again. A
        // dialog that was answered counts whichever button was chosen.
        if (chosen.hasError())
            return;
        self->m_alerted.insert(kind);
        if (chosen.result() && self->m_openDictionarySettings)
            self->m_openDictionarySettings();
    });
}

void ScreenLookupController::settingsShown()
{
    // This is a counter rather than a flag because several settings views can overlap, for example
    // when a new one is shown before the old one is hidden. Each call needs a matching
    // settingsHidden.
    ++m_settingsVisible;
    if (issue.value())
        m_alerted.insert(int(issue.value()->kind));
}

void ScreenLookupController::settingsHidden()
{
    if (m_settingsVisible > 0)
        --m_settingsVisible;
}

qk::Future<void> ScreenLookupController::updateAppearance(const qk::ChannelMap &appearance, bool dark)
{
    // Compared before m_dark is overwritten. The MDict document is built with m_dark inside it, so
    // a switch between light and dark needs a new document, while a change of language alone can
    // reuse the page.
    const bool themeChanged = dark != m_dark;
    m_dark = dark;
    QPointer<ScreenLookupController> self(this);
    const qk::Future<void> sent = m_platform->setAppearance(appearance);
    sent.onFinished([self, sent] {
        if (self && sent.hasError())
            self->warn("Screen lookup appearance failed", sent.error());
    });
    return m_word ? render(themeChanged) : qk::Future<void>::ready();
}

// ---- the panel ----

qk::Future<qk::ChannelValue> ScreenLookupController::onCall(const QString &method, const qk::ChannelMap &args)
{
    const qk::ChannelValue none;
    auto text = [&](const char *key) -> std::optional<QString> {
        const qk::ChannelValue v = args.value(QString::fromLatin1(key));
        return v.isString() ? std::optional(v.toString()) : std::nullopt;
    };
    // Turns the outcome of a void future into a reply for the host: success becomes an empty
    // value, and an error is passed on as an error.
    auto after = [](const qk::Future<void> &f) {
        qk::Promise<qk::ChannelValue> p;
        f.onFinished([f, p] {
            if (f.hasError())
                p.setException(f.error());
            else
                p.setValue({});
        });
        return p.future();
    };
    if (method == QLatin1String("lookup")) {
        if (const auto word = text("word"); word && active())
            beginLookup(*word);
    } else if (method == QLatin1String("related")) {
        if (const auto word = text("word"))
            lookupRelated(*word);
    } else if (method == QLatin1String("back")) {
        // Going back goes through start and not lookupRelated, so the word being left isn't
        // pushed. After "ran" and then the related "run", the history holds "ran"; back takes it
        // out and looks it up with its original exact flag.
        if (!m_history.isEmpty()) {
            const Visited last = m_history.takeLast();
            start(last.word, last.exact);
        }
    } else if (method == QLatin1String("action")) {
        const QString action = text("action").value_or(QString());
        if (action == QLatin1String("llm"))
            lookupWithLlm();
        else if (action == QLatin1String("settings"))
            return after(openSettings());
        else
            retry();
    } else if (method == QLatin1String("speak")) {
        const QString name = text("accent").value_or(QString());
        std::optional<PronunciationAccent> accent;
        // A name that matches neither accent leaves the optional empty, and the pronouncer is then
        // called without an explicit accent.
        for (PronunciationAccent a : {PronunciationAccent::american, PronunciationAccent::british})
            if (Accent::name(a) == name)
                accent = a;
        return after(speak(accent));
    } else if (method == QLatin1String("speakExample")) {
        const qk::ChannelValue index = args.value(QStringLiteral("index"));
        if (index.isInteger())
            return after(speakExample(index.toInt()));
    } else if (method == QLatin1String("openSettings")) {
        return after(openSettings());
    } else if (method == QLatin1String("mdict")) {
        return after(mdictEvent(text("event").value_or(QString()), args.value(QStringLiteral("value"))));
    } else if (method == QLatin1String("mdictResource")) {
        if (const auto url = text("url"))
            return mdictResource(*url);
    } else if (method == QLatin1String("dismissed")) {
        endLookup();
    }
    return qk::Future<qk::ChannelValue>::ready(none);
}

void ScreenLookupController::beginLookup(const QString &word)
{
    m_history.clear();
    // A lookup from outside the panel starts a new session, so the word may be pronounced
    // automatically even if it was the last one spoken. Related and back lookups keep the memory.
    m_lastSpoken.reset();
    start(word, false);
}

void ScreenLookupController::lookupRelated(const QString &raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return;
    // Following a link to the word already shown would otherwise add a history step that leads
    // back to the same view.
    if (m_word && norm(*m_word) == norm(text))
        return;
    // The current word has to be saved before start, which overwrites both m_word and m_exact.
    if (m_word)
        m_history.append({*m_word, m_exact});
    start(text, true);
}

void ScreenLookupController::start(const QString &word, bool exact)
{
    // The choice of the LLM lasts for one word: a new word returns to the source from the
    // settings, while a retry of the same word keeps it.
    m_forceLlm = false;
    m_exact = exact;
    if (m_mdict)
        (void)m_mdict->stopAudio();
    (void)m_pronouncer->stop();
    m_word = word;
    (void)fetch(word, m_query->effectiveSource(m_settings ? m_settings->source.value() : DictSource::llm));
}

qk::Future<void> ScreenLookupController::fetch(const QString &word, DictSource source)
{
    // Each fetch takes the next number and compares it after waiting. If a lookup holding 4 is
    // still pending when another word raises the counter to 5, the late reply sees 4 != 5 and is
    // dropped instead of replacing the newer word's entry.
    const quint64 g = ++m_generation;
    m_loading = true;
    m_entry.reset();
    m_error.reset();
    // The old result is cleared before this first render, so the panel shows the new word as
    // loading rather than beside the previous entry. Having no entry also makes render drop the
    // old MDict page.
    m_resourceMissing = false;
    (void)render();
    return qk::toFuture([](QPointer<ScreenLookupController> self, QString word, DictSource source,
                           quint64 g) -> QCoro::Task<void> {
        const bool enhanced = self->m_settings && self->m_settings->ecdictEnhanced.value();
        qk::Future<DictEntry> lookup = self->m_query->lookup(word, source, enhanced, self->m_exact);
        try {
            DictEntry found = co_await lookup;
            if (!self || self->m_generation != g)
                co_return;
            // The entry is stored before autoPronounce because speaker reads m_entry to find the
            // pronunciation data that belongs to the word.
            self->m_entry = found;
            self->autoPronounce(found, g);
        } catch (const DictLookupException &e) {
            if (!self || self->m_generation != g)
                co_return;
            // A lookup error is a result to show: it is kept in m_error and control goes on to the
            // common render below, with m_entry still empty.
            self->m_error = e.kind;
        } catch (...) {
            // Not a lookup failure: the panel keeps its last view.
            if (self && self->m_generation == g)
                self->m_loading = false;
            throw;
        }
        if (!self || self->m_generation != g)
            co_return;
        self->m_loading = false;
        // The entry is new, so any MDict page has to be built again; a plain render could reuse an
        // existing one.
        qk::Future<void> shown = self->render(true);
        co_await shown;
    }(this, word, source, g));
}

void ScreenLookupController::retry()
{
    if (!m_word)
        return;
    const DictSource source = m_settings ? m_settings->source.value() : DictSource::llm;
    (void)fetch(*m_word, m_forceLlm ? DictSource::llm : m_query->effectiveSource(source));
}

void ScreenLookupController::lookupWithLlm()
{
    if (!m_word)
        return;
    m_forceLlm = true;
    (void)fetch(*m_word, DictSource::llm);
}

qk::Future<void> ScreenLookupController::openSettings()
{
    // The lookup ends before the first wait, so a reply that arrives while the panel is closing is
    // ignored. The steps then run in turn: panel closed, main window shown, settings opened.
    endLookup();
    return qk::toFuture([](QPointer<ScreenLookupController> self) -> QCoro::Task<void> {
        qk::Future<void> closed = self->m_platform->closePanel();
        co_await closed;
        if (!self)
            co_return;
        qk::Future<void> shown = self->m_platform->showMainWindow();
        co_await shown;
        if (self && self->m_openDictionarySettings)
            self->m_openDictionarySettings();
    }(this));
}

void ScreenLookupController::endLookup()
{
    // Raising the number disowns a fetch still in flight. Resetting m_word alone wouldn't be
    // enough, since the reply would store its entry and could start speaking with the panel gone.
    ++m_generation;
    m_word.reset();
    m_entry.reset();
    m_error.reset();
    m_loading = false;
    m_history.clear();
    m_mdictPage.reset();
    if (m_mdict)
        (void)m_mdict->stopAudio();
    (void)m_pronouncer->stop();
}

qk::Future<void> ScreenLookupController::render(bool rebuildMdict)
{
    if (!m_word)
        return qk::Future<void>::ready();
    // The page is kept between renders because building it is needed only for a new entry or
    // theme. A page that failed to build stays empty, so the next render tries again.
    if (!m_entry || !m_entry->mdictEntry)
        m_mdictPage.reset();
    else if (rebuildMdict || !m_mdictPage)
        m_mdictPage = buildMdictPage();
    ScreenLookupViewInputs in;
    in.accent = m_settings ? m_settings->accent.value() : PronunciationAccent::american;
    in.canGoBack = !m_history.isEmpty();
    in.entry = m_entry;
    in.error = m_error;
    in.linksAllowed = !(m_minorMode && m_minorMode());
    in.loading = m_loading;
    in.mdictPage = m_mdictPage;
    in.resourceMissing = m_resourceMissing;
    in.word = *m_word;
    QPointer<ScreenLookupController> self(this);
    const qk::Future<void> sent = m_platform->render(buildScreenLookupViewModel(in));
    qk::Promise<void> done;
    // The returned future succeeds even when sending fails: the error is logged here, and callers
    // that wait for the render don't have to handle it.
    sent.onFinished([self, sent, done] {
        if (self && sent.hasError())
            self->warn("Screen lookup render failed", sent.error());
        done.setValue();
    });
    return done.future();
}

void ScreenLookupController::autoPronounce(const DictEntry &entry, quint64 g)
{
    if (!m_settings || !m_settings->autoPronounce.value())
        return;
    const QString word = norm(entry.word);
    // m_lastSpoken keeps a retry, or a related word that resolves to the same headword, from being
    // spoken again. It is set only past these tests, so a word skipped because something is
    // playing isn't recorded as spoken.
    if ((m_isPlaying && m_isPlaying()) || word.isEmpty() || m_lastSpoken == word)
        return;
    m_lastSpoken = word;
    if (m_generation == g)
        (void)speaker(entry.word, std::nullopt);
}

qk::Future<void> ScreenLookupController::speaker(const QString &word,
                                                 std::optional<PronunciationAccent> accent)
{
    // The stored id and media belong to the entry's own headword. For any other word they are left
    // out, so that it isn't paired with another word's data.
    if (m_entry && norm(m_entry->word) == norm(word))
        return m_pronouncer->speakWord(word, m_entry->meadowId, m_entry->media, accent);
    return m_pronouncer->speakWord(word, std::nullopt, 0, accent);
}

qk::Future<void> ScreenLookupController::speak(std::optional<PronunciationAccent> accent)
{
    if (m_mdict)
        (void)m_mdict->stopAudio();
    // The entry's headword is preferred, as it can differ from the text looked up. While loading
    // or after an error there is no entry, and the requested word is spoken instead.
    const QString word = m_entry ? m_entry->word : m_word.value_or(QString());
    if (word.isEmpty())
        return qk::Future<void>::ready();
    m_lastSpoken = norm(word);
    return speaker(word, accent);
}

qk::Future<void> ScreenLookupController::speakExample(int64_t index)
{
    // The index comes from the panel, which may still show an older entry. With three examples 0
    // to 2 are accepted, and anything else completes without a sound.
    if (!m_entry || index < 0 || index >= m_entry->examples.size())
        return qk::Future<void>::ready();
    if (m_mdict)
        (void)m_mdict->stopAudio();
    const DictExample &example = m_entry->examples[qsizetype(index)];
    return m_pronouncer->speakExample(example.text, m_entry->meadowId, example.audio);
}

// ---- MDict entries ----

std::optional<MdictBundle> ScreenLookupController::mdictBundle() const
{
    if (!m_entry || !m_entry->mdictEntry)
        return std::nullopt;
    const MdictEntry &entry = *m_entry->mdictEntry;
    // The service's current record with the same id is preferred, so a dictionary changed since
    // the lookup is used as it is now. The copy inside the entry serves when the service is absent
    // or no longer lists it.
    if (m_mdict)
        for (const MdictBundle &b : m_mdict->bundles.value())
            if (b.id == entry.bundle.id)
                return b;
    return entry.bundle;
}

std::optional<ScreenLookupMdictPage> ScreenLookupController::buildMdictPage()
{
    try {
        // The script is read from the application's resources once and kept for later pages. A
        // failed read leaves it unset, so the next build tries again.
        if (!m_interactionScript) {
            QFile file(QStringLiteral(":/app/mdict/interaction.js"));
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("the interaction script is missing");
            m_interactionScript = QString::fromUtf8(file.readAll());
        }
        const MdictEntry &entry = *m_entry->mdictEntry;
        // Dereferencing is valid because render calls this only with an MDict entry present, and
        // mdictBundle then has at least the entry's own bundle to return.
        const MdictBundle dictionary = *mdictBundle();
        const PronunciationAccent accent =
            m_settings ? m_settings->accent.value() : PronunciationAccent::american;
        return ScreenLookupMdictPage{MdictDocument::build(entry, Accent::name(accent), m_dark,
                                                          dictionary.definitionLanguage,
                                                          *m_interactionScript),
                                     MdictDocument::documentUrl(entry.bundle.id), entry.bundle.id};
    } catch (...) {
        warn("Screen lookup MDict build failed", std::current_exception());
        return std::nullopt;
    }
}

qk::Future<void> ScreenLookupController::markResourceMissing()
{
    // A page can report many missing files, but one render is enough. The flag holds until the
    // next fetch clears it, and the render keeps the page that is already built.
    if (m_resourceMissing)
        return qk::Future<void>::ready();
    m_resourceMissing = true;
    return render();
}

qk::Future<void> ScreenLookupController::mdictEvent(const QString &event, const qk::ChannelValue &value)
{
    const std::optional<MdictBundle> bundle = mdictBundle();
    if (!bundle)
        return qk::Future<void>::ready();
    const std::optional<QString> text = value.isString() ? std::optional(value.toString()) : std::nullopt;
    if (event == u"missing")
        return markResourceMissing();
    if (event == u"lookup") {
        // Text of up to 500 UTF-16 units is considered; longer text is ignored. What lookupTarget
        // accepts is treated like any related word, so it joins the back history.
        if (text && text->size() <= 500)
            if (const std::optional<QString> word = MdictDocument::lookupTarget(*text))
                lookupRelated(*word);
    } else if (event == u"audio") {
        if (!text || !text->startsWith(u"sound://") || !m_mdict)
            return qk::Future<void>::ready();
        return qk::toFuture([](QPointer<ScreenLookupController> self, MdictBundle bundle,
                               QString reference) -> QCoro::Task<void> {
            // The pronouncer is stopped first so that the two voices don't overlap. The wait gives
            // the controller or the service time to vanish, hence the test that follows.
            qk::Future<void> stopped = self->m_pronouncer->stop();
            co_await stopped;
            if (!self || !self->m_mdict)
                co_return;
            bool played = false;
            try {
                qk::Future<bool> playing = self->m_mdict->playAudio(bundle, reference);
                played = co_await playing;
            } catch (...) {
                if (self)
                    self->warn("Screen lookup MDict sound failed", std::current_exception());
            }
            // A sound that threw and one that reported false are treated alike: the panel is told
            // that a resource is missing.
            if (self && !played) {
                qk::Future<void> shown = self->markResourceMissing();
                co_await shown;
            }
        }(this, *bundle, *text));
    } else if (event == u"external") {
        // The minor mode is asked again at the moment of the click, since the linksAllowed value
        // in the panel dates from the last render.
        if (!text || (m_minorMode && m_minorMode()))
            return qk::Future<void>::ready();
        const QUrl url(*text, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Only web addresses with a host are opened. A file: or mailto: link, or text that fails
        // strict parsing, falls through and completes without doing anything.
        if (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty())
            return m_platform->openUrl(*text);
    }
    return qk::Future<void>::ready();
}

qk::Future<qk::ChannelValue> ScreenLookupController::mdictResource(const QString &url)
{
    const std::optional<MdictBundle> bundle = mdictBundle();
    if (!bundle || !m_mdict)
        return qk::Future<qk::ChannelValue>::ready({});
    const std::optional<QString> path = MdictDocument::resourcePath(url, bundle->id);
    // An address that gives no path for this bundle, or just the root, gets an empty reply and the
    // service isn't asked.
    if (!path || *path == u"/")
        return qk::Future<qk::ChannelValue>::ready({});
    qk::Promise<qk::ChannelValue> out;
    const qk::Future<std::optional<MdictResource>> asked = m_mdict->pageResource(*bundle, *path);
    asked.onFinished([asked, out] {
        // A failed read and a file that isn't there both give the host an empty value, so the
        // reply future itself never carries an error.
        if (asked.hasError() || !asked.result()) {
            out.setValue({});
            return;
        }
        out.setValue(qk::ChannelMap{{QStringLiteral("data"), asked.result()->data},
                                    {QStringLiteral("mimeType"), asked.result()->mimeType}});
    });
    return out.future();
}
