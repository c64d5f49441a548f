// What the subtitle controller's files share: the change-only observable write, the log lines and
// the transcript key of an episode.
#pragma once

#include "models/now_playing.h"
#include "models/transcript_ref.h"
#include "platform/observable.h"
#include "services/logger/app_logger.h"

#include <exception>
#include <utility>

namespace subtitle_controller_detail {

// Observables are written only when the value changes (a first assignment would notify even when
// equal).
template<typename T, typename U>
void put(qk::Rx<T> &rx, U &&value)
{
    T v(std::forward<U>(value));
    if (!(rx.value() == v))
        rx.set(std::move(v));
}

inline void logInfo(const QString &message)
{
    AppLogger::instance().i(message);
}

inline void logWarning(const QString &message, const std::exception_ptr &error, bool withStack)
{
    AppLogger::instance().w(message, AppLogger::describe(error),
                            withStack ? AppLogger::currentStackTrace() : QString());
}

inline TranscriptRef keyOf(const NowPlaying &episode)
{
    return TranscriptRef{episode.showId, episode.guid};
}

} // namespace subtitle_controller_detail
