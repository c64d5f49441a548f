// The controller's playback sync: the current sentence from the position, the seeks it offers,
// and the sentence and A-B loops.
#include "features/player/subtitle_controller.h"

#include "features/player/subtitle_controller_detail.h"
#include "services/subtitle/subtitle_playback_math.h"

#include <algorithm>
#include <cmath>

using namespace subtitle_controller_detail;

// Handles each position in transcript time. The loops come first: a jump back returns at once, so
// the line past the loop's end is not published.
void SubtitleController::onPosition(qint64 positionMs)
{
    if (sentences().isEmpty())
        return;
    updateAligning();
    const qint64 t = m_mapper.playerToTranscript(positionMs);
    std::optional<qint64> target;
    // A complete A-B pair takes precedence over the sentence loop.
    if (abStartMs() && abEndMs()) {
        if (t >= std::max(*abStartMs(), *abEndMs()))
            target = std::min(*abStartMs(), *abEndMs());
    } else if (const auto start = loopStartMs(), end = loopEndMs(); start && end && t >= *end) {
        target = start;
    }
    // When the loop's start equals its end, the target can equal t, and seeking there would repeat
    // without moving.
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

// Also publishes the ad break at that position, so callers must not treat it as a plain lookup.
std::optional<int> SubtitleController::locateCurrent(qint64 positionMs)
{
    const CurrentSubtitle current = locateCurrentSubtitle(sentences(), adBreaks(), m_mapper, positionMs);
    put(currentAdBreak, current.adBreak);
    return current.sentence;
}

// Needed after the mapper changes, because the same player position can then fall on another line,
// even while paused.
void SubtitleController::relocateCurrent()
{
    put(currentIndex, locateCurrent(m_deps.player.position->value()));
}

void SubtitleController::seekToTranscript(qint64 t)
{
    // A line that maps to before the audio starts, say -2000, seeks to 0.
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
    // Set at once, without waiting for the player to report the new position. A running sentence
    // loop moves to the chosen line, otherwise it would pull playback back.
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

// If no line is found at t, the current one stays until the next position arrives.
void SubtitleController::seekToMs(qint64 t)
{
    resumeAutoFollow();
    seekToTranscript(t);
    if (const auto index = locateSentenceIndex(sentences(), t))
        put(currentIndex, index);
}

// Must run after seekToMs, which has already moved currentIndex to the new line.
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
    // The two loops exclude each other; cycleAbLoop likewise ends the sentence loop when it sets
    // A.
    clearAb();
    put(loopSentenceIndex, currentIndex());
}

// Successive calls set A, set B, then clear both. With A at 10000, a call at 10300 is under 500 ms
// away and only moves A; a call at 14000 then sets B. A call at 8000 instead would make 8000 the
// start and 10300 the end.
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
    // While paused no timer is started, so following stays off until resumeAutoFollow is called.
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

// An index outside the current list gives no start, so onPosition does not loop on a line that no
// longer exists.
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
