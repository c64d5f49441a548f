/*
 * Shows one saved note in a scrolling view, either as a sheet over another screen or embedded in a
 * page of its own. Both hosts wrap the same NoteDetailSheet, which draws from its own copy of the
 * note, m_shown. The first show asks NoteController for the full note; a finished load or a saved
 * annotation changes that copy and refills the body through rebuild(). A successful delete closes
 * the view through the callback its host supplied, while a jump does so only when the sheet is not
 * embedded. Replies can arrive after the sheet is gone, so its callbacks hold a QPointer and check
 * it first.
 */
#include "features/notes/note_detail.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/explain/explain_views.h"
#include "features/notes/note_save_dialog.h"
#include "features/notes/note_views.h"
#include "features/vocabulary/vocab_controls.h"
#include "features/vocabulary/vocabulary_page.h"
#include "platform/registry.h"
#include "services/notes/note_controller.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_route.h"
#include "widgets/plain_tool_tip.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

using TextStyles::Role;

namespace {
// Used for the header's left margin and both sides of the body, which keeps the title and the
// content on one left edge.
constexpr int kSide = 20;

// A plain function rather than a colour value, so it can also be handed to vocabLabel as a colour
// callback.
QColor muted(const ViewTheme &t)
{
    return t.onSurfaceVariant();
}

// Read-only, selectable text built from plain runs (never markup), as tall as its content.
class SelectableRuns : public QTextEdit
{
public:
    // Font and colour are copied into the document here, so a later theme change does not reach
    // this text; the owner has to build a new widget.
    SelectableRuns(const QList<TextRun> &runs, double lineHeightPercent, QWidget *parent = nullptr)
        : QTextEdit(parent)
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setAttribute(Qt::WA_TranslucentBackground);
        setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
        // The document's default margin would indent the text against its neighbours and add to
        // the measured height.
        document()->setDocumentMargin(0);
        QTextCursor c(document());
        QTextBlockFormat block;
        block.setLineHeight(lineHeightPercent, QTextBlockFormat::ProportionalHeight);
        // Formats the block every document starts with; the later blocks get the same format from
        // insertBlock.
        c.setBlockFormat(block);
        for (const TextRun &r : runs) {
            QTextCharFormat f;
            f.setFont(r.font);
            f.setForeground(r.color);
            // Line breaks of the text become blocks with the same spacing.
            const QStringList lines = r.text.split(u'\n');
            // A block is inserted only between lines, so "a\nb" gives two blocks, and a run
            // without a line break continues on the line where the previous run ended.
            for (int i = 0; i < lines.size(); ++i) {
                if (i > 0)
                    c.insertBlock(block, f);
                c.insertText(lines[i], f);
            }
        }
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        // Measuring has a side effect even though the method is const: the document stays wrapped
        // at the width asked for last.
        QTextDocument *d = document();
        // The floor of 20 also keeps negative widths out, since a text width of -1 tells
        // QTextDocument not to wrap at all.
        d->setTextWidth(std::max(20, w));
        // Rounds up and adds two spare pixels, so the last line is not cut off while the scroll
        // bars are disabled: a document 41.3 high gives 42 + 2 = 44.
        return int(std::ceil(d->size().height())) + 2;
    }
    // Before the widget has a width, the height is estimated for 300 pixels; resizeEvent corrects
    // it once the real width is known.
    QSize sizeHint() const override { return {300, heightForWidth(width() > 0 ? width() : 300)}; }
    QSize minimumSizeHint() const override { return {40, heightForWidth(width() > 0 ? width() : 300)}; }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QTextEdit::resizeEvent(e);
        // Wrapping depends on the width, so each resize measures again. Setting the height causes
        // another resize, but at an unchanged width the measured height is the same, and the
        // comparison ends the cycle.
        const int h = heightForWidth(viewport()->width());
        if (h != height())
            setFixedHeight(h);
    }
};

// A round icon button of one glyph in one colour with a faint hover wash.
class GlyphButton : public QAbstractButton
{
public:
    GlyphButton(std::function<void(QPainter &, const QRectF &, const QColor &)> paintGlyph,
                std::function<QColor(const ViewTheme &)> color, const QString &tooltip,
                QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_paint(std::move(paintGlyph))
        , m_color(std::move(color))
    {
        setPlainToolTip(this, tooltip);
        setAccessibleName(tooltip);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(40, 40);
        setAttribute(Qt::WA_Hover);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Keyboard focus gets the same wash as the pointer, and the stronger one when both apply,
        // because the opacity is chosen by focus alone.
        if (underMouse() || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(t.scheme.onSurface, hasFocus() ? 0.10 : 0.06));
            p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
        // Centres the glyph in the fixed 40 by 40 button: 11 + 18 + 11 = 40. The colour is asked
        // for on each paint, so it follows the theme without a rebuild.
        m_paint(p, QRectF(11, 11, 18, 18), m_color(t));
    }
    // The wash depends on underMouse(), so entering and leaving must each request a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    std::function<void(QPainter &, const QRectF &, const QColor &)> m_paint;
    std::function<QColor(const ViewTheme &)> m_color;
};

// A small bold muted label with an optional trailing button.
QWidget *sectionTitle(const QString &key, QWidget *trailing = nullptr)
{
    // Created without a parent; the layout it is added to gives it one. The trailing widget is
    // likewise taken over by this row's layout.
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 8, 0, 0);
    h->addWidget(vocabLabel(trKey(key), TextStyles::font(Role::labelMedium, QFont::Bold), muted, w), 1);
    if (trailing)
        h->addWidget(trailing);
    return w;
}

// A tinted box around a child, its corners rounded.
class TintBox : public QWidget
{
public:
    TintBox(std::function<QColor(const ViewTheme &)> fill, double radius, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_fill(std::move(fill))
        , m_radius(radius)
    {
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The fill is a function called at paint time, so boxes that outlive a theme change, such
        // as the header divider, still get the new colour.
        p.setBrush(m_fill(ViewTheme::current()));
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    std::function<QColor(const ViewTheme &)> m_fill;
    double m_radius;
};

// The fallback for an answer that the explanation views cannot supply. Its colour is fixed at
// creation, so it relies on rebuild() after a theme change.
QWidget *plainAnswer(const QString &text)
{
    const ViewTheme t = ViewTheme::current();
    return new SelectableRuns({{text, TextStyles::font(Role::bodyMedium), t.scheme.onSurface}}, 155);
}

// Accepts a null context, in which case nothing is shown. The key is a translation key, not the
// message itself.
void toast(QWidget *context, const char *key)
{
    if (context)
        showAppSnackbar(context, trKey(QString::fromLatin1(key)));
}
} // namespace

// Builds the fixed frame (header, divider, scroll area) once; only the layout in m_body is
// refilled later. The note passed in is shown at once, and the full one is requested on the first
// show.
NoteDetailSheet::NoteDetailSheet(const PodcastNote &note, std::function<void(qint64)> onJump, bool embedded,
                                 std::function<void()> close, QWidget *parent)
    : QWidget(parent)
    , m_shown(note)
    , m_onJump(std::move(onJump))
    , m_embedded(embedded)
    , m_close(std::move(close))
{
    setObjectName(QStringLiteral("note-detail-sheet"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(kSide, 10, 8, 10);
    h->setSpacing(4);
    h->addWidget(vocabLabel(
                     trKey(QStringLiteral("notes.detailTitle")),
                     TextStyles::font(Role::titleLarge, QFont::Bold),
                     [](const ViewTheme &t) { return t.scheme.onSurface; }, header),
                 1);
    auto *remove = new GlyphButton(
        [](QPainter &p, const QRectF &r, const QColor &c) { Glyphs::paint(p, MediaGlyph::trash, r, c); },
        [](const ViewTheme &t) { return t.scheme.error; }, trKey(QStringLiteral("common.delete")), header);
    remove->setObjectName(QStringLiteral("note-delete"));
    connect(remove, &QAbstractButton::clicked, this, &NoteDetailSheet::deleteNote);
    h->addWidget(remove);
    // An embedded sheet has no close button of its own, because the page around it supplies the
    // way back.
    if (!m_embedded) {
        auto *closeButton =
            new GlyphButton([](QPainter &p, const QRectF &r,
                               const QColor &c) { Glyphs::paint(p, AppIcons::Glyph::close, r, c); },
                            [](const ViewTheme &t) { return t.onSurfaceVariant(); },
                            trKey(QStringLiteral("common.close")), header);
        closeButton->setObjectName(QStringLiteral("note-detail-close"));
        connect(closeButton, &QAbstractButton::clicked, this, [this] {
            if (m_close)
                m_close();
        });
        h->addWidget(closeButton);
    }
    outer->addWidget(header);
    auto *divider = new TintBox([](const ViewTheme &t) { return t.divider(); }, 0, this);
    divider->setFixedHeight(1);
    outer->addWidget(divider);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("note-detail-scroll"));
    // Lets the content take the viewport's width. The text widgets derive their height from their
    // width, so the content then wraps and scrolls only vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(kSide, 16, kSide, m_embedded ? 24 + 16 : 24);
    m_body->setSpacing(12);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // Must come after m_body is set, since rebuild() works on it. A theme change needs a full
    // refill because the selectable texts hold fixed colours; the direct call below does the first
    // fill.
    followTheme(this, [this] { rebuild(); });
    rebuild();
}

// Takes 82 percent of the window but at least 280: a window 1000 high gives 820, while one 300
// high would give 246 and is raised to 280.
int NoteDetailSheet::sheetHeightFor(int windowHeight)
{
    // This desktop has no top safe padding.
    return std::max(280, std::min(int(windowHeight * 0.82), windowHeight - 16));
}

// Ignores the width, as the height follows the window. While the sheet is itself the top-level
// widget there is no window to measure, so 800 is assumed, which gives 656.
int NoteDetailSheet::heightForWidth(int) const
{
    const QWidget *w = window();
    return sheetHeightFor(w && w != this ? w->height() : 800);
}

QSize NoteDetailSheet::sizeHint() const
{
    return {560, m_embedded ? 600 : heightForWidth(560)};
}

// True when the caller supplied a jump callback, or when the note itself holds both an audio
// address and a guid. One of the two alone is not enough, since jump() needs both to describe an
// episode for the player.
bool NoteDetailSheet::canJump() const
{
    return bool(m_onJump) || (!m_shown.audioUrl.value_or(QString()).isEmpty() &&
                              !m_shown.rssGuid.value_or(QString()).isEmpty());
}

void NoteDetailSheet::showEvent(QShowEvent *)
{
    // A widget can be shown many times, for instance after being hidden; the flag limits the
    // automatic load to the first time. Later loads come from the retry button.
    if (!m_detailAsked) {
        m_detailAsked = true;
        loadDetail();
    }
}

void NoteDetailSheet::paintEvent(QPaintEvent *)
{
    // Only the embedded form fills its own background; for the sheet, showNoteDetailSheet passes
    // the surface colour to the overlay.
    if (!m_embedded)
        return;
    QPainter p(this);
    p.fillRect(rect(), ViewTheme::current().tokens.surface);
}

// Fetches the full note and replaces m_shown with it. Without a controller it returns before
// touching the flags, so the note stays as it was given and no spinner is left running.
void NoteDetailSheet::loadDetail()
{
    NoteController *store = NoteController::maybe();
    if (!store)
        return;
    m_loadingDetail = true;
    // Clears an earlier failure so that a retry starts fresh; the rebuild that follows puts the
    // spinner in place before the request goes out.
    m_detailFailed = false;
    rebuild();
    const qk::Future<PodcastNote> asked = store->detail(m_shown.id);
    QPointer<NoteDetailSheet> self(this);
    asked.onFinished([self, asked] {
        if (!self)
            return;
        // On failure m_shown keeps the note already held, so its sentence and annotation stay
        // readable and only the snapshot section changes.
        if (asked.hasError())
            self->m_detailFailed = true;
        else
            self->m_shown = asked.result();
        self->m_loadingDetail = false;
        self->rebuild();
    });
}

// Throws away the whole body and builds it again from m_shown and the two load flags. Call it
// after changing any of them; pointers to body widgets must not be kept across a call, and a text
// selection is lost.
void NoteDetailSheet::rebuild()
{
    // A layout item does not own its widget, so both are deleted. The trailing stretch has no
    // widget, and deleting the null pointer does nothing.
    while (QLayoutItem *item = m_body->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const ViewTheme t = ViewTheme::current();
    QStringList meta;
    // Missing and blank parts are skipped, so the separator appears only between two real titles;
    // with neither, the whole line is left out.
    for (const auto &part : {m_shown.showTitle, m_shown.episodeTitle}) {
        const QString s = part.value_or(QString()).trimmed();
        if (!s.isEmpty())
            meta << s;
    }
    if (!meta.isEmpty()) {
        const QString line = meta.join(QStringLiteral(" · "));
        auto *label = new RunsLabel(
            [line] {
                return QList<TextRun>{{line, TextStyles::font(Role::bodySmall), muted(ViewTheme::current())}};
            },
            2);
        label->setObjectName(QStringLiteral("note-detail-meta"));
        m_body->addWidget(label);
    }
    m_body->addWidget(buildLine());

    auto *edit = new VocabPillButton(trKey(QStringLiteral("common.edit")), VocabPillButton::Look::text);
    edit->setObjectName(QStringLiteral("note-edit-annotation"));
    edit->setHeight(32);
    connect(edit, &QAbstractButton::clicked, this, &NoteDetailSheet::editAnnotation);
    m_body->addWidget(sectionTitle(QStringLiteral("notes.annotation"), edit));
    QWidget *annotation =
        m_shown.annotation.isEmpty()
            ? static_cast<QWidget *>(new SelectableRuns({{trKey(QStringLiteral("notes.annotationEmpty")),
                                                          TextStyles::font(Role::bodyMedium), muted(t)}},
                                                        150))
            : new SelectableRuns(
                  {{m_shown.annotation, TextStyles::font(Role::bodyMedium), t.scheme.onSurface}}, 150);
    annotation->setObjectName(QStringLiteral("note-detail-annotation"));
    m_body->addWidget(annotation);
    // Notes without a snapshot get neither spinner nor retry button, so for them a failed load
    // leaves no sign in the view.
    if (m_shown.hasSnapshot)
        m_body->addWidget(buildSnapshot());
    // Takes up the spare height so that a short note stays at the top of the scroll area.
    m_body->addStretch(1);
}

// Builds the tinted box with the saved sentence, its target highlighted, and the chip that jumps
// to startMs. The chip receives an empty function when canJump() is false.
QWidget *NoteDetailSheet::buildLine()
{
    const ViewTheme t = ViewTheme::current();
    auto *box = new TintBox([](const ViewTheme &th) { return withOpacity(th.tokens.accent, 0.07); }, 14);
    box->setObjectName(QStringLiteral("note-detail-line"));
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(14, 12, 12, 12);
    h->setSpacing(10);
    h->addWidget(new SelectableRuns(highlightedSentence(m_shown.sentence, highlightedTarget(m_shown),
                                                        TextStyles::font(Role::bodyLarge, QFont::DemiBold),
                                                        t.scheme.onSurface, t.tokens.accent),
                                    145),
                 1);
    QPointer<NoteDetailSheet> self(this);
    auto *chip = new NoteJumpChip(m_shown.startMs, canJump() ? std::function<void()>([self] {
                                      if (self)
                                          self->jump();
                                  })
                                                             : std::function<void()>());
    chip->setObjectName(QStringLiteral("note-detail-jump"));
    h->addWidget(chip, 0, Qt::AlignTop);
    return box;
}

// Shows exactly one of three states, tested in this order: loading, failed, or the messages.
// Before the first load neither flag is set, so whatever messages the given note holds are listed.
QWidget *NoteDetailSheet::buildSnapshot()
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("note-detail-snapshot"));
    auto *v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(sectionTitle(QStringLiteral("notes.snapshot")));
    if (m_loadingDetail) {
        auto *spinner = new AppSpinner(24, 2.5);
        spinner->setObjectName(QStringLiteral("note-detail-loading"));
        v->addWidget(spinner, 0, Qt::AlignLeft);
        return section;
    }
    if (m_detailFailed) {
        auto *retry = new VocabPillButton(trKey(QStringLiteral("common.retry")), VocabPillButton::Look::text);
        retry->setObjectName(QStringLiteral("note-detail-retry"));
        retry->setHeight(32);
        connect(retry, &QAbstractButton::clicked, this, &NoteDetailSheet::loadDetail);
        v->addWidget(retry, 0, Qt::AlignLeft);
        return section;
    }
    const ViewTheme t = ViewTheme::current();
    for (int i = 0; i < m_shown.snapshot.size(); ++i) {
        const ExplainMessage &m = m_shown.snapshot[i];
        if (m.role == QLatin1String("user")) {
            auto *row = new QHBoxLayout;
            // The left margin and the stretch push questions to the right and keep even a long one
            // 48 pixels short of the left edge, which sets them apart from the answers.
            row->setContentsMargins(48, 0, 0, 0);
            row->addStretch(1);
            auto *bubble =
                new TintBox([](const ViewTheme &th) { return withOpacity(th.tokens.accent, 0.14); }, 14);
            // The number is the index in the whole snapshot, not among the questions, so a
            // question followed by its answer are named with 0 and 1.
            bubble->setObjectName(QStringLiteral("note-detail-user-%1").arg(i));
            auto *bv = new QVBoxLayout(bubble);
            bv->setContentsMargins(12, 8, 12, 8);
            auto *text = new SelectableRuns(
                {{m.content, TextStyles::font(Role::bodyMedium), t.scheme.onSurface}}, 145);
            // The bubble hugs short questions.
            const QFontMetrics fm(TextStyles::font(Role::bodyMedium));
            // Finds the widest line and adds 4 pixels of slack: lines measuring 30 and 80 cap the
            // text at 84. It is only a maximum, so a longer question still wraps in a narrow view.
            int natural = 0;
            for (const QString &line : m.content.split(u'\n'))
                natural = std::max(natural, fm.horizontalAdvance(line) + 4);
            text->setMaximumWidth(natural);
            bv->addWidget(text);
            row->addWidget(bubble, 0);
            auto *holder = new QWidget;
            holder->setLayout(row);
            v->addWidget(holder);
        } else {
            // The explanations' own rendering of an answer; plain text while it is missing.
            auto *views = qk::Registry::instance().require<ExplainViews>();
            QWidget *answer = views ? views->answerView(m.content, nullptr) : nullptr;
            if (!answer)
                answer = plainAnswer(m.content);
            answer->setObjectName(QStringLiteral("note-detail-answer-%1").arg(i));
            v->addWidget(answer);
        }
    }
    return section;
}

// Goes to the note's position in the audio. A caller's own callback takes precedence; otherwise an
// episode is put together from the note and opened in the player.
void NoteDetailSheet::jump()
{
    if (!canJump())
        return;
    // Everything needed later is copied before m_close runs, because closing may destroy this
    // sheet. No member may be read after that call.
    const qint64 start = m_shown.startMs;
    const PodcastNote note = m_shown;
    const auto onJump = m_onJump;
    if (!m_embedded && m_close)
        m_close();
    if (onJump) {
        onJump(start);
        return;
    }
    // Reached only without a callback, so canJump() has already established that the guid and the
    // audio address are not empty.
    RssEpisode episode;
    episode.guid = note.rssGuid.value_or(QString());
    const QString title = note.episodeTitle.value_or(QString());
    // Falls back to the note's sentence so that the player does not get an episode without a
    // title.
    episode.title = title.isEmpty() ? note.sentence : title;
    episode.audioUrl = note.audioUrl.value_or(QString());
    if (note.episodeDurationMs)
        episode.durationMs = *note.episodeDurationMs;
    AppNav::EpisodePlayerOptions options;
    // Starts playing at the note's position straight away and asks for the player to replace the
    // current stack of pages.
    options.autoplay = true;
    options.replaceStack = true;
    options.startAtMs = start;
    (void)AppNav::openEpisodePlayer(episode, note.showCoverUrl, note.showId.value_or(QString()),
                                    note.showTitle, options);
}

// Works in two asynchronous steps, the dialog and then the save. The text shown changes only after
// the save succeeds, so a failed one leaves the old annotation in view.
void NoteDetailSheet::editAnnotation()
{
    QPointer<NoteDetailSheet> self(this);
    // Kept so the callback can compare the answer with the text the dialog was opened with.
    const QString current = m_shown.annotation;
    const qk::Future<std::optional<QString>> asked = showNoteSaveDialog(this, current);
    asked.onFinished([self, asked, current] {
        NoteController *store = NoteController::maybe();
        // Does nothing when the dialog was dismissed or the text is unchanged. An empty string
        // still counts as an answer, so clearing an annotation is saved.
        if (!store || !self || asked.hasError() || !asked.result() || *asked.result() == current)
            return;
        const QString text = *asked.result();
        const qk::Future<void> saved = store->updateAnnotation(self->m_shown, text);
        saved.onFinished([self, saved, text] {
            if (!self)
                return;
            if (saved.hasError()) {
                toast(self, "notes.saveFailed");
                return;
            }
            // Updates the local copy instead of loading the note again, so the new annotation
            // appears without another request.
            self->m_shown = self->m_shown.copyWith(text);
            self->rebuild();
        });
    });
}

void NoteDetailSheet::deleteNote()
{
    // Checked before asking, so that nobody confirms a deletion that could not be carried out.
    if (!NoteController::maybe())
        return;
    QPointer<NoteDetailSheet> self(this);
    const qk::Future<bool> confirmed = confirmNoteDelete(this);
    confirmed.onFinished([self, confirmed] {
        // Looked up again, since the controller may have gone while the question was open.
        NoteController *store = NoteController::maybe();
        if (!self || !store || confirmed.hasError() || !confirmed.result())
            return;
        const qk::Future<void> removed = store->deleteNote(self->m_shown);
        removed.onFinished([self, removed] {
            if (!self)
                return;
            if (removed.hasError()) {
                toast(self, "notes.deleteFailed");
                return;
            }
            // Closes only after the deletion has succeeded; on an error the sheet stays open with
            // its message, and the user can try again.
            if (self->m_close)
                self->m_close();
        });
    });
}

// ---- Page ----

NoteDetailPage::NoteDetailPage(const PodcastNote &note, QWidget *parent)
    : QWidget(parent)
{
    // The sheet is created embedded and without a jump callback, so its jumps open the player from
    // the note's own data.
    setObjectName(QStringLiteral("note-detail-page"));
    auto *column = new QWidget;
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto *back = new PageBackBar(nullptr, std::nullopt, false, column);
    connect(back, &PageBackBar::backRequested, this, [this] { closeOwnRoute(this); });
    m_backBar = back;
    v->addWidget(back);
    QPointer<NoteDetailPage> self(this);
    // A stored function is not disconnected when the page dies, unlike the connect above with its
    // context object, so it guards the page with a QPointer.
    m_sheet = new NoteDetailSheet(note, {}, true, [self] {
        if (self)
            closeOwnRoute(self);
    });
    // Replaces the fixed name given in the sheet's constructor with one that carries the note's
    // id.
    m_sheet->setObjectName(QStringLiteral("note-detail-") + note.id);
    v->addWidget(m_sheet, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AdaptiveContentWidth(column, this));
    followTheme(this);
}

void NoteDetailPage::resizeEvent(QResizeEvent *)
{
    // The back bar is shown only in narrow layouts, and this is decided again on each resize
    // because the window can cross the limit while the page is open.
    m_backBar->setVisible(!AdaptiveLayoutContext::isWideLayout(this));
}

void NoteDetailPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ViewTheme::current().tokens.surface);
}

// Opens the sheet over the context and returns a future that finishes when the sheet has closed,
// however that happened.
qk::Future<void> showNoteDetailSheet(QWidget *context, const PodcastNote &note,
                                     std::function<void(qint64)> onJump)
{
    const ViewTheme t = ViewTheme::current();
    const qk::Future<QVariant> closed = showAdaptiveSheet(
        context, t.tokens.surface,
        [note, onJump](OverlayRoute &route) -> QWidget * {
            // The sheet keeps the close callback, which could run after the route is gone; the
            // QPointer turns such a call into a no-op.
            QPointer<OverlayRoute> r(&route);
            auto *sheet = new NoteDetailSheet(note, onJump, false, [r] {
                if (r)
                    r->pop();
            });
            sheet->setObjectName(QStringLiteral("note-detail-") + note.id);
            return sheet;
        },
        AdaptiveSheetOptions{true, true});
    qk::Promise<void> done;
    // Drops the route's QVariant result, as callers only learn that the sheet is closed.
    closed.onFinished([done] { done.setValue(); });
    return done.future();
}

// Only asks; it deletes nothing itself. The caller must delete the note when the future yields
// true.
qk::Future<bool> confirmNoteDelete(QWidget *context)
{
    ConfirmDialogOptions options;
    options.title = trKey(QStringLiteral("notes.deleteTitle"));
    options.destructive = true;
    return showConfirmDialog(context, trKey(QStringLiteral("common.delete")),
                             trKey(QStringLiteral("notes.deleteMessage")), options);
}
