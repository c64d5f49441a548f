// How the episode page is laid out: its top bar and sections, and the docked, full-screen, book
// and tabletop layouts they are arranged in.
#include "features/episode_detail/episode_detail_page.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/detail_lookup/detail_lookup_text.h"
#include "features/discover/discover_shared_views.h"
#include "features/downloads/episode_download_buttons.h"
#include "features/episode_detail/episode_detail_views.h"
#include "features/episode_detail/episode_page_parts.h"
#include "features/main/player_expansion.h"
#include "features/player/episode_play_button.h"
#include "features/show_detail/show_page_controls.h"
#include "features/show_detail/transcript_badge.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/audio/audio_player_service.h"
#include "utils/format_helpers.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/shared_controls.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Forcing plain text makes markup characters in a show title appear as typed instead of being read
// as rich text. The colour is written into the label's own palette, so it stays fixed until the
// label is built again.
QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// A column without margins or spacing.
QVBoxLayout *flushColumn(QWidget *host)
{
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

// A label that runs an action when clicked.
class TapLabel : public QWidget
{
public:
    // The action runs on mouse release, and an empty function is allowed: the release is then
    // ignored. The action may queue a rebuild but must not delete this widget directly, because
    // `m_onTap` is still running out of it.
    TapLabel(std::function<void()> onTap, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *) override
    {
        if (m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

// ---- views ----

EpisodeLayout EpisodeDetailPage::chooseLayout() const
{
    // `none` keeps rebuildNow away from the build methods, which dereference `args()` without
    // checking it.
    if (!args())
        return EpisodeLayout::none;
    // The expanded state counts only in the wide layout, so a wide page in book posture that is
    // collapsed is still docked. This branch returns in all cases, which leaves tabletop to narrow
    // pages and to pages without a PlayerExpansion.
    auto *expansion = PlayerExpansion::maybe();
    if (expansion && AdaptiveLayoutContext::isWideLayout(this))
        return expansion->expanded.value()
                   ? (m_posture == FoldPosture::book ? EpisodeLayout::book : EpisodeLayout::fullscreen)
                   : EpisodeLayout::docked;
    // Tabletop also needs this very episode to be playing. The result therefore changes with
    // playback, not just with size and posture, and onNowPlayingChanged asks for a rebuild when
    // this episode becomes the playing one.
    if (m_posture == FoldPosture::tabletop && AudioPlayerService::to() && isThisPlaying())
        return EpisodeLayout::tabletop;
    return EpisodeLayout::docked;
}

void EpisodeDetailPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), PodcastTokens::of(this).pageBackground);
}

void EpisodeDetailPage::rebuild()
{
    // Views are replaced after the current event: the control whose action asked for it may be
    // among them.
    if (m_rebuildQueued)
        return;
    // The flag folds several requests into one rebuild. rebuildNow clears it, so a direct call in
    // between turns the queued microtask into a no-op; the weak pointer covers a page deleted
    // before the microtask runs.
    m_rebuildQueued = true;
    QPointer<EpisodeDetailPage> self(this);
    qk::Scheduler::instance().scheduleMicrotask([self] {
        if (self && self->m_rebuildQueued)
            self->rebuildNow();
    });
}

void EpisodeDetailPage::rebuildNow()
{
    m_rebuildQueued = false;
    // Deleting the body takes the views below it along, so the pointers into that tree are cleared
    // right after. goToSection and updateBarTitle test them for null, since not every layout
    // creates a bar, tabs and a pager.
    delete m_body;
    m_body = nullptr;
    m_bar = nullptr;
    m_pager = nullptr;
    m_tabs = nullptr;
    m_faveButton = nullptr;
    // `m_wide` and `m_layout` record what the body is built for. resizeEvent compares the current
    // state with both and rebuilds only on a difference, so they have to be updated together with
    // the body.
    m_wide = AdaptiveLayoutContext::isWideLayout(this);
    m_layout = chooseLayout();
    // The outer layout is made on the first build and reused afterwards; deleting the old body
    // removes only its item from it.
    if (!layout()) {
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
    }
    QWidget *content = nullptr;
    switch (m_layout) {
    case EpisodeLayout::none:
        content = new QWidget;
        break;
    case EpisodeLayout::docked:
        // The full-screen toggle is offered only where chooseLayout heeds the expanded state: in
        // the wide layout with a PlayerExpansion present.
        content = buildDocked(PlayerExpansion::maybe() && m_wide);
        break;
    case EpisodeLayout::fullscreen:
        content = buildFullscreen();
        break;
    case EpisodeLayout::book:
        content = buildBook();
        break;
    case EpisodeLayout::tabletop:
        content = buildTabletop();
        break;
    }
    if (m_wide || m_layout == EpisodeLayout::none) {
        m_body = content;
    } else {
        // The narrow layout keeps its content at most 700 wide, centred.
        m_body = new QWidget;
        // Stretch 1 gives the content all the width up to its maximum, and the outer stretches
        // share what is left. At 760 wide the content gets 700 and each side 30.
        auto *row = new QHBoxLayout(m_body);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(0);
        content->setMaximumWidth(700);
        row->addWidget(content, 1);
        row->addStretch(0);
    }
    layout()->addWidget(m_body);
    // A new bar knows nothing of the current section or scroll state, so both are applied again
    // once it exists.
    updateBarTitle();
}

void EpisodeDetailPage::updateBarTitle()
{
    if (!m_bar || !args())
        return;
    m_bar->setTitle(args()->episode.title);
    // The bar leaves out the title only in section 0 while the large title there has not yet
    // scrolled past `kTitleShownOffset`. The other sections do not have that large title, so there
    // the bar shows it.
    m_bar->setShowTitle(m_section != 0 || m_titleShown);
}

QWidget *EpisodeDetailPage::buildTopBar()
{
    auto *menu = new CircleNavButton(
        Glyphs::icon(MediaGlyph::ellipsis, Qt::black), [this] { openMenu(); }, tr("More options"));
    menu->setObjectName(QStringLiteral("episode-detail-menu"));
    m_bar =
        new PageBackBar(menu, args() ? std::optional<QString>(args()->episode.title) : std::nullopt, false);
    connect(m_bar, &PageBackBar::backRequested, this, [this] {
        if (m_route && m_route->navigator())
            (void)m_route->navigator()->maybePop();
    });
    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(12, 4, 12, 4);
    row->addWidget(m_bar);
    return holder;
}

// Requires arguments. The content is a single scrolling column, whose scroll position drives the
// bar title, wrapped in a one-cell grid so that a chip can lie over it.
QWidget *EpisodeDetailPage::buildShownoteSection()
{
    const EpisodeDetailArguments &a = *args();
    const ViewTheme theme = ViewTheme::current();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("episode-shownote-section"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 8, 20, 120);
    column->setSpacing(0);

    // The episode's own image wins, then the show's cover; with neither, the cover view gets an
    // empty address.
    const QString coverUrl = a.episode.imageUrl.value_or(a.coverUrl.value_or(QString()));
    auto *cover = new ShowCover(coverUrl, 180, 28, false);
    cover->setObjectName(QStringLiteral("episode-cover"));
    column->addWidget(cover, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto *title = new DetailLookupText(
        a.episode.title, TextStyles::font(TextStyles::Role::titleLarge, QFont::ExtraBold),
        [this](const QString &word, QPointF at) { lookupInDetail(this, word, at); });
    title->setObjectName(QStringLiteral("episode-title"));
    title->setTextColor(theme.scheme.onSurface);
    column->addWidget(title);
    column->addSpacing(8);

    auto *meta = new QHBoxLayout;
    meta->setSpacing(0);
    const QFont small = TextStyles::font(TextStyles::Role::bodySmall);
    // The link to the show needs a title to display, so a missing or empty one drops the whole
    // link, small cover included.
    if (a.showTitle && !a.showTitle->isEmpty()) {
        auto *link = new TapLabel([this] { openShow(); });
        link->setObjectName(QStringLiteral("episode-show-link"));
        auto *row = new QHBoxLayout(link);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new ShowCover(a.coverUrl.value_or(QString()), 18, 5, true));
        QFont bold = small;
        bold.setWeight(QFont::Bold);
        auto *name = plainLabel(*a.showTitle + QStringLiteral(" \u203A"), bold, theme.onSurfaceVariant());
        name->setMinimumWidth(40);
        row->addWidget(name, 1);
        meta->addWidget(link, 0);
    }
    QStringList parts;
    if (a.episode.publishedAt)
        parts << formatRelativeTime(*a.episode.publishedAt);
    if (auto label = episodeDurationLabel(a.episode.durationMs))
        parts << *label;
    if (!parts.isEmpty()) {
        // The row has no spacing of its own, so two leading spaces set the date and duration apart
        // from the show link. Without the link the text starts flush left.
        const QString prefix = a.showTitle && !a.showTitle->isEmpty() ? QStringLiteral("  ") : QString();
        auto *text =
            plainLabel(prefix + parts.join(QStringLiteral(" \u00B7 ")), small, theme.onSurfaceVariant());
        text->setObjectName(QStringLiteral("episode-meta"));
        meta->addWidget(text, 1);
    }
    {
        // The badge follows the store while the page is open; it takes no room while there is none.
        auto *badge = new TranscriptBadge(TranscriptStatus::none, false);
        badge->setObjectName(QStringLiteral("episode-transcript-badge"));
        const QString showId = a.showId;
        const QString guid = a.episode.guid;
        // The lambda outlives this method, so it holds copies of the two ids rather than the
        // reference `a`. Running it once before following the store gives the badge its correct
        // state and visibility from the start.
        auto refresh = [badge, showId, guid] {
            const TranscriptStatus status = transcriptStatusOf(showId, guid);
            badge->setStatus(status, transcriptOriginalOnly(showId, guid));
            badge->setVisible(status != TranscriptStatus::none);
        };
        refresh();
        followTranscriptStatuses(badge, refresh);
        meta->addSpacing(8);
        meta->addWidget(badge);
    }
    meta->addStretch(0);
    column->addLayout(meta);
    if (a.showAuthor && !a.showAuthor->isEmpty()) {
        column->addSpacing(4);
        QFont f = small;
        f.setWeight(QFont::DemiBold);
        auto *author = new ClampedText(
            trKey(QStringLiteral("episodeDetail.byAuthor")).replace(QStringLiteral("@author"), *a.showAuthor),
            f, theme.scheme.primary, 1);
        author->setCursor(Qt::PointingHandCursor);
        author->setOnTap([this] { openAuthor(); });
        author->setObjectName(QStringLiteral("episode-author-link"));
        column->addWidget(author);
    }
    column->addSpacing(18);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(14);
    auto *playButton = new EpisodePlayButton(
        a.showId, a.episode.guid, [this] { play(); }, 56, 20);
    actions->addWidget(playButton);
    // The button starts from `m_faved`, so a rebuild keeps the state the page already knows. The
    // pointer is kept in a member because the button is replaced with every body.
    m_faveButton = new FaveButton(m_faved, [this] { (void)toggleFave(); });
    actions->addWidget(m_faveButton);
    // Both the registered factory and the button it returns may be null; the row then holds just
    // the play and favourite buttons.
    if (auto *buttons = qk::Registry::instance().require<EpisodeDownloadButtons>())
        if (QWidget *button = buttons->create(a.episode, a.showId, a.showTitle, a.coverUrl, 56, 22))
            actions->addWidget(button);
    actions->addStretch(1);
    column->addLayout(actions);
    if (!m_shownote.isEmpty()) {
        column->addSpacing(24);
        column->addWidget(buildShownoteView(
            m_shownote, [this](const QString &url) { openLink(url); },
            [this](const QString &word, QPointF at) { lookupInDetail(this, word, at); }));
    }
    column->addStretch(1);
    scroll->setWidget(content);
    // The value changes with every scroll step, but the bar is touched only when the threshold is
    // crossed, in either direction.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        const bool shown = value > kTitleShownOffset;
        if (shown != m_titleShown) {
            m_titleShown = shown;
            updateBarTitle();
        }
    });
    auto *holder = new QWidget;
    auto *stack = new QGridLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    // The scroll area and the chip share cell 0,0, which makes them overlap. The chip is added
    // second and so lies on top, and it takes no height from the text.
    stack->addWidget(scroll, 0, 0);
    // While the page waits for subtitles the aligning chip floats above the bottom.
    if (!m_subtitleWaiters.empty())
        if (auto *views = qk::Registry::instance().require<EpisodeSubtitleViews>())
            if (QWidget *w = views->aligningChip()) {
                stack->addWidget(w, 0, 0, Qt::AlignBottom | Qt::AlignHCenter);
                w->setContentsMargins(0, 0, 0, 8);
                m_aligningChip = w;
            }
    return holder;
}

// A tap on a note's time ends in jumpTo, which seeks or starts playback and then moves to the
// subtitles.
QWidget *EpisodeDetailPage::buildNotesSection()
{
    QWidget *notes = nullptr;
    if (auto *sections = qk::Registry::instance().require<EpisodeNotesSections>())
        notes = sections->create(*args(), [this](qint64 ms) { jumpTo(ms); });
    // The notes section's own part fills this slot.
    if (!notes)
        notes = new QWidget;
    notes->setObjectName(QStringLiteral("episode-notes-section"));
    return notes;
}

QWidget *EpisodeDetailPage::buildControlBar(bool withToggle)
{
    // The toggle is made before the bar because either path may take it: a registered bar receives
    // it as an argument, and the fallback below places it at its right end.
    QWidget *toggle = withToggle ? new FullscreenToggle(PlayerExpansion::maybe()) : nullptr;
    QWidget *bar = nullptr;
    if (auto *bars = qk::Registry::instance().require<EpisodeControlBars>())
        bar = bars->create(args()->showId, args()->episode.guid, toggle);
    if (!bar) {
        // The slot of the player's control bar; meanwhile it holds the trailing toggle.
        bar = new QWidget;
        auto *row = new QHBoxLayout(bar);
        row->setContentsMargins(20, 4, 20, 12);
        row->addStretch(1);
        if (toggle)
            row->addWidget(toggle);
        // The placeholder reserves 60 pixels only when it has a toggle to show; otherwise it asks
        // for no minimum height.
        bar->setMinimumHeight(toggle ? 60 : 0);
    }
    bar->setObjectName(QStringLiteral("episode-control-bar-slot"));
    return bar;
}

QWidget *EpisodeDetailPage::subtitleSection(bool bookMode, bool teleprompter, bool playMovesOn)
{
    // Docked, its call to action plays and moves on to the subtitles; elsewhere it only plays.
    QPointer<EpisodeDetailPage> self(this);
    // The section keeps this callback, so it reaches the page through a weak pointer. play() also
    // switches to the subtitles or waits for them, which makes sense only beside a pager;
    // startPlayback() leaves the view alone.
    return new SubtitleSection(
        args()->showId, args()->episode.guid,
        [self, playMovesOn] {
            if (self && playMovesOn)
                self->play();
            else if (self)
                self->startPlayback();
        },
        bookMode, teleprompter);
}

QWidget *EpisodeDetailPage::buildDocked(bool withToggle)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("episode-merged-page"));
    auto *column = flushColumn(page);
    column->addWidget(buildTopBar());
    // A tap on a tab goes through goToSection, which updates `m_section` and moves the pager.
    // Movement of the pager comes back through `onMoved` and reaches the tabs, so they follow taps
    // and swipes alike.
    m_tabs = new SectionTabs(m_section, [this](int i) { goToSection(i); });
    column->addWidget(m_tabs);
    auto *subtitles = subtitleSection(false, false, true);
    // The order of the pages defines the section numbers used throughout the page: 0 shownote, 1
    // subtitles, 2 notes. goToSection clamps to this range, so adding or moving a page means
    // changing both.
    m_pager = new SectionPager({buildShownoteSection(), subtitles, buildNotesSection()}, m_section);
    // `page` is fractional during a move, for instance 0.5 halfway between shownote and subtitles,
    // while `m_section` is the whole section number the page has settled on.
    m_pager->onMoved = [this](double page) {
        if (m_tabs)
            m_tabs->setState(page, m_section);
    };
    // A swipe has already moved the pager, so onPageChanged only records the section and does not
    // start another animation.
    m_pager->onUserPageChanged = [this](int page) { onPageChanged(page); };
    m_tabs->setState(m_section, m_section);
    column->addWidget(m_pager, 1);
    column->addWidget(buildControlBar(withToggle));
    return page;
}

namespace {
// Subtitles and notes side by side; the handle moves the split and saves it when the drag ends.
class FullscreenSplit : public QWidget
{
public:
    // Both panes become children of the split and are placed by hand in relayout(), since a box
    // layout would not follow a stored fraction.
    FullscreenSplit(QWidget *subtitles, QWidget *notesPane)
        : m_subtitles(subtitles)
        , m_notes(notesPane)
    {
        subtitles->setParent(this);
        notesPane->setParent(this);
        m_handle = new SplitDragHandle(
            [this](double dx) {
                if (auto *e = PlayerExpansion::maybe()) {
                    // The drag distance becomes a fraction of the width: at 1200 wide, 60 pixels
                    // to the right raise a split of 0.50 to 0.55. The floor of 1 avoids a division
                    // by zero. relayout() then reads the value back, so the panes follow what
                    // PlayerExpansion actually holds.
                    e->setSubtitleSplit(e->subtitleSplit.value() + dx / std::max(1, width()));
                    relayout();
                }
            },
            [] {
                if (auto *e = PlayerExpansion::maybe())
                    e->setSubtitleSplit(e->subtitleSplit.value(), true);
            },
            this);
        m_handle->setObjectName(QStringLiteral("episode-split-handle"));
    }

protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }

private:
    void relayout()
    {
        auto *e = PlayerExpansion::maybe();
        // The split lives in PlayerExpansion, so it outlasts the rebuilds that replace this
        // widget; two thirds is used only without one.
        const double split = e ? e->subtitleSplit.value() : 2.0 / 3.0;
        const int left = int(std::lround(width() * split));
        // The handle keeps its hinted width and the notes take the rest. At 1200 wide, a split of
        // 2/3 and a 12-pixel handle give the subtitles 800, and the notes start at 812 with 388.
        // The floor of 0 stops a negative width when the split lies close to the right edge.
        const int handle = m_handle->sizeHint().width();
        m_subtitles->setGeometry(0, 0, left, height());
        m_handle->setGeometry(left, 0, handle, height());
        m_notes->setGeometry(left + handle, 0, std::max(0, width() - left - handle), height());
    }
    QWidget *m_subtitles;
    QWidget *m_notes;
    SplitDragHandle *m_handle;
};
} // namespace

// This layout has no top bar, tabs or pager, so those members stay null and goToSection merely
// updates `m_section`. The docked page built after collapsing opens at that section.
QWidget *EpisodeDetailPage::buildFullscreen()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("episode-merged-fullscreen"));
    auto *column = flushColumn(page);
    auto *notesPane = new QWidget;
    auto *notesColumn = flushColumn(notesPane);
    auto *title = plainLabel(trKey(QStringLiteral("episodeDetail.tab.notes")),
                             TextStyles::font(TextStyles::Role::titleSmall, QFont::Bold),
                             ViewTheme::current().scheme.onSurface);
    title->setObjectName(QStringLiteral("notes-pane-title"));
    title->setAlignment(Qt::AlignCenter);
    title->setContentsMargins(0, 12, 0, 12);
    notesColumn->addWidget(title);
    notesColumn->addWidget(buildNotesSection(), 1);
    auto *subtitles = subtitleSection(false, false, false);
    column->addWidget(new FullscreenSplit(subtitles, notesPane), 1);
    column->addWidget(buildControlBar(true));
    return page;
}

namespace {
// Rebuilds its child with the crease span that crosses it along the axis, whenever the span changes.
class CreaseBuilder : public QWidget
{
public:
    using Build = std::function<QWidget *(std::optional<CreaseSpan>)>;
    // `axis` is the direction in which the span is measured: horizontal for a crease running top
    // to bottom, as in the book, vertical for one running across, as on the tabletop. The child is
    // built on the first show or resize, not here.
    CreaseBuilder(Qt::Orientation axis, Build build)
        : m_axis(axis)
        , m_build(std::move(build))
    {
        new QVBoxLayout(this);
        layout()->setContentsMargins(0, 0, 0, 0);
    }
    std::optional<CreaseSpan> span() const
    {
        return creaseSpanFor(m_axis, FoldScope::of(this), OverlayBox(this));
    }

protected:
    void resizeEvent(QResizeEvent *) override { refresh(); }
    void showEvent(QShowEvent *) override { refresh(); }

private:
    static std::optional<QRectF> OverlayBox(const QWidget *w)
    {
        if (!w->window())
            return std::nullopt;
        // The box is in window coordinates, so the widget's offset within the window counts when
        // the crease is matched against it.
        return QRectF(w->mapTo(w->window(), QPoint(0, 0)), QSizeF(w->size()));
    }
    void refresh()
    {
        const auto next = span();
        // An unchanged span keeps the child, and its layout adapts to the new size. The test of
        // `m_child` matters the first time, when `next` and `m_span` may both be empty and would
        // otherwise count as unchanged.
        if (m_child && next == m_span)
            return;
        m_span = next;
        // The old child is gone before the builder runs, so two sets of views never stand in the
        // layout together. The builder must return a widget it does not keep for reuse.
        delete m_child;
        m_child = m_build(next);
        layout()->addWidget(m_child);
    }
    Qt::Orientation m_axis;
    Build m_build;
    std::optional<CreaseSpan> m_span;
    QWidget *m_child = nullptr;
};
} // namespace

QWidget *EpisodeDetailPage::buildBook()
{
    QPointer<EpisodeDetailPage> self(this);
    // The builder runs after this method has returned, and again whenever the span changes, so it
    // holds the page weakly and answers with an empty widget if the page is gone.
    auto *book = new CreaseBuilder(Qt::Horizontal, [self](std::optional<CreaseSpan> span) -> QWidget * {
        auto *w = new QWidget;
        if (!self)
            return w;
        auto *column = flushColumn(w);
        const auto &a = *self->args();
        auto *subtitles = self->subtitleSection(true, false, false);
        // Without a crease across the widget there are no two leaves to fit, so the subtitles
        // simply stand above the control bar, still in book mode.
        if (!span) {
            column->addWidget(subtitles, 1);
            column->addWidget(self->buildControlBar(true));
            return w;
        }
        column->addWidget(new BookHeader(span->start, span->end));
        column->addWidget(subtitles, 1);
        auto *bottom = new QHBoxLayout;
        bottom->setSpacing(0);
        auto *folio = new BookFolio(a.showTitle.value_or(QString()));
        // The bottom row repeats the crease geometry. With a span from 400 to 424 on an 824-wide
        // widget, the folio takes 400, the gap 24 and the control bar the remaining 400, so
        // neither lies in the crease.
        folio->setFixedWidth(int(span->start));
        bottom->addWidget(folio, 0, Qt::AlignBottom);
        bottom->addSpacing(int(span->end - span->start));
        bottom->addWidget(self->buildControlBar(true), 1, Qt::AlignBottom);
        column->addLayout(bottom);
        // The gutter is a child of `w` but not in its layout, because it runs the full height
        // across header, subtitles and bottom row. Its geometry has to be set by hand.
        auto *gutter = new CreaseGutter(Qt::Vertical, w);
        gutter->setObjectName(QStringLiteral("book-crease"));
        const double s = span->start, e = span->end;
        struct Placer : QObject
        {
            Placer(QWidget *host, QWidget *g, double s, double e)
                : QObject(host)
                , gutter(g)
                , start(s)
                , end(e)
            {
                // The placer is parented to the host and goes with it. Its start and end stay
                // valid that long, because a changed span makes CreaseBuilder replace the host as
                // a whole.
                host->installEventFilter(this);
            }
            bool eventFilter(QObject *o, QEvent *ev) override
            {
                if (ev->type() == QEvent::Resize) {
                    auto *host = static_cast<QWidget *>(o);
                    gutter->setGeometry(int(start), 0, int(end - start), host->height());
                    // Raising keeps the gutter above its siblings, and returning false lets the
                    // host handle its own resize as usual.
                    gutter->raise();
                }
                return false;
            }
            QWidget *gutter;
            double start, end;
        };
        new Placer(w, gutter, s, e);
        return w;
    });
    book->setObjectName(QStringLiteral("episode-merged-book"));
    return book;
}

QWidget *EpisodeDetailPage::buildTabletop()
{
    QPointer<EpisodeDetailPage> self(this);
    // As in the book, the builder runs later and may run again, hence the weak pointer. The
    // vertical axis makes `start` and `end` distances from the top.
    auto *tabletop = new CreaseBuilder(Qt::Vertical, [self](std::optional<CreaseSpan> span) -> QWidget * {
        auto *w = new QWidget;
        if (!self)
            return w;
        auto *column = flushColumn(w);
        // The teleprompter form is used only with a crease, when the subtitles have the upper half
        // to themselves.
        auto *subtitles = self->subtitleSection(false, span.has_value(), false);
        if (!span) {
            column->addWidget(self->buildTopBar());
            column->addWidget(subtitles, 1);
            column->addWidget(self->buildControlBar(false));
            return w;
        }
        auto *upper = new QWidget;
        // The fixed height ends the upper half exactly at the crease. A span from 380 to 404 gives
        // 380 to the bar and subtitles and 24 to the gutter, and the rest lies below.
        upper->setFixedHeight(int(span->start));
        auto *upperColumn = new QVBoxLayout(upper);
        upperColumn->setContentsMargins(0, 0, 0, 0);
        upperColumn->addWidget(self->buildTopBar());
        upperColumn->addWidget(subtitles, 1);
        column->addWidget(upper);
        auto *gutter = new CreaseGutter(Qt::Horizontal);
        gutter->setFixedHeight(int(span->end - span->start));
        column->addWidget(gutter);
        // Equal stretches above and below centre the caption and control bar in the lower half.
        column->addStretch(1);
        column->addWidget(new TabletopCaption, 0, Qt::AlignHCenter);
        column->addSpacing(12);
        auto *bar = self->buildControlBar(false);
        bar->setContentsMargins(16, 0, 16, 0);
        column->addWidget(bar);
        column->addStretch(1);
        return w;
    });
    tabletop->setObjectName(QStringLiteral("episode-merged-tabletop"));
    return tabletop;
}
