/*
 * Shows the notes held by NoteController and switches between a loading, an error, an empty and a
 * list view. Changes of the controller's observables are gathered into a deferred rebuild(), which
 * compares them with the snapshot in m_shown and then either extends the list or sets its rows
 * anew. Building, reusing and measuring rows read the snapshot and not the controller, so it has
 * to be updated before the list learns a new row count. m_openId names the note open in the side
 * pane and drives the marking of its card.
 */
#include "features/notes/notes_list_view.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/notes/note_detail.h"
#include "features/notes/note_views.h"
#include "features/vocabulary/vocab_controls.h"
#include "platform/navigator.h"
#include "services/notes/note_controller.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/slidable_row.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"
#include "widgets/virtual_row_list.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
// The gap belongs to the row: cardRow() leaves it as bottom margin and rowHeight() adds it to the
// card's height, so the two must keep using the same value.
constexpr int kGap = 10;
constexpr int kActivityRow = 48;

const QString kActivityKey = QStringLiteral("notes-more");

QString swipeKey(const PodcastNote &note)
{
    return QStringLiteral("note-swipe-") + note.id;
}

// A row of the list: the swipeable card with the gap below it. Its actions act on the note the
// card shows, which changes when the list reuses the row.
QWidget *cardRow(NoteCard *card, std::function<void(const PodcastNote &)> onTap,
                 std::function<void(const PodcastNote &)> onDelete)
{
    auto *row = new QWidget;
    auto *v = new QVBoxLayout(row);
    v->setContentsMargins(0, 0, 0, kGap);
    SlidableRow *slidable =
        wrapWithNoteDelete(card, swipeKey(card->note()), [card, onDelete] { onDelete(card->note()); });
    slidable->setOnTap([card, onTap] { onTap(card->note()); });
    v->addWidget(slidable);
    return row;
}
} // namespace

NotesListView::NotesListView(int bottomInset, QWidget *parent)
    : QWidget(parent)
    , m_store(&NoteController::to())
    , m_bottomInset(bottomInset)
{
    setObjectName(QStringLiteral("notes-list-view"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_loading = new AppLoadingState;
    m_loading->setObjectName(QStringLiteral("notes-loading"));
    m_stack->addWidget(m_loading);
    m_empty =
        new AppEmptyState(trKey(QStringLiteral("notes.empty")),
                          Glyphs::icon(AppIcons::Glyph::bookmark, ViewTheme::current().onSurfaceVariant()));
    m_empty->setObjectName(QStringLiteral("notes-empty"));
    m_stack->addWidget(m_empty);
    m_list = new VirtualRowList;
    m_list->setObjectName(QStringLiteral("notes-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    m_stack->addWidget(m_list);
    m_pull = new PullToRefresh(m_list, [store = m_store] { return store->load(); });

    // One load can change several of these, so they share a slot that only queues a rebuild.
    for (qk::RxNotifier *n : {m_store->notes.notifier(), m_store->loading.notifier(),
                              m_store->loadingMore.notifier(), m_store->loadError.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &NotesListView::scheduleRebuild);
    connect(m_list, &VirtualRowList::scrolled, this, [this] {
        SlidableRow::closeAllIn(m_list);
        onScrolled();
    });
    // Another theme may measure text differently.
    followTheme(this, [this] {
        m_heights.clear();
        m_shown.clear();
        scheduleRebuild();
    });
    rebuild();
}

// Only the first show asks for notes, and only if the controller has none loaded yet. Later loads
// come from pulling the list or from the retry of the error view.
void NotesListView::showEvent(QShowEvent *)
{
    if (m_asked)
        return;
    m_asked = true;
    if (!m_store->loaded)
        (void)m_store->load();
}

void NotesListView::scheduleRebuild()
{
    runOnceLater(this, m_rebuildQueued, [this] { rebuild(); });
}

// The order of the tests decides what wins. Loading fills the view only until a first load has
// succeeded, and an error only while there are no notes. With 20 notes shown, a failed refresh
// passes both tests and the list stays.
void NotesListView::rebuild()
{
    NoteController &s = *m_store;
    if (!s.loaded && s.loading.value()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    if (s.loadError.value() && s.notes.value().isEmpty()) {
        if (!m_error) {
            m_error = new AppErrorState(trKey(QStringLiteral("notes.loadFailed")),
                                        [this] { (void)m_store->load(); });
            m_error->setObjectName(QStringLiteral("notes-error"));
            m_stack->addWidget(m_error);
        }
        m_stack->setCurrentWidget(m_error);
        return;
    }
    if (s.notes.value().isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    m_stack->setCurrentWidget(m_list);
    const QList<PodcastNote> &now = s.notes.value();
    // Changes of the loading flags lead here too. When neither the notes nor the has-more state
    // differ, the rows are left alone.
    if (m_shown == now && m_shownHasMore == s.hasMore())
        return;
    // A further page only adds rows after the ones shown: those stay as they are.
    const bool appended =
        now.size() >= m_shown.size() && std::equal(m_shown.cbegin(), m_shown.cend(), now.cbegin());
    // With 20 notes shown and 40 arriving that begin with the same 20, the rows stay. A note
    // removed or changed among the first 20 breaks the match and the rows are set anew. On the
    // first fill the empty snapshot matches anything, so the row count decides.
    const bool keepRows = appended && m_list->rowCount() > 0;
    // Read before m_shownHasMore is overwritten: it tells whether the last existing row is the
    // spinner.
    const bool hadActivityRow = m_shownHasMore;
    m_shown = now;
    m_shownHasMore = s.hasMore();
    if (!m_list->header()) {
        auto *footer = new QWidget;
        footer->setFixedHeight(m_bottomInset);
        m_list->setFooter(footer);
        auto *header = new QWidget;
        header->setFixedHeight(4);
        m_list->setHeader(header);
    }
    // 20 notes with more to come make 21 rows, and index 20, just past the notes, is the spinner.
    const int count = int(m_shown.size()) + (m_shownHasMore ? 1 : 0);
    if (keepRows) {
        // The activity row goes first, so that its place is measured again as a card.
        if (hadActivityRow)
            m_list->setRowCount(m_list->rowCount() - 1);
        // Going from 20 cards and a spinner to a last page of 20 more, the count runs 21, 20, 40.
        m_list->setRowCount(count);
        return;
    }
    // The callbacks look up m_shown by index when called, so they also serve pages that arrive
    // later.
    m_list->setRows(
        count, [this](int index, int width) { return rowHeight(index, width); },
        [this](int index) -> QWidget * {
            if (index >= m_shown.size()) {
                auto *row = new QWidget;
                row->setObjectName(kActivityKey);
                auto *h = new QHBoxLayout(row);
                h->addWidget(new AppSpinner(20, 2.5), 0, Qt::AlignCenter);
                return row;
            }
            const PodcastNote &note = m_shown[index];
            auto *card = new NoteCard(note, m_openId == note.id);
            return cardRow(
                card, [this](const PodcastNote &n) { open(n); }, [this](const PodcastNote &n) { remove(n); });
        });
    // Scrolling shows the cards that leave the view again with other notes.
    m_list->setRowReuse(
        [this](QWidget *row, int index) {
            // A row is reused only for its own kind: a card row cannot become the spinner nor the
            // spinner a card, and false turns the row down.
            auto *card = row->findChild<NoteCard *>();
            if (index >= m_shown.size()) {
                if (card)
                    return false;
                row->setObjectName(kActivityKey);
                return true;
            }
            if (!card)
                return false;
            const PodcastNote &note = m_shown[index];
            card->setNote(note, m_openId == note.id);
            if (auto *slidable = row->findChild<SlidableRow *>())
                slidable->setObjectName(swipeKey(note));
            return true;
        },
        [](QWidget *row) {
            // A kept row answers to no key until it shows a note again.
            row->setObjectName(QString());
            if (auto *slidable = row->findChild<SlidableRow *>()) {
                // A swipe left open would otherwise come back under another note.
                slidable->close(false);
                slidable->setObjectName(QString());
            }
            if (auto *card = row->findChild<NoteCard *>())
                card->setObjectName(QString());
        });
}

// Heights are kept by note id and hold for one width, so a new width empties them before anything
// is looked up.
int NotesListView::rowHeight(int index, int width)
{
    if (index >= m_shown.size())
        return kActivityRow;
    if (width != m_heightsWidth) {
        m_heights.clear();
        m_heightsWidth = width;
    }
    const PodcastNote &note = m_shown[index];
    auto it = m_heights.find(note.id);
    if (it == m_heights.end())
        it = m_heights.insert(note.id, NoteCard::heightFor(note, width) + kGap);
    return *it;
}

// Only rows that exist now need the mark. The others get it from m_openId when they are built or
// reused.
void NotesListView::markSelection()
{
    for (int index : m_list->liveIndexes()) {
        if (auto *card = m_list->liveRow(index)->findChild<NoteCard *>())
            card->setSelected(m_openId == card->note().id);
    }
}

void NotesListView::onScrolled()
{
    // A negative distance counts as 0. At 399 the next page is asked for, at 400 not yet.
    const int remaining = std::max(0, m_list->remainingBelow());
    if (remaining < kLoadMoreDistance)
        (void)m_store->loadMore();
}

void NotesListView::open(const PodcastNote &note)
{
    if (AdaptiveLayoutContext::isWideLayout(this) && qk::Navigator::byId(AppNav::kVocabularyNav)) {
        if (m_openId == note.id)
            return;
        // Set before the push: if that closes the pane of the earlier note, its handler already
        // finds the new id and leaves the mark alone.
        m_openId = note.id;
        markSelection();
        QPointer<NotesListView> self(this);
        const NavResult closed = AppNav::pushInTab(QStringLiteral("/note"), AppNav::kVocabularyNav,
                                                   QVariant::fromValue(note), true);
        // The view may be gone by then, or another note opened. Closing A after B was opened must
        // not clear B, hence the comparison of ids.
        closed.onFinished([self, id = note.id] {
            if (self && self->m_openId == id) {
                self->m_openId.reset();
                self->markSelection();
            }
        });
        return;
    }
    (void)showNoteDetailSheet(this, note);
}

void NotesListView::remove(const PodcastNote &note)
{
    QPointer<NotesListView> self(this);
    const qk::Future<void> removed = m_store->deleteNote(note);
    // The id is copied because the note reference need not outlive this call. Nothing here takes
    // the card away: that follows from the controller's notes changing.
    removed.onFinished([self, removed, id = note.id] {
        if (!self)
            return;
        if (removed.hasError()) {
            showAppSnackbar(self, trKey(QStringLiteral("notes.deleteFailed")));
            return;
        }
        if (self->m_openId == id) {
            self->m_openId.reset();
            (void)AppNav::clearTabPane();
        }
    });
}
