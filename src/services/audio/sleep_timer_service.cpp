/*
 * Runs either a countdown that pauses playback when it ends or a flag that tells the queue to stop
 * after the current episode. Both start calls go through cancel() first, so at most one mode is
 * active. The countdown keeps a fixed end time; each one-shot tick works out the time left from it
 * and arms the next.
 */
#include "services/audio/sleep_timer_service.h"

#include "platform/registry.h"
#include "services/logger/app_logger.h"

#include <algorithm>

SleepTimerService::SleepTimerService(std::function<qk::Future<void>()> pausePlayback, QObject *parent)
    : QObject(parent)
    , m_pausePlayback(std::move(pausePlayback))
{}

SleepTimerService::~SleepTimerService()
{
    onClose();
}

SleepTimerService *SleepTimerService::to()
{
    return qk::Registry::instance().tryFind<SleepTimerService>();
}

void SleepTimerService::onClose()
{
    m_tick.cancel();
    m_endMonoMs.reset();
}

void SleepTimerService::startCountdown(int minutes)
{
    cancel();
    if (minutes <= 0)
        return;
    // Widened to qint64 before multiplying; 200 minutes become 120, so 7,200,000 ms.
    const qint64 ms = qint64(std::min(minutes, kMaxMinutes)) * 60'000;
    m_endMonoMs = qk::Clock::instance().monotonicMs() + ms;
    remaining.set(ms);
    scheduleTick();
}

void SleepTimerService::startEndOfEpisode()
{
    cancel();
    endOfEpisode.set(true);
}

void SleepTimerService::cancel()
{
    m_tick.cancel();
    m_endMonoMs.reset();
    remaining.set(std::nullopt);
    endOfEpisode.set(false);
}

bool SleepTimerService::consumeEndOfEpisodeStop()
{
    if (!endOfEpisode())
        return false;
    endOfEpisode.set(false);
    return true;
}

void SleepTimerService::scheduleTick()
{
    m_tick = qk::Clock::instance().singleShot(kTickMs, this, [this] { tick(); });
}

void SleepTimerService::tick()
{
    if (!m_endMonoMs)
        return;
    // Measured against the fixed end, so late ticks do not add up.
    const qint64 left = *m_endMonoMs - qk::Clock::instance().monotonicMs();
    if (left > 0) {
        remaining.set(left);
        scheduleTick();
        return;
    }
    // The state is cleared before the pause is requested, so a failed pause leaves no timer
    // running.
    cancel();
    if (!m_pausePlayback)
        return;
    auto paused = m_pausePlayback();
    paused.onFinished([paused] {
        if (paused.hasError())
            AppLogger::instance().w(QStringLiteral("[SleepTimer] Pause at the end of the countdown failed"),
                                    AppLogger::describe(paused.error()));
    });
}
