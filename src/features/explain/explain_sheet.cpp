/*
 * Shows an explanation conversation in a sheet and links the user's input to its controller.
 * showExplainSheet waits for the login, pauses playing audio, starts the controller and keeps it
 * until the sheet has closed. In the sheet, controller changes trigger sync methods that read the
 * current state afresh, so they may run in any number. Finished messages are appended, while the
 * tail below them switches between thinking, streaming text and error. Scrolling waits for the
 * next frame, when the new heights can be measured.
 */
#include "features/explain/explain_sheet.h"

#include "app/localization/translator.h"
#include "features/auth/require_login.h"
#include "features/explain/explain_buttons.h"
#include "features/explain/explain_controller.h"
#include "features/explain/explain_messages.h"
#include "features/explain/explain_views.h"
#include "features/explain/simple_markdown.h"
#include "features/notes/note_dialogs.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/api/podcast_explain_api.h"
#include "services/audio/audio_player_service.h"
#include "services/auth/auth_controller.h"
#include "services/language/language_settings_service.h"
#include "services/notes/note_controller.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/plain_tool_tip.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

using namespace explain_parts;

namespace {

constexpr int kPadding = 16;
constexpr int kMessageGap = 12;

} // namespace

// The floor is applied last, so kMinHeight wins over the space that is left. For a screen of 1000
// with a keyboard of 400 and an inset of 40, the smaller of 820 and 1000 - 400 - 40 - 16 = 544 is
// compared with it.
int ExplainSheet::heightFor(int screenHeight, int keyboardHeight, int topInset)
{
    const double h = screenHeight;
    return qRound(std::max(double(kMinHeight), std::min(0.82 * h, h - keyboardHeight - topInset - 16.0)));
}

// Keeps the controller twice: the reference for use and the guarded pointer m_alive to tell
// whether it still exists. showExplainSheet owns the controller and may destroy it before this
// widget is deleted.
ExplainSheet::ExplainSheet(ExplainController &controller, int windowHeight, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_alive(&controller)
    , m_windowHeight(windowHeight)
{
    setObjectName(QStringLiteral("explain-sheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);

    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("explain-divider"));
    divider->setFixedHeight(1);
    // A plain QWidget paints its palette's Window colour just when this is on; restyle sets that
    // colour.
    divider->setAutoFillBackground(true);
    column->addWidget(divider);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("explain-conversation"));
    // The list takes the viewport's width, so long text wraps; there is no horizontal scroll bar
    // to reach anything wider.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget(m_scroll);
    m_list->setObjectName(QStringLiteral("explain-list"));
    m_list->setAutoFillBackground(false);
    auto *listColumn = new QVBoxLayout(m_list);
    listColumn->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    listColumn->setSpacing(kMessageGap);
    listColumn->addWidget(sentenceBox(m_controller.subject(), m_list));
    // A layout of their own lets new messages be appended while the sentence stays above them and
    // the tail below.
    m_messages = new QVBoxLayout;
    m_messages->setSpacing(kMessageGap);
    m_messages->setContentsMargins(0, 0, 0, 0);
    listColumn->addLayout(m_messages);
    m_tail = new QWidget(m_list);
    m_tail->setObjectName(QStringLiteral("explain-tail"));
    auto *tailColumn = new QVBoxLayout(m_tail);
    tailColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->addWidget(m_tail);
    // Keeps a short conversation at the top instead of spreading it over the height.
    listColumn->addStretch(1);
    m_scroll->setWidget(m_list);
    // The list stands on the sheet's own surface (the scroll area fills its widget by default).
    m_list->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(m_scroll, 1);

    buildComposer(column);

    m_renderTimer.setSingleShot(true);
    connect(&m_renderTimer, &QTimer::timeout, this, [this] { renderStreaming(); });

    ExplainController &c = m_controller;
    qk::ever(c.messages, this, [this] {
        syncMessages();
        syncChrome();
        scheduleFollow();
    });
    // No button or hint depends on the partial text, so syncChrome is left out of this frequent
    // path.
    qk::ever(c.streamingText, this, [this] {
        syncTail();
        scheduleFollow();
    });
    qk::ever(c.phase, this, [this] {
        syncTail();
        syncChrome();
        scheduleFollow();
    });
    // None of these adds or removes a part of the conversation. The error card needs no listener
    // on errorCode or offline, as the controller changes the phase after setting them.
    for (qk::RxNotifier *n :
         {c.suggestion.notifier(), c.roundsLeft.notifier(), c.saving.notifier(), c.savedNote.notifier(),
          c.savedCount.notifier(), c.errorCode.notifier(), c.offline.notifier()})
        connect(n, &qk::RxNotifier::changed, this, [this] { syncChrome(); });

    // Uses m_input and m_tail, so it may run only after both have been built.
    auto restyle = [this, divider] {
        const ViewTheme t = ViewTheme::current();
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window, t.divider().isValid() ? t.divider() : t.tokens.separator);
        divider->setPalette(pal);
        const QColor muted = withOpacity(t.onSurfaceVariant(), 0.55);
        m_input->setStyleSheet(
            QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 10px; padding: 6px 10px;"
                           " background: %2; color: %3; }"
                           "QPlainTextEdit:focus { border: 1.5px solid %4; }"
                           "QPlainTextEdit:disabled { color: %5; }")
                .arg(t.tokens.separator.name(QColor::HexArgb), t.tokens.pageBackground.name(QColor::HexArgb),
                     t.tokens.textPrimary.name(QColor::HexArgb), t.tokens.accent.name(QColor::HexArgb),
                     muted.name(QColor::HexArgb)));
        QPalette ip = m_input->palette();
        ip.setColor(QPalette::PlaceholderText, muted);
        m_input->setPalette(ip);
        // An error card is never kept by syncTail, so this also gives it the new theme's colours.
        syncTail();
        update();
    };
    followTheme(this, restyle);
    restyle();
    // The controller was started before the sheet existed; these calls pick up whatever changed
    // before the listeners were connected.
    syncMessages();
    syncTail();
    syncChrome();
}

void ExplainSheet::buildHeader(QVBoxLayout *column)
{
    const ViewTheme t = ViewTheme::current();
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("explain-header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(kPadding, 10, 8, 10);
    row->setSpacing(10);
    auto *icon = new QLabel(header);
    icon->setObjectName(QStringLiteral("explain-icon"));
    icon->setFixedSize(22, 22);
    // The pixmap has its colour baked in, so a theme change must draw it again.
    auto paintIcon = [icon] {
        icon->setPixmap(Glyphs::pixmap(AppIcons::Glyph::sparkles, 22, ViewTheme::current().tokens.accent,
                                       icon->devicePixelRatioF()));
    };
    paintIcon();
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = plainLabel(trKey(QStringLiteral("explain.title")),
                             TextStyles::font(TextStyles::Role::titleMedium, QFont::Bold), header);
    title->setObjectName(QStringLiteral("explain-title"));
    texts->addWidget(title);
    const ExplainSubject &s = m_controller.subject();
    // A word stands bare, a selected passage in quotation marks, and for a whole sentence a fixed
    // label is shown, since the sentence itself heads the list.
    const QString subjectText = s.target == ExplainTarget::word ? s.targetText
                                : s.target == ExplainTarget::selection
                                    ? QStringLiteral("“%1”").arg(s.targetText)
                                    : trKey(QStringLiteral("explain.wholeSentence"));
    auto *subject = new QLabel(header);
    subject->setObjectName(QStringLiteral("explain-subject"));
    subject->setTextFormat(Qt::PlainText);
    subject->setFont(TextStyles::font(TextStyles::Role::bodySmall));
    subject->setMinimumWidth(40);
    // The text's own width is ignored, so a long passage cannot widen the sheet; the label takes
    // what the row leaves it and the text is shortened to fit.
    subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The label may be cut short, so the tooltip carries the full text.
    setPlainToolTip(subject, subjectText);
    m_subjectText = QString(subjectText).replace(u'\n', u' ');
    texts->addWidget(subject);
    row->addLayout(texts, 1);
    m_save = new ExplainIconButton(
        QStringLiteral("explain-save-note"), AppIcons::Glyph::bookmark,
        trKey(QStringLiteral("notes.saveAction")), [this] { saveAsNote(); }, header);
    row->addWidget(m_save);
    auto *close = new ExplainIconButton(
        QStringLiteral("explain-close"), AppIcons::Glyph::close, trKey(QStringLiteral("common.close")),
        [this] {
            // Outside an overlay route there is nothing to close, and the tap does nothing.
            if (auto *route = OverlayRoute::of(this))
                route->pop();
        },
        header);
    row->addWidget(close);
    column->addWidget(header);

    // The filter recognises the label by this member. The label's width is known only after
    // layout, so the text is first set on its resize event.
    m_subject = subject;
    subject->installEventFilter(this);
    auto restyle = [title, subject, paintIcon] {
        const ViewTheme t = ViewTheme::current();
        setTextColor(title, t.tokens.textPrimary);
        setTextColor(subject, t.onSurfaceVariant());
        paintIcon();
    };
    followTheme(header, restyle);
    restyle();
    (void)t;
}

void ExplainSheet::elideSubject()
{
    if (!m_subject)
        return;
    // Shortens from the stored full text, not from the label's current one; otherwise words cut in
    // a narrow sheet would not come back when it widens.
    m_subject->setText(QFontMetrics(m_subject->font())
                           .elidedText(m_subjectText, Qt::ElideRight, std::max(0, m_subject->width())));
}

void ExplainSheet::buildComposer(QVBoxLayout *column)
{
    auto *composer = new QWidget(this);
    composer->setObjectName(QStringLiteral("explain-composer"));
    auto *row = new QHBoxLayout(composer);
    row->setContentsMargins(kPadding, 10, 10, 12);
    row->setSpacing(8);
    m_input = new QPlainTextEdit(composer);
    m_input->setObjectName(QStringLiteral("explain-input"));
    m_input->setFont(TextStyles::font(TextStyles::Role::bodyMedium));
    // Tab moves on to the send button instead of typing a tab character.
    m_input->setTabChangesFocus(true);
    m_input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_input->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_input->document()->setDocumentMargin(2);
    m_input->installEventFilter(this);
    // One to four lines: the field grows with its text.
    auto fitInput = [this] {
        const QFontMetrics fm(m_input->font());
        // For a QPlainTextEdit the document's height is counted in lines, wrapped ones included,
        // not in pixels.
        const int lines = std::clamp(int(m_input->document()->size().height()), 1, 4);
        // Padding of 6 above and below, a 1 px border twice and the document margin of 2 twice
        // make 18. With a line spacing of 20, three lines give 78 px, and six are held at four
        // lines, 98 px.
        const int frame = 6 * 2 + 2 + 4;
        m_input->setFixedHeight(lines * fm.lineSpacing() + frame);
    };
    connect(m_input, &QPlainTextEdit::textChanged, this, [this, fitInput] {
        // At most 200 characters; the counter stays hidden.
        const QString text = m_input->toPlainText();
        if (text.size() > ExplainController::kQuestionLimit) {
            // For 230 characters this selects positions 200 to 230 and removes them. The removal
            // fires textChanged again, but that pass finds 200 and stops. Editing through a cursor
            // keeps the undo history, which setPlainText would clear.
            QTextCursor cursor(m_input->document());
            cursor.setPosition(ExplainController::kQuestionLimit);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            m_input->moveCursor(QTextCursor::End);
        }
        fitInput();
        // The send button depends on the typed text, which the controller does not know about.
        syncChrome();
    });
    // No textChanged has fired yet, so the first height is set by hand.
    fitInput();
    row->addWidget(m_input, 1, Qt::AlignBottom);
    m_send = new ExplainSendButton([this] { send(); }, composer);
    // Bottom alignment keeps the button beside the last line as the field grows.
    row->addWidget(m_send, 0, Qt::AlignBottom);
    composer->installEventFilter(this);
    column->addWidget(composer);
}

bool ExplainSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_subject && event->type() == QEvent::Resize)
        elideSubject();
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        // No on-screen keyboard here: Enter is its send action, Shift+Enter a line break.
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            // The key is swallowed even when send() refuses, so Enter never leaves a line break in
            // the field.
            send();
            return true;
        }
    }
    // The composer is not kept as a member, so it is recognised by its object name; renaming it
    // would lose the border.
    if (watched && watched->objectName() == u"explain-composer" && event->type() == QEvent::Paint) {
        // The composer's faint top border.
        auto *w = static_cast<QWidget *>(watched);
        QPainter p(w);
        const ViewTheme t = ViewTheme::current();
        p.fillRect(QRectF(0, 0, w->width(), 1),
                   withOpacity(t.divider().isValid() ? t.divider() : t.tokens.separator, 0.6));
    }
    return QWidget::eventFilter(watched, event);
}

QSize ExplainSheet::sizeHint() const
{
    // Uses the window height given at construction, so a later window resize does not change the
    // hint.
    return {560, heightFor(m_windowHeight)};
}

QString ExplainSheet::hint() const
{
    if (!m_alive)
        return {};
    const ExplainController &c = m_controller;
    // roundsLeft is 0 until the session event arrives, so the count alone would claim exhausted
    // rounds during the first request; an idle phase with an answer rules that out.
    if (c.phase() == ExplainPhase::idle && !c.messages().isEmpty() && c.roundsLeft() < 1)
        return trKey(QStringLiteral("explain.roundsExhausted"));
    // Sending a blank field asks the suggestion, so the placeholder shows just what would be sent.
    if (!c.suggestion().isEmpty())
        return c.suggestion();
    return trKey(QStringLiteral("explain.askHint"));
}

void ExplainSheet::syncMessages()
{
    if (!m_alive)
        return;
    const QList<ExplainMessage> &messages = m_controller.messages();
    // Messages only ever grow; a shorter list (never made by the controller) rebuilds.
    if (messages.size() < m_shownMessages) {
        // Deleting a layout item does not delete its widget, so both are deleted here.
        while (QLayoutItem *item = m_messages->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        m_shownMessages = 0;
    }
    // With 1 message shown and 3 in the list, only indexes 1 and 2 get widgets; the earlier ones
    // stay untouched.
    for (qsizetype i = m_shownMessages; i < messages.size(); ++i) {
        const ExplainMessage &m = messages[i];
        QWidget *w = nullptr;
        if (m.role == u"user") {
            w = userBubble(m.content, m_list);
        } else {
            auto *answer = new SimpleMarkdown(m.content, m_list);
            answer->setObjectName(QStringLiteral("explain-answer-%1").arg(i));
            w = answer;
        }
        m_messages->addWidget(w);
    }
    m_shownMessages = int(messages.size());
}

// Makes the tail match the phase, with at most one widget in it: the thinking row until the first
// text, then the streaming view, the error card after a failure, and nothing when idle.
void ExplainSheet::syncTail()
{
    if (!m_alive)
        return;
    const ExplainPhase phase = m_controller.phase();
    const QString &streaming = m_controller.streamingText();
    auto *col = static_cast<QVBoxLayout *>(m_tail->layout());
    const bool wantStream = phase == ExplainPhase::streaming && !streaming.isEmpty();
    const QString wanted = wantStream                         ? QStringLiteral("explain-streaming")
                           : phase == ExplainPhase::streaming ? QStringLiteral("explain-thinking")
                           : phase == ExplainPhase::failed    ? QStringLiteral("explain-error")
                                                              : QString();
    QWidget *current = col->count() ? col->itemAt(0)->widget() : nullptr;
    // The error card is built anew for each failure and theme; the others are kept while they fit.
    const bool keep = current && current->objectName() == wanted && wanted != u"explain-error";
    if (!keep) {
        if (current) {
            // This can run inside the old card's own retry click, so the widget must outlive the
            // call: it leaves the layout now, is hidden, and is deleted later.
            col->removeWidget(current);
            current->deleteLater();
            current->hide();
        }
        // Cleared at each swap, so a render that is still due cannot write into the removed view.
        m_streaming = nullptr;
        if (wanted == u"explain-streaming") {
            // Starts empty; the text comes with the timer's first render.
            m_streaming = new SimpleMarkdown(QString(), m_tail);
            m_streaming->setObjectName(wanted);
            col->addWidget(m_streaming);
        } else if (wanted == u"explain-thinking") {
            col->addWidget(thinkingRow(m_tail));
        } else if (wanted == u"explain-error") {
            col->addWidget(errorCard(m_controller, m_tail));
        }
    }
    if (m_streaming && !m_renderTimer.isActive()) {
        // At most one render a frame, however fast the pieces arrive.
        const qint64 since = m_sinceRender.isValid() ? m_sinceRender.elapsed() : kFrameMs;
        m_renderTimer.start(int(std::max<qint64>(0, kFrameMs - since)));
    }
}

void ExplainSheet::renderStreaming()
{
    // The tail may have been swapped between starting the timer and its firing.
    if (!m_streaming || !m_alive)
        return;
    m_sinceRender.restart();
    m_streaming->setAnswerText(m_controller.streamingText());
    // The text changed the height only now, after the follow that the streamingText listener had
    // asked for.
    scheduleFollow();
}

void ExplainSheet::syncChrome()
{
    if (!m_alive)
        return;
    const ExplainController &c = m_controller;
    // The mark stays filled while a follow-up is streaming, because canSave is false then. It
    // turns to the outline when the new answer makes the conversation longer than what was saved.
    const bool saved = c.savedNote().has_value() && !c.canSave();
    // Off during a running save, so a second tap cannot start another.
    m_save->setState(saved ? AppIcons::Glyph::bookmarkFilled : AppIcons::Glyph::bookmark, saved,
                     c.canSave() && !c.saving());
    const bool canAsk = c.canAsk();
    m_input->setEnabled(canAsk);
    m_input->setPlaceholderText(hint());
    // A suggestion counts as text, since a blank field sends it.
    const bool hasText = !m_input->toPlainText().trimmed().isEmpty() || !c.suggestion().trimmed().isEmpty();
    m_send->setActive(canAsk && hasText);
}

void ExplainSheet::send()
{
    if (!m_alive)
        return;
    // Checked before the field is cleared, so text that cannot be asked now is not lost.
    if (!m_controller.canAsk())
        return;
    // Read before clear(), which empties the field and refreshes its height and the buttons
    // through textChanged.
    const QString text = m_input->toPlainText();
    m_input->clear();
    m_input->clearFocus();
    m_controller.ask(text);
}

// Merges the calls made within a frame into one scroll. The flag is lowered before follow() runs,
// so that a change during it can schedule the next one.
void ExplainSheet::scheduleFollow()
{
    if (m_followScheduled)
        return;
    m_followScheduled = true;
    const QPointer<ExplainSheet> self(this);
    qk::Scheduler::instance().addPostFrameCallback([self] {
        if (self) {
            self->m_followScheduled = false;
            self->follow();
        }
    });
}

void ExplainSheet::follow()
{
    if (!m_alive)
        return;
    if (!m_scroll->isVisible())
        return;
    // The list's new height first, then the distance from its end.
    QCoreApplication::sendPostedEvents(m_list, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(m_scroll, QEvent::LayoutRequest);
    // Lays the list out now, so the bar's maximum already includes the new text instead of the
    // last frame's height.
    m_list->layout()->activate();
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int distance = bar->maximum() - bar->value();
    // While streaming, a reader who has scrolled up by kFollowDistance or more is left alone. Once
    // the phase changes, the view goes to the end regardless, which brings the finished answer or
    // the error card into sight.
    if (distance < kFollowDistance || m_controller.phase() != ExplainPhase::streaming)
        bar->setValue(bar->maximum());
}

void ExplainSheet::saveAsNote()
{
    if (!m_alive)
        return;
    if (!m_controller.canSave() || m_controller.saving())
        return;
    (void)qk::toFuture(
        [](QPointer<ExplainSheet> self, QPointer<ExplainController> controller) -> QCoro::Task<> {
            // The pointers come in as parameters, not captures: parameters are copied into the
            // coroutine's frame, while the lambda object holding captures is gone after the first
            // suspension.
            auto *dialogs = qk::Registry::instance().require<NoteDialogs>();
            if (!dialogs)
                co_return;
            // Saving again starts from the annotation already kept, so the user edits it rather
            // than typing it anew.
            const QString initial =
                controller && controller->savedNote() ? controller->savedNote()->annotation : QString();
            const qk::Future<std::optional<QString>> asked = dialogs->askAnnotation(self, initial);
            const std::optional<QString> annotation = co_await asked;
            // The sheet or the controller may have gone while the dialog was open, so both are
            // tested again after the wait.
            if (!annotation || !self || !controller || !self->isVisible())
                co_return;
            bool failed = false;
            bool saved = false;
            try {
                const qk::Future<std::optional<PodcastNote>> saving = controller->save(*annotation);
                const std::optional<PodcastNote> note = co_await saving;
                // The result is none when saving became impossible while the dialog was open; then
                // neither message appears.
                saved = note.has_value();
            } catch (...) {
                failed = true;
            }
            // Saving suspends too, and the message needs a sheet that is still showing.
            if (!self || !self->isVisible())
                co_return;
            if (failed)
                showAppSnackbar(self, trKey(QStringLiteral("notes.saveFailed")));
            else if (saved)
                showAppSnackbar(self, trKey(QStringLiteral("notes.saved")));
        }(QPointer<ExplainSheet>(this), QPointer<ExplainController>(&m_controller)));
}

qk::Future<void> showExplainSheet(QWidget *context, const ExplainSubject &subject)
{
    // The context is passed as a guarded pointer and the subject by value, because the caller's
    // widget and reference may be gone by the time a wait ends.
    return qk::toFuture([](QPointer<QWidget> context, ExplainSubject subject) -> QCoro::Task<> {
        // Without an auth controller the login step is skipped and the sheet opens directly.
        if (AuthController::to()) {
            const qk::Future<bool> gate = requireLogin();
            const bool signedIn = co_await gate;
            if (!signedIn)
                co_return;
        }
        // The page that asked may have closed during the login.
        if (!context || !context->isVisible())
            co_return;
        auto &registry = qk::Registry::instance();
        auto *api = registry.tryFind<PodcastExplainApi>();
        if (!api)
            co_return;
        auto *language = registry.tryFind<LanguageSettingsService>();
        const QString lang = language ? language->nativeLang() : QStringLiteral("zh-Hans");
        // Owned by the coroutine's frame, so it lives until the sheet has closed and the clean-up
        // below has run. A null note store just makes saving impossible.
        auto controller = std::make_unique<ExplainController>(*api, lang, NoteController::maybe(), subject);

        bool pausedHere = false;
        // Remembers that the pause was made here; audio that was already paused must not start
        // when the sheet closes.
        if (auto *player = AudioPlayerService::to(); player && player->isPlaying()) {
            pausedHere = true;
            (void)player->pause();
        }
        // Sends the request before the sheet is built, so the answer is under way while it opens.
        controller->start();

        const int windowHeight = context->window() ? context->window()->height() : context->height();
        AdaptiveSheetOptions options;
        options.isScrollControlled = true;
        ExplainController *c = controller.get();
        // A failure to show the sheet must not skip the steps below, or the stream would go on and
        // the audio stay paused.
        try {
            const qk::Future<QVariant> closed = showAdaptiveSheet(
                context, PodcastTokens::of(context).surface,
                [c, windowHeight](OverlayRoute &) -> QWidget * { return new ExplainSheet(*c, windowHeight); },
                options);
            co_await closed;
        } catch (...) {
        }
        // Stops the stream before the audio resumes, rather than when the frame is destroyed.
        controller->dispose();
        if (pausedHere) {
            // Looked up again instead of keeping the earlier pointer, which may not have stayed
            // valid while the sheet was open.
            if (auto *player = AudioPlayerService::to())
                (void)player->resume();
        }
    }(QPointer<QWidget>(context), subject));
}

namespace {
// Lets code that knows only the ExplainViews interface open the sheet or show an answer without
// depending on the classes here.
class ExplainSheetViews final : public ExplainViews
{
public:
    qk::Future<void> showSheet(QWidget *context, const ExplainSubject &subject) override
    {
        return showExplainSheet(context, subject);
    }
    QWidget *answerView(const QString &markdown, QWidget *parent) override
    {
        // The same view that shows finished answers in the sheet, so the Markdown looks alike in
        // both places.
        return new SimpleMarkdown(markdown, parent);
    }
};
} // namespace

void installExplainSheet()
{
    // Registered under the interface type, which is the type that callers look up; the registry is
    // handed the ownership.
    qk::Registry::instance().put<ExplainViews>(std::make_unique<ExplainSheetViews>());
}
