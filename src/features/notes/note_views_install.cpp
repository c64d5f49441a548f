#include "features/notes/note_views_install.h"

#include "app/layout/adaptive_layout.h"
#include "features/episode_detail/episode_notes_section.h"
#include "features/episode_detail/episode_page_parts.h"
#include "features/explain/explain_hooks.h"
#include "features/explain/simple_markdown.h"
#include "features/notes/note_detail.h"
#include "features/notes/note_save_dialog.h"
#include "features/notes/notes_list_view.h"
#include "features/subtitle/subtitle_hooks.h"
#include "features/vocabulary/vocabulary_page.h"
#include "platform/registry.h"
#include "services/notes/note_controller.h"

namespace {
// The subtitle rows' view of the registered store.
SubtitleNotes *subtitleNotes()
{
    NoteController *store = NoteController::maybe();
    if (!store)
        return nullptr;
    static SubtitleNotes surface;
    static NoteController *bound = nullptr;
    if (bound != store) {
        bound = store;
        surface.ensureEpisode = [](const QString &episodeId) {
            NoteController *s = NoteController::maybe();
            return s ? s->ensureEpisode(episodeId) : qk::Future<void>::ready();
        };
        surface.isSentenceSaved = [](const QString &episodeId, qint64 startMs) {
            NoteController *s = NoteController::maybe();
            return s && s->isSentenceSaved(episodeId, startMs);
        };
        surface.saveSentence = [](const std::optional<QString> &annotation, const QString &episodeId,
                                  const QString &text, qint64 startMs) -> qk::Future<void> {
            NoteController *s = NoteController::maybe();
            if (!s)
                return qk::Future<void>::ready();
            const qk::Future<NoteSaveResult> saved =
                s->saveSentence(episodeId, startMs, text, annotation.value_or(QString()));
            qk::Promise<void> done;
            saved.onFinished([saved, done] {
                if (saved.hasError())
                    done.setException(saved.error());
                else
                    done.setValue();
            });
            return done.future();
        };
        surface.changed = store->byEpisode.notifier();
    }
    return &surface;
}
class NotesSections final : public EpisodeNotesSections
{
public:
    QWidget *create(const EpisodeDetailArguments &arguments, std::function<void(qint64)> onJump) override
    {
        return new NotesSection(arguments, std::move(onJump));
    }
};
} // namespace

void installNoteViews()
{
    SubtitleHooks::notes = &subtitleNotes;
    SubtitleHooks::showNoteSaveDialog = [](QWidget *context) {
        const qk::Future<std::optional<QString>> asked = showNoteSaveDialog(context);
        qk::Promise<std::optional<std::optional<QString>>> answer;
        asked.onFinished([asked, answer] {
            if (asked.hasError() || !asked.result()) {
                answer.setValue(std::nullopt);
                return;
            }
            // An empty annotation is sent as none.
            const QString text = *asked.result();
            answer.setValue(std::optional<std::optional<QString>>(
                text.isEmpty() ? std::nullopt : std::optional<QString>(text)));
        });
        return answer.future();
    };
    notesSectionFactory() = []() -> QWidget * {
        return NoteController::maybe() ? new NotesListView(shellContentBottomInset(nullptr)) : nullptr;
    };
    // A kept explanation joins the store's lists (at the top of the notes); saved answers show as
    // formatted text.
    ExplainHooks::saveConversation = [](const NoteDraft &draft) -> qk::Future<PodcastNote> {
        NoteController *store = NoteController::maybe();
        if (!store)
            return qk::Future<PodcastNote>::failed(
                std::make_exception_ptr(std::logic_error("note store not registered")));
        const qk::Future<NoteSaveResult> saved =
            store->saveSession(draft.episodeId, draft.startMs, draft.sentence, draft.target, draft.targetText,
                               draft.sessionId, draft.snapshot, draft.annotation);
        qk::Promise<PodcastNote> note;
        saved.onFinished([saved, note] {
            if (saved.hasError())
                note.setException(saved.error());
            else
                note.setValue(saved.result().note);
        });
        return note.future();
    };
    NoteHooks::answerView = [](const QString &markdown, QWidget *parent) -> QWidget * {
        return new SimpleMarkdown(markdown, parent);
    };
    qk::Registry::instance().put<EpisodeNotesSections>(std::make_unique<NotesSections>());
}
