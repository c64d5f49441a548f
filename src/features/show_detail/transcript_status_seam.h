// Where show and episode views ask for an episode's transcript status. The transcript status store
// installs its functions when it is registered; until then nothing is asked and no badge shows.
#pragma once

#include "models/episode_transcript_status.h"
#include "platform/observable.h"

#include <QString>

#include <functional>
#include <optional>

struct TranscriptStatusSeam
{
    // Asks the store (which batches one event-loop turn of requests) for the episode's status.
    std::function<void(const QString &showId, const QString &guid)> requestStatus;
    // The status the store holds, none when unknown.
    std::function<std::optional<TranscriptStatus>(const QString &showId, const QString &guid)> status;
    // Whether a ready transcript lacks a translation into the native language.
    std::function<bool(const QString &showId, const QString &guid, const QString &nativeLanguage)>
        isOriginalOnly;

    // The store bumps it whenever a status changes, so views re-read.
    qk::Rx<quint64> revision{0};

    static TranscriptStatusSeam &instance()
    {
        static TranscriptStatusSeam seam;
        return seam;
    }
};
