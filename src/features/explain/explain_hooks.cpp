/*
 * Picks, at the moment of asking, how a conversation is saved and how its annotation is requested,
 * going through fallbacks in order. Both functions return a callable and do no work themselves.
 * The fallback callables wrap a lower-level future in one of the type the caller expects.
 */
#include "features/explain/explain_hooks.h"

#include "features/subtitle/subtitle_hooks.h"
#include "platform/registry.h"

SaveConversation ExplainHooks::conversationSaver()
{
    if (saveConversation)
        return saveConversation;
    // The empty function means that saving is not possible; callers must test for it, since
    // calling it throws.
    if (!qk::Registry::instance().isRegistered<PodcastNoteApi>())
        return {};
    return [](const NoteDraft &draft) -> qk::Future<PodcastNote> {
        // Looked up again because the registration may have changed since the saver was handed
        // out.
        auto *api = qk::Registry::instance().tryFind<PodcastNoteApi>();
        if (!api)
            return qk::Future<PodcastNote>::failed(
                std::make_exception_ptr(std::logic_error("notes API not registered")));
        const qk::Future<NoteSaveResult> created = api->create(draft);
        qk::Promise<PodcastNote> saved;
        // Both are captured by value, as the callback may run after this function has returned.
        created.onFinished([created, saved] {
            if (created.hasError())
                saved.setException(created.error());
            else
                saved.setValue(created.result().note);
        });
        return saved.future();
    };
}

AskAnnotation ExplainHooks::annotationDialog()
{
    if (askAnnotation)
        return askAnnotation;
    // Without any note dialog the note keeps the annotation it has (an annotation is optional).
    if (!SubtitleHooks::showNoteSaveDialog)
        return [](QWidget *, const QString &initial) {
            return qk::Future<std::optional<QString>>::ready(std::optional<QString>(initial));
        };
    // The rows' dialog starts empty; its inner none is an empty annotation.
    return [](QWidget *context, const QString &) -> qk::Future<std::optional<QString>> {
        const auto asked = SubtitleHooks::showNoteSaveDialog(context);
        qk::Promise<std::optional<QString>> answer;
        asked.onFinished([asked, answer] {
            // An outer none means cancelled, and an error is treated the same way.
            if (asked.hasError() || !asked.result())
                answer.setValue(std::nullopt);
            else
                answer.setValue(std::optional<QString>(asked.result()->value_or(QString())));
        });
        return answer.future();
    };
}
