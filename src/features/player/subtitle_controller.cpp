#include "features/player/subtitle_controller.h"

#include "features/player/subtitle_controller_detail.h"
#include "platform/binding.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/subtitle/subtitle_corrections.h"
#include "services/subtitle/subtitle_playback_math.h"
#include "services/subtitle/subtitle_settings_service.h"

#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

using namespace subtitle_controller_detail;

namespace {

bool anyTranslation(const QList<Sentence> &sentences)
{
    return std::any_of(sentences.cbegin(), sentences.cend(),
                       [](const Sentence &s) { return s.translation.has_value(); });
}

bool anyWords(const QList<Sentence> &sentences)
{
    return std::any_of(sentences.cbegin(), sentences.cend(),
                       [](const Sentence &s) { return !s.words.isEmpty(); });
}

} // namespace

SubtitlePlayback SubtitlePlayback::of(AudioPlayerService &player)
{
    SubtitlePlayback p;
    p.nowPlaying = &player.nowPlaying;
    p.position = &player.position;
    p.engineDuration = &player.engineDuration;
    p.cacheProgress = &player.cacheProgress;
    p.isPlaying = &player.isPlaying;
    p.seekTo = [&player](qint64 ms) { (void)player.seekTo(ms); };
    p.cachedAudioFilePath = [&player](bool requireComplete) {
        return qk::Future<std::optional<QString>>::ready(player.cachedAudioFilePath(requireComplete));
    };
    return p;
}

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle

SubtitleController::SubtitleController(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    if (!m_deps.nativeLang.current)
        m_deps.nativeLang.current = [] { return kDefaultNativeLang; };
    if (!m_deps.loggedIn.current)
        m_deps.loggedIn.current = [] { return true; };
    if (!m_deps.translationWanted)
        m_deps.translationWanted = &SubtitleController::defaultTranslationWanted;
    if (!m_deps.isForeground)
        m_deps.isForeground = &SubtitleController::defaultIsForeground;
    if (!m_deps.audioFileLength)
        m_deps.audioFileLength = &SubtitleController::defaultAudioFileLength;
}

SubtitleController::~SubtitleController()
{
    *m_alive = false;
    onClose();
}

SubtitleController *SubtitleController::maybe()
{
    return qk::Registry::instance().tryFind<SubtitleController>();
}

bool SubtitleController::defaultTranslationWanted()
{
    auto *settings = SubtitleSettingsService::maybe();
    return !settings || SubtitleDisplayModes::showsTranslation(settings->mode());
}

bool SubtitleController::defaultIsForeground()
{
    auto *binding = qk::Binding::instance();
    return !binding || binding->lifecycle().value() == qk::AppLifecycleState::Resumed;
}

qk::Future<std::optional<qint64>> SubtitleController::defaultAudioFileLength(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return qk::Future<std::optional<qint64>>::ready(std::nullopt);
    return qk::Future<std::optional<qint64>>::ready(info.size());
}

void SubtitleController::onInit()
{
    SubtitlePlayback &p = m_deps.player;
    m_subscriptions.push_back(
        p.nowPlaying->listen(this, [this](const NowPlayingPtr &v) { onEpisodeChanged(v); }));
    m_subscriptions.push_back(p.position->listen(this, [this](const qint64 &v) { onPosition(v); }));
    m_subscriptions.push_back(p.engineDuration->listen(this, [this] { maybeApplyEndAlignment(); }));
    m_subscriptions.push_back(p.cacheProgress->listen(this, [this](const std::optional<double> &v) {
        if (!v)
            return;
        if (const auto round = roundForProgress(v))
            maybeStartFingerprint(*round);
    }));
    m_subscriptions.push_back(p.isPlaying->listen(this, [this](const bool &playing) {
        if (playing && !autoFollow())
            resumeAutoFollow();
    }));
    // Sign-in and sign-out both reload the episode playing.
    if (m_deps.loggedIn.changed) {
        m_subscriptions.emplace_back(connect(m_deps.loggedIn.changed, &qk::RxNotifier::changed, this, [this] {
            if (NowPlayingPtr episode = playing()) {
                m_loadedKey.reset();
                onEpisodeChanged(episode);
            }
        }));
    }
    if (m_deps.nativeLang.changed) {
        m_subscriptions.emplace_back(
            connect(m_deps.nativeLang.changed, &qk::RxNotifier::changed, this, [this] {
                if (playing())
                    retry();
            }));
    }
    onEpisodeChanged(playing());
}

void SubtitleController::onClose()
{
    for (qk::Worker &w : m_subscriptions)
        w.cancel();
    m_subscriptions.clear();
    m_autoFollowTimer.cancel();
    m_gateTimer.cancel();
    m_edgeWaitTimer.cancel();
}

NowPlayingPtr SubtitleController::playing() const
{
    return m_deps.player.nowPlaying ? m_deps.player.nowPlaying->value() : nullptr;
}

QString SubtitleController::nativeLang() const
{
    return m_deps.nativeLang.current();
}

bool SubtitleController::loggedIn() const
{
    return m_deps.loggedIn.current();
}

bool SubtitleController::isStale(const SubtitleController *self, const TranscriptRef &key, const Alive &alive)
{
    return !*alive || self->m_loadedKey != key;
}

// ---------------------------------------------------------------------------------------------
// Loading

void SubtitleController::onEpisodeChanged(const NowPlayingPtr &episode)
{
    if (!episode) {
        reset();
        m_loadedKey.reset();
        return;
    }
    const TranscriptRef key = keyOf(*episode);
    if (m_loadedKey == key)
        return;
    reset();
    m_loadedKey = key;
    (void)load(episode);
}

void SubtitleController::retry()
{
    const NowPlayingPtr episode = playing();
    if (!episode)
        return;
    m_loadedKey = keyOf(*episode);
    reset();
    (void)load(episode);
}

void SubtitleController::reset()
{
    put(sentences, QList<Sentence>());
    m_rawSentences.clear();
    m_corrections.clear();
    m_translationLang.reset();
    put(translationSource, std::nullopt);
    put(currentIndex, std::nullopt);
    m_transcriptMs = 0;
    m_fingerprintUrl.reset();
    m_referenceBytes.reset();
    m_endAlignmentDone = false;
    m_lastRound.reset();
    m_queuedRound.reset();
    m_mapper = SubtitleTimeMapper::identity();
    m_alignMethod = SubtitleAlignMethod::none;
    m_pendingCached.reset();
    m_cachedProvisional = false;
    m_aligningGate = false;
    m_waitStart = false;
    m_waitEnd = false;
    m_daiState = ShowDaiState::unknown;
    m_fingerprintAllowed = true;
    put(aligning, false);
    put(adBreaks, QList<SubtitleAdBreak>());
    put(currentAdBreak, std::nullopt);
    m_gateTimer.cancel();
    m_gateTimer = {};
    m_edgeWaitTimer.cancel();
    m_edgeWaitTimer = {};
    put(translationRequested, false);
    m_pollInFlight = false;
    m_lastPollAtMs = 0;
    put(currentWordIndex, std::nullopt);
    put(isLoading, false);
    put(loadFailed, false);
    put(hasTranslation, false);
    put(hasWordTimings, false);
    put(episodeId, std::nullopt);
    put(loopSentenceIndex, std::nullopt);
    put(abStartMs, std::nullopt);
    put(abEndMs, std::nullopt);
    put(autoFollow, true);
    m_autoFollowTimer.cancel();
}

QCoro::Task<> SubtitleController::load(NowPlayingPtr episode)
{
    const Alive alive = m_alive;
    const TranscriptRef key = keyOf(*episode);
    if (!loggedIn()) {
        put(isLoading, false);
        co_return;
    }
    put(isLoading, true);
    put(loadFailed, false);
    std::exception_ptr error;
    try {
        // g++ 12 cannot keep a braced list across a suspension: name it.
        const QList<TranscriptRef> refs(1, key);
        const qk::Future<QList<EpisodeTranscriptStatus>> fetched = m_deps.statusFetcher(refs);
        const QList<EpisodeTranscriptStatus> statuses = co_await fetched;
        if (isStale(this, key, alive))
            co_return;
        const std::optional<EpisodeTranscriptStatus> status =
            statuses.isEmpty() ? std::nullopt : std::optional(statuses.first());
        if (!status || status->status != TranscriptStatus::ready || !status->transcriptUrl ||
            status->transcriptUrl->isEmpty()) {
            put(isLoading, false);
            co_return;
        }
        (void)loadCorrections(episode);

        const QString lang = nativeLang();
        QStringList candidates = status->translationCandidates(lang);
        const std::optional<QString> preferred =
            candidates.isEmpty() ? std::nullopt : std::optional(candidates.takeFirst());
        const qk::Future<LoadedSubtitles> loading =
            m_deps.sentenceLoader(*status->transcriptUrl, preferred, candidates);
        const LoadedSubtitles loaded = co_await loading;
        if (isStale(this, key, alive))
            co_return;

        m_rawSentences = loaded.sentences;
        m_translationLang = lang;
        std::optional<qint64> source;
        if (loaded.translationUrl) {
            for (const TranslationSourceUrl &s : status->translationSourcesOf(lang)) {
                if (s.url == *loaded.translationUrl) {
                    source = s.source;
                    break;
                }
            }
        }
        put(translationSource, source);
        const QList<Sentence> displayed = displaySentences();
        sentences.set(displayed);
        put(episodeId, resolveEpisodeId(*status));
        m_transcriptMs = status->transcriptAudioDurationMs;
        m_fingerprintUrl = status->fingerprintUrl;
        m_daiState = status->daiState;
        m_fingerprintAllowed = m_daiState != ShowDaiState::no;
        put(hasTranslation, anyTranslation(displayed));
        put(hasWordTimings, anyWords(displayed));
        put(currentIndex, locateSentenceIndex(displayed, m_deps.player.position->value()));

        const std::optional<CachedSubtitleAlignment> cached = readCachedAlignment(*episode);
        std::optional<qint64> bytes;
        if (cached && cached->audioBytes) {
            const qk::Future<std::optional<qint64>> length = completeAudioBytes();
            bytes = co_await length;
            if (isStale(this, key, alive))
                co_return;
        }
        put(isLoading, false);
        m_lastPollAtMs = qk::Clock::instance().nowMs();

        // Final only for the very audio file that was matched; an entry without a recorded size
        // waits to be confirmed against the player's duration like any other changed file.
        if (cached && cached->audioBytes && bytes == cached->audioBytes) {
            applyCachedAlignment(*cached, false);
            co_return;
        }
        m_pendingCached = cached;
        if (fingerprintPossible()) {
            m_waitStart = true;
            m_waitEnd = true;
            m_edgeWaitTimer.cancel();
            m_edgeWaitTimer =
                qk::Clock::instance().singleShot(kEdgeWaitMs, this, [this] { releaseEdgeWaits(); });
            updateAligning();
        }
        maybeApplyEndAlignment();
        prefetchReference();
        if (const auto round = roundForProgress(m_deps.player.cacheProgress->value().value_or(0.0)))
            maybeStartFingerprint(*round);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error || isStale(this, key, alive))
        co_return;
    logWarning(QStringLiteral("Load subtitles failed guid=") + key.rssGuid, error, true);
    put(loadFailed, true);
    put(isLoading, false);
}

QCoro::Task<> SubtitleController::loadCorrections(NowPlayingPtr episode)
{
    const Alive alive = m_alive;
    const TranscriptRef key = keyOf(*episode);
    std::exception_ptr error;
    try {
        const qk::Future<QList<SubtitleCorrection>> loading =
            m_deps.correctionsLoader(key.showId, key.rssGuid);
        QList<SubtitleCorrection> list = co_await loading;
        if (isStale(this, key, alive))
            co_return;
        m_corrections = std::move(list);
        reapplyCorrections();
    } catch (...) {
        error = std::current_exception();
    }
    if (error && *alive)
        logWarning(QStringLiteral("Load subtitle corrections failed"), error, false);
}

QList<Sentence> SubtitleController::displaySentences() const
{
    return applySubtitleCorrections(m_rawSentences, m_corrections, m_translationLang, translationSource());
}

void SubtitleController::reapplyCorrections()
{
    if (m_rawSentences.isEmpty())
        return;
    const QList<Sentence> displayed = displaySentences();
    sentences.set(displayed);
    put(hasWordTimings, anyWords(displayed));
    const std::optional<int> index = currentIndex();
    if (!index || *index >= displayed.size()) {
        put(currentWordIndex, std::nullopt);
        return;
    }
    const qint64 t = m_mapper.playerToTranscript(m_deps.player.position->value());
    put(currentWordIndex, locateWordIndex(displayed[*index].words, t));
}

bool SubtitleController::canCorrect(bool isOrigin) const
{
    return isOrigin || (translationSource().has_value() && m_translationLang.has_value());
}

qk::Future<void> SubtitleController::submitCorrection(const QString &from, bool isOrigin,
                                                      SubtitleCorrectionScope scope, const Sentence &sentence,
                                                      const QString &to)
{
    const std::optional<QString> lang =
        isOrigin ? std::optional(QStringLiteral("origin")) : m_translationLang;
    const std::optional<qint64> source = isOrigin ? std::optional<qint64>(0) : translationSource();
    const NowPlayingPtr episode = playing();
    if (!episode || !lang || !source)
        return qk::Future<void>::failed(std::make_exception_ptr(std::logic_error("correction unavailable")));
    CorrectionSubmission submission;
    submission.showId = episode->showId;
    submission.rssGuid = episode->guid;
    submission.scope = scope;
    submission.segIdx = sentence.idx;
    submission.lang = *lang;
    submission.source = *source;
    submission.k = from;
    submission.v = to;
    submission.startMs = sentence.startMs;
    submission.contextText = isOrigin ? sentence.text : sentence.translation.value_or(QString());
    return qk::toFuture(
        [](SubtitleController *self, Alive alive, CorrectionSubmission submission) -> QCoro::Task<> {
            const qk::Future<void> sent = self->m_deps.correctionSubmitter(submission);
            co_await sent;
            if (!*alive)
                co_return;
            if (NowPlayingPtr now = self->playing()) {
                QCoro::Task<> reload = self->loadCorrections(now);
                co_await reload;
            }
        }(this, m_alive, std::move(submission)));
}

void SubtitleController::markTranslationRequested()
{
    put(translationRequested, true);
}

void SubtitleController::maybePollTranslation()
{
    if (sentences().isEmpty() || hasTranslation() || m_pollInFlight)
        return;
    const qint64 interval = translationRequested() ? kFastTranslationPollMs : kTranslationPollMs;
    const qint64 now = qk::Clock::instance().nowMs();
    if (now - m_lastPollAtMs < interval)
        return;
    if (!m_deps.translationWanted() || !m_deps.isForeground())
        return;
    m_lastPollAtMs = now;
    (void)pollTranslation();
}

QCoro::Task<> SubtitleController::pollTranslation()
{
    const Alive alive = m_alive;
    const NowPlayingPtr episode = playing();
    if (!episode || !m_loadedKey || keyOf(*episode) != *m_loadedKey)
        co_return;
    const TranscriptRef key = *m_loadedKey;
    m_pollInFlight = true;
    try {
        // g++ 12 cannot keep a braced list across a suspension: name it.
        const QList<TranscriptRef> refs(1, key);
        const qk::Future<QList<EpisodeTranscriptStatus>> fetched = m_deps.statusFetcher(refs);
        const QList<EpisodeTranscriptStatus> statuses = co_await fetched;
        if (!*alive)
            co_return;
        if (isStale(this, key, alive) || hasTranslation()) {
            m_pollInFlight = false;
            co_return;
        }
        if (!statuses.isEmpty() && statuses.first().status == TranscriptStatus::ready &&
            !statuses.first().translationCandidates(nativeLang()).isEmpty())
            retry();
    } catch (...) {
        // A re-check is best effort; the next one comes at its interval.
    }
    if (*alive)
        m_pollInFlight = false;
}
