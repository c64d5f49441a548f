#include "features/player/subtitle_controller.h"

#include "platform/binding.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "services/logger/app_logger.h"
#include "services/subtitle/subtitle_corrections.h"
#include "services/subtitle/subtitle_playback_math.h"
#include "services/subtitle/subtitle_settings_service.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Observables are written only when the value changes (a first assignment would notify even when
// equal).
template<typename T, typename U>
void put(qk::Rx<T> &rx, U &&value)
{
    T v(std::forward<U>(value));
    if (!(rx.value() == v))
        rx.set(std::move(v));
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString methodName(SubtitleAlignMethod method)
{
    switch (method) {
    case SubtitleAlignMethod::fingerprint:
        return QStringLiteral("fingerprint");
    case SubtitleAlignMethod::endAlign:
        return QStringLiteral("end_align");
    case SubtitleAlignMethod::none:
        break;
    }
    return QStringLiteral("none");
}

QString adRangesText(const QList<AdRange> &ranges)
{
    QStringList parts;
    for (const AdRange &r : ranges)
        parts.append(QString::number(r.startMs) + u'-' + QString::number(r.endMs));
    return parts.join(u',');
}

void logInfo(const QString &message)
{
    AppLogger::instance().i(message);
}

void logWarning(const QString &message, const std::exception_ptr &error, bool withStack)
{
    AppLogger::instance().w(message, AppLogger::describe(error),
                            withStack ? AppLogger::currentStackTrace() : QString());
}

TranscriptRef keyOf(const NowPlaying &episode)
{
    return TranscriptRef{episode.showId, episode.guid};
}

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

QString fingerprintRoundName(FingerprintRound round)
{
    switch (round) {
    case FingerprintRound::head:
        return QStringLiteral("head");
    case FingerprintRound::prefix:
        return QStringLiteral("prefix");
    case FingerprintRound::full:
        break;
    }
    return QStringLiteral("full");
}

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

// ---------------------------------------------------------------------------------------------
// Playback sync

void SubtitleController::onPosition(qint64 positionMs)
{
    if (sentences().isEmpty())
        return;
    updateAligning();
    const qint64 t = m_mapper.playerToTranscript(positionMs);
    std::optional<qint64> target;
    if (abStartMs() && abEndMs()) {
        if (t >= std::max(*abStartMs(), *abEndMs()))
            target = std::min(*abStartMs(), *abEndMs());
    } else if (const auto start = loopStartMs(), end = loopEndMs(); start && end && t >= *end) {
        target = start;
    }
    if (target && *target != t) {
        seekToTranscript(*target);
        return;
    }
    const std::optional<int> index = locateCurrent(positionMs);
    put(currentIndex, index);
    const std::optional<int> word =
        index ? locateWordIndex(sentences()[*index].words, t) : std::optional<int>();
    put(currentWordIndex, word);
    maybePollTranslation();
}

std::optional<int> SubtitleController::locateCurrent(qint64 positionMs)
{
    const CurrentSubtitle current = locateCurrentSubtitle(sentences(), adBreaks(), m_mapper, positionMs);
    put(currentAdBreak, current.adBreak);
    return current.sentence;
}

void SubtitleController::relocateCurrent()
{
    put(currentIndex, locateCurrent(m_deps.player.position->value()));
}

void SubtitleController::seekToTranscript(qint64 t)
{
    const qint64 p = std::clamp<qint64>(m_mapper.transcriptToPlayer(t), 0, kMaxSeekMs);
    if (m_deps.player.seekTo)
        m_deps.player.seekTo(p);
}

void SubtitleController::seekToSentence(int index)
{
    if (index < 0 || index >= sentences().size())
        return;
    resumeAutoFollow();
    seekToTranscript(sentences()[index].startMs);
    put(currentIndex, index);
    if (sentenceLoopOn())
        put(loopSentenceIndex, index);
}

void SubtitleController::prevSentence()
{
    const qint64 t = m_mapper.playerToTranscript(m_deps.player.position->value());
    if (const auto target = prevSentenceStartMs(sentences(), t)) {
        seekToMs(*target);
        relockLoop();
    }
}

void SubtitleController::nextSentence()
{
    const qint64 t = m_mapper.playerToTranscript(m_deps.player.position->value());
    if (const auto target = nextSentenceStartMs(sentences(), t)) {
        seekToMs(*target);
        relockLoop();
    }
}

void SubtitleController::seekToMs(qint64 t)
{
    resumeAutoFollow();
    seekToTranscript(t);
    if (const auto index = locateSentenceIndex(sentences(), t))
        put(currentIndex, index);
}

void SubtitleController::relockLoop()
{
    if (sentenceLoopOn() && currentIndex())
        put(loopSentenceIndex, currentIndex());
}

void SubtitleController::clearAb()
{
    put(abStartMs, std::nullopt);
    put(abEndMs, std::nullopt);
}

void SubtitleController::toggleSentenceLoop()
{
    if (sentenceLoopOn()) {
        put(loopSentenceIndex, std::nullopt);
        return;
    }
    if (!currentIndex())
        return;
    clearAb();
    put(loopSentenceIndex, currentIndex());
}

void SubtitleController::cycleAbLoop()
{
    const qint64 t = m_mapper.playerToTranscript(m_deps.player.position->value());
    const std::optional<qint64> a = abStartMs();
    if (!a) {
        put(loopSentenceIndex, std::nullopt);
        put(abStartMs, t);
        return;
    }
    if (abEndMs()) {
        clearAb();
        return;
    }
    if (std::abs(t - *a) < kAbMoveMs) {
        put(abStartMs, t);
        return;
    }
    put(abStartMs, std::min(*a, t));
    put(abEndMs, std::max(*a, t));
}

void SubtitleController::pauseAutoFollow()
{
    put(autoFollow, false);
    m_autoFollowTimer.cancel();
    if (m_deps.player.isPlaying->value()) {
        m_autoFollowTimer =
            qk::Clock::instance().singleShot(kAutoFollowResumeMs, this, [this] { put(autoFollow, true); });
    }
}

void SubtitleController::resumeAutoFollow()
{
    m_autoFollowTimer.cancel();
    put(autoFollow, true);
}

qint64 SubtitleController::displayMs(const Sentence &sentence) const
{
    return m_mapper.transcriptToPlayer(sentence.startMs);
}

std::optional<qint64> SubtitleController::loopStartMs() const
{
    const auto i = loopSentenceIndex();
    if (!i || *i < 0 || *i >= sentences().size())
        return std::nullopt;
    return sentences()[*i].startMs;
}

std::optional<qint64> SubtitleController::loopEndMs() const
{
    const auto i = loopSentenceIndex();
    if (!i || *i < 0 || *i >= sentences().size())
        return std::nullopt;
    return sentences()[*i].endMs;
}

// ---------------------------------------------------------------------------------------------
// Alignment

std::optional<FingerprintRound> SubtitleController::roundForProgress(std::optional<double> progress) const
{
    if (!progress || std::isnan(*progress))
        return std::nullopt;
    const double p = *progress;
    if (p >= 1.0)
        return FingerprintRound::full;
    if (m_transcriptMs > 0) {
        const double prefix = double(kPrefixRoundMs) / double(m_transcriptMs);
        if (prefix < 1.0 && p >= prefix)
            return FingerprintRound::prefix;
        const double head = double(kHeadRoundMs) / double(m_transcriptMs);
        if (head < 1.0 && p >= head)
            return FingerprintRound::head;
    }
    return std::nullopt;
}

bool SubtitleController::fingerprintPossible() const
{
    return m_fingerprintAllowed && m_fingerprintUrl && bool(m_deps.peakExtractor);
}

void SubtitleController::maybeStartFingerprint(FingerprintRound round)
{
    if ((m_lastRound && *m_lastRound >= round) || sentences().isEmpty() || !fingerprintPossible())
        return;
    if (m_fingerprintRunning) {
        if (!m_queuedRound || *m_queuedRound < round)
            m_queuedRound = round;
        return;
    }
    m_fingerprintRunning = true;
    m_lastRound = round;
    [](SubtitleController *self, Alive alive, FingerprintRound round) -> QCoro::Task<> {
        std::exception_ptr error;
        try {
            QCoro::Task<> run = self->runFingerprint(round);
            co_await run;
        } catch (...) {
            error = std::current_exception();
        }
        if (!*alive)
            co_return;
        if (error) {
            logWarning(QStringLiteral("Fingerprint alignment failed"), error, true);
            self->releaseAligningGate();
        }
        self->m_fingerprintRunning = false;
        const std::optional<FingerprintRound> queued = self->m_queuedRound;
        self->m_queuedRound.reset();
        if (queued)
            self->maybeStartFingerprint(*queued);
    }(this, m_alive, round);
}

QCoro::Task<> SubtitleController::runFingerprint(FingerprintRound round)
{
    const Alive alive = m_alive;
    const bool complete = round == FingerprintRound::full;
    const std::optional<TranscriptRef> key = m_loadedKey;
    const QString name = fingerprintRoundName(round);
    auto stale = [&] { return !*alive || m_loadedKey != key; };
    // A round of an episode no longer loaded leaves the new episode's waits alone.
    auto skip = [&](const QString &line) {
        logInfo(line);
        if (!stale())
            releaseAligningGate();
    };

    const qk::Future<std::optional<QString>> located = m_deps.player.cachedAudioFilePath(complete);
    const std::optional<QString> path = co_await located;
    if (!*alive)
        co_return;
    if (!path || !m_fingerprintUrl) {
        logInfo(QStringLiteral("Fingerprint skipped: audioPath=") + flag(path.has_value()) +
                QStringLiteral(", url=") + flag(m_fingerprintUrl.has_value()));
        if (!m_fingerprintUrl)
            releaseAligningGate();
        co_return;
    }
    std::optional<QByteArray> reference = m_referenceBytes;
    if (!reference) {
        const qk::Future<std::optional<QByteArray>> loading = m_deps.fingerprintLoader(*m_fingerprintUrl);
        reference = co_await loading;
        if (!*alive)
            co_return;
    }
    if (!reference || stale()) {
        skip(QStringLiteral("Fingerprint skipped: reference=") + flag(reference.has_value()) +
             QStringLiteral(" guidMatch=") + flag(!stale()));
        co_return;
    }
    m_referenceBytes = reference;
    const qk::Future<std::optional<QByteArray>> extracting = m_deps.peakExtractor(*path);
    const std::optional<QByteArray> peaks = co_await extracting;
    if (!*alive)
        co_return;
    if (!peaks || stale()) {
        skip(QStringLiteral("Fingerprint skipped: peaks=") + flag(peaks.has_value()) +
             QStringLiteral(" guidMatch=") + flag(!stale()));
        co_return;
    }
    const std::optional<qint64> playerDuration = m_deps.player.engineDuration->value();
    const qk::Future<std::optional<FingerprintAlignment>> matching =
        matchFingerprint(*peaks, *reference, playerDuration,
                         m_transcriptMs >= 1 ? std::optional(m_transcriptMs) : std::nullopt, complete);
    const std::optional<FingerprintAlignment> alignment = co_await matching;
    if (!*alive)
        co_return;
    if (!alignment || stale()) {
        skip(QStringLiteral("Fingerprint skipped: alignment=") + flag(alignment.has_value()) +
             QStringLiteral(" guidMatch=") + flag(!stale()));
        co_return;
    }
    logInfo(QStringLiteral("Fingerprint ") + name + QStringLiteral(" matched: coverage=") +
            QString::number(alignment->coverage, 'f', 2) + QStringLiteral(" segments=") +
            QString::number(alignment->segments.size()) + QStringLiteral(" adRanges=") +
            adRangesText(alignment->adRanges));

    const bool accepted = alignment->coverage >= kAcceptedCoverage && !alignment->segments.isEmpty();
    if (accepted && m_cachedProvisional && !complete) {
        if (agreesWithMapper(*alignment)) {
            logInfo(QStringLiteral("Cached alignment confirmed by ") + name);
            co_return;
        }
        logInfo(QStringLiteral("Cached alignment rejected by ") + name);
    }
    if (accepted) {
        m_cachedProvisional = false;
        m_mapper = SubtitleTimeMapper::piecewise(alignment->segments, alignment->adRanges);
        m_alignMethod = SubtitleAlignMethod::fingerprint;
        applyAdRanges(alignment->adRanges);
        relocateCurrent();
        m_gateTimer.cancel();
        m_gateTimer = {};
        m_aligningGate = false;
        m_waitStart = false;
        // Head and prefix peaks do not reach the end of the audio.
        if (complete)
            m_waitEnd = false;
        updateAligning();
    } else if (complete) {
        releaseAligningGate();
    }
    if (!complete)
        co_return;
    const qint64 playerMs = playerDuration.value_or(0);
    const qint64 delta = playerMs - m_transcriptMs;
    reportDrift(accepted, delta, accepted ? SubtitleAlignMethod::fingerprint : m_alignMethod, playerMs,
                alignment->coverage,
                daiVote(*alignment, accepted, playerDuration ? std::optional(delta) : std::nullopt));
    if (accepted && key)
        (void)saveAlignment(*key, *alignment, playerMs);
}

bool SubtitleController::agreesWithMapper(const FingerprintAlignment &alignment) const
{
    return std::all_of(
        alignment.segments.cbegin(), alignment.segments.cend(), [this](const AlignmentSegment &s) {
            return std::abs(m_mapper.playerToTranscript(s.playerStartMs) - (s.playerStartMs + s.offsetMs)) <=
                   kAgreementMs;
        });
}

void SubtitleController::prefetchReference()
{
    if (!m_fingerprintUrl || !m_fingerprintAllowed || m_referenceBytes || !m_deps.fingerprintLoader)
        return;
    const qk::Future<std::optional<QByteArray>> bytes = m_deps.fingerprintLoader(*m_fingerprintUrl);
    bytes.onFinished([this, alive = m_alive, key = m_loadedKey, bytes] {
        if (!*alive || bytes.hasError() || m_loadedKey != key)
            return;
        if (const std::optional<QByteArray> &value = bytes.result(); value && !m_referenceBytes)
            m_referenceBytes = value;
    });
}

void SubtitleController::maybeApplyEndAlignment()
{
    const std::optional<qint64> duration = m_deps.player.engineDuration->value();
    if (m_endAlignmentDone || sentences().isEmpty() || m_transcriptMs <= 0 || !duration)
        return;
    const qint64 playerMs = *duration;
    const qint64 diff = playerMs - m_transcriptMs;
    const bool meaningful = std::abs(diff) >= kMinEndAlignMs && std::abs(diff) <= kMaxEndAlignMs;
    m_endAlignmentDone = true;
    if (meaningful && !m_fingerprintAllowed) {
        // The show said it inserts no ads, yet the durations differ: look after all.
        m_fingerprintAllowed = true;
        prefetchReference();
        if (const auto round = roundForProgress(m_deps.player.cacheProgress->value().value_or(0.0)))
            maybeStartFingerprint(*round);
    }
    const std::optional<CachedSubtitleAlignment> pending = std::exchange(m_pendingCached, std::nullopt);
    if (pending && fingerprintPossible() && m_alignMethod != SubtitleAlignMethod::fingerprint &&
        pending->playerMs > 0 && std::abs(playerMs - pending->playerMs) <= kAgreementMs) {
        applyCachedAlignment(*pending, true);
        return;
    }
    if (meaningful && m_alignMethod != SubtitleAlignMethod::fingerprint) {
        m_mapper = SubtitleTimeMapper::single(-diff);
        m_alignMethod = SubtitleAlignMethod::endAlign;
        relocateCurrent();
        if (std::abs(diff) > kGateDiffMs && fingerprintPossible()) {
            m_aligningGate = true;
            m_gateTimer.cancel();
            m_gateTimer =
                qk::Clock::instance().singleShot(kAligningGateMs, this, [this] { releaseAligningGate(); });
            updateAligning();
        }
    }
    reportDrift(meaningful, diff, meaningful ? SubtitleAlignMethod::endAlign : SubtitleAlignMethod::none,
                playerMs, 0.0, std::nullopt);
}

void SubtitleController::updateAligning()
{
    const qint64 position = m_deps.player.position->value();
    const std::optional<qint64> duration = m_deps.player.engineDuration->value();
    const bool value = m_aligningGate || (m_waitStart && position < kEdgeMarginMs) ||
                       (m_waitEnd && duration && position >= *duration - kEdgeMarginMs);
    put(aligning, value);
}

void SubtitleController::releaseAligningGate()
{
    m_gateTimer.cancel();
    m_gateTimer = {};
    m_aligningGate = false;
    releaseEdgeWaits();
}

void SubtitleController::releaseEdgeWaits()
{
    m_edgeWaitTimer.cancel();
    m_edgeWaitTimer = {};
    m_waitStart = false;
    m_waitEnd = false;
    updateAligning();
}

void SubtitleController::applyAdRanges(const QList<AdRange> &ranges)
{
    adBreaks.set(computeSubtitleAdBreaks(sentences(), ranges));
}

void SubtitleController::applyCachedAlignment(const CachedSubtitleAlignment &entry, bool provisional)
{
    m_mapper = SubtitleTimeMapper::piecewise(entry.alignment.segments, entry.alignment.adRanges);
    m_alignMethod = SubtitleAlignMethod::fingerprint;
    applyAdRanges(entry.alignment.adRanges);
    relocateCurrent();
    m_endAlignmentDone = true;
    m_cachedProvisional = provisional;
    if (!provisional)
        m_lastRound = FingerprintRound::full;
    releaseAligningGate();
    logInfo(QStringLiteral("Cached alignment applied provisional=") + flag(provisional) +
            QStringLiteral(" segments=") + QString::number(entry.alignment.segments.size()));
}

std::optional<CachedSubtitleAlignment>
SubtitleController::readCachedAlignment(const NowPlaying &episode) const
{
    if (!m_fingerprintUrl || !m_deps.alignmentCache)
        return std::nullopt;
    std::optional<CachedSubtitleAlignment> entry = m_deps.alignmentCache->read(episode.showId, episode.guid);
    if (!entry || entry->fingerprintUrl != *m_fingerprintUrl || entry->transcriptMs != m_transcriptMs)
        return std::nullopt;
    return entry;
}

qk::Future<std::optional<qint64>> SubtitleController::completeAudioBytes()
{
    return qk::toFuture([](auto pathOf, auto lengthOf) -> QCoro::Task<std::optional<qint64>> {
        const qk::Future<std::optional<QString>> located = pathOf(true);
        const std::optional<QString> path = co_await located;
        if (!path)
            co_return std::nullopt;
        const qk::Future<std::optional<qint64>> length = lengthOf(*path);
        const std::optional<qint64> bytes = co_await length;
        co_return bytes;
    }(m_deps.player.cachedAudioFilePath, m_deps.audioFileLength));
}

QCoro::Task<> SubtitleController::saveAlignment(TranscriptRef key, FingerprintAlignment alignment,
                                                qint64 playerMs)
{
    const Alive alive = m_alive;
    const NowPlayingPtr episode = playing();
    if (!m_fingerprintUrl || !episode || keyOf(*episode) != key || !m_deps.alignmentCache)
        co_return;
    CachedSubtitleAlignment entry;
    entry.fingerprintUrl = *m_fingerprintUrl;
    entry.transcriptMs = m_transcriptMs;
    entry.playerMs = playerMs;
    entry.alignment = std::move(alignment);
    const std::shared_ptr<SubtitleAlignmentCache> cache = m_deps.alignmentCache;
    const qk::Future<std::optional<qint64>> length = completeAudioBytes();
    entry.audioBytes = co_await length;
    if (isStale(this, key, alive))
        co_return;
    entry.savedAtMs = qk::Clock::instance().nowMs();
    const qk::Future<void> written = cache->write(key.showId, key.rssGuid, entry);
    co_await written;
}

void SubtitleController::reportDrift(bool applied, qint64 deltaMs, SubtitleAlignMethod method,
                                     qint64 playerDurationMs, double coverage, std::optional<bool> dai)
{
    if (!episodeId() || !m_deps.driftReporter)
        return;
    SubtitleDriftReport report;
    report.episodeId = *episodeId();
    report.playerDurationMs = playerDurationMs;
    report.transcriptDurationMs = m_transcriptMs;
    report.deltaMs = deltaMs;
    report.applied = applied;
    report.method = methodName(method);
    report.coverage = coverage;
    report.dai = dai;
    const qk::Future<void> sent = m_deps.driftReporter(report);
    sent.onFinished([sent] {
        if (sent.hasError())
            logWarning(QStringLiteral("Report subtitle drift failed"), sent.error(), false);
    });
}

std::optional<bool> SubtitleController::daiVote(const FingerprintAlignment &alignment, bool accepted,
                                                std::optional<qint64> deltaMs) const
{
    if (m_daiState != ShowDaiState::unknown || !deltaMs)
        return std::nullopt;
    if (std::abs(*deltaMs) >= kMinEndAlignMs)
        return true;
    if (!accepted)
        return std::nullopt;
    if (!alignment.adRanges.isEmpty())
        return true;
    if (std::any_of(alignment.segments.cbegin(), alignment.segments.cend(),
                    [](const AlignmentSegment &s) { return std::abs(s.offsetMs) >= 1000; }))
        return true;
    return false;
}
