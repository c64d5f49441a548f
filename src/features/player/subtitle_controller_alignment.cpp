// The controller's alignment of subtitles to the audio actually played: the fingerprint rounds,
// the end alignment, the ad ranges, and the alignment cache.
#include "features/player/subtitle_controller.h"

#include "features/player/subtitle_controller_detail.h"

#include <algorithm>
#include <cmath>

using namespace subtitle_controller_detail;

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// These names go into the drift report's method field. The none case breaks out to the final
// return, so the function returns a value on each path.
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

// Builds the text for the log line. Ranges of 0 to 30000 and 900000 to 930000 give
// "0-30000,900000-930000", and an empty list gives an empty string.
QString adRangesText(const QList<AdRange> &ranges)
{
    QStringList parts;
    for (const AdRange &r : ranges)
        parts.append(QString::number(r.startMs) + u'-' + QString::number(r.endMs));
    return parts.join(u',');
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

// Turns the cached share of the audio into the largest round it can feed. The thresholds are
// shares of the transcript length: for 1800000 ms, prefix needs 600000 / 1800000 = 0.33 and head
// needs 0.1, so progress 0.2 gives head and 0.5 gives prefix. Missing or NaN progress gives no
// round.
std::optional<FingerprintRound> SubtitleController::roundForProgress(std::optional<double> progress) const
{
    if (!progress || std::isnan(*progress))
        return std::nullopt;
    const double p = *progress;
    if (p >= 1.0)
        return FingerprintRound::full;
    // With no known transcript length there is nothing to measure the share against, so only a
    // complete file starts a round.
    if (m_transcriptMs > 0) {
        const double prefix = double(kPrefixRoundMs) / double(m_transcriptMs);
        // A threshold of 1.0 or more means the episode is no longer than the round itself, so that
        // round is left out. A transcript of 500000 ms skips prefix (1.2) but still has head
        // (0.36).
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

// Runs one round at a time and never goes back to the same or a smaller one. A request made during
// a run is kept in m_queuedRound and started when the run ends.
void SubtitleController::maybeStartFingerprint(FingerprintRound round)
{
    if ((m_lastRound && *m_lastRound >= round) || sentences().isEmpty() || !fingerprintPossible())
        return;
    if (m_fingerprintRunning) {
        // The queue holds one round, the largest asked for, because a larger round makes the
        // smaller ones pointless.
        if (!m_queuedRound || *m_queuedRound < round)
            m_queuedRound = round;
        return;
    }
    m_fingerprintRunning = true;
    // Recorded before the work starts, so a round that is skipped or fails still counts as taken
    // and only a larger one can follow.
    m_lastRound = round;
    // The lambda captures nothing and takes its state as parameters. Parameters are copied into
    // the coroutine frame, while captures would die with the temporary lambda at the first
    // suspension.
    [](SubtitleController *self, Alive alive, FingerprintRound round) -> QCoro::Task<> {
        std::exception_ptr error;
        try {
            QCoro::Task<> run = self->runFingerprint(round);
            co_await run;
        } catch (...) {
            error = std::current_exception();
        }
        // The token is a copy of its own, so it can be read after the controller is destroyed. It
        // must be checked before self is used.
        if (!*alive)
            co_return;
        if (error) {
            logWarning(QStringLiteral("Fingerprint alignment failed"), error, true);
            self->releaseAligningGate();
        }
        self->m_fingerprintRunning = false;
        const std::optional<FingerprintRound> queued = self->m_queuedRound;
        // The queue is emptied and the running flag cleared before the next start, otherwise that
        // call would only queue the round again.
        self->m_queuedRound.reset();
        if (queued)
            self->maybeStartFingerprint(*queued);
    }(this, m_alive, round);
}

// Takes one round through its steps: find the audio, get the reference, extract the peaks, match,
// then apply the result. Each await may outlast the controller or the episode, so the alive flag
// is tested after each one, and the key is tested before anything is stored or applied.
QCoro::Task<> SubtitleController::runFingerprint(FingerprintRound round)
{
    const Alive alive = m_alive;
    const bool complete = round == FingerprintRound::full;
    const std::optional<TranscriptRef> key = m_loadedKey;
    const QString name = fingerprintRoundName(round);
    // The alive flag comes first so that m_loadedKey is not read from a destroyed controller.
    auto stale = [&] { return !*alive || m_loadedKey != key; };
    // A round of an episode no longer loaded leaves the new episode's waits alone.
    auto skip = [&](const QString &line) {
        logInfo(line);
        if (!stale())
            releaseAligningGate();
    };

    // Only the full round insists on a complete file; head and prefix also accept a partial
    // download.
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
    // Kept only after the stale check, so bytes loaded for one episode are not stored for another.
    // Later rounds then need no second load.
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
    // Read once here, so the matching, the drift report and the cache entry below all use the same
    // player length.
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

    // Coverage alone is not enough: without a segment the mapper would have nothing to map with.
    const bool accepted = alignment->coverage >= kAcceptedCoverage && !alignment->segments.isEmpty();
    // While a provisional cached alignment is in use, a partial round that agrees only confirms it
    // and leaves the mapper alone. A full round skips this check and replaces the cached alignment
    // when accepted.
    if (accepted && m_cachedProvisional && !complete) {
        if (agreesWithMapper(*alignment)) {
            logInfo(QStringLiteral("Cached alignment confirmed by ") + name);
            co_return;
        }
        logInfo(QStringLiteral("Cached alignment rejected by ") + name);
    }
    if (accepted) {
        m_cachedProvisional = false;
        // The mapper and the ad breaks are set before relocateCurrent, which reads both to find
        // the current line.
        m_mapper = SubtitleTimeMapper::piecewise(alignment->segments, alignment->adRanges);
        m_alignMethod = SubtitleAlignMethod::fingerprint;
        applyAdRanges(alignment->adRanges);
        relocateCurrent();
        // The gate is cleared by hand because releaseAligningGate would also drop the wait for the
        // end, which a partial round has to keep.
        m_gateTimer.cancel();
        m_gateTimer = {};
        m_aligningGate = false;
        m_waitStart = false;
        // Head and prefix peaks do not reach the end of the audio.
        if (complete)
            m_waitEnd = false;
        updateAligning();
    } else if (complete) {
        // No larger round can follow a rejected full one, so there is nothing left to wait for.
        releaseAligningGate();
    }
    if (!complete)
        co_return;
    // An unknown player length is reported as 0, which makes the delta meaningless, so daiVote
    // receives no delta in that case.
    const qint64 playerMs = playerDuration.value_or(0);
    const qint64 delta = playerMs - m_transcriptMs;
    // A rejected round reports the method still in force, such as the end alignment applied
    // earlier.
    reportDrift(accepted, delta, accepted ? SubtitleAlignMethod::fingerprint : m_alignMethod, playerMs,
                alignment->coverage,
                daiVote(*alignment, accepted, playerDuration ? std::optional(delta) : std::nullopt));
    // The save is not awaited; it copies what it needs and checks for a changed episode itself.
    if (accepted && key)
        (void)saveAlignment(*key, *alignment, playerMs);
}

// Compares the two only at the start of each segment. A segment at player time 60000 with offset
// -30000 expects transcript time 30000: a mapper answer of 30800 agrees, 31200 does not. An empty
// list would agree, so the caller tests for segments first.
bool SubtitleController::agreesWithMapper(const FingerprintAlignment &alignment) const
{
    return std::all_of(
        alignment.segments.cbegin(), alignment.segments.cend(), [this](const AlignmentSegment &s) {
            return std::abs(m_mapper.playerToTranscript(s.playerStartMs) - (s.playerStartMs + s.offsetMs)) <=
                   kAgreementMs;
        });
}

// Loads the reference ahead of the first round. A failure is ignored here, since runFingerprint
// loads the bytes itself when they are still absent.
void SubtitleController::prefetchReference()
{
    if (!m_fingerprintUrl || !m_fingerprintAllowed || m_referenceBytes || !m_deps.fingerprintLoader)
        return;
    const qk::Future<std::optional<QByteArray>> bytes = m_deps.fingerprintLoader(*m_fingerprintUrl);
    bytes.onFinished([this, alive = m_alive, key = m_loadedKey, bytes] {
        if (!*alive || bytes.hasError() || m_loadedKey != key)
            return;
        // A round may have stored the bytes in the meantime, and those are kept.
        if (const std::optional<QByteArray> &value = bytes.result(); value && !m_referenceBytes)
            m_referenceBytes = value;
    });
}

// Compares the player's length with the transcript's and shifts the subtitles by the difference.
// It returns without marking itself done while the lines or either length are missing, so it can
// be called again until all are known.
void SubtitleController::maybeApplyEndAlignment()
{
    const std::optional<qint64> duration = m_deps.player.engineDuration->value();
    if (m_endAlignmentDone || sentences().isEmpty() || m_transcriptMs <= 0 || !duration)
        return;
    const qint64 playerMs = *duration;
    const qint64 diff = playerMs - m_transcriptMs;
    // Below 2 seconds the difference is too small to act on, and above 20 minutes it is too large
    // to be treated as a shift.
    const bool meaningful = std::abs(diff) >= kMinEndAlignMs && std::abs(diff) <= kMaxEndAlignMs;
    m_endAlignmentDone = true;
    if (meaningful && !m_fingerprintAllowed) {
        // The show said it inserts no ads, yet the durations differ: look after all.
        m_fingerprintAllowed = true;
        prefetchReference();
        if (const auto round = roundForProgress(m_deps.player.cacheProgress->value().value_or(0.0)))
            maybeStartFingerprint(*round);
    }
    // The pending entry is taken out whatever happens next, so it gets one chance. It is used only
    // if the player length is within a second of the one saved with it and a fingerprint round is
    // possible to check it.
    const std::optional<CachedSubtitleAlignment> pending = std::exchange(m_pendingCached, std::nullopt);
    if (pending && fingerprintPossible() && m_alignMethod != SubtitleAlignMethod::fingerprint &&
        pending->playerMs > 0 && std::abs(playerMs - pending->playerMs) <= kAgreementMs) {
        applyCachedAlignment(*pending, true);
        return;
    }
    // An end alignment never replaces a fingerprint one. With a player length of 1830000 and a
    // transcript of 1800000, diff is 30000 and the offset -30000, which makes both ends meet.
    if (meaningful && m_alignMethod != SubtitleAlignMethod::fingerprint) {
        m_mapper = SubtitleTimeMapper::single(-diff);
        m_alignMethod = SubtitleAlignMethod::endAlign;
        relocateCurrent();
        // A shift of more than 5 seconds may be wrong before an inserted ad, so the views are told
        // that alignment is in progress. The timer lifts the gate after 90 seconds if no round has
        // settled it.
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

// The gate counts at any position, the two edge waits only within 3 minutes of their edge. With a
// duration of 1800000, the end wait shows from 1620000 on, and with no known duration it does not
// show. The result depends on the position, so onPosition calls this again as playback moves.
void SubtitleController::updateAligning()
{
    const qint64 position = m_deps.player.position->value();
    const std::optional<qint64> duration = m_deps.player.engineDuration->value();
    const bool value = m_aligningGate || (m_waitStart && position < kEdgeMarginMs) ||
                       (m_waitEnd && duration && position >= *duration - kEdgeMarginMs);
    put(aligning, value);
}

// Ends the gate and both edge waits together; the flag is published once, by releaseEdgeWaits,
// after all three are cleared.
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

// The breaks are computed against the lines published now, so sentences must be set before this is
// called.
void SubtitleController::applyAdRanges(const QList<AdRange> &ranges)
{
    adBreaks.set(computeSubtitleAdBreaks(sentences(), ranges));
}

// Puts a stored alignment in force as if a round had just produced it, and marks the end alignment
// as done so that it cannot overwrite the mapper.
void SubtitleController::applyCachedAlignment(const CachedSubtitleAlignment &entry, bool provisional)
{
    m_mapper = SubtitleTimeMapper::piecewise(entry.alignment.segments, entry.alignment.adRanges);
    m_alignMethod = SubtitleAlignMethod::fingerprint;
    applyAdRanges(entry.alignment.adRanges);
    relocateCurrent();
    m_endAlignmentDone = true;
    m_cachedProvisional = provisional;
    // A confirmed entry counts as a finished full round, so no further round starts. A provisional
    // one leaves m_lastRound alone, and later rounds can still confirm or replace it.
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
    // An entry made from another fingerprint or for a transcript of another length has offsets
    // that need not fit this one, so it is treated as absent.
    if (!entry || entry->fingerprintUrl != *m_fingerprintUrl || entry->transcriptMs != m_transcriptMs)
        return std::nullopt;
    return entry;
}

qk::Future<std::optional<qint64>> SubtitleController::completeAudioBytes()
{
    // Both functions are passed in by value, so this coroutine never touches the controller and
    // may outlive it.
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

// Takes the key and the alignment by value because the caller does not wait. The entry is filled
// from the controller before the first await, and the episode is checked again before the write.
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
    // This reference of its own keeps the cache alive until the write has finished.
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
    // The callback holds only the future, so it needs no alive check when the controller is gone.
    sent.onFinished([sent] {
        if (sent.hasError())
            logWarning(QStringLiteral("Report subtitle drift failed"), sent.error(), false);
    });
}

// Gives a vote only while the show's state is unknown; an empty result means no vote. A difference
// of 2500 ms votes true even for a rejected match. A difference of 300 ms votes false only if the
// match was accepted, has no ad ranges and keeps all offsets below 1000 ms.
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
