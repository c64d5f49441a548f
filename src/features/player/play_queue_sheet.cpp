/*
 * Builds the queue panel with its three tabs (play queue, temporary playlist, listening history)
 * and opens it in an adaptive popover. Opening or switching a tab goes through selectTab(), which
 * drops the old content, and rebuild(), which reads the services afresh and turns their records
 * into QueueRow values with tap and play callbacks. Watchers on the services queue further
 * rebuilds, so a callback just calls a service and the screen follows from the change. The shown
 * widget and its list are shared through setContent(), which the builders end with. On the
 * temporary playlist tab a separate, retried alignment scrolls the current episode to the top once
 * the rows are laid out.
 */
#include "features/player/play_queue_sheet.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/player/queue_rows.h"
#include "services/audio/audio_player_service.h"
#include "services/queue/listening_history_controller.h"
#include "services/queue/play_queue_service.h"
#include "services/queue/temp_playlist_service.h"
#include "utils/format_helpers.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Joins the non-empty parts with a dot between them, so a missing show title or duration leaves no
// stray separator: "" and "42 min" give "42 min", and two empty parts give an empty string.
QString joined(const QStringList &parts)
{
    QStringList present;
    for (const auto &p : parts)
        if (!p.isEmpty())
            present << p;
    return present.join(QStringLiteral(" · "));
}

// The play button of a row: pauses the episode playing, resumes it when paused, else plays the row.
std::function<void()> rowPlay(const QString &showId, const QString &guid, std::function<void()> play)
{
    // The player is looked up at the moment of the tap, so a row built before the episode was
    // loaded still pauses or resumes correctly. Ids and callback are captured by value because the
    // closure outlives this call.
    return [showId, guid, play = std::move(play)] {
        auto *player = AudioPlayerService::to();
        if (player && player->isCurrent(showId, guid)) {
            if (player->isPlaying.value())
                (void)player->pause();
            else
                (void)player->resume();
            return;
        }
        play();
    };
}

// A small text button of the playlist header, with an optional glyph before its text.
class HeaderButton : public QWidget
{
public:
    HeaderButton(std::optional<MediaGlyph> glyph, std::optional<PlayerGlyph> playerGlyph, const QString &text,
                 QWidget *parent = nullptr)
        : QWidget(parent)
        , m_glyph(glyph)
        , m_playerGlyph(playerGlyph)
        , m_text(text)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(text);
        followTheme(this);
        const QFontMetricsF fm(font());
        // The width is 10 px of margin on both sides, the 18 px glyph and, with text, a 6 px gap
        // plus the text. A 60 px text gives 60 + 6 + 18 + 20 = 104, and a button without text is
        // 38 px wide. paintEvent() uses the same offsets, so both must change together.
        setFixedSize(int(std::ceil((text.isEmpty() ? 0 : fm.horizontalAdvance(text) + 6) + 18 + 20)), 36);
    }
    // Hides QWidget::font(), so measuring in the constructor and drawing in paintEvent() use the
    // same font; with two different fonts the fixed width would no longer fit the text.
    QFont font() const { return TextStyles::font(TextStyles::Role::labelMedium, QFont::DemiBold); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewTheme theme = ViewTheme::current();
        const QColor c = m_text.isEmpty() ? theme.onSurfaceVariant() : theme.tokens.accent;
        p.setPen(Qt::NoPen);
        // Hover or focus fills at 0.12. At rest a text button keeps a faint 0.08 fill, while a
        // glyph-only button has none and shows just its icon.
        p.setBrush(withOpacity(m_text.isEmpty() ? theme.scheme.onSurface : theme.tokens.accent,
                               underMouse() || hasFocus() ? 0.12 : (m_text.isEmpty() ? 0.0 : 0.08)));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, -2), 16, 16);
        const QRectF icon(10, (height() - 18) / 2.0, 18, 18);
        // If both glyphs are set, the MediaGlyph is the one drawn.
        if (m_glyph)
            Glyphs::paint(p, *m_glyph, icon, c);
        else if (m_playerGlyph)
            Glyphs::paint(p, *m_playerGlyph, icon, c);
        if (!m_text.isEmpty()) {
            p.setFont(font());
            p.setPen(c);
            p.drawText(QRectF(icon.right() + 6, 0, width() - icon.right() - 6, height()),
                       Qt::AlignLeft | Qt::AlignVCenter, m_text);
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The release must land inside the button, so dragging off it before letting go cancels
        // the tap.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && tap)
            tap();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // Other keys, and Return or Enter while no tap is set, go to the base class so that they
        // can still reach the parent widget.
        if (tap && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter))
            tap();
        else
            QWidget::keyPressEvent(e);
    }
    // The fill depends on underMouse(), so entering and leaving both have to request a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

public:
    std::function<void()> tap;

private:
    std::optional<MediaGlyph> m_glyph;
    std::optional<PlayerGlyph> m_playerGlyph;
    QString m_text;
};

} // namespace

// ---- EmptyHint ----

EmptyHint::EmptyHint(const QString &text, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("empty-hint"));
    setAccessibleName(text);
    // Without a callback the hint is plain text: it gets no hand cursor and stays out of the tab
    // order. The mouse and key handlers test m_onTap as well.
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    followTheme(this);
}

void EmptyHint::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    const QFont f = TextStyles::font(TextStyles::Role::bodyMedium);
    // Glyph and text are placed around the vertical middle. At a height of 200 the glyph spans 56
    // to 92 and the text box 104 to 196, so long text wraps downwards and does not run into the
    // glyph.
    const QRectF textBox(24, height() / 2.0 + 4, width() - 48, height() / 2.0 - 8);
    Glyphs::paint(p, PlayerGlyph::list, QRectF(width() / 2.0 - 18, height() / 2.0 - 44, 36, 36),
                  withOpacity(theme.onSurfaceVariant(), 0.7));
    p.setFont(f);
    // The accent colour marks keyboard focus, and only on a hint that can be tapped.
    p.setPen(m_onTap && hasFocus() ? theme.tokens.accent : theme.onSurfaceVariant());
    p.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_text);
}

void EmptyHint::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_onTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        m_onTap();
}

void EmptyHint::keyPressEvent(QKeyEvent *e)
{
    if (m_onTap && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter))
        m_onTap();
    else
        QWidget::keyPressEvent(e);
}

// ---- PlayQueuePanel ----

PlayQueuePanel::PlayQueuePanel(std::function<void()> close, int maxHeight, QWidget *parent)
    : QWidget(parent)
    , m_close(std::move(close))
    , m_maxHeight(maxHeight)
{
    setObjectName(QStringLiteral("play-queue-panel"));
    followTheme(this);
    auto *playlist = TempPlaylistService::to();
    // Starts on the temporary playlist when one is active, else on the queue. It is set before the
    // segmented control is made, which takes it as its initial selection.
    m_tab = playlist && playlist->isActive() ? 1 : 0;
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 16, 0, 8);
    m_column->setSpacing(8);
    m_tabs = new AppSegmentedControl<int>(
        {{0, trKey(QStringLiteral("player.queue.tabQueue")), QStringLiteral("queue-tab-0")},
         {1, trKey(QStringLiteral("player.queue.tabTemp")), QStringLiteral("queue-tab-1")},
         {2, trKey(QStringLiteral("player.queue.tabHistory")), QStringLiteral("queue-tab-2")}},
        m_tab, [this](int tab) { selectTab(tab); }, true);
    m_tabs->setObjectName(QStringLiteral("queue-tabs"));
    auto *tabsRow = new QHBoxLayout;
    tabsRow->setContentsMargins(16, 0, 16, 0);
    tabsRow->addWidget(m_tabs);
    m_column->addLayout(tabsRow);

    // Each tab rebuilds from what it reads; the changes of one turn coalesce into one rebuild.
    auto watch = [this](auto &rx, std::initializer_list<int> tabs) {
        // Copied into a vector because the array behind an initializer_list ends with the call,
        // while the listener keeps using the tabs.
        std::vector<int> t(tabs);
        m_watchers.push_back(rx.listen(this, [this, t] {
            // A change that concerns a hidden tab can be dropped, since selectTab() rebuilds from
            // current values when that tab is opened.
            if (std::find(t.begin(), t.end(), m_tab) == t.end() || m_rebuildQueued)
                return;
            m_rebuildQueued = true;
            // With the panel as the timer's context, the callback is dropped if the panel is
            // destroyed first. The flag is cleared before rebuild(), so a change raised during the
            // rebuild can queue another one. The tab built is the one selected by then.
            QTimer::singleShot(0, this, [this] {
                m_rebuildQueued = false;
                rebuild();
            });
        }));
    };
    if (auto *queue = PlayQueueService::to()) {
        watch(queue->queue, {0});
        watch(queue->queueRevision, {0, 1, 2});
    }
    if (playlist) {
        watch(playlist->playlist, {1});
        watch(playlist->episodes, {1});
        watch(playlist->loading, {1});
    }
    if (auto *history = ListeningHistoryController::to())
        watch(history->played, {2});
    if (auto *player = AudioPlayerService::to()) {
        // Progress and played marks on the temporary playlist tab come from showRecordsByGuid(),
        // which is read during a rebuild, so a progress write has to trigger one.
        watch(player->progressWrites, {1});
        // The head's badge says whether it plays.
        watch(player->isPlaying, {0, 1});
        watch(player->nowPlaying, {0, 1});
    }
    // These listeners are separate from the rebuild watchers above: the rebuild is queued with a
    // zero delay and the alignment with 16 ms, so the alignment normally meets the new rows.
    if (playlist) {
        // Keep the current episode in view as the list or the pointer changes.
        m_watchers.push_back(playlist->playlist.listen(this, [this] {
            if (m_tab == 1)
                scheduleAlign(0);
        }));
        m_watchers.push_back(playlist->episodes.listen(this, [this] {
            if (m_tab == 1)
                scheduleAlign(0);
        }));
    }
    // Fills the first tab. It needs m_tabs and m_column, so it has to come after both are set up.
    selectTab(m_tab);
}

PlayQueuePanel::~PlayQueuePanel()
{
    for (auto &w : m_watchers)
        w.cancel();
}

QSize PlayQueuePanel::sizeHint() const
{
    return {kWidth, m_maxHeight};
}

void PlayQueuePanel::selectTab(int tab)
{
    // An out-of-range tab is moved to the nearest valid one: 5 becomes 2 and -1 becomes 0.
    m_tab = std::clamp(tab, 0, 2);
    m_tabs->setSelectedIndex(m_tab);
    if (m_list)
        m_list->verticalScrollBar()->setValue(0);
    // Dropping the content here keeps one tab's list from being reused by another. reuseList()
    // does not check which tab a list belongs to, so without this the history could end up in the
    // queue's list, with its reorder and delete callbacks.
    setContent(nullptr, nullptr);
    rebuild();
    if (m_tab == 1) {
        // The future is ignored because results arrive through the watchers on episodes and
        // loading.
        if (auto *playlist = TempPlaylistService::to())
            (void)playlist->ensureEpisodes();
        scheduleAlign(0);
    }
}

// Swaps the widget below the tabs and remembers the list inside it, which may be null. Passing the
// current content again keeps it in place, which is how a reused list survives a rebuild. Both
// arguments null leave the panel empty.
void PlayQueuePanel::setContent(QWidget *content, QueueListView *list)
{
    if (m_content && m_content != content) {
        m_column->removeWidget(m_content);
        // Deletion is deferred because a swap can start from a tap handler of the very widget
        // being replaced.
        m_content->deleteLater();
    }
    m_content = content;
    m_list = list;
    // indexOf() is negative for a widget not yet in the layout, so reused content is not added
    // twice.
    if (content && m_column->indexOf(content) < 0)
        m_column->addWidget(content, 1);
}

void PlayQueuePanel::rebuild()
{
    if (m_tab == 0)
        buildQueue();
    else if (m_tab == 1)
        buildTemp();
    else
        buildHistory();
}

namespace {

// The list of a tab, reused across rebuilds so its scroll position survives.
QueueListView *reuseList(QWidget *content, QueueListView *list)
{
    // A list counts as reusable only when it is itself the content. The temporary playlist's list
    // sits inside a box, so buildTemp() finds its own by object name instead.
    return content && list && content == list ? list : nullptr;
}

} // namespace

// Turns the queue into rows: the record at index 0 as the current episode, then the "up next"
// label, then the remaining records in order. An empty queue shows a hint instead of a list.
void PlayQueuePanel::buildQueue()
{
    auto *queue = PlayQueueService::to();
    const QList<PlaybackRecord> records = queue ? queue->queue.value() : QList<PlaybackRecord>();
    if (records.isEmpty()) {
        setContent(new EmptyHint(trKey(QStringLiteral("player.queue.empty"))), nullptr);
        return;
    }
    auto *player = AudioPlayerService::to();
    // The callbacks stay in the rows after this call, so they hold the service through a QPointer,
    // which turns null if the service is destroyed, and test it before use.
    QPointer<PlayQueueService> q(queue);
    auto close = m_close;
    auto subtitleOf = [](const PlaybackRecord &r) {
        return joined(
            {r.showTitle.value_or(QString()), episodeDurationLabel(r.durationMs).value_or(QString())});
    };
    std::vector<QueueRow> rows;
    // The two extra places are for the label and the hint. A single record gives three rows: head,
    // label and hint.
    rows.reserve(size_t(records.size()) + 2);
    const PlaybackRecord &head = records.first();
    QueueRow h;
    h.key = QStringLiteral("queue-current");
    h.title = head.title;
    h.subtitle = subtitleOf(head);
    h.coverUrl = head.coverUrl.value_or(QString());
    h.progress = head.progress();
    h.showId = head.showId;
    h.guid = head.rssGuid;
    // Live means the player has this episode loaded, whether or not it is playing. The badge says
    // "now playing" only when both hold; a loaded but paused head shows as parked.
    h.live = player && player->isCurrent(head.showId, head.rssGuid);
    h.badge = trKey(h.live && player->isPlaying.value() ? QStringLiteral("player.queue.nowPlaying")
                                                        : QStringLiteral("player.queue.parked"));
    // Tapping the row starts the episode and closes the panel, whereas the play button below
    // toggles playback and leaves the panel open.
    h.onTap = [q, close] {
        if (q)
            (void)q->playAt(0);
        close();
    };
    h.onPlay = rowPlay(head.showId, head.rssGuid, [q] {
        if (q)
            (void)q->playAt(0);
    });
    rows.push_back(std::move(h));
    QueueRow label;
    label.kind = QueueRow::Kind::label;
    label.title = trKey(QStringLiteral("player.queue.upNext"));
    rows.push_back(std::move(label));
    // Keeps the "up next" section from looking blank when the head is the sole record.
    if (records.size() == 1) {
        QueueRow hint;
        hint.kind = QueueRow::Kind::hint;
        hint.title = trKey(QStringLiteral("player.queue.upNextEmpty"));
        rows.push_back(std::move(hint));
    }
    for (int i = 1; i < records.size(); ++i) {
        const PlaybackRecord &r = records[i];
        QueueRow row;
        row.key = QStringLiteral("queue-") + r.showId + QLatin1Char('-') + r.rssGuid;
        row.title = r.title;
        row.subtitle = subtitleOf(r);
        row.coverUrl = r.coverUrl.value_or(QString());
        row.progress = r.progress();
        row.trailing = QueueRow::Trailing::handle;
        // Counts from the first row after the head, so the record at queue index 3 has upNextIndex
        // 2. The list's callbacks add the one back.
        row.upNextIndex = i - 1;
        row.showId = r.showId;
        row.guid = r.rssGuid;
        // The index is the position at build time. It stays in step because a queue change
        // rebuilds the rows with new closures.
        row.onTap = [q, close, i] {
            if (q)
                (void)q->playAt(i);
            close();
        };
        row.onPlay = rowPlay(r.showId, r.rssGuid, [q, i] {
            if (q)
                (void)q->playAt(i);
        });
        rows.push_back(std::move(row));
    }
    QueueListView *list = reuseList(m_content, m_list);
    if (!list) {
        list = new QueueListView;
        list->setObjectName(QStringLiteral("queue-list"));
        // List positions leave out the head, so moving 2 to 0 calls reorder(3, 1). The lowest
        // position maps to queue index 1, which keeps the head out of reordering and deleting.
        list->onReorder = [q](int from, int to) {
            if (q)
                (void)q->reorder(from + 1, to + 1);
        };
        list->onDelete = [q](int index) {
            if (q)
                (void)q->removeAt(index + 1);
        };
    }
    // Read before setRows() and written back after it, so replacing the rows does not lose the
    // place. A new list simply starts from its initial position.
    const int scroll = list->verticalScrollBar()->value();
    list->setRows(std::move(rows));
    list->verticalScrollBar()->setValue(scroll);
    setContent(list, list);
}

// Builds the header, an optional parked hint and then a spinner, a retry hint or the episode list.
// The surrounding box is new on each rebuild; just the list is carried over from the old one.
void PlayQueuePanel::buildTemp()
{
    auto *service = TempPlaylistService::to();
    const auto playlist = service ? service->playlist.value() : std::nullopt;
    if (!playlist) {
        setContent(new EmptyHint(trKey(QStringLiteral("player.queue.tempEmpty"))), nullptr);
        return;
    }
    QPointer<TempPlaylistService> s(service);
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("temp-tab"));
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto *header = new QWidget(box);
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(20, 0, 12, 0);
    h->setSpacing(6);
    auto *title = new QLabel(playlist->showTitle.value_or(QString()), header);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("temp-show-title"));
    title->setFont(TextStyles::font(TextStyles::Role::titleSmall, QFont::Bold));
    // The Ignored policy lets the title take whatever width is left, so a long show title cannot
    // push the panel or the buttons wider.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->addWidget(title, 1);
    const bool newest = playlist->newestFirst;
    auto *direction = new HeaderButton(newest ? MediaGlyph::arrowDown : MediaGlyph::arrowUp, std::nullopt,
                                       trKey(newest ? QStringLiteral("player.queue.newestFirst")
                                                    : QStringLiteral("player.queue.oldestFirst")),
                                       header);
    direction->setObjectName(QStringLiteral("temp-direction-toggle"));
    // Captures the direction shown by this header, so a tap asks for its opposite.
    direction->tap = [s, newest] {
        if (s)
            (void)s->setDirection(!newest);
    };
    h->addWidget(direction);
    auto *clear = new HeaderButton(std::nullopt, PlayerGlyph::trash, QString(), header);
    clear->setObjectName(QStringLiteral("temp-clear"));
    clear->setToolTip(trKey(QStringLiteral("common.clear")));
    // The constructor named the button after its empty text, so the tooltip stands in as the name
    // for assistive tools.
    clear->setAccessibleName(clear->toolTip());
    // A rebuild can replace the header and this button with it, so the dialog's anchor is held
    // weakly.
    QPointer<QWidget> clearAnchor(clear);
    clear->tap = [s, clearAnchor] {
        if (!clearAnchor)
            return;
        ConfirmDialogOptions options;
        options.title = trKey(QStringLiteral("player.queue.tabTemp"));
        options.destructive = true;
        auto confirmed = showConfirmDialog(clearAnchor, trKey(QStringLiteral("common.clear")),
                                           trKey(QStringLiteral("player.queue.tempClearConfirm")), options);
        // The answer arrives later, so the service is tested again. The error check comes before
        // result(), and the playlist is left only on a confirmed answer; a refusal or an error
        // changes nothing.
        confirmed.onFinished([s, confirmed] {
            if (s && !confirmed.hasError() && confirmed.result())
                (void)s->exit();
        });
    };
    h->addWidget(clear);
    v->addWidget(header);
    if (playlist->parked) {
        auto *hint = new QLabel(trKey(QStringLiteral("player.queue.tempParkedHint")), box);
        hint->setTextFormat(Qt::PlainText);
        hint->setWordWrap(true);
        hint->setObjectName(QStringLiteral("temp-parked-hint"));
        hint->setFont(TextStyles::font(TextStyles::Role::bodySmall));
        hint->setContentsMargins(20, 0, 20, 4);
        v->addWidget(hint);
    }

    const QList<RssEpisode> &episodes = service->episodes.value();
    QueueListView *list = nullptr;
    // The spinner shows only while there is nothing to list yet; a reload with episodes present
    // keeps the list on screen. Empty and not loading is treated as a failed load, and tapping
    // that hint tries again.
    if (episodes.isEmpty() && service->loading.value()) {
        auto *spinner = new AppSpinner(32, 3.5, box);
        spinner->setObjectName(QStringLiteral("temp-loading"));
        v->addStretch(1);
        v->addWidget(spinner, 0, Qt::AlignHCenter);
        v->addStretch(1);
    } else if (episodes.isEmpty()) {
        v->addWidget(new EmptyHint(
                         trKey(QStringLiteral("player.queue.tempError")),
                         [s] {
                             if (s)
                                 (void)s->ensureEpisodes();
                         },
                         box),
                     1);
    } else {
        // The list survives the rebuild, and with it the scroll position.
        list = m_list && m_list->objectName() == QLatin1String("temp-list") ? m_list.data() : nullptr;
        if (!list) {
            list = new QueueListView;
            list->setObjectName(QStringLiteral("temp-list"));
        }
        const int scroll = list->verticalScrollBar()->value();
        // Fetched once as a hash by guid, so each episode needs one lookup rather than a search
        // through the records.
        const QHash<QString, PlaybackRecord> records = service->showRecordsByGuid();
        auto *player = AudioPlayerService::to();
        const NowPlayingPtr np = player ? player->nowPlaying.value() : NowPlayingPtr();
        const bool playing = player && player->isPlaying.value();
        auto close = m_close;
        std::vector<QueueRow> rows;
        rows.reserve(size_t(episodes.size()));
        for (const RssEpisode &e : episodes) {
            QueueRow row;
            row.key = QStringLiteral("temp-") + e.guid;
            row.title = e.title;
            row.subtitle = episodeDurationLabel(e.durationMs).value_or(QString());
            row.coverUrl = e.imageUrl.value_or(QString());
            row.fallbackCoverUrl = playlist->coverUrl.value_or(QString());
            row.showId = playlist->showId;
            row.guid = e.guid;
            const auto rec = records.constFind(e.guid);
            const bool hasRecord = rec != records.constEnd();
            // hasRecord must be tested first, since rec points at the end when the episode has no
            // record and must not be read then.
            const bool played = hasRecord && rec->played;
            const bool current = e.guid == playlist->currentGuid;
            // Being the playlist's current episode is not enough: the player must also have it
            // loaded, matched by both guid and show.
            row.live = current && np && np->guid == e.guid && np->showId == playlist->showId;
            if (current) {
                // Parked takes precedence over the playing state and uses the muted tone; the two
                // other badges use the accent tone.
                if (playlist->parked)
                    row.badge = trKey(QStringLiteral("player.queue.tempParked"));
                else if (row.live && playing)
                    row.badge = trKey(QStringLiteral("player.queue.nowPlaying"));
                else
                    row.badge = trKey(QStringLiteral("player.queue.parked"));
                row.badgeTone = playlist->parked ? QueueRow::BadgeTone::muted : QueueRow::BadgeTone::accent;
            }
            if (hasRecord)
                row.progress = rec->progress();
            // A finished episode is dimmed and ticked unless it is the current one, which keeps
            // its normal look while being replayed.
            if (played && !current) {
                row.dimmed = true;
                row.trailing = QueueRow::Trailing::check;
            }
            // Holds its own copy of the episode, so the tap does not depend on the service's list
            // staying as it was.
            row.onTap = [s, e, close] {
                if (s)
                    (void)s->playEpisode(e);
                close();
            };
            row.onPlay = rowPlay(playlist->showId, e.guid, [s, e] {
                if (s)
                    (void)s->playEpisode(e);
            });
            rows.push_back(std::move(row));
        }
        list->setRows(std::move(rows));
        list->verticalScrollBar()->setValue(scroll);
        // Adding a reused list to the new layout also moves it under the new box. This has to
        // happen before setContent(), which deletes the old box and everything still inside it.
        v->addWidget(list, 1);
    }
    setContent(box, list);
}

void PlayQueuePanel::buildHistory()
{
    auto *history = ListeningHistoryController::to();
    const QList<PlaybackRecord> played = history ? history->played.value() : QList<PlaybackRecord>();
    if (played.isEmpty()) {
        setContent(new EmptyHint(trKey(QStringLiteral("player.queue.historyEmpty"))), nullptr);
        return;
    }
    QPointer<PlayQueueService> q(PlayQueueService::to());
    auto close = m_close;
    std::vector<QueueRow> rows;
    rows.reserve(size_t(played.size()));
    for (const PlaybackRecord &r : played) {
        QueueRow row;
        row.key = QStringLiteral("history-") + r.showId + QLatin1Char('-') + r.rssGuid;
        row.title = r.title;
        // Falls back to the last update when a record has no played time, so the row can still
        // show a relative time.
        const qint64 at = r.playedAtMs.value_or(r.updatedAtMs);
        row.subtitle = joined({r.showTitle.value_or(QString()),
                               formatRelativeTime(QDateTime::fromMSecsSinceEpoch(at, Qt::UTC))});
        row.coverUrl = r.coverUrl.value_or(QString());
        row.showId = r.showId;
        row.guid = r.rssGuid;
        // Plays from a copied record rather than an index, because a history entry need not be in
        // the queue.
        row.onTap = [q, r, close] {
            if (q)
                (void)q->playRecord(r);
            close();
        };
        row.onPlay = rowPlay(r.showId, r.rssGuid, [q, r] {
            if (q)
                (void)q->playRecord(r);
        });
        rows.push_back(std::move(row));
    }
    QueueListView *list = reuseList(m_content, m_list);
    if (!list) {
        list = new QueueListView;
        list->setObjectName(QStringLiteral("history-list"));
    }
    const int scroll = list->verticalScrollBar()->value();
    list->setRows(std::move(rows));
    list->verticalScrollBar()->setValue(scroll);
    setContent(list, list);
}

void PlayQueuePanel::scheduleAlign(int attempt)
{
    // Attempt 0 starts a new run and makes earlier timers stale; retries keep their run's number.
    // If run 4 has a retry pending when a new run starts, the number becomes 5 and the old timer
    // does nothing.
    const int generation = attempt == 0 ? ++m_alignGeneration : m_alignGeneration;
    // After the next frame: the list has laid out its rows by then.
    QTimer::singleShot(16, this, [this, attempt, generation] {
        if (generation == m_alignGeneration)
            align(attempt);
    });
}

// Brings the current episode to the top in two stages. If its row is already within the viewport
// it scrolls there exactly; otherwise it jumps to an estimated position and tries again after the
// next delay.
void PlayQueuePanel::align(int attempt)
{
    auto *service = TempPlaylistService::to();
    const auto playlist = service ? service->playlist.value() : std::nullopt;
    // Ends the run without a retry if the tab was switched, the list is gone or hidden, or no
    // playlist remains. The timer can fire after any of these.
    if (m_tab != 1 || !m_list || !playlist || !m_list->isVisible())
        return;
    ++m_alignAttempts;
    QScrollBar *bar = m_list->verticalScrollBar();
    const int row = m_list->rowOfKey(QStringLiteral("temp-") + playlist->currentGuid);
    if (row >= 0) {
        const QRect r = m_list->rowRect(row);
        // Accepts a row that is even partly visible: its bottom is not above the viewport and its
        // top not below it.
        if (r.isValid() && r.bottom() >= 0 && r.top() < m_list->viewport()->height()) {
            m_list->scrollTo(m_list->rows()->index(row), QAbstractItemView::PositionAtTop);
            return;
        }
    }
    // Attempts count from 0, so the last allowed one may still align exactly but makes no further
    // jump. This stops the retries when the row does not come into view.
    if (attempt >= kAlignAttempts - 1)
        return;
    const QList<RssEpisode> &episodes = service->episodes.value();
    int k = -1;
    for (int i = 0; i < episodes.size(); ++i)
        if (episodes[i].guid == playlist->currentGuid) {
            k = i;
            break;
        }
    if (k < 0 || episodes.isEmpty())
        return;
    // Estimates the position from the episode's share of the list: index 20 of 100 with a maximum
    // of 3000 gives 600. The product is formed in 64 bits so that a long list cannot overflow it,
    // and the clamp keeps the result in the bar's range.
    bar->setValue(std::clamp(int(qint64(bar->maximum()) * k / episodes.size()), 0, bar->maximum()));
    scheduleAlign(attempt + 1);
}

qk::Future<QVariant> showPlayQueueSheet(QWidget *context)
{
    AdaptivePopoverOptions options;
    options.backgroundColor = PodcastTokens::of(context).surface;
    options.useSafeArea = true;
    options.isScrollControlled = true;
    // The height is a fixed share of the window's height, with 800 px assumed when there is no
    // context widget.
    const int maxHeight = int((context && context->window() ? context->window()->height() : 800) *
                              PlayQueuePanel::kMaxHeightShare);
    return showAdaptivePopover(
        context,
        [maxHeight](OverlayRoute &route) -> QWidget * {
            // The panel's close callback may run after the route has gone, so the route is held
            // weakly and closing then does nothing.
            QPointer<OverlayRoute> r(&route);
            return new PlayQueuePanel(
                [r] {
                    if (r)
                        r->dismiss();
                },
                maxHeight);
        },
        PlayQueuePanel::kWidth, options);
}
