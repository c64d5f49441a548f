/*
 * Builds the button strip of one sentence and carries out what its buttons do. The strip keeps the
 * row's index, mode and subject from construction; its explain, copy and note buttons call free
 * functions that get the list, not the strip, so work that waits can outlast the strip. refresh()
 * brings the loop and bookmark buttons in line with the controller and the note store, and runs
 * again when either changes. Services are looked up when needed, and an action whose service is
 * absent ends quietly.
 */
#include "features/subtitle/row_actions.h"

#include "app/localization/translator.h"
#include "features/auth/require_login.h"
#include "features/explain/explain_views.h"
#include "features/notes/note_dialogs.h"
#include "features/player/subtitle_controller.h"
#include "features/subtitle/note_icon_action.h"
#include "features/subtitle/subtitle_list_rules.h"
#include "platform/registry.h"
#include "services/auth/auth_controller.h"
#include "services/notes/note_controller.h"
#include "widgets/app_snackbar.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>

#include <QCoroTask>

RowActionStrip::RowActionStrip(QWidget *listContext, SubtitleController *controller, int index,
                               SubtitleDisplayMode mode, std::optional<ExplainSubject> subject,
                               QWidget *parent)
    : QWidget(parent)
    , m_context(listContext)
    , m_controller(controller)
    , m_index(index)
    , m_mode(mode)
    , m_subject(std::move(subject))
{
    setObjectName(QStringLiteral("row-actions"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto add = [this, row](NoteIconAction *b) {
        // Mouse presses go to the buttons and not to the strip, so this filter is how pressed()
        // gets to know of them.
        b->installEventFilter(this);
        row->addWidget(b);
        return b;
    };
    // Explain and note need a subject; without one the strip has just loop and copy, and m_note
    // stays null.
    if (m_subject)
        add(new NoteIconAction(QStringLiteral("row-explain"), AppIcons::Glyph::sparkles,
                               trKey(QStringLiteral("explain.action")), [this] {
                                   if (m_subject)
                                       (void)openExplainSheet(m_context, *m_subject);
                               }));
    m_loop = add(new NoteIconAction(QStringLiteral("row-loop"), AppIcons::Glyph::repeat,
                                    trKey(QStringLiteral("player.loopSentence")), [this] {
                                        if (m_controller)
                                            m_controller->toggleSentenceLoop();
                                    }));
    add(new NoteIconAction(QStringLiteral("row-copy"), AppIcons::Glyph::copy,
                           trKey(QStringLiteral("common.copy")), [this] { copy(); }));
    if (m_subject)
        m_note = add(new NoteIconAction(QStringLiteral("row-note"), AppIcons::Glyph::bookmark,
                                        trKey(QStringLiteral("notes.saveAction")), [this] { saveNote(); }));
    if (controller)
        controller->loopSentenceIndex.listen(this, [this] { refresh(); });
    // The bookmark follows the episode's notes the store holds.
    if (NoteController *notes = NoteController::maybe())
        notes->byEpisode.listen(this, [this] { refresh(); });
    setFixedHeight(NoteIconAction::kSize);
    refresh();
}

NoteIconAction *RowActionStrip::button(const QString &key) const
{
    return findChild<NoteIconAction *>(key);
}

void RowActionStrip::refresh()
{
    // Once the controller is gone the loop button keeps its last look.
    if (m_loop && m_controller)
        m_loop->setActive(m_controller->loopSentenceIndex() == m_index);
    // A saved note is found by episode id and start time, not by row index or text. Without a note
    // store the bookmark shows as unsaved.
    if (m_note) {
        NoteController *notes = NoteController::maybe();
        const bool saved =
            notes && m_subject && notes->isSentenceSaved(m_subject->episodeId, m_subject->startMs);
        m_note->setGlyph(saved ? AppIcons::Glyph::bookmarkFilled : AppIcons::Glyph::bookmark);
        m_note->setActive(saved);
    }
}

// Only watches: the base class's result is returned, so the button still gets the press after
// pressed() was emitted.
bool RowActionStrip::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress)
        Q_EMIT pressed();
    return QWidget::eventFilter(watched, event);
}

void RowActionStrip::copy()
{
    copySentence(m_context, m_controller, m_index, m_mode);
}

void RowActionStrip::saveNote()
{
    if (m_subject)
        saveSentenceAsNote(m_context, *m_subject);
}

void copySentence(QWidget *context, SubtitleController *controller, int index, SubtitleDisplayMode mode)
{
    // An index outside the list, such as -1 or one left over from a longer list, copies nothing.
    if (!controller || index < 0 || index >= controller->sentences().size())
        return;
    QGuiApplication::clipboard()->setText(copyTextFor(controller->sentences()[index], mode));
    if (context)
        showAppSnackbar(context, trKey(QStringLiteral("common.copied")));
}

// The coroutine takes copies as parameters and captures nothing. Parameters live in its frame,
// while captures would go with the temporary lambda at the first wait, and a reference to the
// caller's subject could dangle. The context is a QPointer because the list can be destroyed
// during a wait.
void saveSentenceAsNote(QWidget *context, const ExplainSubject &subject)
{
    if (!NoteController::maybe())
        return;
    (void)qk::toFuture([](QPointer<QWidget> context, ExplainSubject subject) -> QCoro::Task<> {
        // Without an auth controller the sign-in step is skipped; a declined sign-in ends here
        // with no toast.
        if (AuthController::to()) {
            const auto gate = requireLogin();
            const bool signedIn = co_await gate;
            if (!signedIn)
                co_return;
        }
        // The store is looked up again after each wait: it goes with its registry.
        if (!context || !NoteController::maybe())
            co_return;
        // The episode's notes are loaded before isSentenceSaved() is asked, or a note saved
        // earlier could be missed.
        const qk::Future<void> loaded = NoteController::maybe()->ensureEpisode(subject.episodeId);
        co_await loaded;
        NoteController *notes = NoteController::maybe();
        if (!context || !notes)
            co_return;
        if (notes->isSentenceSaved(subject.episodeId, subject.startMs)) {
            showAppSnackbar(context, trKey(QStringLiteral("notes.alreadySaved")));
            co_return;
        }
        auto *dialogs = qk::Registry::instance().require<NoteDialogs>();
        if (!dialogs)
            co_return;
        const qk::Future<std::optional<QString>> dialog = dialogs->askAnnotation(context, QString());
        const std::optional<QString> annotation = co_await dialog;
        notes = NoteController::maybe();
        // No value ends without saving, while an empty annotation is still a value and is saved.
        if (!annotation || !context || !notes)
            co_return;
        // A failed save ends in a toast instead of an exception leaving the coroutine. Only the
        // context is used after this wait, so the store is not looked up again.
        bool failed = false;
        try {
            const qk::Future<NoteSaveResult> saved =
                notes->saveSentence(subject.episodeId, subject.startMs, subject.sentence, *annotation);
            co_await saved;
        } catch (...) {
            failed = true;
        }
        if (context)
            showAppSnackbar(
                context, trKey(failed ? QStringLiteral("notes.saveFailed") : QStringLiteral("notes.saved")));
    }(QPointer<QWidget>(context), subject));
}

void ensureEpisodeNotesFor(const std::optional<QString> &episodeId)
{
    NoteController *notes = NoteController::maybe();
    auto *auth = AuthController::to();
    // Unlike saveSentenceAsNote(), this does not ask for sign-in: with no auth controller or a
    // signed-out user nothing is loaded.
    if (!notes || !auth || !auth->isLoggedIn() || !episodeId || episodeId->isEmpty())
        return;
    (void)notes->ensureEpisode(*episodeId);
}

qk::Future<void> openExplainSheet(QWidget *context, const ExplainSubject &subject)
{
    auto *views = qk::Registry::instance().require<ExplainViews>();
    // Without views the future is already finished, so a caller that waits goes on at once.
    return views ? views->showSheet(context, subject) : qk::Future<void>::ready();
}
