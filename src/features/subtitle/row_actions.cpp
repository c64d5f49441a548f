#include "features/subtitle/row_actions.h"

#include "app/localization/translator.h"
#include "features/auth/require_login.h"
#include "features/player/subtitle_controller.h"
#include "features/subtitle/note_icon_action.h"
#include "features/subtitle/subtitle_hooks.h"
#include "features/subtitle/subtitle_list_rules.h"
#include "services/auth/auth_controller.h"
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
        b->installEventFilter(this);
        row->addWidget(b);
        return b;
    };
    if (m_subject && SubtitleHooks::showExplainSheet)
        add(new NoteIconAction(QStringLiteral("row-explain"), AppIcons::Glyph::sparkles,
                               trKey(QStringLiteral("explain.action")), [this] {
                                   if (m_subject && SubtitleHooks::showExplainSheet)
                                       (void)SubtitleHooks::showExplainSheet(m_context, *m_subject);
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
    if (SubtitleHooks::notes) {
        if (SubtitleNotes *notes = SubtitleHooks::notes(); notes && notes->changed)
            connect(notes->changed, &qk::RxNotifier::changed, this, &RowActionStrip::refresh);
    }
    setFixedHeight(NoteIconAction::kSize);
    refresh();
}

NoteIconAction *RowActionStrip::button(const QString &key) const
{
    return findChild<NoteIconAction *>(key);
}

void RowActionStrip::refresh()
{
    if (m_loop && m_controller)
        m_loop->setActive(m_controller->loopSentenceIndex() == m_index);
    if (m_note) {
        SubtitleNotes *notes = SubtitleHooks::notes ? SubtitleHooks::notes() : nullptr;
        const bool saved = notes && notes->isSentenceSaved && m_subject &&
                           notes->isSentenceSaved(m_subject->episodeId, m_subject->startMs);
        m_note->setGlyph(saved ? AppIcons::Glyph::bookmarkFilled : AppIcons::Glyph::bookmark);
        m_note->setActive(saved);
    }
}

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
    if (!controller || index < 0 || index >= controller->sentences().size())
        return;
    QGuiApplication::clipboard()->setText(copyTextFor(controller->sentences()[index], mode));
    if (context)
        showAppSnackbar(context, trKey(QStringLiteral("common.copied")));
}

void saveSentenceAsNote(QWidget *context, const ExplainSubject &subject)
{
    if (!SubtitleHooks::notes || !SubtitleHooks::notes())
        return;
    (void)qk::toFuture([](QPointer<QWidget> context, ExplainSubject subject) -> QCoro::Task<> {
        if (AuthController::to()) {
            const auto gate = requireLogin();
            const bool signedIn = co_await gate;
            if (!signedIn)
                co_return;
        }
        SubtitleNotes *notes = SubtitleHooks::notes ? SubtitleHooks::notes() : nullptr;
        if (!context || !notes)
            co_return;
        if (notes->ensureEpisode) {
            const auto loaded = notes->ensureEpisode(subject.episodeId);
            co_await loaded;
        }
        if (!context)
            co_return;
        if (notes->isSentenceSaved && notes->isSentenceSaved(subject.episodeId, subject.startMs)) {
            showAppSnackbar(context, trKey(QStringLiteral("notes.alreadySaved")));
            co_return;
        }
        if (!SubtitleHooks::showNoteSaveDialog || !notes->saveSentence)
            co_return;
        const auto dialog = SubtitleHooks::showNoteSaveDialog(context);
        const std::optional<std::optional<QString>> annotation = co_await dialog;
        if (!annotation || !context)
            co_return;
        bool failed = false;
        try {
            const auto saved =
                notes->saveSentence(*annotation, subject.episodeId, subject.sentence, subject.startMs);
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
    SubtitleNotes *notes = SubtitleHooks::notes ? SubtitleHooks::notes() : nullptr;
    auto *auth = AuthController::to();
    if (!notes || !notes->ensureEpisode || !auth || !auth->isLoggedIn() || !episodeId || episodeId->isEmpty())
        return;
    (void)notes->ensureEpisode(*episodeId);
}
