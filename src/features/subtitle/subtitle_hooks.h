// What the subtitle views use of parts that arrive with other pieces of the program: the
// explanation sheet, the sentence notes and their save dialog. Each
// slot is empty until its part installs it; the views hide or skip what is empty.
#pragma once

#include "models/explain_subject.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// The notes of episodes as the row actions need them (the note controller's surface).
struct SubtitleNotes
{
    // Loads the episode's notes once.
    std::function<qk::Future<void>(const QString &episodeId)> ensureEpisode;
    // The episode has a sentence note (no session) starting at startMs.
    std::function<bool(const QString &episodeId, qint64 startMs)> isSentenceSaved;
    std::function<qk::Future<void>(const std::optional<QString> &annotation, const QString &episodeId,
                                   const QString &text, qint64 startMs)>
        saveSentence;
    // Notifies when the held notes change; may be null.
    qk::RxNotifier *changed = nullptr;
};

struct SubtitleHooks
{
    // Opens the explanation sheet for a subject.
    static inline std::function<qk::Future<void>(QWidget *context, const ExplainSubject &subject)>
        showExplainSheet;
    // The registered note controller's surface, or null while none is registered.
    static inline std::function<SubtitleNotes *()> notes;
    // Asks for an optional annotation; the outer none means the user cancelled.
    static inline std::function<qk::Future<std::optional<std::optional<QString>>>(QWidget *context)>
        showNoteSaveDialog;
};

// Loads the episode's notes when a note controller is registered, the user is signed in and the
// episode id is set.
void ensureEpisodeNotesFor(const std::optional<QString> &episodeId);
