// The sleep timer: a countdown of up to 120 minutes that pauses playback at zero, or the
// end-of-episode mode, which lets the playing episode finish and starts nothing after it. The two
// exclude each other. The countdown runs on the monotonic clock, so changing the system time
// neither shortens nor stretches it.
#pragma once

#include "platform/clock.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>

#include <functional>
#include <optional>

class SleepTimerService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxMinutes = 120;
    static constexpr qint64 kTickMs = 1000;

    // pausePlayback pauses the playback service (which also saves the position).
    explicit SleepTimerService(std::function<qk::Future<void>()> pausePlayback, QObject *parent = nullptr);
    ~SleepTimerService() override;

    // The registered instance, or null.
    static SleepTimerService *to();

    // Cancels first; minutes <= 0 only cancel; more than 120 count 120.
    void startCountdown(int minutes);
    void startEndOfEpisode();
    void cancel();
    // True once per set end-of-episode mode, which it clears; the play queue asks at every end.
    bool consumeEndOfEpisodeStop();
    void onClose();

    // Time left on a running countdown in milliseconds; absent when none runs.
    qk::Rx<std::optional<qint64>> remaining;
    qk::Rx<bool> endOfEpisode{false};

private:
    void scheduleTick();
    void tick();

    std::function<qk::Future<void>()> m_pausePlayback;
    // Monotonic milliseconds at which the countdown ends.
    std::optional<qint64> m_endMonoMs;
    qk::TimerHandle m_tick;
};
