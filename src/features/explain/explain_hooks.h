// Where a kept explanation goes. The note store installs saveConversation so that the saved note
// also joins its lists; until then the conversation is saved straight through the notes API.
#pragma once

#include "models/note_records.h"
#include "platform/future.h"
#include "services/api/podcast_note_api.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// Saves an explanation note and completes with the note the server kept.
using SaveConversation = std::function<qk::Future<PodcastNote>(const NoteDraft &draft)>;
// Asks for the note's annotation, filled with initial; none when the user cancelled.
using AskAnnotation =
    std::function<qk::Future<std::optional<QString>>(QWidget *context, const QString &initial)>;

struct ExplainHooks
{
    static inline SaveConversation saveConversation;
    static inline AskAnnotation askAnnotation;

    // The installed saver, else one over the registered notes API, else none.
    static SaveConversation conversationSaver();
    // The installed dialog, else the subtitle rows' note dialog, else the initial text unasked.
    static AskAnnotation annotationDialog();
};
