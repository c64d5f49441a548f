/*
 * Registers three file-local factories under the interfaces other features know, so a caller
 * holding only an interface can open the save dialog or build a notes widget. installNoteViews()
 * has to run before anything looks these interfaces up in the registry.
 */
#include "features/notes/note_views_install.h"

#include "features/episode_detail/episode_notes_section.h"
#include "features/episode_detail/episode_page_parts.h"
#include "features/notes/note_dialogs.h"
#include "features/notes/note_save_dialog.h"
#include "features/notes/notes_list_view.h"
#include "features/vocabulary/vocabulary_page.h"
#include "platform/registry.h"
#include "services/notes/note_controller.h"
#include "widgets/layout/adaptive_layout.h"

namespace {
class NoteSaveDialogs final : public NoteDialogs
{
public:
    qk::Future<std::optional<QString>> askAnnotation(QWidget *context, const QString &initial) override
    {
        return showNoteSaveDialog(context, initial);
    }
};
class NotesSections final : public EpisodeNotesSections
{
public:
    QWidget *create(const EpisodeDetailArguments &arguments, std::function<void(qint64)> onJump) override
    {
        return new NotesSection(arguments, std::move(onJump));
    }
};
class NotesLists final : public VocabularyNotesSection
{
public:
    QWidget *create() override
    {
        // The list's constructor goes straight to NoteController::to() and keeps the controller's
        // address, so without a controller no list is built. Callers must be ready for the null
        // returned in that case.
        return NoteController::maybe() ? new NotesListView(shellContentBottomInset(nullptr)) : nullptr;
    }
};
} // namespace

void installNoteViews()
{
    qk::Registry::instance().put<NoteDialogs>(std::make_unique<NoteSaveDialogs>());
    qk::Registry::instance().put<VocabularyNotesSection>(std::make_unique<NotesLists>());
    qk::Registry::instance().put<EpisodeNotesSections>(std::make_unique<NotesSections>());
}
